#include "memo_view.h"

#include "components.h"
#include "line_layout.h"
#include "memo_accessible.h"
#include "memo_menu.h"
#include "spill_file.h"
#include "tstrings.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {
constexpr int kMargin = 2;
constexpr std::size_t kRecentLayouts = 64;

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

QString ToQString(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}
} // namespace

namespace {

// The clipboard and the primary selection of X11 hold a promise, not a copy: the text of a
// selection of a whole log is made only when another program asks for it, in UTF-8 straight
// from the store, and handed over as it is (X11's UTF8_STRING, STRING and TEXT targets all
// take it; display text is ASCII). Only a program of ours asking for a QString gets one.
class PromisedText : public QMimeData {
  public:
    explicit PromisedText(std::function<QByteArray()> make) : make_(std::move(make)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mime) const override { return mime == "text/plain"; }

  protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (mime != "text/plain") return {};
        if (type.id() == QMetaType::QString) return QString::fromUtf8(make_());
        return make_();
    }

  private:
    std::function<QByteArray()> make_;
};

} // namespace

namespace {
std::function<std::uint64_t()> availableMemory = [] { return AvailableMemory(); };
// Bytes a sitting of measuring reads: a few milliseconds.
constexpr std::uint64_t kMeasureBudget = std::uint64_t(16) << 20;
} // namespace

void MemoView::SetAvailableMemory(std::function<std::uint64_t()> available) {
    availableMemory = available ? std::move(available) : [] { return AvailableMemory(); };
}

MemoView::MemoView(const TStrings* lines, QWidget* parent)
    : QAbstractScrollArea(parent), lines_(lines), font_(std::make_unique<LineFont>()),
      widest_(*lines, *font_) {
    MemoAccessible::Install();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    font_->advance = [this](char16_t c) {
        return ToFixed(QFontMetricsF(font()).horizontalAdvance(QChar(c)));
    };
    font_->decode = [](std::string_view bytes) {
        const QString text = ToUnicode(bytes);
        return text.isEmpty() ? char16_t(0xFFFD) : char16_t(text[0].unicode());
    };
    // The bars show the exact place; only the user's moves of a bar set it.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingBars_) SetPlace(hScale_.FromBar(value), top_);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingBars_) SetPlace(scrollX_, vScale_.FromBar(value));
    });
    MeasureFont();
    SyncScrollBars();
}

MemoView::~MemoView() = default;

// Widths are sums of the characters' own advances, so that the part of a long line in sight
// can be found and drawn alone, and hit tests agree with what is drawn.
void MemoView::MeasureFont() {
    const QFontMetricsF metrics(font());
    Fixed widest = ToFixed(std::max<qreal>(metrics.maxWidth(), metrics.lineSpacing()));
    for (int c = 0; c < 128; ++c) {
        font_->ascii[c] = ToFixed(metrics.horizontalAdvance(QChar(c)));
        widest = std::max(widest, font_->ascii[c]);
    }
    font_->widest = widest;
}

int MemoView::LineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

std::int64_t MemoView::Rows() const {
    return std::max(1, viewport()->height() / LineHeight());
}

const LineLayout& MemoView::LayoutOf(std::int64_t line) const {
    for (std::size_t i = 0; i < layouts_.size(); ++i)
        if (layouts_[i].first == line) {
            std::rotate(layouts_.begin(), layouts_.begin() + static_cast<long>(i),
                        layouts_.begin() + static_cast<long>(i) + 1); // the most recent first
            return *layouts_.front().second;
        }
    if (layouts_.size() >= kRecentLayouts) layouts_.pop_back();
    auto layout = std::make_shared<LineLayout>(*lines_, line, *font_);
    // A line laid out is measured: the range covers it even before its turn to be measured.
    widest_.Saw(layout->Width());
    layouts_.insert(layouts_.begin(), {line, std::move(layout)});
    return *layouts_.front().second;
}

std::int64_t MemoView::Columns(std::int64_t line) const {
    if (line < 0 || line >= lines_->LineCount()) return 0;
    return LayoutOf(line).Columns();
}

