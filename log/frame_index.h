// The frame view's lines as an index over a frozen copy of the live log's text: one pass over
// the text records where the frames begin, and a frame's text is read from the copy when it is
// needed. The frames are kept in groups, and of each group only its start, its first frame and
// its longest frame: a group closes once it holds at least 64 frames and 4 KB of text, or
// 64 KB of text, so the index costs well under a hundredth of the text whatever the frames'
// length, and finding any frame's start and end cuts through at most 64 KB of text from the
// start of its group, however long the frame. The frames of the groups last looked at are
// remembered: a repaint reads what it shows and little more.
//
// The rule of the cut: the text of the log's lines, joined with nothing between them, is cut
// at every occurrence of the token that begins at least one byte after the start of the text
// not yet cut off, either before the token or after it. So a token at the very start of the
// remaining text is never a break point, every piece but the last holds at least one byte,
// overlapping occurrences are found, and an empty token cuts nothing. The last piece is what
// remains after the last cut, possibly empty.
#pragma once

#include "line_source.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStrings;

// Told the text that a cut in slices reads, piece by piece, as it reads it: whatever measures
// the pieces needs no second reading of them.
class CutWatcher {
  public:
    virtual ~CutWatcher() = default;
    // The next bytes of the piece under way.
    virtual void Text(std::string_view span) = 0;
    // The piece under way ended; the next begins.
    virtual void Ended() = 0;
};

class FrameIndex {
  public:
    // The bytes [0, end) of a text that the index keeps and reads for as long as it lives: a
    // frozen copy, so that the frames read the same whatever becomes of the log it came from.
    // Null when a read of the text was refused: frames cut short would look complete.
    static std::shared_ptr<FrameIndex> Cut(std::shared_ptr<const JoinedText> text,
                                           std::uint64_t end, std::string_view token,
                                           bool breakBefore);
    // The lines [0, lines) of a store, as they are now.
    static std::shared_ptr<FrameIndex> Cut(const TStrings& source, int lines,
                                           std::string_view token, bool breakBefore);

    FrameIndex(const FrameIndex&) = delete;
    FrameIndex& operator=(const FrameIndex&) = delete;

    // Pieces, the last one included: at least 1. While a cut in slices (FrameCut) goes on,
    // the pieces it has ended: each is final, and more follow.
    std::int64_t Count() const { return complete_ ? count_ : count_ - 1; }
    bool Complete() const { return complete_; }
    std::uint64_t Start(std::int64_t piece) const;
    std::uint64_t Length(std::int64_t piece) const;
    std::uint64_t Longest() const { return longest_; }
    // No byte of the piece starts a double-byte character, as far as its text knows.
    bool OneBytePerCharacter(std::int64_t piece) const;
    // No piece of [piece, through) is longer; through > piece.
    std::uint64_t LengthBound(std::int64_t piece, std::int64_t& through) const;
    bool Read(std::int64_t piece, std::uint64_t from, std::uint64_t size,
              const LineSource::Reader& take) const;
    // The pieces [first, end) in order, the first from its byte `from`, in one pass over their
    // text (LineSource::ReadLines).
    bool ReadPieces(std::int64_t first, std::uint64_t from, std::int64_t end,
                    const LineSource::LinesReader& take) const;
    std::size_t MemoryBytes() const;
    // Bytes of text indexed.
    std::uint64_t TextEnd() const { return end_; }
    const std::shared_ptr<const JoinedText>& Text() const { return text_; }
    // While a cut in slices (FrameCut) that has read nothing yet fills this index: it tells the
    // watcher every piece's text from the first on, for as long as the watcher lives. False
    // when it is too late for that.
    bool Watch(std::weak_ptr<CutWatcher> watcher) const;
    // A copy that reads the pieces [first, end) as they are now, and nothing else: it keeps
    // only their groups and, where the text can be narrowed, the text they and their groups
    // span. Null when the range holds no piece.
    std::shared_ptr<const FrameIndex> Narrowed(std::int64_t first, std::int64_t end) const;

