#include "memo_view.h"

#include "components.h"
#include "glyph_sprites.h"
#include "memo_accessible.h"
#include "tstrings.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

// Texts this large are made again for each program that asks rather than kept: the clipboard
// should not hold a second copy of a log.
constexpr std::uint64_t kKeptText = std::uint64_t(64) << 20;

// The clipboard and the primary selection of X11 hold a copy of the selection as it was, not
// its text: the UTF-8 is made from the frozen lines only when another program asks, in one
// buffer of its exact size, and handed over as it is (X11's UTF8_STRING, STRING and TEXT
// targets all take it). Nothing here refers to the memo, which may be gone by the time a
// clipboard manager asks, as the program ends.
class CopiedText : public QMimeData {
  public:
    explicit CopiedText(std::shared_ptr<const TextCopy> copy) : copy_(std::move(copy)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mime) const override { return mime == "text/plain"; }

  protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (mime != "text/plain") return {};
        if (type.id() == QMetaType::QString) {
            if (const int limit = PasteLimit::Current()) {
                std::u16string prefix;
                if (!copy_->Utf16Prefix(static_cast<std::size_t>(limit), prefix)) return {};
                return ToQString(prefix);
            }
            // The text in UTF-16 besides its UTF-8: no more than twice as many bytes again.
            const QByteArray text = Make(2);
            return text.isNull() ? QVariant() : QVariant(QString::fromUtf8(text));
        }
        return Make();
    }

  private:
    // The UTF-8, checked against the memory available with room for `more` times its size
    // besides, for what is made of it.
    QByteArray Make(std::uint64_t more = 0) const {
        if (!made_.isNull()) {
            if (!MemoEditor::Fits(std::uint64_t(made_.size()) * more)) return {};
            return made_;
        }
        const std::uint64_t size = copy_->Utf8Bytes();
        if (size > std::uint64_t(std::numeric_limits<qsizetype>::max()) / 4 ||
            !MemoEditor::Fits(size * (1 + more)))
            return {};
        QByteArray text(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (!copy_->WriteUtf8(text.data(), size)) return {};
        if (size <= kKeptText) made_ = text;
        return text;
    }

    std::shared_ptr<const TextCopy> copy_;
    mutable QByteArray made_;
};

