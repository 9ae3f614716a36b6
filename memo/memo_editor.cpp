#include "memo_editor.h"

#include "memo_menu.h"
#include "spill_file.h"
#include "tstrings.h"

#include <algorithm>
#include <climits>

namespace {

constexpr std::size_t kRecentLayouts = 64;
// Bytes a sitting of measuring reads: a few milliseconds.
constexpr std::uint64_t kMeasureBudget = std::uint64_t(16) << 20;
// Characters around a place searched for the ends of its word: a word never spans a whole
// long line's worth.
constexpr std::int64_t kWordWindow = 4096;
// Lines no longer than this are measured whole when laid out: the range covers them at once.
// A longer one is learnt as far as it is drawn, and whole in the widest line's sittings.
constexpr std::uint64_t kWholeLayout = std::uint64_t(1) << 16;
// Pixels of one step of the horizontal bar: a character or so.
constexpr std::int64_t kSideStep = 20;
// A notch of the wheel, in the units the systems tell it in.
constexpr std::int64_t kNotch = 120;

std::function<std::uint64_t()>& AvailableMemoryFunction() {
    static std::function<std::uint64_t()> available = [] { return AvailableMemory(); };
    return available;
}

int ClampToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

int WordClass(char16_t c) {
    if (c == u' ' || c == u'\t' || c == u'\x3000') return 0;
    if (c < 0x80)
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                       c == u'_'
                   ? 1
                   : 2;
    // Japanese punctuation and full-width signs end a word as their ASCII cousins do.
    if ((c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) ||
        (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
        (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x2010 && c <= 0x206F))
        return 2;
    return 1;
}

void MemoEditor::SetAvailableMemory(std::function<std::uint64_t()> available) {
    AvailableMemoryFunction() = available ? std::move(available) : [] { return AvailableMemory(); };
}

bool MemoEditor::Fits(std::uint64_t bytes) {
    return CopyFits(bytes, AvailableMemoryFunction()());
}

MemoEditor::MemoEditor(const TStrings* lines, MemoHost& host, std::string separator,
                       CopyForm largest)
    : lines_(lines), host_(host), separator_(std::move(separator)), largest_(largest),
      widest_(*lines, font_),
      offered_(*lines, [this](std::int64_t line, std::int64_t from, std::int64_t limit) {
          return Characters(line, from, limit);
      }) {}

void MemoEditor::FontChanged(int lineHeight) {
    lineHeight_ = std::max(1, lineHeight);
    layouts_.clear();
    widest_.Reset();
    host_.Repaint();
    Sync();
}

void MemoEditor::Resized() {
    host_.Repaint();
    Sync();
}

std::int64_t MemoEditor::Rows() const {
    return std::max(1, Height() / lineHeight_);
}

const LineLayout& MemoEditor::Layout(std::int64_t line) const {
    for (std::size_t i = 0; i < layouts_.size(); ++i)
        if (layouts_[i].first == line) {
            std::rotate(layouts_.begin(), layouts_.begin() + static_cast<long>(i),
                        layouts_.begin() + static_cast<long>(i) + 1); // the most recent first
            return *layouts_.front().second;
        }
    if (layouts_.size() >= kRecentLayouts) layouts_.pop_back();
    auto layout = std::make_shared<LineLayout>(*lines_, line, font_, &widest_.Marks());
    // A line laid out is measured: the range covers it even before its turn to be measured
    // (once every line has had its turn, as a tick's lines have, it adds nothing).
    if (!widest_.Done() && lines_->LineLength(line) <= kWholeLayout) widest_.Saw(layout->Width());
    layouts_.insert(layouts_.begin(), {line, std::move(layout)});
    return *layouts_.front().second;
}

std::int64_t MemoEditor::Columns(std::int64_t line) const {
    if (line < 0 || line >= lines_->LineCount()) return 0;
    return Layout(line).Columns();
}

std::int64_t MemoEditor::ColumnsUpTo(std::int64_t line, std::int64_t limit) const {
    if (line < 0 || line >= lines_->LineCount()) return 0;
    return Layout(line).ColumnsUpTo(limit);
}

// A line added alone (a tick's) is measured at once, while its chunk is still the plain one
// being filled: by the next Sync that chunk may be packed, and reading the line back would
// unpack a whole chunk. The frames of a re-cut are measured as the cut reads them: no sitting
// reads them again.
void MemoEditor::LinesAdded(std::int64_t first, std::int64_t count) {
    if (first == 0 && lines_->Frames())
        widest_.Follow(*lines_->Frames());
    else if (count == 1)
        widest_.Added(first);
    host_.SyncLater();
}

void MemoEditor::LinesCleared() {
    const bool moved = cursor_ != Position{};
    const bool wasSelected = HasSelection();
    anchor_ = cursor_ = Position{};
    selecting_ = false;
    widest_.Reset();
    offered_.Reset();
    layouts_.clear();
    scrollX_ = top_ = 0;
    synced_ = 0;
    held_ = userMoved_ = toEnd_ = false; // what held the place has gone with the lines
    Changed(moved, wasSelected);
    host_.SyncLater();
}

void MemoEditor::SetScales() {
    const int width = Width();
    vScale_ = ScrollScale(std::max<std::int64_t>(0, lines_->LineCount() - Rows()));
    hScale_ =
        ScrollScale(std::max<std::int64_t>(0, CeilPixels(widest_.Width()) + 2 * kMargin - width));
}

void MemoEditor::Sync(bool all) {
    // Lines are measured a sitting at a time, with input handled in between, until all are.
    if (all)
        while (!widest_.Measure(kMeasureBudget)) {
        }
    else if (!widest_.Measure(kMeasureBudget))
        host_.SyncLater();
    // A log at its end follows new lines.
    const bool following = !held_ && (toEnd_ || top_ >= vScale_.Maximum());
    toEnd_ = false;
    const std::int64_t oldX = scrollX_, oldTop = top_;
    const std::int64_t firstNew = std::min(synced_, lines_->LineCount());
    synced_ = lines_->LineCount();
    SetScales();
    scrollX_ = std::clamp<std::int64_t>(scrollX_, 0, hScale_.Maximum());
    top_ = std::clamp<std::int64_t>(following ? vScale_.Maximum() : top_, 0, vScale_.Maximum());
    Redraw(oldX, oldTop, firstNew);
    host_.BarsChanged();
}

// A tick costs what it changed: lines that came at the end of a view following them move
// what is drawn up, and only the rows of the new lines are laid out and drawn; lines that
// came out of sight draw nothing.
void MemoEditor::Redraw(std::int64_t oldX, std::int64_t oldTop, std::int64_t firstNew) {
    const std::int64_t rows = (Height() + lineHeight_ - 1) / lineHeight_; // the last in part
    if (scrollX_ != oldX || top_ < oldTop || top_ - oldTop >= rows) return host_.Repaint();
    if (top_ > oldTop) host_.ScrollUp(static_cast<int>((top_ - oldTop) * lineHeight_));
    const std::int64_t first = std::max(firstNew, top_);
    const std::int64_t end = std::min(lines_->LineCount(), top_ + rows);
    if (first < end)
        host_.RepaintBand(static_cast<int>((first - top_) * lineHeight_),
                          static_cast<int>((end - top_) * lineHeight_));
}

void MemoEditor::HoldPlace(bool hold) {
    if (hold == held_) return;
    held_ = hold;
    if (hold) {
        userMoved_ = toEnd_ = false;
        return;
    }
    if (userMoved_) return;
    toEnd_ = true;
    host_.SyncLater();
}

void MemoEditor::SetPlace(std::int64_t x, std::int64_t top) {
    userMoved_ = true;
    Place(x, top);
}

void MemoEditor::Place(std::int64_t x, std::int64_t top) {
    x = std::clamp<std::int64_t>(x, 0, hScale_.Maximum());
    top = std::clamp<std::int64_t>(top, 0, vScale_.Maximum());
    if (x == scrollX_ && top == top_) return;
    scrollX_ = x;
    top_ = top;
    host_.Repaint();
    host_.BarsChanged();
}

MemoEditor::Bar MemoEditor::HorizontalBar() const {
    return {hScale_.BarMaximum(), hScale_.Steps(Width()), hScale_.Steps(kSideStep),
            hScale_.ToBar(scrollX_)};
}

MemoEditor::Bar MemoEditor::VerticalBar() const {
    return {vScale_.BarMaximum(), vScale_.Steps(Rows()), vScale_.Steps(1), vScale_.ToBar(top_)};
}

void MemoEditor::BarMoved(bool vertical, int value) {
    if (vertical)
        SetPlace(scrollX_, vScale_.FromBar(value));
    else
        SetPlace(hScale_.FromBar(value), top_);
}

void MemoEditor::Paint(MemoSurface& surface, bool focused, int top, int bottom) const {
    const int width = Width();
    const int rows = (std::min(Height(), bottom) + lineHeight_ - 1) / lineHeight_;
    const Fixed left = (scrollX_ - kMargin) * kFixedOne; // the text's x at the view's left
    auto toView = [&](Fixed x) {                         // clamped a little outside the view
        return static_cast<int>(std::clamp<Fixed>((x - left) / kFixedOne, -8, width + 8));
    };
    const auto [from, to] = SelectionRange();
    // The cache of unpacked text keeps the chunks of the rows in sight, each possibly of its
    // own (long frames), and no others: drawing them again, or dragging over them, unpacks
    // nothing, and what it holds does not grow with the log.
    lines_->KeepInSight(top_, top_ + Height() / lineHeight_ + 1);
    for (int row = std::max(top, 0) / lineHeight_; row < rows; ++row) {
        const std::int64_t line = top_ + row;
        if (line >= lines_->LineCount()) break;
        const LineLayout& layout = Layout(line);
        const int y = row * lineHeight_;
        // Only the characters in sight are read, converted and drawn.
        const std::int64_t begin = layout.ColumnAt(left, true);
        const Fixed right = left + Fixed(width + 8) * kFixedOne;
        const std::int64_t end = layout.ColumnAt(left + Fixed(width) * kFixedOne, true) + 1;
        const std::u16string shown = layout.Text(begin, end, 4 * static_cast<std::size_t>(width));
        const Fixed x = layout.X(begin) - left;
        surface.Text(x, y, shown);
        if (HasSelection() && line >= from.line && line <= to.line) {
            const int bandLeft = line == from.line ? toView(layout.X(from.column)) : toView(0);
            const int bandRight = line == to.line ? toView(layout.X(to.column))
                                                  : toView(layout.WidthUpTo(right) + 4 * kFixedOne);
            const MemoRect band{std::max(bandLeft, 0), y, std::min(bandRight, width),
                                y + lineHeight_};
            if (band.right > band.left) surface.Selected(band, x, y, shown);
        }
        // The range learns a long line's width as far as it has been drawn.
        widest_.Saw(layout.WidthUpTo(right));
    }
    // The caret shows where the keys act, and that the memo has the focus.
    if (focused && lines_->LineCount() > 0) {
        const auto [cx, cy] = PointOf(cursor_);
        surface.Caret({cx, cy, cx + 1, cy + lineHeight_});
    }
}

MemoEditor::Position MemoEditor::PositionAt(int x, int y) const {
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return {};
    const std::int64_t row = y < 0 ? -1 : y / lineHeight_;
    const std::int64_t line = top_ + row;
    if (line < 0) return {};
    // Below the last line: its end, found no further than the view's right edge reads.
    if (line >= count) {
        const LineLayout& last = Layout(count - 1);
        const Fixed right = (scrollX_ + Width()) * kFixedOne;
        if (last.WidthUpTo(right) < right) return {count - 1, last.Columns()};
        return {count - 1, last.ColumnAt((scrollX_ + x - kMargin) * kFixedOne)};
    }
    return {line, Layout(line).ColumnAt((scrollX_ + x - kMargin) * kFixedOne)};
}

std::pair<int, int> MemoEditor::PointOf(Position p) const {
    const Fixed x = p.line >= 0 && p.line < lines_->LineCount() ? Layout(p.line).X(p.column) : 0;
    return {ClampToInt(kMargin - scrollX_ + (x + kFixedOne / 2) / kFixedOne),
            ClampToInt((p.line - top_) * lineHeight_)};
}

MemoRect MemoEditor::CharacterBox(Position p) const {
    if (p.line < 0 || p.line >= lines_->LineCount()) return {};
    const LineLayout& layout = Layout(p.line);
    const auto [x, y] = PointOf(p);
    const Fixed width = layout.X(p.column + 1) - layout.X(p.column);
    return {x, y, x + static_cast<int>(std::max<Fixed>(width / kFixedOne, 1)), y + lineHeight_};
}

void MemoEditor::Changed(bool caretMoved, bool wasSelected) {
    host_.Repaint();
    host_.SelectionChanged(caretMoved, wasSelected);
}

void MemoEditor::Select(Position anchor, Position cursor) {
    const bool moved = cursor != cursor_;
    const bool wasSelected = HasSelection();
    userMoved_ = true;
    anchor_ = anchor;
    cursor_ = cursor;
    Changed(moved, wasSelected);
}

void MemoEditor::SelectAll() {
    const std::int64_t last = lines_->LineCount() - 1;
    if (last < 0) return Select({}, {});
    Select({0, 0}, {last, Columns(last)});
}

void MemoEditor::Show(Position position) {
    const int width = Width();
    if (position.line < 0 || position.line >= lines_->LineCount()) return;
    const std::int64_t rows = Rows();
    std::int64_t top = top_;
    if (position.line < top) top = position.line;
    if (position.line >= top + rows) top = position.line - rows + 1;
    const LineLayout& layout = Layout(position.line);
    const Fixed caret = layout.X(position.column);
    // A line laid out now may be wider than the range knew: a screen past the caret is enough.
    const Fixed extent = layout.WidthUpTo(caret + Fixed(width) * kFixedOne);
    if (CeilPixels(extent) + 2 * kMargin - width > hScale_.Maximum()) {
        widest_.Saw(extent);
        SetScales();
        host_.BarsChanged();
    }
    const std::int64_t x = caret / kFixedOne;
    const std::int64_t room = width - 2 * kMargin - 1;
    std::int64_t left = scrollX_;
    if (x < left) left = x;
    if (x > left + room) left = x - room;
    SetPlace(left, top);
}

void MemoEditor::Key(CaretKey key, bool ctrl, bool shift) {
    const std::int64_t count = lines_->LineCount();
    if (count == 0) return;
    const std::int64_t rows = Rows();
    // The page and the caret move together.
    if (key == CaretKey::PageUp || key == CaretKey::PageDown)
        SetPlace(scrollX_, top_ + (key == CaretKey::PageUp ? -rows : rows));
    const Position p =
        MovedCaret(cursor_, key, ctrl, count, rows, [this](std::int64_t line, std::int64_t limit) {
            return ColumnsUpTo(line, limit);
        });
    Select(shift ? anchor_ : p, p);
    Show(cursor_);
}

MemoAction MemoEditor::KeyPressed(MemoKey key, bool ctrl, bool shift) {
    switch (key) {
    case MemoKey::C:
    case MemoKey::Insert:
        return ctrl && !shift ? MemoAction::Copy : MemoAction::Ignored;
    case MemoKey::Copy:
        return MemoAction::Copy;
    case MemoKey::A:
        if (!ctrl || shift) return MemoAction::Ignored;
        SelectAll();
        return MemoAction::Selected;
    case MemoKey::F10:
        return shift && !ctrl ? MemoAction::Menu : MemoAction::Ignored;
    case MemoKey::Menu:
        return MemoAction::Menu;
    case MemoKey::Other:
        return MemoAction::Ignored;
    default:
        break;
    }
    static constexpr std::pair<MemoKey, CaretKey> carets[] = {
        {MemoKey::Left, CaretKey::Left},     {MemoKey::Right, CaretKey::Right},
        {MemoKey::Up, CaretKey::Up},         {MemoKey::Down, CaretKey::Down},
        {MemoKey::PageUp, CaretKey::PageUp}, {MemoKey::PageDown, CaretKey::PageDown},
        {MemoKey::Home, CaretKey::Home},     {MemoKey::End, CaretKey::End},
    };
    const auto caret = std::find_if(std::begin(carets), std::end(carets),
                                    [&](const auto& c) { return c.first == key; });
    // An empty memo has nowhere to go.
    if (caret == std::end(carets) || lines_->LineCount() == 0) return MemoAction::Ignored;
    Key(caret->second, ctrl, shift);
    return shift ? MemoAction::Selected : MemoAction::Done;
}

// Only copying and selecting all can do anything in a memo the user cannot change; the other
// items of an edit box's menu stand greyed, where a user looks for them.
std::vector<MemoMenuItem> MemoEditor::MenuItems() const {
    return {
        {memo_menu::kUndo, MemoCommand::None, false},
        {nullptr, MemoCommand::None, false},
        {memo_menu::kCut, MemoCommand::None, false},
        {memo_menu::kCopy, MemoCommand::Copy, HasSelection()},
        {memo_menu::kPaste, MemoCommand::None, false},
        {memo_menu::kDelete, MemoCommand::None, false},
        {nullptr, MemoCommand::None, false},
        {memo_menu::kSelectAll, MemoCommand::SelectAll, lines_->LineCount() > 0},
    };
}

MemoAction MemoEditor::Chosen(MemoCommand command) {
    if (command == MemoCommand::Copy && HasSelection()) return MemoAction::Copy;
    if (command == MemoCommand::SelectAll && lines_->LineCount() > 0) {
        SelectAll();
        return MemoAction::Selected;
    }
    return MemoAction::Done;
}

std::pair<int, int> MemoEditor::MenuPoint() const {
    const auto [x, y] = PointOf(cursor_);
    return {std::clamp(x, 0, Width() - 1), std::clamp(y + lineHeight_, 0, Height() - 1)};
}

void MemoEditor::Wheel(int delta, bool horizontal, bool shift, int perNotch) {
    if (delta == 0 || perNotch == 0) return;
    const bool sideways = horizontal || shift; // Shift turns the wheel sideways
    std::int64_t& rest = wheelRest_[sideways ? 1 : 0];
    // A turn the other way starts afresh rather than first undoing what was left.
    if ((rest > 0 && delta < 0) || (rest < 0 && delta > 0)) rest = 0;
    const std::int64_t perTurn =
        perNotch > 0 ? perNotch
                     : std::max<std::int64_t>(1, sideways ? Width() / kSideStep : Rows());
    rest += std::int64_t(delta) * perTurn;
    const std::int64_t steps = rest / kNotch;
    rest -= steps * kNotch;
    if (steps == 0) return;
    if (sideways)
        SetPlace(scrollX_ - steps * kSideStep, top_);
    else
        SetPlace(scrollX_, top_ - steps);
}

void MemoEditor::Press(int x, int y, bool shift) {
    const Position p = PositionAt(x, y);
    Select(shift ? anchor_ : p, p);
    selecting_ = true;
}

void MemoEditor::Drag(int x, int y) {
    if (selecting_) Select(anchor_, PositionAt(x, y));
}

bool MemoEditor::Release() {
    const bool was = selecting_;
    selecting_ = false;
    return was;
}

void MemoEditor::DoubleClick(int x, int y) {
    if (lines_->LineCount() == 0) return;
    const Position p = PositionAt(x, y);
    const std::int64_t from = std::max<std::int64_t>(0, p.column - kWordWindow);
    const std::u16string text = Layout(p.line).Text(from, p.column + kWordWindow);
    if (text.empty()) return Select(p, p);
    const std::size_t at =
        static_cast<std::size_t>(std::min<std::int64_t>(p.column - from, text.size() - 1));
    const int kind = WordClass(text[at]);
    std::size_t begin = at, end = at + 1;
    while (begin > 0 && WordClass(text[begin - 1]) == kind)
        --begin;
    while (end < text.size() && WordClass(text[end]) == kind)
        ++end;
    Select({p.line, from + static_cast<std::int64_t>(begin)},
           {p.line, from + static_cast<std::int64_t>(end)});
}

std::u16string MemoEditor::TextBetween(Position from, Position to, std::size_t limit) const {
    std::u16string text;
    const std::int64_t count = lines_->LineCount();
    for (std::int64_t line = std::max<std::int64_t>(from.line, 0);
         line <= std::min(to.line, count - 1); ++line) {
        if (text.size() >= limit) break;
        if (line > from.line) text += u'\n';
        const LineLayout& layout = Layout(line);
        const std::int64_t begin = line == from.line ? from.column : 0;
        const std::int64_t end = line == to.line ? to.column : INT64_MAX;
        text += layout.Text(begin, end, limit - std::min(limit, text.size()));
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::u16string MemoEditor::Text(Position from, Position to) const {
    const std::int64_t count = lines_->LineCount();
    if (count == 0 || !(from < to)) return {};
    from.line = std::clamp<std::int64_t>(from.line, 0, count - 1);
    to.line = std::clamp<std::int64_t>(to.line, from.line, count - 1);
    const TextCopy copy = Look(from, to, "\n");
    std::u16string text(static_cast<std::size_t>(copy.Utf16Units()), u'\0');
    if (!copy.WriteUtf16(text.data(), text.size())) return {};
    return text;
}

std::u16string MemoEditor::TextInSight(std::u16string_view separator) const {
    const int width = Width();
    std::u16string text;
    const Fixed left = scrollX_ * kFixedOne;
    for (std::int64_t line = top_; line < std::min(top_ + Rows(), lines_->LineCount()); ++line) {
        if (line > top_) text += separator;
        const LineLayout& layout = Layout(line);
        const std::int64_t from = layout.ColumnAt(left, true);
        text += layout.Text(from, INT64_MAX, 4 * static_cast<std::size_t>(width));
    }
    return text;
}

std::int64_t MemoEditor::Characters(std::int64_t line, std::int64_t from,
                                    std::int64_t limit) const {
    if (line < 0 || line >= lines_->LineCount() || limit <= 0) return 0;
    from = std::max<std::int64_t>(from, 0);
    // The live log's ticks are single-byte text: their characters are their bytes, unread.
    if (lines_->OneBytePerCharacter(line)) {
        const auto length =
            static_cast<std::int64_t>(std::min<std::uint64_t>(lines_->LineLength(line), INT64_MAX));
        return std::clamp<std::int64_t>(length - from, 0, limit);
    }
    // A short line is counted from its bytes: the lines of a window are many, and a layout for
    // each would cost more than their text. Counted as a layout counts: a lead byte with its
    // trail byte is one character, any other byte is one.
    if (from == 0 && lines_->LineLength(line) <= kWholeLayout) {
        std::int64_t bytes = 0, pairs = 0;
        Cp932Runs runs;
        lines_->ReadLine(line, 0, lines_->LineLength(line), [&](std::string_view span) {
            bytes += static_cast<std::int64_t>(span.size());
            runs.Feed(
                span, [](std::string_view) {},
                [&](std::string_view one) { pairs += one.size() == 2 ? 1 : 0; });
            return true;
        });
        return std::min(bytes - pairs, limit);
    }
    limit = std::min(limit, INT64_MAX - from);
    return std::max<std::int64_t>(Layout(line).ColumnsUpTo(from + limit) - from, 0);
}

TextCopy MemoEditor::Selection() const {
    auto [from, to] = SelectionRange();
    const std::int64_t count = lines_->LineCount();
    if (count == 0 || !HasSelection()) return {nullptr, 0, 0, 0, 0, separator_, font_.decode};
    to.line = std::min(to.line, count - 1);
    return Look(from, to, separator_);
}

TextCopy MemoEditor::Look(Position from, Position to, const std::string& separator) const {
    // The memo's lines outlive the look: no ownership is taken.
    return {std::shared_ptr<const LineSource>(std::shared_ptr<void>(), lines_),
            from.line,
            Layout(from.line).ByteAt(from.column),
            to.line,
            Layout(to.line).ByteAt(to.column),
            separator,
            font_.decode};
}

std::shared_ptr<const TextCopy> MemoEditor::CopySelection() const {
    if (!HasSelection() || lines_->LineCount() == 0) return nullptr;
    auto [from, to] = SelectionRange();
    to.line = std::min(to.line, lines_->LineCount() - 1);
    const std::uint64_t fromByte = Layout(from.line).ByteAt(from.column);
    const std::uint64_t toByte = Layout(to.line).ByteAt(to.column);
    // Checked before the lines are frozen: a refused copy costs nothing. UTF-16 takes a unit
    // for every character, which is one or two bytes here, and its terminator.
    const std::uint64_t bytes =
        RangeBytes(*lines_, from.line, fromByte, to.line, toByte, separator_);
    const std::uint64_t largest = largest_ == CopyForm::Utf16
                                      ? (bytes > UINT64_MAX / 2 - 1 ? UINT64_MAX : 2 * bytes + 2)
                                      : bytes;
    if (!Fits(largest)) return nullptr;
    // Only the lines selected are kept: a copy of a few characters keeps a few chunks.
    auto copy =
        std::make_shared<const TextCopy>(lines_->Snapshot(from.line, to.line + 1), from.line,
                                         fromByte, to.line, toByte, separator_, font_.decode);
    return copy;
}