  private:
    friend class FrameCut;
    struct Group {
        std::uint64_t start = 0;   // of its first piece
        std::int64_t first = 0;    // its first piece
        std::uint64_t longest = 0; // its longest piece
    };
    // The starts of every piece of one group, found by cutting its text again.
    struct Scanned {
        std::size_t group = ~std::size_t(0);
        std::size_t pieces = 0; // the last group grows while a cut goes on
        std::vector<std::uint64_t> starts;
        std::uint64_t used = 0;
    };

    FrameIndex(std::shared_ptr<const JoinedText> text, std::string_view token, bool breakBefore);
    const Group& GroupAt(std::size_t k) const {
        return blocks_[k / kPerBlock - blockBase_][k % kPerBlock];
    }
    Group& GroupAt(std::size_t k) { return blocks_[k / kPerBlock - blockBase_][k % kPerBlock]; }
    void AddGroup(std::uint64_t start, std::int64_t first);
    // A piece has ended at `cut`: the index's part of a cut.
    void Ended(std::uint64_t cut);
    void Finish(std::uint64_t end);
    std::size_t GroupOf(std::int64_t piece) const;
    std::int64_t GroupEnd(std::size_t k) const; // one past its last piece
    std::uint64_t GroupTextEnd(std::size_t k) const;
    const std::vector<std::uint64_t>& Starts(std::size_t k) const;
    std::pair<std::uint64_t, std::uint64_t> Range(std::int64_t piece) const; // [start, end)

    static constexpr std::size_t kPerBlock = 1024; // groups per block: 24 KB

    std::shared_ptr<const JoinedText> text_;
    std::string token_;
    bool breakBefore_;
    std::uint64_t end_ = 0; // bytes of text indexed
    std::int64_t count_ = 1;
    std::uint64_t longest_ = 0;
    std::uint64_t head_ = 0; // while cutting: where the last piece begins
    bool complete_ = true;
    // Fixed-size blocks: growing never copies what is there, nor needs twice its size. A
    // group once closed never changes, so copies share its block.
    std::vector<std::shared_ptr<Group[]>> blocks_;
    std::size_t blockBase_ = 0; // the first block held, in a copy of some pieces
    std::size_t groups_ = 0;
    // The groups a copy of some pieces holds, and the pieces it reads ([heldFirst_, heldEnd_)).
    std::size_t firstGroup_ = 0, lastGroup_ = ~std::size_t(0);
    std::int64_t heldFirst_ = 0, heldEnd_ = INT64_MAX;
    mutable Scanned scanned_[2];
    mutable std::uint64_t tick_ = 0;
    mutable std::weak_ptr<CutWatcher> watcher_;
    bool started_ = false; // a cut in slices has read some of the text
};

// A re-cut done a slice at a time, so that the window answers between slices however long
// the log: each step cuts about so many bytes more, and the index it grows can be shown from
// the first step on. Giving up is destroying it: it reads nothing more. When done, its index
// holds exactly what a whole cut gives.
class FrameCut {
  public:
    FrameCut(std::shared_ptr<const JoinedText> text, std::uint64_t end, std::string_view token,
             bool breakBefore);
    // The lines [0, lines) of a store, as they are now.
    FrameCut(const TStrings& source, int lines, std::string_view token, bool breakBefore);
    ~FrameCut();
    FrameCut(const FrameCut&) = delete;
    FrameCut& operator=(const FrameCut&) = delete;

    // Cuts about `budget` bytes more of the text (reads no more than that); true when all of
    // it is cut, or when the text could not be read back (Failed).
    bool Step(std::uint64_t budget);
    bool Done() const;
    // A read of the text was refused (no memory, or the temporary file could not be read):
    // the cut ended there, its index holds only the pieces ended before and is not complete.
    bool Failed() const { return failed_; }
    // The index as far as it is cut: its count grows with every step.
    std::shared_ptr<const FrameIndex> Index() const { return index_; }

  private:
    struct Cutting;
    std::shared_ptr<FrameIndex> index_;
    std::unique_ptr<Cutting> cutting_;
    bool failed_ = false;
};