// A bar that draws again only what moved: a log that grows by a few lines a tick changes its
// range every tick, but the slider moves a few pixels at most, and of a long one seldom one.
// Range, page and place are set together, so that only the state they make is compared with
// what was drawn, never one between.
class MemoScrollBar : public QScrollBar {
  public:
    MemoScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
        // Opaque, so that a moved slider is drawn alone, not with the window behind the bar.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void Set(const MemoEditor::Bar& bar) {
        spoiled_ = spoiled_ || drawing_;
        setting_ = true;
        whole_ = false;
        setRange(0, bar.maximum);
        setPageStep(bar.page);
        setSingleStep(bar.step);
        setValue(bar.value);
        setting_ = false;
        if (whole_) return Draw(rect());
        const QRect slider = Part(QStyle::SC_ScrollBarSlider);
        // Some styles grey an arrow at its end.
        const bool ends = Ends() != paintedEnds_;
        const bool moved = slider != paintedSlider_;
        // Drawn whole, or its ends with the arrows.
        const bool drawn = moved && DrawEnds(slider, ends);
        // Styles draw a slider's edge a pixel or so beyond its rectangle.
        if (moved && !drawn) Draw(slider.united(paintedSlider_).adjusted(-3, -3, 3, 3));
        if (ends && !drawn) {
            kept_ = false;
            for (QStyle::SubControl arrow :
                 {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine})
                update(Part(arrow));
        }
    }

  protected:
    bool event(QEvent* event) override {
        // The picture holds the bar as it was set; anything else that comes (the pointer, the
        // style, a new size) may change how it looks: it is drawn afresh.
        if (event->type() != QEvent::Paint) {
            picture_ = {};
            kept_ = false;
            spoiled_ = spoiled_ || drawing_;
        }
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
            judged_ = false;
        return QScrollBar::event(event);
    }
    void sliderChange(SliderChange change) override {
        if (!setting_) return QScrollBar::sliderChange(change);
        // A new page or step may change the whole bar.
        if (change != SliderValueChange && change != SliderRangeChange) whole_ = true;
    }
    void paintEvent(QPaintEvent* event) override {
        if (!drawing_ && !picture_.isEmpty()) {
            const QRect pictured = std::exchange(picture_, {});
            if (pictured.contains(event->rect())) {
                const qreal ratio = shown_.devicePixelRatio();
                QPainter painter(this);
                for (const QRect& area : event->region())
                    painter.drawImage(
                        area, shown_,
                        QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
                return;
            }
        }
        paintedSlider_ = Part(QStyle::SC_ScrollBarSlider);
        paintedEnds_ = Ends();
        QPainter painter(this);
        if (QPaintEngine* engine = painter.paintEngine())
            if (QPaintDevice* device = engine->paintDevice();
                !drawing_ && device && device->devType() == QInternal::Image)
                format_ = static_cast<QImage*>(device)->format();
        painter.fillRect(event->rect(), palette().window());
        painter.end();
        QScrollBar::paintEvent(event);
    }

  private:
    // Qt's raster engine hands a fill of 96 spans or more (a row each, two for a slider's
    // outline) to its thread pool and waits for it: the tall slider of a short log, which
    // shrinks at every tick, would wake the pool's threads each time. What moved is drawn then
    // in bands of 45 rows of pixels (a band as the painter's clip would cut the style's lines
    // and shade them otherwise) into a picture of the bar, in the format of the window's own,
    // which the next paint shows in one go: every fill stays on this thread, and the window is
    // brought to the screen once. The small slider of a long log takes one paint, as before. A
    // new page or step draws the whole bar so.
    // `keep`: the whole bar, into the picture, to be kept there (DrawEnds).
    void Draw(const QRect& area, bool keep = false) {
        // What is left out of the picture may no longer look as it holds it.
        kept_ = false;
        const QRect part = area & rect();
        if (part.isEmpty()) return;
        // A hidden bar is drawn whole when shown; one set again while drawn is drawn again.
        if ((part.height() <= Rows() && picture_.isEmpty() && !keep) || !isVisible() || drawing_ ||
            !Picture())
            return update(part);
        // The bar drawn before may have changed since: whatever waits to be shown is drawn
        // again with it.
        const QRect whole = picture_.united(part);
        const bool drawn = Render({whole});
        picture_ = drawn ? whole : QRect();
        kept_ = drawn && whole == rect();
        update(whole);
    }
    // Draws the areas of the bar as it is set into the picture, in bands of at most Rows()
    // rows; false when the bar was set again meanwhile, and the picture is not to be shown.
    bool Render(std::initializer_list<QRect> areas) {
        drawing_ = true;
        spoiled_ = false;
        for (const QRect& area : areas)
            for (int top = area.top(); top <= area.bottom(); top += Rows()) {
                const QRect band(area.left(), top, area.width(),
                                 std::min(Rows(), area.bottom() + 1 - top));
                render(&shown_, band.topLeft(), QRegion(band), {});
            }
        drawing_ = false;
        return !spoiled_;
    }
    // How many of the bar's rows make 45 rows of pixels.
    int Rows() const { return std::max(1, static_cast<int>(45 / devicePixelRatio())); }
    // A slider that grew, shrank or moved changed only around its ends in most styles: the rest
    // of the bar looks the same, in the slider and beside it (Uniform). Once the picture holds
    // the whole bar as shown, only what lies around the ends that moved is drawn into it, each
    // end on its own when they are far apart (the painter's work for a line grows with the
    // length it crosses, clipped or not), and shown from it: the tall slider of a short log,
    // which shrinks at every tick, costs one short drawing a tick, not its whole length.
    bool DrawEnds(const QRect& slider, bool ends) {
        // On a scaled screen a shade drawn into the picture may come out a level apart from
        // the window's own drawing of it: there the bar is drawn as before.
        if (drawing_ || !isVisible() || testAttribute(Qt::WA_UnderMouse) || isSliderDown() ||
            devicePixelRatio() != 1 || !Uniform())
            return false;
        if (!kept_) {
            Draw(rect(), true);
            return true;
        }
        const QRect& was = paintedSlider_;
        if (slider.isEmpty() || was.isEmpty() || Across(slider) != Across(was)) return false;
        const int a0 = std::min(Low(was), Low(slider)) - 3;
        const int a1 = std::max(Low(was), Low(slider)) + 3;
        const int b0 = std::min(High(was), High(slider)) - 3;
        const int b1 = std::max(High(was), High(slider)) + 3;
        if (!Picture()) return false;
        // An end that stayed where it was (the slider's far end, while the log is followed)
        // looks as it did.
        const bool low = Low(was) != Low(slider), high = High(was) != High(slider);
        const bool together = low && high && (b0 <= a1 + 1 || b1 - a0 < Rows());
        const QRect both = together ? Line(a0, b1 + 1) : QRect();
        const QRect first = !together && low ? Line(a0, a1 + 1) : QRect();
        const QRect second = !together && high ? Line(b0, b1 + 1) : QRect();
        const QRect up = ends ? Part(QStyle::SC_ScrollBarSubLine) & rect() : QRect();
        const QRect down = ends ? Part(QStyle::SC_ScrollBarAddLine) & rect() : QRect();
        if (!Render({both, first, second, up, down})) {
            kept_ = false;
            picture_ = {};
            update();
            return true;
        }
        for (const QRect& part : {both, first, second, up, down}) {
            picture_ |= part;
            update(part);
        }
        return true;
    }
    // Whether the style draws the bar the same, away from a slider's ends, wherever the slider
    // lies and however long it is: no shade along the slider or the groove, no grip in the
    // middle. Judged once per style, colours and size, from the bar drawn with two sliders that
    // overlap, one a fifth of the way down and two fifths long, the other from three tenths
    // to eight tenths: before both, inside both and after both, every line must be the same.
    // Asked on an unscaled screen only.
    bool Uniform() {
        if (judged_ && judgedSize_ == size()) return uniform_;
        judged_ = true;
        judgedSize_ = size();
        uniform_ = false;
        QStyleOptionSlider first;
        initStyleOption(&first);
        first.subControls = QStyle::SC_All;
        first.activeSubControls = QStyle::SC_None;
        first.state &= ~QStyle::State_Sunken;
        QStyleOptionSlider second = first;
        first.minimum = second.minimum = 0;
        first.maximum = 600;
        first.pageStep = 400;
        first.sliderPosition = first.sliderValue = 200;
        second.maximum = 500;
        second.pageStep = 500;
        second.sliderPosition = second.sliderValue = 300;
        const auto part = [&](const QStyleOptionSlider& option) {
            return style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                           QStyle::SC_ScrollBarSlider, this);
        };
        const QRect one = part(first), two = part(second);
        // Apart by more than the ends' bands, with lines between them to compare.
        if (one.isEmpty() || two.isEmpty() || Across(one) != Across(two) ||
            Low(two) - Low(one) <= 6 || High(two) - High(one) <= 6 || High(one) - Low(two) <= 8)
            return false;
        QImage drawn[2];
        const QStyleOptionSlider* options[] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            drawn[i] = QImage(size(), format_);
            if (drawn[i].isNull()) return false;
            QPainter painter(&drawn[i]);
            // In bands, as the bar is drawn for its picture.
            for (int top = 0; top < height(); top += Rows()) {
                painter.setClipRect(QRect(0, top, width(), Rows()));
                painter.fillRect(rect(), palette().window());
                style()->drawComplexControl(QStyle::CC_ScrollBar, options[i], &painter, this);
            }
        }
        const int length = orientation() == Qt::Vertical ? height() : width();
        const int bytes = drawn[0].depth() / 8;
        for (const auto& [from, to] :
             {std::pair(0, Low(one) - 3), std::pair(Low(two) + 4, High(one) - 3),
              std::pair(High(two) + 4, length)}) {
            if (from >= to) continue;
            const QRect r = Line(from, to);
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (std::memcmp(drawn[0].constScanLine(y) + r.left() * bytes,
                                drawn[1].constScanLine(y) + r.left() * bytes,
                                static_cast<std::size_t>(r.width() * bytes)) != 0)
                    return false;
        }
        uniform_ = true;
        return true;
    }
    bool Picture() {
        const qreal ratio = devicePixelRatio();
        const QSize size = this->size() * ratio;
        if (shown_.size() != size || shown_.format() != format_) {
            shown_ = QImage(size, format_);
            if (shown_.isNull()) return false;
        }
        shown_.setDevicePixelRatio(ratio);
        return true;
    }
    // Along the bar and across it.
    int Low(const QRect& r) const { return orientation() == Qt::Vertical ? r.top() : r.left(); }
    int High(const QRect& r) const {
        return orientation() == Qt::Vertical ? r.bottom() : r.right();
    }
    std::pair<int, int> Across(const QRect& r) const {
        return orientation() == Qt::Vertical ? std::pair(r.left(), r.width())
                                             : std::pair(r.top(), r.height());
    }
    // The lines [from, to) along the bar, across all of it.
    QRect Line(int from, int to) const {
        return (orientation() == Qt::Vertical ? QRect(0, from, width(), to - from)
                                              : QRect(from, 0, to - from, height())) &
               rect();
    }
    QRect Part(QStyle::SubControl part) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
    }
    int Ends() const { return int(value() > minimum()) | int(value() < maximum()) << 1; }

    bool setting_ = false, whole_ = false, drawing_ = false, spoiled_ = false;
    QRect paintedSlider_;
    int paintedEnds_ = -1;
    // The picture holds the whole bar as it is shown, or will be at the next paint.
    bool kept_ = false;
    // Whether the style draws a slider alike along its length (Uniform), judged at this size.
    bool judged_ = false, uniform_ = false;
    QSize judgedSize_;
    // The bar as last set, drawn for its next paint, and the part of it that paint may take.
    QImage shown_;
    QRect picture_;
    QImage::Format format_ = QImage::Format_ARGB32_Premultiplied;
};

