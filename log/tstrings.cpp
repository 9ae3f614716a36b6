#include "tstrings.h"

#include "frame_index.h"
#include "spill_file.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <zstd.h>

namespace {

// Display lines are short runs of few distinct characters: the fastest level already packs
// them many times over, and keeps a full chunk's compression within a millisecond or two.
constexpr int kLevel = 1;

} // namespace

struct TStrings::Chunk {
    enum State {
        Filling, // plain, lines are still added
        Plain,   // closed, plain: compression found no memory
        Packed,  // compressed, in memory
        Spilled, // compressed, in the temporary file
    } state = Filling;
    char* data = nullptr;     // Filling, Plain: the text; Packed: the compressed bytes
    std::size_t size = 0;     // Filling: room for text
    std::size_t used = 0;     // bytes of text
    std::size_t packed = 0;   // Packed, Spilled: compressed bytes
    std::uint64_t offset = 0; // Spilled: where in the file
    std::uint64_t start = 0;  // where its text begins in the text of all lines
};

struct TStrings::Cached {
    std::size_t chunk = 0;
    char* data = nullptr;
    std::size_t capacity = 0;
    std::uint64_t used = 0; // when last read: the least recent goes first
};

TStrings::Limits TStrings::DefaultLimits() {
    Limits limits;
    const std::uint64_t physical = PhysicalMemory();
    limits.memoryBudget = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(physical / 8, 64u << 20, std::uint64_t(2) << 30));
    return limits;
}

TStrings::TStrings()
    : limits_(DefaultLimits()), generation_(std::make_shared<int>(0)),
      file_(std::make_unique<SpillFile>()) {}

TStrings::~TStrings() {
    Clear();
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(compressor_));
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(decompressor_));
}

void TStrings::SetLimits(Limits limits) {
    limits_ = std::move(limits);
}

void* TStrings::Allocate(std::size_t size) const {
    if (size == 0) size = 1;
    return limits_.allocate ? limits_.allocate(size) : std::malloc(size);
}

bool TStrings::OpenChunk(std::size_t size) {
    Chunk chunk;
    chunk.data = static_cast<char*>(Allocate(size));
    if (!chunk.data) return false;
    chunk.size = size;
    chunk.start = textBytes_;
    try {
        chunks_.push_back(chunk);
    } catch (const std::bad_alloc&) {
        std::free(chunk.data);
        return false;
    }
    plainBytes_ += size;
    return true;
}

void TStrings::CloseChunk() {
    Chunk& c = chunks_.back();
    c.state = Chunk::Plain;
    if (!compressor_) compressor_ = ZSTD_createCCtx();
    const std::size_t bound = ZSTD_compressBound(c.used);
    char* packed = compressor_ ? static_cast<char*>(Allocate(bound)) : nullptr;
    std::size_t n = 0;
    if (packed) {
        n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(compressor_), packed, bound, c.data, c.used,
                              kLevel);
        if (ZSTD_isError(n)) {
            std::free(packed);
            packed = nullptr;
        }
    }
    if (!packed) {
        // Kept plain: give back the unused tail; the lines stay where they are.
        if (c.used < c.size && c.used > 0)
            if (void* shrunk = std::realloc(c.data, c.used)) {
                c.data = static_cast<char*>(shrunk);
                plainBytes_ -= c.size - c.used;
                c.size = c.used;
            }
        return;
    }
    if (void* shrunk = std::realloc(packed, n)) packed = static_cast<char*>(shrunk);
    std::free(c.data);
    plainBytes_ -= c.size;
    c.data = packed;
    c.size = 0;
    c.packed = n;
    c.state = Chunk::Packed;
    packedInMemory_ += n;
    // The budget holds for everything the store keeps in memory, not the packed text alone:
    // while it is exceeded, the oldest packed chunks go to the file.
    diskRefused_ = false;
    while (MemoryBytes() > limits_.memoryBudget && !diskRefused_) {
        while (nextToSpill_ < chunks_.size() && chunks_[nextToSpill_].state != Chunk::Packed)
            ++nextToSpill_;
        if (nextToSpill_ >= chunks_.size()) break; // nothing left that could go
        diskRefused_ = !Spill(chunks_[nextToSpill_]);
    }
}