MemoView::Position MemoView::PositionAt(QPoint point) const {
    Position p;
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return p;
    const std::int64_t row = point.y() < 0 ? -1 : point.y() / LineHeight();
    const std::int64_t line = top_ + row;
    if (line < 0) return p;
    if (line >= count) return {count - 1, Columns(count - 1)};
    p.line = line;
    p.column = LayoutOf(line).ColumnAt((scrollX_ + point.x() - kMargin) * kFixedOne);
    return p;
}

QPoint MemoView::PointOf(Position position) const {
    const Fixed x =
        position.line < lines_->LineCount() ? LayoutOf(position.line).X(position.column) : 0;
    const std::int64_t px = kMargin - scrollX_ + (x + kFixedOne / 2) / kFixedOne;
    const std::int64_t py = (position.line - top_) * LineHeight();
    auto clamp = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2));
    };
    return {clamp(px), clamp(py)};
}

void MemoView::LinesAdded(std::int64_t first, std::int64_t count) {
    if (count == 1 && first < lines_->Count())
        widest_.Added(first, lines_->Line(static_cast<int>(first)));
    ScheduleSync();
}

void MemoView::LinesCleared() {
    const bool selected = HasSelection();
    anchor_ = cursor_ = Position{};
    announced_ = 0;
    TellCleared(this, selected);
    widest_.Reset();
    layouts_.clear();
    ++generation_;
    scrollX_ = top_ = 0;
    ScheduleSync();
}

void MemoView::ScheduleSync() {
    if (syncPending_) return;
    syncPending_ = true;
    // However many lines arrive in one handler, the scroll bars are set once afterwards.
    QMetaObject::invokeMethod(
        this, [this] { SyncScrollBars(); }, Qt::QueuedConnection);
}

void MemoView::SyncScrollBars(bool all) {
    syncPending_ = false;
    // Lines are measured a sitting at a time, with input handled in between, until all are.
    if (all)
        while (!widest_.Measure(kMeasureBudget)) {
        }
    else if (!widest_.Measure(kMeasureBudget))
        ScheduleSync();
    viewport()->update();
    const std::int64_t count = lines_->LineCount();
    const std::int64_t rows = Rows();
    const bool following = top_ >= vScale_.Maximum(); // a log at its end follows new lines
    vScale_ = ScrollScale(std::max<std::int64_t>(0, count - rows));
    const std::int64_t extent = CeilPixels(widest_.Width()) + 2 * kMargin;
    hScale_ = ScrollScale(std::max<std::int64_t>(0, extent - viewport()->width()));
    SetPlace(scrollX_, following ? vScale_.Maximum() : top_);
    Announce();
}

// The exact place, clamped, and the bars showing it.
void MemoView::SetPlace(std::int64_t x, std::int64_t top) {
    x = std::clamp<std::int64_t>(x, 0, hScale_.Maximum());
    top = std::clamp<std::int64_t>(top, 0, vScale_.Maximum());
    if (x != scrollX_ || top != top_) viewport()->update();
    scrollX_ = x;
    top_ = top;
    settingBars_ = true;
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, hScale_.BarMaximum());
    h->setPageStep(hScale_.Steps(std::max(1, viewport()->width())));
    h->setSingleStep(hScale_.Steps(20));
    h->setValue(hScale_.ToBar(scrollX_));
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, vScale_.BarMaximum());
    v->setPageStep(vScale_.Steps(Rows()));
    v->setSingleStep(vScale_.Steps(1));
    v->setValue(vScale_.ToBar(top_));
    settingBars_ = false;
}