int gPasteLimit = 0;

// The memos' context menus, while they show.
QList<QPointer<QMenu>>& Menus() {
    static QList<QPointer<QMenu>> menus;
    return menus;
}

// The program as screen readers see it from the top: its windows, and Qt leaves out popups,
// so a memo's context menu would be found only by the focus moving into it. Listed here
// after the windows, it is where a reader looks for what the program shows.
class ProgramAccessible : public QAccessibleApplication {
  public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + static_cast<int>(Shown().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = Shown();
        return index - windows < menus.size()
                   ? QAccessible::queryAccessibleInterface(menus[index - windows])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0 || !child) return index;
        const int at = static_cast<int>(Shown().indexOf(qobject_cast<QMenu*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }

  private:
    static QList<QMenu*> Shown() {
        QList<QMenu*> shown;
        for (const QPointer<QMenu>& menu : Menus())
            if (menu && menu->isVisible()) shown << menu;
        return shown;
    }
};

QAccessibleInterface* ProgramFactory(const QString&, QObject* object) {
    return object && object == qApp ? new ProgramAccessible : nullptr;
}

} // namespace

void MemoView::ListMenusForScreenReaders() {
    static const bool listed = [] {
        QAccessible::installFactory(ProgramFactory);
        return true;
    }();
    (void)listed;
}