bool TStrings::Spill(Chunk& c) {
    if (fileEnd_ + c.packed > limits_.diskLimit || !file_->Open(limits_.spillDir) ||
        !file_->Write(fileEnd_, c.data, c.packed))
        return false;
    std::free(c.data);
    c.data = nullptr;
    c.offset = fileEnd_;
    fileEnd_ += c.packed;
    packedInMemory_ -= c.packed;
    c.state = Chunk::Spilled;
    return true;
}

void TStrings::Add(std::string_view line) {
    // Past its budget by a quarter, the memory holds what the disk would not take: from here
    // on lines are not stored, and what was captured stays.
    if (diskRefused_ && MemoryBytes() > limits_.memoryBudget + limits_.memoryBudget / 4) return;
    const std::size_t n = line.size();
    if (chunks_.empty() || chunks_.back().state != Chunk::Filling ||
        chunks_.back().used + n > chunks_.back().size) {
        if (!chunks_.empty() && chunks_.back().state == Chunk::Filling) CloseChunk();
        if (!OpenChunk(std::max(n, kChunkBytes))) return;
    }
    if (count_ % kBlockLines == 0 && count_ / kBlockLines == blocks_.size()) {
        std::unique_ptr<std::uint64_t[]> block(new (std::nothrow) std::uint64_t[kBlockLines]);
        if (!block) return;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    Chunk& chunk = chunks_.back();
    if (n) std::memcpy(chunk.data + chunk.used, line.data(), n);
    blocks_[count_ / kBlockLines][count_ % kBlockLines] =
        (static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits) | chunk.used;
    chunk.used += n;
    textBytes_ += n;
    longest_ = std::max(longest_, n);
    ++count_;
    if (OnAdded) OnAdded(LineCount() - 1, 1);
}

void TStrings::AddFrames(std::shared_ptr<const FrameIndex> frames) {
    // Only an empty memo takes frames: its lines come first.
    if (!frames || count_ > 0 || frames_) return;
    frames_ = std::move(frames);
    frameLines_ = frames_->Count();
    if (OnAdded) OnAdded(0, frameLines_);
}

void TStrings::Clear() {
    for (Chunk& c : chunks_)
        std::free(c.data);
    chunks_.clear();
    blocks_.clear();
    for (Cached& c : cache_)
        std::free(c.data);
    cache_.clear();
    file_->Close(); // its space goes with it
    fileEnd_ = 0;
    nextToSpill_ = 0;
    diskRefused_ = false;
    packedInMemory_ = plainBytes_ = cacheBytes_ = 0;
    count_ = longest_ = 0;
    frames_.reset();
    frameLines_ = 0;
    wholeLine_ = std::string();
    scratch_.reset();
    scratchSize_ = 0;
    textBytes_ = 0;
    generation_ = std::make_shared<int>(0);
    if (OnCleared) OnCleared();
}

const char* TStrings::Plain(std::size_t index) const {
    const Chunk& c = chunks_[index];
    if (c.state == Chunk::Filling || c.state == Chunk::Plain) return c.data;
    for (Cached& hit : cache_)
        if (hit.chunk == index && hit.data) {
            hit.used = ++tick_;
            return hit.data;
        }
    if (cache_.size() < kCachedChunks) cache_.emplace_back();
    Cached& slot =
        *std::min_element(cache_.begin(), cache_.end(),
                          [](const Cached& a, const Cached& b) { return a.used < b.used; });
    if (slot.capacity < c.used || !slot.data) {
        std::free(slot.data);
        cacheBytes_ -= slot.capacity;
        slot.data = static_cast<char*>(Allocate(c.used));
        slot.capacity = slot.data ? std::max<std::size_t>(c.used, 1) : 0;
        cacheBytes_ += slot.capacity;
        if (!slot.data) return nullptr;
    }
    slot.chunk = index;
    slot.used = ++tick_;
    if (!Unpack(index, slot.data)) {
        slot.chunk = static_cast<std::size_t>(-1);
        return nullptr;
    }
    return slot.data;
}

// A packed or spilled chunk's text into `into`, which has room for it.
const char* TStrings::Unpack(std::size_t index, char* into) const {
    const Chunk& c = chunks_[index];
    const char* packed = c.data;
    char* read = nullptr;
    if (c.state == Chunk::Spilled) {
        read = static_cast<char*>(Allocate(c.packed));
        if (!read || !file_->Read(c.offset, read, c.packed)) {
            std::free(read);
            return nullptr;
        }
        packed = read;
    }
    if (!decompressor_) decompressor_ = ZSTD_createDCtx();
    std::size_t n = decompressor_ ? ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(decompressor_),
                                                        into, c.used, packed, c.packed)
                                  : 0;
    std::free(read);
    if (!decompressor_ || ZSTD_isError(n) || n != c.used) return nullptr;
    return into;
}

