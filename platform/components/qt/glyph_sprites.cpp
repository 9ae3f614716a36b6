#include "glyph_sprites.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

bool gCopying = true;
std::uint64_t gCopied = 0;

constexpr int kGlyphs = 0x80 - 0x20; // the glyphs of 0x20..0x7F, in that order
// Qt tells quarters of a pixel apart (five classes, with the carry to the next pixel); a font
// that showed many more would make the copies many for little.
constexpr int kMostClasses = 8;
constexpr std::size_t kMostColours = 4;
// Room around the outlines the font gives: a cell whose edge a glyph reaches was too small.
constexpr int kCellMargin = 3;
// Characters whose stems and curves show each sub-pixel place Qt draws apart.
constexpr char16_t kProbes[] = u"lmW0";
constexpr std::uint32_t kNotMade = UINT32_MAX, kWanted = UINT32_MAX - 1;
constexpr quint32 kBlack = 0xff000000; // white on it shows the least coverage

const quint32* Row(const QImage& image, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y));
}

quint64 Two(const quint32* at) {
    quint64 two;
    std::memcpy(&two, at, sizeof two);
    return two;
}

// Whether `count` pixels are all `blank` (twice over in `blank2`). A glyph's rows are a few
// pixels each: two at a time, the last two overlapping those before when the count is odd,
// and without a loop up to eight.
inline bool AllBlank(const quint32* at, int count, quint64 blank2) {
    if (count < 2) return count < 1 || *at == static_cast<quint32>(blank2);
    quint64 differ = (Two(at) ^ blank2) | (Two(at + count - 2) ^ blank2);
    if (count <= 4) return !differ;
    differ |= (Two(at + 2) ^ blank2) | (Two(at + count - 4) ^ blank2);
    for (int i = 4; i + 4 < count; i += 2)
        differ |= Two(at + i) ^ blank2;
    return !differ;
}

inline void CopyPixels(quint32* to, const quint32* from, int count) {
    if (count < 2) {
        if (count == 1) *to = *from;
        return;
    }
    auto copy = [&](int i) {
        const quint64 two = Two(from + i);
        std::memcpy(to + i, &two, sizeof two);
    };
    copy(0);
    copy(count - 2);
    if (count <= 4) return;
    copy(2);
    copy(count - 4);
    for (int i = 4; i + 4 < count; i += 2)
        copy(i);
}

// Whether no glyph reached the edge of its cell.
bool EdgesUntouched(const QImage& image, int cells, int width, quint32 background) {
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        const quint32* row = Row(image, y);
        for (int i = 0; i < cells; ++i) {
            const int left = i * width, right = left + width - 1;
            if (row[left] != background || row[right] != background) return false;
            if (y == 0 || y == height - 1)
                for (int x = left; x <= right; ++x)
                    if (row[x] != background) return false;
        }
    }
    return true;
}

} // namespace

struct GlyphSprites::Colours {
    QRgba64 pen{}, background{}; // as the painter has them, with all their precision
    QImage::Format format = QImage::Format_Invalid;
    QColorSpace space;
    quint32 blank = 0;                 // the background as a pixel
    std::vector<quint32> pixels;       // each sprite's covered pixels, row by row
    std::vector<std::uint32_t> offset; // where each sprite starts in pixels, or kNotMade
    std::vector<char> shaded;          // whether a box has more than one shade of ink
    // Whether Qt draws on a widget (index 1) and on anything else (0) what it drew on an
    // image: unknown, yes, no. A desktop may ask for sub-pixel (coloured) glyphs on widgets,
    // which images never get.
    signed char same[2] = {0, 0};
};

// Where a run goes: the image the painter draws into, the part of it the painter may touch,
// and where the painter's origin is in it.
struct GlyphSprites::Target {
    QImage* image = nullptr;
    QRect clip;
    int dx = 0, dy = 0;
    int kind = 0; // 1 on a widget
};

void GlyphSprites::SetCopying(bool on) {
    gCopying = on;
}

std::uint64_t GlyphSprites::Copied() {
    return gCopied;
}