PasteLimit::PasteLimit(int characters) : previous_(gPasteLimit) {
    gPasteLimit = std::max(1, characters);
}

PasteLimit::~PasteLimit() {
    gPasteLimit = previous_;
}

int PasteLimit::Current() {
    return gPasteLimit;
}

MemoView::MemoView(const TStrings* lines, QWidget* parent)
    : QAbstractScrollArea(parent), editor_(lines, *this, "\n", CopyForm::Utf8) {
    MemoAccessible::Install();
    setHorizontalScrollBar(new MemoScrollBar(Qt::Horizontal, this));
    setVerticalScrollBar(new MemoScrollBar(Qt::Vertical, this));
    ListMenusForScreenReaders();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bars always show: a new range needs no new layout, which would raise both bars and
    // draw them whole at every tick that brings lines.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // Every pixel of what is painted is ours: Qt need not clear it first, and moving the
    // picture (scroll) keeps what was drawn.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    editor_.Font().advance = [this](char16_t c) {
        return ToFixed(QFontMetricsF(font()).horizontalAdvance(QChar(c)));
    };
    editor_.Font().decode = [](std::string_view bytes) {
        const QString text = ToUnicode(bytes);
        return text.isEmpty() ? char16_t(0xFFFD) : char16_t(text[0].unicode());
    };
    // The bars show the exact place; only the user's moves of a bar set it.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingBars_) editor_.BarMoved(false, value);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingBars_) editor_.BarMoved(true, value);
    });
    MeasureFont();
}