void MemoView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.base());
    painter.setPen(pal.text().color());
    const int height = LineHeight();
    const int ascent = fontMetrics().ascent();
    const int width = viewport()->width();
    const int rows = viewport()->height() / height + 1;
    const Fixed left = (scrollX_ - kMargin) * kFixedOne; // the text's x at the viewport's left
    auto toView = [&](Fixed x) {                         // clamped a little outside the viewport
        return std::clamp<qreal>(static_cast<qreal>(x - left) / kFixedOne, -8, width + 8);
    };
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    for (int row = 0; row < rows; ++row) {
        const std::int64_t line = top_ + row;
        if (line >= lines_->LineCount()) break;
        const LineLayout& layout = LayoutOf(line);
        const int y = row * height;
        // Only the characters in sight are read, converted and drawn.
        const std::int64_t begin = layout.ColumnAt(left, true);
        const std::int64_t end =
            std::min(layout.Columns(), layout.ColumnAt(left + Fixed(width) * kFixedOne, true) + 1);
        const QString shown = ToQString(layout.Text(begin, end, 4 * std::max(width, 1)));
        const QPointF at(static_cast<qreal>(layout.X(begin) - left) / kFixedOne, y + ascent);
        if (HasSelection() && line >= from.line && line <= to.line) {
            const qreal bandLeft = line == from.line ? toView(layout.X(from.column)) : toView(0);
            const qreal bandRight = line == to.line ? toView(layout.X(to.column))
                                                    : toView(layout.Width() + 4 * kFixedOne);
            QRectF band(bandLeft, y, bandRight - bandLeft, height);
            band = band.intersected(QRectF(0, y, width, height));
            painter.fillRect(band, pal.highlight());
            painter.save();
            painter.drawText(at, shown);
            painter.setClipRect(band);
            painter.setPen(pal.highlightedText().color());
            painter.drawText(at, shown);
            painter.restore();
        } else {
            painter.drawText(at, shown);
        }
    }
    // The caret shows where the keys act, and that the memo has the focus.
    if (hasFocus() && lines_->LineCount() > 0) {
        const QPoint caret = PointOf(cursor_);
        painter.fillRect(QRect(caret.x(), caret.y(), 1, height), pal.text());
    }
}

void MemoView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    SyncScrollBars();
}

// The place is ours (SetPlace): redraw rather than shift the old picture.
void MemoView::scrollContentsBy(int, int) {
    viewport()->update();
}

void MemoView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        MeasureFont();
        layouts_.clear();
        ++generation_;
        widest_.Reset();
        SyncScrollBars();
    }
}

void MemoView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void MemoView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void MemoView::Select(Position anchor, Position cursor) {
    const bool moved = cursor != cursor_;
    const bool wasSelected = HasSelection();
    anchor_ = anchor;
    cursor_ = cursor;
    viewport()->update();
    TellCaret(this, moved, HasSelection() || wasSelected);
}

std::int64_t MemoView::OffsetOf(Position position) const {
    return LineStartOffset(*lines_, position.line) + position.column;
}

MemoView::Position MemoView::PositionOfOffset(std::int64_t offset) const {
    if (lines_->LineCount() == 0 || offset <= 0) return {};
    const std::int64_t line = LineAtOffset(*lines_, offset);
    return {line, std::min(offset - LineStartOffset(*lines_, line), Columns(line))};
}

QString MemoView::TextBetween(Position from, Position to, std::size_t limit) const {
    QString text;
    const std::int64_t count = lines_->LineCount();
    for (std::int64_t line = from.line; line <= std::min(to.line, count - 1); ++line) {
        if (static_cast<std::size_t>(text.size()) >= limit) break;
        if (line > from.line) text += '\n';
        const LineLayout& layout = LayoutOf(line);
        const std::int64_t begin = line == from.line ? from.column : 0;
        const std::int64_t end = line == to.line ? to.column : layout.Columns();
        text += ToQString(layout.Text(begin, end, limit - static_cast<std::size_t>(text.size())));
    }
    return text;
}

QRect MemoView::CharacterRect(Position position) const {
    if (position.line < 0 || position.line >= lines_->LineCount()) return {};
    const LineLayout& layout = LayoutOf(position.line);
    const QPoint at = PointOf(position);
    const Fixed width = layout.X(position.column + 1) - layout.X(position.column);
    return {at.x(), at.y(), static_cast<int>(std::max<Fixed>(width / kFixedOne, 1)), LineHeight()};
}

