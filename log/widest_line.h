// The width of a memo's widest line, in pixels of its font: what its horizontal scroll range
// must cover. Kept exact as lines are added: each new line is measured once, a few at a time
// when a re-cut adds millions, and lines that cannot be wider than the widest so far (by their
// length in bytes) are never read.
#pragma once

#include "line_layout.h"
#include "line_source.h"

class WidestLine {
  public:
    WidestLine(const LineSource& source, const LineFont& font)
        : source_(source), meter_(font), font_(font) {}

    // After a Clear or a change of font: everything is measured again.
    void Reset();
    // Measures the lines not yet measured, reading about `budget` bytes at most; true when
    // every line is measured.
    bool Measure(std::uint64_t budget);
    // A line just added, measured from its bytes at hand when it is the next to measure: the
    // live log's lines never need reading back from the store.
    void Added(std::int64_t line, std::string_view bytes);
    bool Done() const { return next_ >= source_.LineCount(); }
    // The widest line measured, and a line's width found otherwise (its layout).
    Fixed Width() const { return widest_; }
    void Saw(Fixed width) { widest_ = std::max(widest_, width); }

  private:
    const LineSource& source_;
    WidthMeter meter_;
    const LineFont& font_;
    Fixed widest_ = 0;
    std::int64_t next_ = 0;    // the first line not measured
    std::uint64_t within_ = 0; // bytes of it measured so far
};