MemoView::~MemoView() = default;

// Widths are sums of the characters' own advances, so that the part of a long line in sight
// can be found and drawn alone, and hit tests agree with what is drawn.
void MemoView::MeasureFont() {
    const QFontMetricsF metrics(font());
    LineFont& font = editor_.Font();
    Fixed widest = ToFixed(std::max<qreal>(metrics.maxWidth(), metrics.lineSpacing()));
    for (int c = 0; c < 128; ++c) {
        font.ascii[c] = ToFixed(metrics.horizontalAdvance(QChar(c)));
        widest = std::max(widest, font.ascii[c]);
    }
    font.widest = widest;
    glyphs_ = std::make_unique<GlyphSprites>(this->font());
    editor_.FontChanged(fontMetrics().lineSpacing());
}

MemoRect MemoView::View() const {
    return {0, 0, viewport()->width(), viewport()->height()};
}

void MemoView::Repaint() {
    viewport()->update();
}

void MemoView::ScrollUp(int pixels) {
    // The pixels drawn move in the window's backing store; only what they uncover is painted.
    viewport()->scroll(0, -pixels, viewport()->rect());
}

void MemoView::RepaintBand(int top, int bottom) {
    viewport()->update(0, top, viewport()->width(), bottom - top);
}

void MemoView::BarsChanged() {
    settingBars_ = true;
    static_cast<MemoScrollBar*>(horizontalScrollBar())->Set(editor_.HorizontalBar());
    static_cast<MemoScrollBar*>(verticalScrollBar())->Set(editor_.VerticalBar());
    settingBars_ = false;
}

void MemoView::SyncLater() {
    if (syncPending_) return;
    syncPending_ = true;
    // However many lines arrive in one handler, the scroll bars are set once afterwards.
    QMetaObject::invokeMethod(
        this, [this] { SyncScrollBars(); }, Qt::QueuedConnection);
}

void MemoView::SyncScrollBars(bool all) {
    syncPending_ = false;
    editor_.Sync(all);
    Announce();
}

void MemoView::SelectionChanged(bool caretMoved, bool wasSelected) {
    // A Clear is told whole, deletion first, by LinesCleared.
    if (clearing_) return;
    TellCaret(this, caretMoved, HasSelection() || wasSelected);
}

void MemoView::LinesAdded(std::int64_t first, std::int64_t count) {
    editor_.LinesAdded(first, count);
}

void MemoView::LinesClearing() {
    TellClearing(this, announced_);
}

void MemoView::LinesCleared() {
    const bool selected = HasSelection();
    announced_ = 0;
    clearing_ = true;
    editor_.LinesCleared();
    clearing_ = false;
    TellCleared(this, selected);
}

