// The lines of a memo: its model. Every line is kept as the bytes added and read back
// unchanged, for as long as the disk holds.
//
// The bytes live in chunks of a quarter megabyte. The chunk being filled stays plain; a full one is
// compressed, and once the store's memory passes a budget, further ones go to one
// unlinked temporary file that nothing else sees and that vanishes with the process, even
// after a crash. Reading a line brings its chunk back into a small cache of recent chunks.
// Each line costs one 8-byte record, in blocks of 4096 records that copies share. When neither
// memory nor the disk can take more, new lines are not stored and everything captured so far
// stays readable.
#pragma once

#include "ansi_string.h"
#include "line_source.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SpillFile;
class FrameIndex;

// A memo's lines as read: frames of a frame index first, then lines of its own, whose text lies
// in chunks. A store shares its chunks with the frozen copies it hands out: a chunk's bytes
// never change once they are written (the chunk being filled only grows, a full one is packed
// and may later move to the temporary file, keeping the same text), so a copy reads what was
// there when it was taken, whatever the store does afterwards, and keeps alive what it reads:
// a copy of some lines keeps only their chunks and blocks of line records, so that the memory
// and the file space of the rest go with the store.
class StoredLines : public LineSource, public JoinedText {
  public:
    ~StoredLines() override;
    StoredLines(const StoredLines&) = delete;
    StoredLines& operator=(const StoredLines&) = delete;