std::size_t TStrings::ChunkOf(std::uint64_t textOffset) const {
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), textOffset,
                                  [](std::uint64_t at, const Chunk& c) { return at < c.start; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::uint64_t TStrings::TextStart(int index) const {
    if (index < 0) return 0;
    if (static_cast<std::size_t>(index) >= count_) return textBytes_;
    const std::uint64_t record = Record(static_cast<std::size_t>(index));
    return chunks_[record >> kOffsetBits].start +
           (record & ((std::uint64_t(1) << kOffsetBits) - 1));
}

namespace {
// Past so many whole packed chunks in a row, a read goes two chunks at a time.
constexpr std::size_t kPairedRun = 4;
} // namespace

bool TStrings::ReadText(std::uint64_t from, std::uint64_t size, const Reader& take) const {
    if (from >= textBytes_ || size == 0) return true;
    const std::uint64_t end = from + std::min(size, textBytes_ - from);
    for (std::size_t k = ChunkOf(from); k < chunks_.size() && from < end; ++k) {
        const Chunk& c = chunks_[k];
        if (c.used == 0) continue;
        if (from == c.start) {
            std::size_t run = k;
            while (run < chunks_.size() && chunks_[run].start + chunks_[run].used <= end)
                ++run;
            if (run - k >= kPairedRun) {
                if (!ReadPaired(k, run, take)) return false;
                from = chunks_[run - 1].start + chunks_[run - 1].used;
                k = run - 1;
                continue;
            }
        }
        const std::size_t begin = static_cast<std::size_t>(from - c.start);
        const std::size_t stop =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - c.start, c.used));
        const char* text = nullptr;
        const bool whole = begin == 0 && stop == c.used;
        text = whole ? Passing(k) : Plain(k);
        if (!text) return false;
        if (!take(std::string_view(text + begin, stop - begin))) return false;
        from = c.start + stop;
    }
    return true;
}

// A whole chunk's text for a pass over the log: one buffer of our own, not the cache.
const char* TStrings::Passing(std::size_t k) const {
    const Chunk& c = chunks_[k];
    if (c.state != Chunk::Packed && c.state != Chunk::Spilled) return c.data;
    for (const Cached& hit : cache_)
        if (hit.chunk == k && hit.data) return hit.data;
    if (scratchSize_ < c.used) {
        scratch_.reset(static_cast<char*>(Allocate(c.used)));
        scratchSize_ = scratch_ ? c.used : 0;
    }
    return scratch_ ? Unpack(k, scratch_.get()) : nullptr;
}