QPoint MemoView::PointOf(Position position) const {
    const auto [x, y] = editor_.PointOf(position);
    return {x, y};
}

QString MemoView::TextBetween(Position from, Position to, std::size_t limit) const {
    return ToQString(editor_.TextBetween(from, to, limit));
}

QString MemoView::Text(Position from, Position to) const {
    return ToQString(editor_.Text(from, to));
}

QRect MemoView::CharacterRect(Position position) const {
    const MemoRect box = editor_.CharacterBox(position);
    return {box.left, box.top, box.right - box.left, box.bottom - box.top};
}

namespace {
// ASCII text is drawn as a run of the font's glyphs at the advances the layouts sum, with no
// shaping; characters the font lacks, and every other character, are drawn as text.
class PainterSurface : public MemoSurface {
  public:
    PainterSurface(QPainter& painter, const QPalette& palette, int ascent, const LineFont& font,
                   GlyphSprites* glyphs)
        : painter_(painter), palette_(palette), ascent_(ascent), font_(font), glyphs_(glyphs) {}
    void Text(Fixed x, int top, std::u16string_view text) override {
        painter_.setPen(palette_.text().color());
        Draw(x, top, text, palette_.base().color());
    }
    void Selected(const MemoRect& band, Fixed x, int top, std::u16string_view text) override {
        const QRect box(band.left, band.top, band.right - band.left, band.bottom - band.top);
        painter_.fillRect(box, palette_.highlight());
        painter_.save();
        painter_.setClipRect(box);
        painter_.setPen(palette_.highlightedText().color());
        Draw(x, top, text, palette_.highlight().color());
        painter_.restore();
    }
    void Caret(const MemoRect& box) override {
        painter_.fillRect(QRect(box.left, box.top, box.right - box.left, box.bottom - box.top),
                          palette_.text());
    }

  private:
    void Draw(Fixed x, int top, std::u16string_view text, const QColor& background) {
        if (glyphs_ && glyphs_->Takes(text))
            return glyphs_->Draw(painter_, x, top + ascent_, text, font_.ascii, background);
        painter_.drawText(QPointF(static_cast<qreal>(x) / kFixedOne, top + ascent_),
                          ToQString(text));
    }
    QPainter& painter_;
    const QPalette& palette_;
    int ascent_;
    const LineFont& font_;
    GlyphSprites* glyphs_;
};
} // namespace

void MemoView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().base());
    PainterSurface surface(painter, palette(), fontMetrics().ascent(), editor_.Font(),
                           glyphs_.get());
    editor_.Paint(surface, hasFocus(), area.top(), area.bottom() + 1);
}

void MemoView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    editor_.Resized();
    Announce();
}

// The place is the editor's: redraw rather than shift the old picture. The bars set from the
// editor move nothing: the editor has said what to draw again.
void MemoView::scrollContentsBy(int, int) {
    if (!settingBars_) viewport()->update();
}

void MemoView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) MeasureFont();
}

void MemoView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void MemoView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// However many lines a handler added, a screen reader hears of them once, with the start of
// their text.
void MemoView::Announce() {
    const std::int64_t count = Lines()->LineCount();
    if (count == announced_) return;
    const std::int64_t first = std::min(announced_, count);
    announced_ = count;
    if (count > first) TellAdded(this, first);
}

void MemoView::SelectAll() {
    editor_.SelectAll();
    OfferPrimarySelection();
}

QByteArray MemoView::SelectedUtf8() const {
    const TextCopy selection = editor_.Selection();
    QByteArray text(static_cast<qsizetype>(selection.Utf8Bytes()), Qt::Uninitialized);
    if (!selection.WriteUtf8(text.data(), static_cast<std::uint64_t>(text.size()))) return {};
    return text;
}