// However many lines a handler added, a screen reader hears of them once, with the start of
// their text.
void MemoView::Announce() {
    const std::int64_t count = lines_->LineCount();
    if (count == announced_) return;
    const std::int64_t first = std::min(announced_, count);
    announced_ = count;
    if (count > first) TellTextChanged(this);
}

void MemoView::SelectAll() {
    const std::int64_t last = lines_->LineCount() - 1;
    if (last < 0) return Select({}, {});
    Select({0, 0}, {last, Columns(last)});
    OfferPrimarySelection();
}

QByteArray MemoView::Utf8Between(Position from, Position to) const {
    const std::int64_t count = lines_->LineCount();
    if (count == 0 || !(from < to)) return {};
    to.line = std::min(to.line, count - 1);
    const std::uint64_t fromByte = LayoutOf(from.line).ByteAt(from.column);
    const std::uint64_t toByte = LayoutOf(to.line).ByteAt(to.column);
    const std::uint64_t bytes = RangeBytes(*lines_, from.line, fromByte, to.line, toByte, "\n");
    QByteArray text;
    // Display text is ASCII, whose UTF-8 is itself: the buffer is made once, at its size.
    text.reserve(static_cast<qsizetype>(bytes));
    Cp932Runs runs;
    auto ascii = [&](std::string_view run) {
        text.append(run.data(), static_cast<qsizetype>(run.size()));
    };
    auto character = [&](std::string_view one) { text.append(ToUnicode(one).toUtf8()); };
    ReadRange(*lines_, from.line, fromByte, to.line, toByte, "\n", [&](std::string_view span) {
        runs.Feed(span, ascii, character);
        return true;
    });
    runs.Finish(character);
    return text;
}

QByteArray MemoView::SelectedUtf8() const {
    return Utf8Between(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

namespace {
// What a copy of a selection may cost at most, in bytes, before it is made.
std::uint64_t CopyBytes(const TStrings& lines, const LineLayout& first, const LineLayout& last,
                        TextPosition from, TextPosition to) {
    return RangeBytes(lines, from.line, first.ByteAt(from.column), to.line, last.ByteAt(to.column),
                      "\n");
}
} // namespace

bool MemoView::Copy() {
    if (!HasSelection()) return true;
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    const std::uint64_t bytes =
        CopyBytes(*lines_, LayoutOf(from.line), LayoutOf(to.line), from, to);
    // Non-ASCII text grows in UTF-8: half as much again for a double-byte character.
    if (!CopyFits(bytes + bytes / 4, availableMemory())) return false;
    QPointer<MemoView> self(this);
    const unsigned generation = generation_;
    QApplication::clipboard()->setMimeData(new PromisedText([self, from, to, generation] {
        if (!self || self->generation_ != generation) return QByteArray();
        return self->Utf8Between(from, to);
    }));
    return true;
}

void MemoView::OfferPrimarySelection() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!HasSelection() || !clipboard->supportsSelection()) return;
    QPointer<MemoView> self(this);
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    const unsigned generation = generation_;
    clipboard->setMimeData(new PromisedText([self, from, to, generation] {
                               if (!self || self->generation_ != generation) return QByteArray();
                               return self->Utf8Between(from, to);
                           }),
                           QClipboard::Selection);
}

void MemoView::SelectWordAt(Position p) {
    // A window around the place: a word never spans a whole long line's worth of characters.
    const LineLayout& layout = LayoutOf(p.line);
    const std::int64_t from = std::max<std::int64_t>(0, p.column - 4096);
    const QString text = ToQString(layout.Text(from, p.column + 4096));
    if (text.isEmpty()) return Select(p, p);
    const int at = static_cast<int>(std::min<std::int64_t>(p.column - from, text.size() - 1));
    const bool word = IsWordChar(text[at]);
    int begin = at;
    int end = at + 1;
    auto same = [&](int i) {
        return IsWordChar(text[i]) == word && text[i].isSpace() == text[at].isSpace();
    };
    while (begin > 0 && same(begin - 1))
        --begin;
    while (end < text.size() && same(end))
        ++end;
    Select({p.line, from + begin}, {p.line, from + end});
    OfferPrimarySelection();
}