GlyphSprites::GlyphSprites(const QFont& font) : font_(QRawFont::fromFont(font)) {
    if (!font_.isValid()) return;
    for (char16_t c = 0x20; c < 0x80; ++c) {
        const QChar ch(c);
        quint32 glyph = 0;
        int count = 1;
        if (font_.glyphIndexesForChars(&ch, 1, &glyph, &count) && count == 1) index_[c] = glyph;
    }
}

GlyphSprites::~GlyphSprites() = default;

bool GlyphSprites::Takes(std::u16string_view text) const {
    return font_.isValid() &&
           std::all_of(text.begin(), text.end(), [&](char16_t c) { return c < 128 && index_[c]; });
}

// One cell a sprite, side by side, each glyph at its class's fraction of a pixel.
QImage GlyphSprites::Render(const std::vector<std::uint32_t>& sprites, QImage::Format format,
                            const QColorSpace& space, QRgba64 pen, QRgba64 background) const {
    QImage image(static_cast<int>(sprites.size()) * cellWidth_, cellHeight_, format);
    if (image.isNull()) return image;
    if (space.isValid()) image.setColorSpace(space);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromRgba64(background));
    painter.setPen(QColor::fromRgba64(pen));
    QList<quint32> glyphs;
    QList<QPointF> at;
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        glyphs << index_[sprites[i] / classes_ + 0x20];
        at << QPointF(static_cast<int>(i) * cellWidth_ - cellLeft_ +
                          fraction_[sprites[i] % classes_] / 64.0,
                      0);
    }
    QGlyphRun run;
    run.setRawFont(font_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(at);
    painter.drawGlyphRun(QPointF(0, -cellTop_), run);
    return image;
}

// The classes come from drawing a few glyphs at every 1/64 of a pixel: fractions that give
// the same pixels for all of them are one class.
bool GlyphSprites::Prepare() {
    if (state_) return state_ > 0;
    state_ = -1;
    // Without its cache of glyphs, Qt draws a glyph as the first one it drew set its cache up,
    // and drawing the copies would change how it draws the memo's own.
    if (!font_.isValid() || qEnvironmentVariableIsSet("QT_NO_FT_CACHE")) return false;
    {
        QImage image(1, 1, QImage::Format_RGB32);
        hints_ = static_cast<int>(QPainter(&image).renderHints());
    }
    QRectF bounds;
    for (char16_t c = 0x20; c < 0x80; ++c)
        if (index_[c]) bounds = bounds.united(font_.boundingRect(index_[c]));
    // Glyphs larger than Qt caches as pixels, which it fills as outlines wherever they fall,
    // are left to it, as are cells that would be large to draw and keep.
    if (bounds.isEmpty() || bounds.width() > 64 || bounds.height() > 64) return false;
    cellLeft_ = static_cast<int>(std::floor(bounds.left())) - kCellMargin;
    cellTop_ = static_cast<int>(std::floor(bounds.top())) - kCellMargin;
    cellWidth_ = static_cast<int>(std::ceil(bounds.right())) + 1 + kCellMargin - cellLeft_;
    cellHeight_ = static_cast<int>(std::ceil(bounds.bottom())) + kCellMargin - cellTop_;

    std::vector<std::vector<int>> looks(64); // by fraction: which picture each probe gave
    for (const char16_t probe : std::u16string_view(kProbes)) {
        if (!index_[probe]) return false;
        // Drawn as sprites of a font of 64 classes, one a fraction.
        classes_ = 64;
        std::vector<std::uint32_t> cells;
        for (int f = 0; f < 64; ++f) {
            fraction_[f] = f;
            cells.push_back(static_cast<std::uint32_t>((probe - 0x20) * 64 + f));
        }
        const QImage image = Render(cells, QImage::Format_RGB32, {},
                                    QRgba64::fromArgb32(0xffffffff), QRgba64::fromArgb32(kBlack));
        if (image.isNull() || !EdgesUntouched(image, 64, cellWidth_, kBlack)) return false;
        auto same = [&](int a, int b) {
            for (int y = 0; y < cellHeight_; ++y)
                if (std::memcmp(Row(image, y) + a * cellWidth_, Row(image, y) + b * cellWidth_,
                                sizeof(quint32) * cellWidth_))
                    return false;
            return true;
        };
        std::vector<int> first; // the first fraction of each picture
        for (int f = 0; f < 64; ++f) {
            const auto seen =
                std::find_if(first.begin(), first.end(), [&](int other) { return same(f, other); });
            looks[f].push_back(static_cast<int>(seen - first.begin()));
            if (seen == first.end()) first.push_back(f);
        }
    }
    std::map<std::vector<int>, int> classes;
    for (int f = 0; f < 64; ++f) {
        const auto [at, added] = classes.emplace(looks[f], static_cast<int>(classes.size()));
        if (added) fraction_[at->second] = f;
        classOf_[f] = at->second;
    }
    classes_ = static_cast<int>(classes.size());
    if (classes_ > kMostClasses) return false;
    boxes_.assign(static_cast<std::size_t>(kGlyphs) * classes_, Box{});
    boxed_.assign(boxes_.size(), 0);
    state_ = 1;
    return true;
}

