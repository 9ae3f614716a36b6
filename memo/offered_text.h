// What a screen reader is offered of a memo's text, and the offsets it counts in: characters,
// lines joined by one break each, every offset from 0 to Span() holding one character (a
// double-byte character of code page 932 is one). A short text is offered whole. A longer one
// is offered as a window of it around the caret, so that whatever the log's size, an answer,
// a change told and the offsets of the window cost what a reader can read of it: the window is
// anchored at a place in the lines, not at a count of all the characters before it, and only
// the lines of the window are ever counted. The window moves with the caret when it nears an
// edge; a caret a reader places itself leaves it where it is, so that the reader reads back the
// offset it set.
#pragma once

#include "line_layout.h"
#include "line_source.h"

#include <cstdint>
#include <functional>
#include <vector>

class OfferedText {
  public:
    // min(the characters of a line from column `from` on, limit).
    using Characters =
        std::function<std::int64_t(std::int64_t line, std::int64_t from, std::int64_t limit)>;

    OfferedText(const LineSource& lines, Characters characters)
        : lines_(lines), characters_(std::move(characters)) {}

    // Texts of at most `whole` bytes are offered whole, longer ones as a window of `window`
    // characters. Tests shrink them to reach the window with a small log; 0, 0 restores them.
    static void SetSizes(std::int64_t whole, std::int64_t window);

    // After a Clear: the lines counted so far are gone.
    void Reset();
    // Where the offered text begins in the lines.
    TextPosition Start() const { return start_; }
    bool Windowed() const { return windowed_; }
    // The characters offered now.
    std::int64_t Span();
    // The offset of a place, clamped to what is offered.
    std::int64_t OffsetOf(TextPosition p);
    // The place of an offset, clamped to what is offered.
    TextPosition PositionOf(std::int64_t offset);
    // The offset just past the first `lines` lines, clamped to what is offered: what a reader
    // told of those lines alone holds.
    std::int64_t SpanOfLines(std::int64_t lines);
    // Brings the window to the caret: whole while the text is short; past that, around the
    // caret when the caret nears an edge of the window or lies outside it; with `pinned` (a
    // caret the reader placed) only when it lies outside. True when the offered text moved.
    bool Follow(TextPosition caret, bool pinned);

  private:
    // Counts lines on until `line` is counted or the window is full or the lines end.
    void CountThrough(std::int64_t line);
    bool Whole();
    std::int64_t Size() const;
    bool Place(TextPosition caret);
    // The place `characters` characters before a place, or the start of the text.
    TextPosition Back(TextPosition from, std::int64_t characters);
    void Move(TextPosition start);
    std::int64_t LineEnd(std::size_t i) const {
        return i + 1 < starts_.size() ? starts_[i + 1] - 1 : end_;
    }

    const LineSource& lines_;
    Characters characters_;
    bool windowed_ = false;
    TextPosition start_;
    // Where each line from start_.line on begins, as an offset of the offered text (the first
    // one's is minus start_.column), for the lines counted so far.
    std::vector<std::int64_t> starts_;
    std::int64_t end_ = 0;       // the end of the last line counted, at most the window's size
    bool full_ = false;          // the window ends before the text does
    std::int64_t wholeFor_ = -1; // the line count and size whole_ was found for
    std::int64_t wholeLimit_ = 0;
    bool whole_ = true;
};