void MemoView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    Position p = PositionAt(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier)
        Select(anchor_, p);
    else
        Select(p, p);
    selecting_ = true;
}

void MemoView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_) return;
    Select(anchor_, PositionAt(event->position().toPoint()));
}

void MemoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    selecting_ = false;
    OfferPrimarySelection();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || lines_->LineCount() == 0) return;
    SelectWordAt(PositionAt(event->position().toPoint()));
}

void MemoView::Show(Position position) {
    if (position.line < 0 || position.line >= lines_->LineCount()) return;
    const std::int64_t rows = Rows();
    std::int64_t top = top_;
    if (position.line < top) top = position.line;
    if (position.line >= top + rows) top = position.line - rows + 1;
    const LineLayout& layout = LayoutOf(position.line);
    // A line laid out now may be wider than the range knew.
    if (CeilPixels(layout.Width()) + 2 * kMargin - viewport()->width() > hScale_.Maximum())
        SyncScrollBars();
    const std::int64_t x = layout.X(position.column) / kFixedOne;
    const std::int64_t room = viewport()->width() - 2 * kMargin - 1;
    std::int64_t left = scrollX_;
    if (x < left) left = x;
    if (x > left + room) left = x - room;
    SetPlace(left, top);
}

void MemoView::MoveCaret(Position to, bool extend) {
    Select(extend ? anchor_ : to, to);
    ShowCaret();
    if (extend) OfferPrimarySelection();
}

void MemoView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) return SelectAll();
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return event->ignore();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    struct Step {
        int key;
        CaretKey caret;
    };
    static constexpr Step steps[] = {
        {Qt::Key_Left, CaretKey::Left},     {Qt::Key_Right, CaretKey::Right},
        {Qt::Key_Up, CaretKey::Up},         {Qt::Key_Down, CaretKey::Down},
        {Qt::Key_PageUp, CaretKey::PageUp}, {Qt::Key_PageDown, CaretKey::PageDown},
        {Qt::Key_Home, CaretKey::Home},     {Qt::Key_End, CaretKey::End},
    };
    const Step* step = std::find_if(std::begin(steps), std::end(steps),
                                    [&](const Step& s) { return s.key == event->key(); });
    if (step == std::end(steps)) return event->ignore(); // typing changes nothing
    const std::int64_t rows = Rows();
    // The page and the caret move together.
    if (step->caret == CaretKey::PageUp || step->caret == CaretKey::PageDown)
        SetPlace(scrollX_, top_ + (step->caret == CaretKey::PageUp ? -rows : rows));
    const Position p = MovedCaret(cursor_, step->caret, ctrl, count, rows,
                                  [this](std::int64_t line) { return Columns(line); });
    MoveCaret(p, shift);
}

void MemoView::wheelEvent(QWheelEvent* event) {
    // Shift turns the wheel sideways, as in an edit box.
    if (event->modifiers() & Qt::ShiftModifier) {
        const QPoint delta = event->angleDelta();
        const int turn = delta.y() != 0 ? delta.y() : delta.x();
        SetPlace(scrollX_ - std::int64_t(turn) * 3 * 20 / 120, top_);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void MemoView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    auto add = [&](const char* caption, std::function<void()> act, bool enabled) {
        QAction* a = menu.addAction(ToUnicode(caption));
        if (act) QObject::connect(a, &QAction::triggered, this, act);
        a->setEnabled(enabled);
    };
    add(memo_menu::kUndo, nullptr, false);
    menu.addSeparator();
    add(memo_menu::kCut, nullptr, false);
    add(
        memo_menu::kCopy, [this] { Copy(); }, HasSelection());
    add(memo_menu::kPaste, nullptr, false);
    add(memo_menu::kDelete, nullptr, false);
    menu.addSeparator();
    add(
        memo_menu::kSelectAll, [this] { SelectAll(); }, lines_->LineCount() > 0);
    menu.exec(event->globalPos());
}