    // LineSource: every line, frames included.
    std::int64_t LineCount() const override;
    std::uint64_t LineLength(std::int64_t line) const override;
    bool ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                  const Reader& take) const override;
    std::uint64_t LongestLength() const override;
    std::uint64_t LengthBound(std::int64_t line, std::int64_t& through) const override;
    std::uint64_t SpanBytes(std::int64_t first, std::int64_t end) const override;
    // Known by the chunks the line lies in, frames too: a log's ticks are single-byte text.
    bool OneBytePerCharacter(std::int64_t line) const override;
    bool OneByteText(std::uint64_t from, std::uint64_t to) const override;
    bool ReadLines(std::int64_t first, std::uint64_t from, std::int64_t end,
                   const LinesReader& take) const override;

    // The text of the lines of its own (not the frames), joined with nothing between them, as
    // one run of bytes: where own line `index` begins in it (its size for the end), and the
    // bytes [from, from + size) of it. Reading a whole chunk's worth leaves the cache of recent
    // chunks alone, so that a pass over the log does not push out what is on screen.
    std::uint64_t TextStart(std::int64_t index) const;
    bool ReadText(std::uint64_t from, std::uint64_t size, const Reader& take) const override;
    // Text bytes added and stored.
    std::uint64_t TextBytes() const override { return textBytes_; }
    std::shared_ptr<const JoinedText> Narrowed(std::uint64_t from, std::uint64_t to) const override;
    // The frames that come first, if any.
    const std::shared_ptr<const FrameIndex>& Frames() const { return frames_; }
    // How many chunks the cache of unpacked text keeps (at least 4): as many as the lines in
    // sight may lie in, so that drawing them again unpacks nothing. The frames' text too.
    void KeepInCache(std::size_t chunks) const;
    // The lines [first, end) are in sight: of its own lines' chunks, the cache keeps only those
    // they lie in, so that what it holds is what is shown, however long the log has run. While
    // the sight reaches the last line, a chunk packed as it fills keeps its text in the cache
    // (it was about to be unpacked to draw the lines that filled it) in place of freeing it.
    void KeepInSight(std::int64_t first, std::int64_t end) const;
    // Bytes of memory its chunks hold, plain or packed, shared or not.
    std::size_t ChunkMemory() const;
    // What this object keeps alive, shared or not: bytes of memory (chunks, line records, the
    // frames' index) and bytes of the temporary file (its spilled chunks), the frames' text
    // included.
    struct Held {
        std::size_t memory = 0;
        std::uint64_t file = 0;
        std::uint64_t disk = 0; // what the files those chunks lie in take on disk
    };
    Held HeldBytes() const;

  protected:
    StoredLines() = default;
    struct Block;
    struct Chunk {
        std::shared_ptr<Block> block;
        std::uint64_t start = 0; // where its text begins in the text of all own lines
        std::size_t used = 0;    // bytes of text, as far as this copy knows
    };
    struct Cached;

    // A copy that reads these lines as they are now.
    std::shared_ptr<StoredLines> Share() const;
    // A copy that reads the lines [first, end) as they are now, and nothing else.
    std::shared_ptr<StoredLines> Share(std::int64_t first, std::int64_t end) const;
    // A copy of the joined text alone, readable in [from, to): no line records.
    std::shared_ptr<StoredLines> ShareText(std::uint64_t from, std::uint64_t to,
                                           std::size_t firstChunk, std::size_t lastChunk) const;
    void DropCache();
    // Frees the cached chunks for which `drop` holds, or the least recently used one.
    template <typename Drop> void DropCached(Drop drop) const;
    void DropLeastRecent() const;
    bool InSight(std::size_t chunk) const {
        return chunk >= sightFirst_ && (chunk < sightEnd_ || sightAtEnd_);
    }
    // Takes the text of a chunk just packed into the cache when it is in sight; false: not
    // taken, the caller frees it.
    bool KeepPacked(std::size_t chunk, char* text, std::size_t capacity) const;
    std::uint64_t Record(std::size_t index) const {
        return records_[index / kBlockLines - blockBase_][index % kBlockLines];
    }
    std::size_t ChunkOfRecord(std::uint64_t record) const {
        return static_cast<std::size_t>(record >> kOffsetBits) - chunkBase_;
    }
    void* Allocate(std::size_t size) const;
    const char* Plain(std::size_t chunk) const;
    const char* Unpack(std::size_t chunk, char* into) const;
    const char* Passing(std::size_t chunk) const;
    bool ReadPaired(std::size_t first, std::size_t end, const Reader& take) const;
    std::size_t ChunkOf(std::uint64_t textOffset) const;
    std::string_view OwnLine(std::size_t index) const;
    std::uint64_t OwnLength(std::size_t index) const;

    // Small enough that a copy of a few lines keeps little; 32 KB each.
    static constexpr std::size_t kBlockLines = std::size_t(1) << 12;
    static constexpr int kOffsetBits = 40;
    static constexpr std::size_t kCachedChunks = 4;

    // A copy holds some of the store's chunks and blocks of records: the first it holds is
    // the store's chunk chunkBase_ and block blockBase_. Chunks it holds only to know where
    // their text starts have no block.
    std::vector<Chunk> chunks_;
    std::size_t chunkBase_ = 0;
    // chunk << 40 | offset, per line. A block is only ever appended to, so copies share it.
    std::vector<std::shared_ptr<std::uint64_t[]>> records_;
    std::size_t blockBase_ = 0;
    // The own lines whose starts this object knows: [heldFirst_, heldEnd_], the end clamped to
    // the count; a line outside reads as empty.
    std::size_t heldFirst_ = 0;
    std::size_t heldEnd_ = ~std::size_t(0);
    std::size_t count_ = 0;
    std::size_t longest_ = 0;
    std::uint64_t textBytes_ = 0;
    std::shared_ptr<const FrameIndex> frames_; // lines before the own ones
    std::int64_t frameLines_ = 0;
    void* (*allocate_)(std::size_t) = nullptr;

    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    mutable std::unique_ptr<char, Free> scratch_; // a chunk's text during a pass
    mutable std::size_t scratchSize_ = 0;
    mutable std::size_t cacheBytes_ = 0;
    mutable std::vector<Cached> cache_;
    mutable std::size_t cacheChunks_ = kCachedChunks;
    // The chunks of the own lines last in sight, [sightFirst_, sightEnd_), and whether the
    // sight reached the last line (the chunks after it then count as in sight too). Nothing
    // told yet: none, as for a store no memo shows.
    mutable std::size_t sightFirst_ = 0;
    mutable std::size_t sightEnd_ = 0;
    mutable bool sightAtEnd_ = false;
    mutable std::uint64_t tick_ = 0;
    mutable void* decompressor_ = nullptr;
};

