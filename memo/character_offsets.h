// The text of a memo as one run of characters, lines joined by one break each: the offsets a
// screen reader counts in. Every offset from 0 to Count() holds one character. Display text is
// ASCII, where a line's bytes are its characters; a double-byte character of code page 932 is
// one character for two bytes. Only the rare lines holding such characters are recorded, with
// the running total of bytes they give back, so that the offsets of a log of gigabytes cost
// its size in bytes per line (from the store) and a look-up among those lines.
#pragma once

#include "line_source.h"

#include <cstdint>
#include <utility>
#include <vector>

class CharacterOffsets {
  public:
    explicit CharacterOffsets(const LineSource& lines) : lines_(lines) {}

    // After a Clear: the lines read so far are gone.
    void Reset();
    // Where a line begins (the count for a line past the last).
    std::int64_t LineStart(std::int64_t line);
    // A line's characters.
    std::int64_t LineLength(std::int64_t line);
    // The line an offset falls in: the last one starting at or before it.
    std::int64_t LineAt(std::int64_t offset);
    std::int64_t Count();
    // Lines read so far for their double-byte characters.
    std::int64_t Scanned() const { return scanned_; }

  private:
    // Reads the lines not read yet, through `line`.
    void ScanThrough(std::int64_t line);
    // Bytes more than characters in the lines before `line`.
    std::int64_t Extra(std::int64_t line) const;

    const LineSource& lines_;
    std::int64_t scanned_ = 0;
    // A line with double-byte characters, and the extra bytes of it and every line before.
    std::vector<std::pair<std::int64_t, std::int64_t>> wide_;
};
