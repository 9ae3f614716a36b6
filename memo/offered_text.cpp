#include "offered_text.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
// A change of a text this short is told whole, with its text, in one event of a few
// megabytes at most; a longer text is offered as a window that a reader can take in.
constexpr std::int64_t kWholeBytes = std::int64_t(1) << 21;
constexpr std::int64_t kWindowCharacters = std::int64_t(1) << 20;
std::int64_t wholeBytes = kWholeBytes;
std::int64_t windowCharacters = kWindowCharacters;

} // namespace

void OfferedText::SetSizes(std::int64_t whole, std::int64_t window) {
    wholeBytes = whole > 0 ? whole : kWholeBytes;
    windowCharacters = window > 0 ? window : kWindowCharacters;
}

void OfferedText::Reset() {
    windowed_ = false;
    start_ = {};
    starts_.clear();
    end_ = 0;
    full_ = false;
    wholeFor_ = -1;
}

std::int64_t OfferedText::Size() const {
    return windowed_ ? windowCharacters : wholeBytes;
}

// Characters are never more than bytes: a text of few bytes is short, without reading it.
bool OfferedText::Whole() {
    const std::int64_t count = lines_.LineCount();
    if (count != wholeFor_ || wholeBytes != wholeLimit_) {
        wholeFor_ = count;
        wholeLimit_ = wholeBytes;
        const std::uint64_t bytes =
            lines_.SpanBytes(0, count) + std::uint64_t(std::max<std::int64_t>(count - 1, 0));
        whole_ = bytes <= static_cast<std::uint64_t>(wholeBytes);
    }
    return whole_;
}

void OfferedText::CountThrough(std::int64_t line) {
    const std::int64_t count = lines_.LineCount();
    const std::int64_t size = Size();
    while (!full_) {
        const std::int64_t l = start_.line + static_cast<std::int64_t>(starts_.size());
        if (l > line || l >= count) return;
        std::int64_t at = 0, from = 0;
        if (starts_.empty()) {
            from = start_.column;
        } else {
            at = end_ + 1; // after the break
            if (at > size) {
                full_ = true;
                return;
            }
        }
        // One more than there is room for says whether the line goes on past the window.
        const std::int64_t n = characters_(l, from, size - at + 1);
        starts_.push_back(at - from);
        end_ = std::min(at + n, size);
        full_ = at + n > size;
    }
}

std::int64_t OfferedText::Span() {
    CountThrough(kMost);
    return end_;
}

std::int64_t OfferedText::OffsetOf(TextPosition p) {
    if (p < start_) return 0;
    CountThrough(p.line);
    const auto i = static_cast<std::size_t>(p.line - start_.line);
    if (i >= starts_.size()) return end_;
    const std::int64_t column = std::clamp<std::int64_t>(p.column, 0, LineEnd(i) - starts_[i]);
    return std::max<std::int64_t>(starts_[i] + column, 0);
}

TextPosition OfferedText::PositionOf(std::int64_t offset) {
    CountThrough(kMost);
    if (starts_.empty()) return start_;
    offset = std::clamp<std::int64_t>(offset, 0, end_);
    const auto i = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
    return {start_.line + static_cast<std::int64_t>(i), std::min(offset, LineEnd(i)) - starts_[i]};
}

std::int64_t OfferedText::SpanOfLines(std::int64_t lines) {
    if (lines <= 0) return 0;
    return OffsetOf({lines - 1, kMost});
}

bool OfferedText::Follow(TextPosition caret, bool pinned) {
    if (Whole()) {
        if (!windowed_) return false;
        windowed_ = false;
        Move({});
        return true;
    }
    if (!windowed_) {
        windowed_ = true;
        Move(start_); // counted again, to the window's size
        Place(caret);
        return true;
    }
    if (caret < start_) return Place(caret);
    CountThrough(caret.line);
    const auto i = static_cast<std::size_t>(caret.line - start_.line);
    const std::int64_t at =
        i < starts_.size() ? starts_[i] + std::min(caret.column, kMost / 2) : kMost;
    if (full_ && at > end_) return Place(caret);
    if (pinned) return false;
    // Moved by three eighths of a window at least, so that a reader going through the text
    // line by line meets a move every few hundred thousand characters, not at every line.
    const std::int64_t margin = Size() / 8;
    const bool nearStart = start_ != TextPosition{} && at < margin;
    const bool nearEnd = full_ && at > end_ - margin;
    return (nearStart || nearEnd) && Place(caret);
}

// Half a window before the caret, or the start of the text; near the end of the text, a
// whole window before the end, so that a reader at the end has as much before it as anywhere.
bool OfferedText::Place(TextPosition caret) {
    const TextPosition was = start_;
    Move(Back(caret, Size() / 2));
    const std::int64_t missing = Size() - Span();
    if (!full_ && missing > 0 && start_ != TextPosition{}) Move(Back(start_, missing));
    return start_ != was;
}

TextPosition OfferedText::Back(TextPosition from, std::int64_t characters) {
    TextPosition s = from;
    while (s.column < characters) {
        characters -= s.column;
        if (s.line == 0) return {};
        --characters; // the break
        --s.line;
        s.column = characters_(s.line, 0, kMost);
    }
    s.column -= characters;
    return s;
}

void OfferedText::Move(TextPosition start) {
    start_ = start;
    starts_.clear();
    end_ = 0;
    full_ = false;
}