// The chunks [first, end), whole, in order. Unpacking is most of the cost of a pass, so a
// helper thread unpacks every other chunk, two ahead at most, while this thread unpacks and
// passes on the rest: on two cores a pass goes nearly twice as fast. The helper only reads
// what no one changes during the call, into buffers of its own.
bool TStrings::ReadPaired(std::size_t first, std::size_t end, const Reader& take) const {
    std::size_t most = 1, mostPacked = 1;
    for (std::size_t k = first; k < end; ++k) {
        most = std::max(most, chunks_[k].used);
        mostPacked = std::max(mostPacked, chunks_[k].packed);
    }
    char* buffers[2] = {static_cast<char*>(Allocate(most)), static_cast<char*>(Allocate(most))};
    char* packedRead = static_cast<char*>(Allocate(mostPacked));
    auto release = [&] {
        std::free(buffers[0]);
        std::free(buffers[1]);
        std::free(packedRead);
    };
    if (!buffers[0] || !buffers[1] || !packedRead) { // one at a time, then
        release();
        for (std::size_t k = first; k < end; ++k) {
            const char* text = Passing(k);
            if (!text || !take(std::string_view(text, chunks_[k].used))) return false;
        }
        return true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t produced = 0, consumed = 0;
    bool stop = false;
    const char* made[2] = {};
    std::thread helper([&] {
        ZSTD_DCtx* own = ZSTD_createDCtx();
        for (std::size_t j = 0; first + 1 + 2 * j < end; ++j) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || produced - consumed < 2; });
                if (stop) break;
            }
            const Chunk& c = chunks_[first + 1 + 2 * j];
            const char* text = c.data;
            if (c.state == Chunk::Packed || c.state == Chunk::Spilled) {
                const char* packed = c.data;
                if (c.state == Chunk::Spilled)
                    packed = file_->Read(c.offset, packedRead, c.packed) ? packedRead : nullptr;
                const std::size_t n = own && packed ? ZSTD_decompressDCtx(own, buffers[j % 2],
                                                                          c.used, packed, c.packed)
                                                    : 0;
                text = own && packed && !ZSTD_isError(n) && n == c.used ? buffers[j % 2] : nullptr;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                made[j % 2] = text;
                ++produced;
            }
            changed.notify_all();
        }
        ZSTD_freeDCtx(own);
    });
    bool good = true;
    for (std::size_t k = first; k < end && good; ++k) {
        const std::size_t i = k - first;
        const char* text = nullptr;
        if (i % 2 == 0) {
            text = Passing(k);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return produced > i / 2; });
            text = made[(i / 2) % 2];
        }
        good = text && take(std::string_view(text, chunks_[k].used));
        if (i % 2 == 1) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++consumed;
            }
            changed.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    helper.join();
    release();
    return good;
}

std::string_view TStrings::OwnLine(std::size_t i) const {
    const std::uint64_t mask = (std::uint64_t(1) << kOffsetBits) - 1;
    const std::uint64_t record = Record(i);
    const std::size_t chunk = record >> kOffsetBits;
    const std::size_t begin = record & mask;
    std::size_t end = chunks_[chunk].used;
    if (i + 1 < count_) {
        const std::uint64_t next = Record(i + 1);
        if ((next >> kOffsetBits) == chunk) end = next & mask;
    }
    if (end == begin) return {};
    const char* text = Plain(chunk);
    if (!text) return {}; // the file could not be read back
    return std::string_view(text + begin, end - begin);
}

std::uint64_t TStrings::OwnLength(std::size_t i) const {
    return TextStart(static_cast<int>(i + 1 < count_ ? i + 1 : count_)) -
           TextStart(static_cast<int>(i));
}

int TStrings::Count() const {
    return static_cast<int>(std::min<std::int64_t>(LineCount(), INT_MAX));
}

std::int64_t TStrings::LineCount() const {
    return frameLines_ + static_cast<std::int64_t>(count_);
}

std::uint64_t TStrings::LineLength(std::int64_t line) const {
    if (line < 0 || line >= LineCount()) return 0;
    if (line < frameLines_) return frames_->Length(line);
    return OwnLength(static_cast<std::size_t>(line - frameLines_));
}

bool TStrings::ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                        const Reader& take) const {
    if (line < 0 || line >= LineCount()) return true;
    if (line < frameLines_) return frames_->Read(line, from, size, take);
    const std::size_t i = static_cast<std::size_t>(line - frameLines_);
    const std::uint64_t length = OwnLength(i);
    if (from >= length || size == 0) return true;
    return ReadText(TextStart(static_cast<int>(i)) + from, std::min(size, length - from), take);
}