class TStrings : public StoredLines {
  public:
    struct Limits {
        // Bytes of memory the store may hold (plain, compressed and cached text, line records)
        // before chunks go to the temporary file.
        std::size_t memoryBudget = 0;
        // Where the temporary file is made; empty: $TMPDIR, else /var/tmp.
        std::string spillDir;
        // What the temporary file may grow to: a full disk, for tests.
        std::uint64_t diskLimit = ~std::uint64_t(0);
        // Where buffers come from: a failed allocation, for tests. nullptr: malloc.
        void* (*allocate)(std::size_t) = nullptr;
    };
    // A sixteenth of the physical memory, at most 256 MB: the page cache keeps what was
    // written to the temporary file or read from it lately, so holding more buys little.
    static Limits DefaultLimits();

    TStrings();
    ~TStrings() override;

    // Takes effect for chunks closed from now on.
    void SetLimits(Limits limits);

    void Add(const AnsiString& line) { Add(std::string_view(line.Bytes())); }
    void Add(const char* line) { Add(std::string_view(line)); }
    void Add(const std::string& line) { Add(std::string_view(line)); }
    void Add(std::string_view line);
    // The pieces of a frame index become lines, read from the index's text whenever they are
    // needed; lines added afterwards follow them. Nothing of the text is copied.
    void AddFrames(std::shared_ptr<const FrameIndex> frames);
    // The frame index given grew (a cut in slices): its new pieces become lines. Only while
    // no line of its own follows the frames.
    void FramesGrew();
    void Clear();
    // The lines the memo reports: at most INT_MAX (a frame index may hold more).
    int Count() const;
    AnsiString Strings(int index) const;
    // The whole line. Valid until the next call of Line, Strings, Add or Clear on this object:
    // copy what must outlive it. Empty for an index out of range.
    std::string_view Line(int index) const;

    // The memo's lines as they are now, frozen: reads the same text whatever happens to the
    // memo afterwards (Add, Clear, AddFrames, the TStrings being destroyed). Keeps alive the
    // chunks and the temporary file it needs (never copies the text); costs O(chunks + blocks
    // of line records). The chunks a copy still reads stay where they are when the store lets
    // go of them (Clear): a Clear writes and copies nothing, and each chunk's memory or file
    // space goes with its last reader. Read on the thread that changes the store: the two
    // share the chunks.
    std::shared_ptr<const LineSource> Snapshot() const { return Share(); }
    // Of the lines [first, end) alone (line numbers unchanged): keeps only what they read.
    std::shared_ptr<const LineSource> Snapshot(std::int64_t first, std::int64_t end) const {
        return Share(first, end);
    }
    // The joined text of the own lines, for a re-cut to read: no line records.
    std::shared_ptr<const StoredLines> Freeze() const;

    // Where the text is now: bytes of memory the store holds (plain, compressed and cached),
    // and bytes of the temporary file.
    std::size_t MemoryBytes() const;
    std::uint64_t FileBytes() const { return fileEnd_; }

    // The memo's view follows the model through these; OnClearing comes while the lines are
    // still there.
    std::function<void(std::int64_t first, std::int64_t count)> OnAdded;
    std::function<void()> OnClearing;
    std::function<void()> OnCleared;

  private:
    bool OpenChunk(std::size_t size);
    void CloseChunk();
    bool Spill(Block& block);

    // Small enough that compressing a full one stays well within a few milliseconds of the Add
    // that closes it, even for text that packs badly; large enough to pack well.
    static constexpr std::size_t kChunkBytes = std::size_t(256) << 10;

    Limits limits_;
    mutable std::string wholeLine_;  // Line() of a frame
    std::size_t packedInMemory_ = 0; // compressed bytes held in memory
    std::size_t plainBytes_ = 0;     // bytes of plain chunks: the one being filled, and any
                                     // that could not be compressed
    // The temporary file, made when first needed. Chunks moved there share it: a Clear starts
    // a new one, and the old one, with its space, goes when the last copy reading it does.
    std::shared_ptr<SpillFile> file_;
    std::uint64_t fileEnd_ = 0;
    std::size_t nextToSpill_ = 0; // chunks before it are not packed in memory
    bool diskRefused_ = false;    // the last chunk the memory could not keep found no room on disk
    void* compressor_ = nullptr;
    std::chrono::steady_clock::time_point lastPacked_; // when the last chunk was packed
};
