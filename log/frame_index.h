// The frame view's lines as an index over the live log's store: one pass over the text of the
// log records where the frames begin, and a frame's text is read from the store when it is
// needed. Only every 64th start is kept (8 bytes per 64 frames); the others are found again
// by cutting forward from the nearest kept one.
//
// The rule of the cut: the text of the log's lines, joined with nothing between them, is cut
// at every occurrence of the token that begins at least one byte after the start of the text
// not yet cut off, either before the token or after it. So a token at the very start of the
// remaining text is never a break point, every piece but the last holds at least one byte,
// overlapping occurrences are found, and an empty token cuts nothing. The last piece is what
// remains after the last cut, possibly empty.
#pragma once

#include "line_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStrings;

class FrameIndex {
  public:
    // The lines [0, lines) of source. The index reads the store for as long as it lives; once
    // the store is cleared or gone, every piece reads as empty.
    static std::shared_ptr<FrameIndex> Cut(const TStrings& source, int lines,
                                           std::string_view token, bool breakBefore);

    // Pieces, the last one included: at least 1.
    std::int64_t Count() const { return count_; }
    std::uint64_t Start(std::int64_t piece) const;
    std::uint64_t Length(std::int64_t piece) const;
    std::uint64_t Longest() const { return longest_; }
    // No piece of [64 k, 64 k + 64) is longer.
    std::uint64_t GroupLongest(std::int64_t k) const;
    bool Read(std::int64_t piece, std::uint64_t from, std::uint64_t size,
              const LineSource::Reader& take) const;
    std::size_t MemoryBytes() const;
    // False once the store it reads was cleared or is gone.
    bool Valid() const { return !generation_.expired(); }

    static constexpr int kGroup = 64;

  private:
    FrameIndex(const TStrings& source, std::string_view token, bool breakBefore);
    // The start of the piece after the one starting at `head`: the end of the text when none.
    std::uint64_t NextStart(std::uint64_t head) const;
    std::pair<std::uint64_t, std::uint64_t> Range(std::int64_t piece) const; // [start, end)

    const TStrings* source_;
    std::weak_ptr<const void> generation_;
    std::string token_;
    bool breakBefore_;
    std::uint64_t end_ = 0; // bytes of text indexed
    std::int64_t count_ = 1;
    std::uint64_t longest_ = 0;
    std::vector<std::uint64_t> starts_;       // of pieces 0, 64, 128, ...
    std::vector<std::uint64_t> groupLongest_; // per group of 64 pieces
    // The start of every piece that follows a long one, so that finding a piece never cuts
    // forward through much text: (piece, start), in order.
    std::vector<std::pair<std::int64_t, std::uint64_t>> afterLong_;
    // The piece last found and its start: the next one is a single step away.
    mutable std::int64_t lastPiece_ = 0;
    mutable std::uint64_t lastStart_ = 0;
};
