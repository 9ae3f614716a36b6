// The width of a memo's widest line, in pixels of its font: what its horizontal scroll range
// must cover. Kept exact as lines are added: each new line is measured once, a sitting at a
// time when a re-cut adds millions, lines that cannot be wider than the widest so far (by
// their length in bytes) are never read, and the others are read in one pass, never a whole
// line at a time. The frames of a re-cut are measured in the cut's own pass over the text, as
// it reads them, and never read again for it. ASCII is summed from the font's table of advances;
// other characters are asked of the font once each. A long line read to its end leaves its
// marks (line_layout.h) in the book kept here, so that its layouts need not read it from its
// start again.
#pragma once

#include "frame_index.h"
#include "line_layout.h"
#include "line_source.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

class WidestLine {
  public:
    WidestLine(const LineSource& source, const LineFont& font) : source_(source), font_(font) {}

    // After a Clear or a change of font: everything is measured again.
    void Reset();
    // Measures the lines not yet measured, reading about `budget` bytes at most; true when
    // every line is measured.
    bool Measure(std::uint64_t budget);
    // A line just added, when it is the next to measure: read now from the source, a span at a
    // time, when it is short; a long one waits for the sittings of Measure.
    void Added(std::int64_t line);
    // The same with its bytes at hand (the whole line): they need no reading back.
    void Added(std::int64_t line, std::string_view bytes);
    // The source's first lines are the frames of a cut in slices that has read nothing yet:
    // they are measured from what the cut reads, as it reads it, until the next Reset.
    void Follow(const FrameIndex& frames);
    bool Done() const { return next_ >= source_.LineCount(); }
    // The marks of the long lines measured so far, and of those their layouts read to the end;
    // emptied by Reset.
    LineMarkBook& Marks() { return book_; }
    // The widest line measured, and a line's width found otherwise (its layout).
    Fixed Width() const { return widest_; }
    void Saw(Fixed width) { widest_ = std::max(widest_, width); }

  private:
    struct Follower;
    void Feed(std::string_view span);
    void FeedRun(std::string_view span);
    void FeedMarking(std::string_view span);
    void FinishMarks(bool whole, Fixed width);
    // The line measured ends; `whole` when all of it was read, and its marks hold.
    Fixed Finish(bool whole = true);
    Fixed Other(unsigned lead, int trail);

    const LineSource& source_;
    const LineFont& font_;
    Fixed widest_ = 0;
    std::int64_t next_ = 0;    // the first line not measured
    std::uint64_t within_ = 0; // bytes of it measured so far
    std::int64_t through_ = 0; // the end of the lines being read in one pass
    Fixed x_ = 0;              // width of what was measured of it
    int pending_ = -1;         // a lead byte whose trail byte is in the next span
    std::uint64_t at_ = 0;     // bytes of the line measured fed so far
    std::int64_t pairs_ = 0;   // and the double-byte characters among them
    std::uint64_t nextMark_ = LineMarks::kSpacing;
    std::shared_ptr<LineMarks> marking_; // of the line measured, once it is long
    LineMarkBook book_;
    std::unordered_map<int, Fixed> others_; // advances of the characters beyond ASCII
    std::shared_ptr<Follower> follower_;    // what a cut under way tells
};