bool MemoView::Copy() {
    if (!HasSelection()) return true;
    std::shared_ptr<const TextCopy> copy = editor_.CopySelection();
    if (!copy) {
        QApplication::beep(); // as an edit box does when it cannot copy
        return false;
    }
    QApplication::clipboard()->setMimeData(new CopiedText(std::move(copy)));
    return true;
}

void MemoView::OfferPrimarySelection() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!HasSelection() || !clipboard->supportsSelection()) return;
    // One that would not fit is not offered: what was offered before stands.
    if (std::shared_ptr<const TextCopy> copy = editor_.CopySelection())
        clipboard->setMimeData(new CopiedText(std::move(copy)), QClipboard::Selection);
}

void MemoView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    editor_.Press(at.x(), at.y(), event->modifiers() & Qt::ShiftModifier);
}

void MemoView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    editor_.Drag(at.x(), at.y());
}

void MemoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    editor_.Release();
    OfferPrimarySelection();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    editor_.DoubleClick(at.x(), at.y());
    OfferPrimarySelection();
}

// Qt's keys as the editor knows them; the editor decides what each does.
MemoKey MemoView::KeyOf(const QKeyEvent* event) {
    static constexpr std::pair<int, MemoKey> keys[] = {
        {Qt::Key_Left, MemoKey::Left},     {Qt::Key_Right, MemoKey::Right},
        {Qt::Key_Up, MemoKey::Up},         {Qt::Key_Down, MemoKey::Down},
        {Qt::Key_PageUp, MemoKey::PageUp}, {Qt::Key_PageDown, MemoKey::PageDown},
        {Qt::Key_Home, MemoKey::Home},     {Qt::Key_End, MemoKey::End},
        {Qt::Key_Insert, MemoKey::Insert}, {Qt::Key_A, MemoKey::A},
        {Qt::Key_C, MemoKey::C},           {Qt::Key_F10, MemoKey::F10},
        {Qt::Key_Menu, MemoKey::Menu},     {Qt::Key_Copy, MemoKey::Copy},
    };
    const auto found = std::find_if(std::begin(keys), std::end(keys),
                                    [&](const auto& k) { return k.first == event->key(); });
    return found == std::end(keys) ? MemoKey::Other : found->second;
}

void MemoView::Act(MemoAction action) {
    switch (action) {
    case MemoAction::Selected:
        OfferPrimarySelection();
        break;
    case MemoAction::Copy:
        Copy();
        break;
    case MemoAction::Menu: {
        const auto [x, y] = editor_.MenuPoint();
        ShowMenu(viewport()->mapToGlobal(QPoint(x, y)));
        break;
    }
    default:
        break;
    }
}

void MemoView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const MemoAction action = editor_.KeyPressed(KeyOf(event), modifiers & Qt::ControlModifier,
                                                 modifiers & Qt::ShiftModifier);
    // Typing changes nothing, and a key that is not the memo's goes on to the window.
    if (action == MemoAction::Ignored) return event->ignore();
    Act(action);
}

void MemoView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int lines = QApplication::wheelScrollLines();
    editor_.Wheel(delta.y(), false, shift, lines);
    editor_.Wheel(delta.x(), true, shift, lines);
    event->accept();
}

// From the mouse at the pointer; from the keyboard (the Menu key, as Qt tells it) at the caret.
void MemoView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) return Act(MemoAction::Menu);
    ShowMenu(event->globalPos());
}

// A menu of its own window, a child of the program for screen readers (ProgramAccessible) as
// it is on screen; it goes when it closes, or with the memo.
void MemoView::ShowMenu(QPoint at) {
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(font());
    QObject::connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
    Menus().removeAll(nullptr);
    Menus() << menu;
    for (const MemoMenuItem& item : editor_.MenuItems()) {
        if (!item.caption) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ToUnicode(item.caption));
        action->setEnabled(item.enabled);
        const MemoCommand command = item.command;
        QObject::connect(action, &QAction::triggered, this,
                         [this, command] { Act(editor_.Chosen(command)); });
    }
    menu->popup(at);
}