// Copies stand in for Qt only where nothing of what Qt does could differ: an image of 32-bit
// pixels, moved by whole pixels and not scaled, clipped to one rectangle, painted opaquely in
// a plain pen over an opaque colour.
bool GlyphSprites::Aim(QPainter& painter, const QColor& background, Target& target) const {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return false;
    auto* image = static_cast<QImage*>(device);
    if ((image->format() != QImage::Format_RGB32 &&
         image->format() != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0)
        return false;
    const QTransform transform = painter.deviceTransform();
    const qreal dx = transform.dx(), dy = transform.dy();
    if (transform.type() > QTransform::TxTranslate || dx != std::floor(dx) ||
        dy != std::floor(dy) || std::abs(dx) > 1e6 || std::abs(dy) > 1e6)
        return false;
    if (painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        static_cast<int>(painter.renderHints()) != hints_ ||
        painter.pen().brush().style() != Qt::SolidPattern || background.alpha() != 255)
        return false;
    target.image = image;
    target.dx = static_cast<int>(dx);
    target.dy = static_cast<int>(dy);
    target.kind = painter.device() && painter.device()->devType() == QInternal::Widget;
    target.clip = image->rect();
    const QRegion system = engine->systemClip();
    if (!system.isEmpty()) {
        if (system.rectCount() != 1) return false;
        target.clip &= system.boundingRect();
    }
    if (painter.hasClipping()) {
        const QRegion own = painter.clipRegion();
        if (own.rectCount() != 1) return false;
        target.clip &= own.boundingRect().translated(target.dx, target.dy);
    }
    return true;
}

GlyphSprites::Colours* GlyphSprites::ColoursFor(const Target& target, QRgba64 pen,
                                                QRgba64 background) {
    const QImage::Format format = target.image->format();
    const QColorSpace space = target.image->colorSpace();
    for (const auto& made : colours_)
        if (made->pen == pen && made->background == background && made->format == format &&
            made->space == space)
            return made.get();
    if (colours_.size() >= kMostColours) colours_.erase(colours_.begin());
    colours_.push_back(std::make_unique<Colours>());
    Colours& colours = *colours_.back();
    colours.pen = pen;
    colours.background = background;
    colours.format = format;
    colours.space = space;
    colours.offset.assign(boxes_.size(), kNotMade);
    colours.shaded.assign(boxes_.size(), 0);
    return &colours;
}

// Draws the sprites in missing_: white on black first for those whose box is not known, as
// there the least coverage shows, then in the colours, whose pixels each glyph covers are kept.
bool GlyphSprites::Make(Colours& colours) {
    std::vector<std::uint32_t> unboxed;
    for (const std::uint32_t sprite : missing_)
        if (!boxed_[sprite]) unboxed.push_back(sprite);
    if (!unboxed.empty()) {
        const QImage image = Render(unboxed, QImage::Format_RGB32, {},
                                    QRgba64::fromArgb32(0xffffffff), QRgba64::fromArgb32(kBlack));
        if (image.isNull() ||
            !EdgesUntouched(image, static_cast<int>(unboxed.size()), cellWidth_, kBlack)) {
            state_ = -1;
            return false;
        }
        std::vector<std::pair<int, int>> rows(cellHeight_); // each row's first and last ink
        for (std::size_t i = 0; i < unboxed.size(); ++i) {
            int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
            for (int y = 0; y < cellHeight_; ++y) {
                const quint32* row = Row(image, y) + i * cellWidth_;
                rows[y] = {INT_MAX, INT_MIN};
                for (int x = 0; x < cellWidth_; ++x)
                    if (row[x] != kBlack)
                        rows[y] = {std::min(rows[y].first, x), std::max(rows[y].second, x)};
                if (rows[y].first > rows[y].second) continue;
                left = std::min(left, rows[y].first), right = std::max(right, rows[y].second);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
            boxed_[unboxed[i]] = 1;
            if (left > right) continue; // no ink: a space
            Box& box = boxes_[unboxed[i]];
            box.left = static_cast<std::int16_t>(left + cellLeft_);
            box.top = static_cast<std::int16_t>(top + cellTop_);
            box.width = static_cast<std::int16_t>(right - left + 1);
            box.height = static_cast<std::int16_t>(bottom - top + 1);
            box.rows = static_cast<std::uint32_t>(spans_.size());
            for (int y = top; y <= bottom; ++y)
                spans_.push_back(
                    rows[y].first > rows[y].second
                        ? Span{}
                        : Span{static_cast<std::int16_t>(rows[y].first - left),
                               static_cast<std::int16_t>(rows[y].second - rows[y].first + 1)});
        }
    }
    const QImage image =
        Render(missing_, colours.format, colours.space, colours.pen, colours.background);
    if (image.isNull()) return false;
    const quint32 blank = colours.blank = Row(image, 0)[0];
    for (std::size_t i = 0; i < missing_.size(); ++i) {
        const std::uint32_t sprite = missing_[i];
        const Box& box = boxes_[sprite];
        colours.offset[sprite] = static_cast<std::uint32_t>(colours.pixels.size());
        const int cell = static_cast<int>(i) * cellWidth_;
        const int left = cell - cellLeft_ + box.left, top = box.top - cellTop_;
        quint32 ink = blank;
        for (int y = 0; y < cellHeight_; ++y) {
            const quint32* row = Row(image, y);
            const bool boxRow = y >= top && y < top + box.height;
            const Span span = boxRow ? spans_[box.rows + (y - top)] : Span{};
            for (int x = cell; x < cell + cellWidth_; ++x) {
                const quint32 pixel = row[x];
                const bool covered =
                    boxRow && x >= left + span.from && x < left + span.from + span.count;
                if (covered) colours.pixels.push_back(pixel);
                if (pixel == blank) continue;
                // Ink where white on black showed none: not pixels to copy.
                if (!covered) return false;
                if (ink != blank && pixel != ink) colours.shaded[sprite] = 1;
                ink = pixel;
            }
        }
    }
    return true;
}

void GlyphSprites::DrawByQt(QPainter& painter, std::int64_t x, int baseline,
                            std::u16string_view text, const std::int64_t (&advance)[128]) {
    const auto count = static_cast<qsizetype>(text.size());
    indexes_.resize(count);
    positions_.resize(count);
    std::int64_t at = 0;
    for (qsizetype i = 0; i < count; ++i) {
        indexes_[i] = index_[text[i]];
        positions_[i] = QPointF(static_cast<qreal>(at) / 64, 0);
        at += advance[text[i]];
    }
    QGlyphRun run;
    run.setRawFont(font_);
    run.setGlyphIndexes(indexes_);
    run.setPositions(positions_);
    painter.drawGlyphRun(QPointF(static_cast<qreal>(x) / 64, baseline), run);
}

void GlyphSprites::Draw(QPainter& painter, std::int64_t x, int baseline, std::u16string_view text,
                        const std::int64_t (&advance)[128], const QColor& background) {
    Target target;
    Colours* colours = nullptr;
    if (gCopying && Prepare() && Aim(painter, background, target))
        colours = ColoursFor(target, painter.pen().color().rgba64(), background.rgba64());
    if (!colours || colours->same[target.kind] < 0)
        return DrawByQt(painter, x, baseline, text, advance);

    // Qt places glyph i at origin + offset[i] in 1/64 pixel of the image: the whole pixel it
    // falls in, and the fraction's class, give its sprite.
    const std::int64_t origin = x + std::int64_t(target.dx) * 64;
    // Boxes follow their pens from left to right, and no box reaches further from its pen
    // than a cell: past the clip by that reach nothing of a run shows. Until copies are judged
    // alike, only the start of a run is looked at (below).
    const std::int64_t reach = 2 * (std::int64_t(cellWidth_) + std::abs(cellLeft_)) + 4;
    const std::int64_t shown = std::int64_t(target.clip.right()) + 1 + reach;
    const std::size_t most = colours->same[target.kind] == 0 ? 48 : text.size();
    run_.clear();
    missing_.clear();
    std::int64_t offset = 0;
    for (const char16_t c : text) {
        if (run_.size() == most || ((origin + offset) >> 6) > shown) break;
        const auto sprite =
            static_cast<std::uint32_t>((c - 0x20) * classes_ + classOf_[(origin + offset) & 63]);
        run_.push_back(sprite);
        if (colours->offset[sprite] == kNotMade) {
            colours->offset[sprite] = kWanted;
            missing_.push_back(sprite);
        }
        offset += advance[c];
    }
    if (!missing_.empty() && !Make(*colours)) {
        // Colours whose copies could not be made are left to Qt from now on.
        colours->pixels = {};
        colours->same[0] = colours->same[1] = -1;
        return DrawByQt(painter, x, baseline, text, advance);
    }

    const QRect clip = target.clip;
    const int clipLeft = clip.left(), clipRight = clip.right() + 1;
    const int clipTop = clip.top(), clipBottom = clip.bottom() + 1;
    auto* bits = const_cast<uchar*>(target.image->constBits());
    const qsizetype stride = target.image->bytesPerLine(), pitch = stride / 4;
    auto row = [&](int y) { return reinterpret_cast<quint32*>(bits + y * stride); };
    const quint32 blank = colours->blank;
    const quint64 blank2 = quint64(blank) << 32 | blank;
    const int base = baseline + target.dy;
    signed char& same = colours->same[target.kind];
    if (same == 0) {
        // Until Qt has drawn here a glyph with shades as its copy shows it, Qt draws every run
        // whole, as it always did: a desktop may give glyphs on widgets colours of their own.
        // The glyph compared has nothing but the background around it, before and after.
        // Only the start of a run is looked at: dense text offers no glyph alone there, and a
        // run of thousands would be searched at every paint while it draws as before. Only
        // the neighbours within a cell's reach can touch a glyph.
        const std::size_t looked = run_.size();
        std::vector<QRect> boxes;
        std::vector<std::int64_t> pens;
        boxes.reserve(looked);
        pens.reserve(looked);
        offset = 0;
        for (std::size_t i = 0; i < looked; offset += advance[text[i]], ++i) {
            const Box& box = boxes_[run_[i]];
            pens.push_back((origin + offset) >> 6);
            const std::int64_t left = pens.back() + box.left;
            const bool near = left > clipLeft - 1000 && left < clipRight + 1000;
            boxes.push_back(box.width && near ? QRect(static_cast<int>(left), base + box.top,
                                                      box.width, box.height)
                                              : QRect());
        }
        auto blankIn = [&](const QRect& part) {
            for (int y = part.top(); y <= part.bottom(); ++y)
                if (!AllBlank(row(y) + part.left(), part.width(), blank2)) return false;
            return true;
        };
        std::size_t judged = boxes.size();
        for (std::size_t i = 0; i < boxes.size() && judged == boxes.size(); ++i) {
            const QRect around = boxes[i].adjusted(-2, -2, 2, 2);
            if (boxes[i].isEmpty() || !colours->shaded[run_[i]] || !clip.contains(around)) continue;
            bool alone = true;
            for (std::size_t k = i; alone && k-- > 0 && pens[i] - pens[k] <= reach;)
                alone = !boxes[k].intersects(around);
            std::size_t k = i + 1;
            for (; alone && k < boxes.size() && pens[k] - pens[i] <= reach; ++k)
                alone = !boxes[k].intersects(around);
            // A neighbour beyond what was looked at is not known to keep away.
            if (k == boxes.size() && looked < text.size()) alone = false;
            if (alone && blankIn(around)) judged = i;
        }
        DrawByQt(painter, x, baseline, text, advance);
        // Looking costs little beside the run Qt draws: the next run is looked at too.
        if (judged == boxes.size()) return;
        const QRect whole = boxes[judged], around = whole.adjusted(-2, -2, 2, 2);
        const Box& box = boxes_[run_[judged]];
        const quint32* pixels = colours->pixels.data() + colours->offset[run_[judged]];
        bool alike = true;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            const bool inside = y >= whole.top() && y <= whole.bottom();
            const Span span = inside ? spans_[box.rows + (y - whole.top())] : Span{};
            const int first = whole.left() + span.from, end = first + span.count;
            for (int at = around.left(); at <= around.right(); ++at)
                alike &= row(y)[at] == (at >= first && at < end ? *pixels++ : blank);
        }
        same = alike ? 1 : -1;
        return;
    }
    offset = 0;
    for (std::size_t i = 0; i < run_.size(); offset += advance[text[i]], ++i) {
        const std::uint32_t sprite = run_[i];
        const Box& box = boxes_[sprite];
        if (box.width == 0) continue; // no ink, and Qt draws none
        const std::int64_t far = ((origin + offset) >> 6) + box.left;
        if (far >= clipRight || far + box.width <= clipLeft) continue;
        const int left = static_cast<int>(far), top = base + box.top;
        const int from = std::max(top, clipTop), to = std::min(top + box.height, clipBottom);
        if (from >= to) continue;
        auto byQt = [&] { DrawByQt(painter, x + offset, baseline, text.substr(i, 1), advance); };
        const quint32* pixels = colours->pixels.data() + colours->offset[sprite];
        const Span* spans = spans_.data() + box.rows;
        // The pixels of row y that the glyph covers and the clip lets through.
        auto covered = [&](int y, int& first, int& end) {
            const Span& span = spans[y - top];
            first = std::max(left + span.from, clipLeft);
            end = std::min(left + span.from + span.count, clipRight);
            return first < end;
        };
        // On anything but the background (the ink of a glyph before, the caret) Qt blends
        // with what is there: it draws the glyph itself.
        if (left >= clipLeft && left + box.width <= clipRight && from == top &&
            to == top + box.height) {
            // Row by row, each checked and copied; what a row that is not clean finds copied
            // before it was the background, and is again.
            quint32* at = row(top) + left;
            int y = 0;
            for (; y < box.height; ++y, at += pitch) {
                const Span span = spans[y];
                if (!AllBlank(at + span.from, span.count, blank2)) break;
                CopyPixels(at + span.from, pixels, span.count);
                pixels += span.count;
            }
            if (y < box.height) {
                at = row(top) + left;
                for (int undo = 0; undo < y; ++undo, at += pitch)
                    std::fill_n(at + spans[undo].from, spans[undo].count, blank);
                byQt();
                continue;
            }
        } else {
            bool clean = true;
            for (int y = from, first, end; clean && y < to; ++y)
                if (covered(y, first, end)) clean = AllBlank(row(y) + first, end - first, blank2);
            if (!clean) {
                byQt();
                continue;
            }
            for (int y = top, first, end; y < to; pixels += spans[y - top].count, ++y)
                if (y >= from && covered(y, first, end))
                    CopyPixels(row(y) + first, pixels + (first - left - spans[y - top].from),
                               end - first);
        }
        ++gCopied;
    }
}