std::uint64_t TStrings::LongestLength() const {
    return std::max<std::uint64_t>(longest_, frames_ ? frames_->Longest() : 0);
}

std::uint64_t TStrings::LengthBound(std::int64_t line, std::int64_t& through) const {
    if (line >= 0 && line < frameLines_) {
        const std::int64_t group = line / FrameIndex::kGroup;
        through = std::min(frameLines_, (group + 1) * FrameIndex::kGroup);
        return frames_->GroupLongest(group);
    }
    through = line + 1;
    return LineLength(line);
}

std::uint64_t TStrings::SpanBytes(std::int64_t first, std::int64_t end) const {
    first = std::clamp<std::int64_t>(first, 0, LineCount());
    end = std::clamp<std::int64_t>(end, first, LineCount());
    std::uint64_t bytes = 0;
    if (first < frameLines_)
        bytes += frames_->Start(std::min(end, frameLines_)) - frames_->Start(first);
    const auto own = [this](std::int64_t line) {
        return TextStart(static_cast<int>(std::max<std::int64_t>(line - frameLines_, 0)));
    };
    if (end > frameLines_) bytes += own(end) - own(std::max(first, frameLines_));
    return bytes;
}

std::string_view TStrings::Line(int index) const {
    if (index < 0 || index >= LineCount()) return {};
    if (index >= frameLines_) return OwnLine(static_cast<std::size_t>(index - frameLines_));
    wholeLine_.clear();
    ReadLine(index, 0, LineLength(index), [this](std::string_view span) {
        wholeLine_.append(span);
        return true;
    });
    return wholeLine_;
}

AnsiString TStrings::Strings(int index) const {
    std::string_view line = Line(index);
    return AnsiString(line.data(), line.size());
}

std::size_t TStrings::MemoryBytes() const {
    return packedInMemory_ + plainBytes_ + cacheBytes_ +
           blocks_.size() * kBlockLines * sizeof(std::uint64_t) +
           chunks_.capacity() * sizeof(Chunk) + scratchSize_ +
           (frames_ ? frames_->MemoryBytes() : 0);
}

namespace {
// Lines read out of the store into memory: a stand-in until the store can keep its chunks
// alive for a reader of its own.
class CopiedLines : public LineSource {
  public:
    explicit CopiedLines(const LineSource& from) {
        const std::int64_t count = from.LineCount();
        starts_.reserve(static_cast<std::size_t>(count) + 1);
        starts_.push_back(0);
        for (std::int64_t line = 0; line < count; ++line) {
            from.ReadLine(line, 0, from.LineLength(line), [this](std::string_view span) {
                text_.append(span);
                return true;
            });
            starts_.push_back(text_.size());
            longest_ =
                std::max<std::uint64_t>(longest_, starts_.back() - starts_[starts_.size() - 2]);
        }
    }
    std::int64_t LineCount() const override {
        return static_cast<std::int64_t>(starts_.size()) - 1;
    }
    std::uint64_t LineLength(std::int64_t line) const override {
        if (line < 0 || line >= LineCount()) return 0;
        const auto at = static_cast<std::size_t>(line);
        return starts_[at + 1] - starts_[at];
    }
    bool ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                  const Reader& take) const override {
        const std::uint64_t length = LineLength(line);
        if (from >= length) return true;
        size = std::min(size, length - from);
        return take(
            std::string_view(text_).substr(starts_[static_cast<std::size_t>(line)] + from, size));
    }
    std::uint64_t LongestLength() const override { return longest_; }
    std::uint64_t SpanBytes(std::int64_t first, std::int64_t end) const override {
        first = std::clamp<std::int64_t>(first, 0, LineCount());
        end = std::clamp<std::int64_t>(end, first, LineCount());
        return starts_[static_cast<std::size_t>(end)] - starts_[static_cast<std::size_t>(first)];
    }

  private:
    std::string text_;
    std::vector<std::uint64_t> starts_;
    std::uint64_t longest_ = 0;
};
} // namespace

std::shared_ptr<const LineSource> TStrings::Snapshot() const {
    return std::make_shared<const CopiedLines>(*this);
}
