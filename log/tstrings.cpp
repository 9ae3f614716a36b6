#include "tstrings.h"

#include "frame_index.h"
#include "line_layout.h"
#include "spill_file.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <new>
#include <thread>
#include <zstd.h>

namespace {

// Display lines are short runs of few distinct characters: the fastest level already packs
// them many times over, and keeps a full chunk's compression within a millisecond or two.
constexpr int kLevel = 1;

// Past so many whole packed chunks in a row, a read goes two chunks at a time.
constexpr std::size_t kPairedRun = 4;

} // namespace

// One chunk's bytes. Its state only moves forward (filling, then plain or packed, then
// spilled), and its text stays the same through every move: whoever shares it reads the same.
struct StoredLines::Block {
    enum State {
        Filling, // plain, lines are still added
        Plain,   // closed, plain: compression found no memory
        Packed,  // compressed, in memory
        Spilled, // compressed, in the temporary file
    } state = Filling;
    char* data = nullptr;     // Filling, Plain: the text; Packed: the compressed bytes
    std::size_t size = 0;     // Filling, Plain: room for text
    std::size_t plain = 0;    // Plain, Packed, Spilled: bytes of text
    std::size_t packed = 0;   // Packed, Spilled: compressed bytes
    std::uint64_t offset = 0; // Spilled: where in the file
    std::shared_ptr<SpillFile> file;
    bool released = false; // Spilled: its space in the file was given back already
    bool oneByte = true;   // no line added to it holds a lead byte of code page 932

    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
        std::free(data);
        // Its space goes with its last reader; when no one else reads the file, the file goes.
        if (state == Spilled && file && !released && file.use_count() > 1)
            file->Release(offset, packed);
    }
    bool InMemory() const { return state == Filling || state == Plain; }
};

struct StoredLines::Cached {
    std::size_t chunk = 0;
    char* data = nullptr;
    std::size_t capacity = 0;
    std::uint64_t used = 0; // when last read: the least recent goes first
};

// ---- StoredLines: reading

StoredLines::~StoredLines() {
    DropCache();
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(decompressor_));
}

void StoredLines::DropCache() {
    for (Cached& c : cache_)
        std::free(c.data);
    cache_.clear();
    cacheBytes_ = 0;
    sightFirst_ = sightEnd_ = 0; // the chunks once in sight are not those numbered so now
    sightAtEnd_ = false;
    scratch_.reset();
    scratchSize_ = 0;
}

std::shared_ptr<StoredLines> StoredLines::Share() const {
    std::shared_ptr<StoredLines> copy(new StoredLines);
    copy->chunks_ = chunks_;
    copy->chunkBase_ = chunkBase_;
    copy->records_ = records_;
    copy->blockBase_ = blockBase_;
    copy->heldFirst_ = heldFirst_;
    copy->heldEnd_ = heldEnd_;
    copy->count_ = count_;
    copy->longest_ = longest_;
    copy->textBytes_ = textBytes_;
    copy->frames_ = frames_;
    copy->frameLines_ = frameLines_;
    copy->allocate_ = allocate_;
    return copy;
}

std::shared_ptr<StoredLines> StoredLines::ShareText(std::uint64_t from, std::uint64_t to,
                                                    std::size_t firstChunk,
                                                    std::size_t lastChunk) const {
    std::shared_ptr<StoredLines> copy(new StoredLines);
    copy->textBytes_ = textBytes_;
    copy->allocate_ = allocate_;
    copy->heldFirst_ = copy->heldEnd_ = 0; // no line: the text alone
    if (firstChunk <= lastChunk && lastChunk < chunks_.size()) {
        copy->chunks_.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(firstChunk),
                             chunks_.begin() + static_cast<std::ptrdiff_t>(lastChunk) + 1);
        copy->chunkBase_ = chunkBase_ + firstChunk;
        // A chunk at either end that holds none of the text is kept only for where it starts.
        for (Chunk& c : copy->chunks_)
            if (!(c.used > 0 && c.start < to && c.start + c.used > from)) c.block.reset();
    }
    return copy;
}

std::shared_ptr<StoredLines> StoredLines::Share(std::int64_t first, std::int64_t end) const {
    const std::int64_t lines = LineCount();
    first = std::clamp<std::int64_t>(first, 0, lines);
    end = std::clamp<std::int64_t>(end, first, lines);
    const auto own = [this](std::int64_t line) {
        return static_cast<std::size_t>(std::max(line, frameLines_) - frameLines_);
    };
    const std::size_t a = own(first), b = own(end);
    std::shared_ptr<StoredLines> copy;
    if (a < b) {
        const std::uint64_t from = TextStart(static_cast<std::int64_t>(a));
        const std::uint64_t to = TextStart(static_cast<std::int64_t>(b));
        // The chunks from the first line's to the one where the line after the last begins.
        const std::size_t lo = ChunkOfRecord(Record(a));
        const std::size_t hi = b < count_  ? ChunkOfRecord(Record(b))
                               : to > from ? ChunkOf(to - 1)
                                           : lo;
        copy = ShareText(from, to, lo, hi);
        const std::size_t firstBlock = a / kBlockLines;
        const std::size_t lastBlock = std::min(b, count_ - 1) / kBlockLines;
        copy->records_.assign(
            records_.begin() + static_cast<std::ptrdiff_t>(firstBlock - blockBase_),
            records_.begin() + static_cast<std::ptrdiff_t>(lastBlock - blockBase_) + 1);
        copy->blockBase_ = firstBlock;
        copy->heldFirst_ = a;
        copy->heldEnd_ = b;
    } else {
        copy = ShareText(0, 0, 1, 0);
        copy->heldFirst_ = copy->heldEnd_ = count_; // no own line: each reads as empty
    }
    copy->count_ = count_;
    copy->longest_ = longest_;
    copy->frameLines_ = frameLines_;
    if (frames_ && first < std::min(end, frameLines_))
        copy->frames_ = frames_->Narrowed(first, std::min(end, frameLines_));
    return copy;
}

std::shared_ptr<const JoinedText> StoredLines::Narrowed(std::uint64_t from,
                                                        std::uint64_t to) const {
    to = std::min(to, textBytes_);
    if (from >= to) return ShareText(0, 0, 1, 0);
    if (chunks_.empty() || from < chunks_.front().start) return nullptr;
    return ShareText(from, to, ChunkOf(from), ChunkOf(to - 1));
}

std::shared_ptr<const StoredLines> TStrings::Freeze() const {
    return ShareText(0, textBytes_, 0, chunks_.empty() ? 0 : chunks_.size() - 1);
}

void* StoredLines::Allocate(std::size_t size) const {
    if (size == 0) size = 1;
    return allocate_ ? allocate_(size) : std::malloc(size);
}

const char* StoredLines::Plain(std::size_t index) const {
    const Block& b = *chunks_[index].block;
    if (b.InMemory()) return b.data;
    for (Cached& hit : cache_)
        if (hit.chunk == index && hit.data) {
            hit.used = ++tick_;
            return hit.data;
        }
    if (cache_.size() < cacheChunks_) cache_.emplace_back();
    Cached& slot =
        *std::min_element(cache_.begin(), cache_.end(),
                          [](const Cached& a, const Cached& c) { return a.used < c.used; });
    if (slot.capacity < b.plain || !slot.data) {
        std::free(slot.data);
        cacheBytes_ -= slot.capacity;
        slot.data = static_cast<char*>(Allocate(b.plain));
        slot.capacity = slot.data ? std::max<std::size_t>(b.plain, 1) : 0;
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

void StoredLines::KeepInCache(std::size_t chunks) const {
    chunks = std::max(chunks, kCachedChunks);
    if (frames_)
        if (const auto* text = dynamic_cast<const StoredLines*>(frames_->Text().get()))
            text->KeepInCache(chunks);
    if (chunks == cacheChunks_) return;
    cacheChunks_ = chunks;
    // Fewer: the least recent go.
    while (cache_.size() > cacheChunks_)
        DropLeastRecent();
}

void StoredLines::DropLeastRecent() const {
    const auto oldest =
        std::min_element(cache_.begin(), cache_.end(),
                         [](const Cached& a, const Cached& c) { return a.used < c.used; });
    std::free(oldest->data);
    cacheBytes_ -= oldest->capacity;
    cache_.erase(oldest);
}

template <typename Drop> void StoredLines::DropCached(Drop drop) const {
    for (auto c = cache_.begin(); c != cache_.end();)
        if (drop(*c)) {
            std::free(c->data);
            cacheBytes_ -= c->capacity;
            c = cache_.erase(c);
        } else {
            ++c;
        }
}

void StoredLines::KeepInSight(std::int64_t first, std::int64_t end) const {
    const std::int64_t count = LineCount();
    first = std::clamp<std::int64_t>(first, 0, count);
    end = std::clamp<std::int64_t>(end, first, count);
    // Rows of long frames may each lie in a chunk of their own, and one may cross into the next.
    KeepInCache(static_cast<std::size_t>(end - first) + 2);
    const auto own = [&](std::int64_t line) {
        return static_cast<std::size_t>(std::max(line, frameLines_) - frameLines_);
    };
    sightAtEnd_ = end >= count;
    if (own(end) > own(first) && !chunks_.empty()) {
        const std::uint64_t from = TextStart(static_cast<std::int64_t>(own(first)));
        const std::uint64_t to = std::max(TextStart(static_cast<std::int64_t>(own(end))), from + 1);
        sightFirst_ = ChunkOf(from);
        sightEnd_ = ChunkOf(to - 1) + 1;
    } else {
        sightFirst_ = sightEnd_ = chunks_.size();
    }
    DropCached([&](const Cached& c) { return !InSight(c.chunk); });
}

bool StoredLines::KeepPacked(std::size_t chunk, char* text, std::size_t capacity) const {
    if (!InSight(chunk)) return false;
    // What went out of sight since goes first, then the least recent.
    DropCached([&](const Cached& c) { return c.chunk < sightFirst_; });
    if (cache_.size() >= cacheChunks_) DropLeastRecent();
    cache_.push_back({chunk, text, capacity, ++tick_});
    cacheBytes_ += capacity;
    return true;
}

// A packed or spilled chunk's whole text into `into`, which has room for it.
const char* StoredLines::Unpack(std::size_t index, char* into) const {
    const Block& b = *chunks_[index].block;
    const char* packed = b.data;
    char* read = nullptr;
    if (b.state == Block::Spilled) {
        read = static_cast<char*>(Allocate(b.packed));
        if (!read || !b.file->Read(b.offset, read, b.packed)) {
            std::free(read);
            return nullptr;
        }
        packed = read;
    }
    if (!decompressor_) decompressor_ = ZSTD_createDCtx();
    std::size_t n = decompressor_ ? ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(decompressor_),
                                                        into, b.plain, packed, b.packed)
                                  : 0;
    std::free(read);
    if (!decompressor_ || ZSTD_isError(n) || n != b.plain) return nullptr;
    return into;
}

std::size_t StoredLines::ChunkOf(std::uint64_t textOffset) const {
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), textOffset,
                                  [](std::uint64_t at, const Chunk& c) { return at < c.start; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::uint64_t StoredLines::TextStart(std::int64_t index) const {
    // A line this object holds no record of starts where the nearest it holds does.
    const std::size_t i =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(index, 0)),
                                heldFirst_, std::max(heldFirst_, std::min(heldEnd_, count_)));
    if (i >= count_) return textBytes_;
    const std::uint64_t record = Record(i);
    return chunks_[ChunkOfRecord(record)].start +
           (record & ((std::uint64_t(1) << kOffsetBits) - 1));
}

bool StoredLines::ReadText(std::uint64_t from, std::uint64_t size, const Reader& take) const {
    if (from >= textBytes_ || size == 0) return true;
    const std::uint64_t end = from + std::min(size, textBytes_ - from);
    // A copy that holds only some of the text reads nothing else.
    if (chunks_.empty() || from < chunks_.front().start) return false;
    for (std::size_t k = ChunkOf(from); k < chunks_.size() && from < end; ++k) {
        const Chunk& c = chunks_[k];
        if (c.used == 0) continue;
        if (!c.block) return false;
        if (from == c.start) {
            std::size_t run = k;
            while (run < chunks_.size() && chunks_[run].block &&
                   chunks_[run].start + chunks_[run].used <= end)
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
        const bool whole = begin == 0 && stop == c.used;
        const char* text = whole ? Passing(k) : Plain(k);
        if (!text) return false;
        if (!take(std::string_view(text + begin, stop - begin))) return false;
        from = c.start + stop;
    }
    return from >= end;
}

// A whole chunk's text for a pass over the log: one buffer of our own, not the cache.
const char* StoredLines::Passing(std::size_t k) const {
    const Block& b = *chunks_[k].block;
    if (b.InMemory()) return b.data;
    for (const Cached& hit : cache_)
        if (hit.chunk == k && hit.data) return hit.data;
    if (scratchSize_ < b.plain) {
        scratch_.reset(static_cast<char*>(Allocate(b.plain)));
        scratchSize_ = scratch_ ? b.plain : 0;
    }
    return scratch_ ? Unpack(k, scratch_.get()) : nullptr;
}

namespace {

// The buffers of a paired read, given back however the read ends.
struct PairBuffers {
    char* text[2] = {};
    char* packed = nullptr;
    ~PairBuffers() {
        std::free(text[0]);
        std::free(text[1]);
        std::free(packed);
    }
};

} // namespace

// The chunks [first, end), whole, in order. Unpacking is most of the cost of a pass, so a
// helper thread unpacks every other chunk, two ahead at most, while this thread unpacks and
// passes on the rest: on two cores a pass goes nearly twice as fast. The helper only reads
// what no one changes during the call, into buffers of its own. Whatever ends the pass, the
// reader's refusal or an exception it throws, the helper is stopped and joined first.
bool StoredLines::ReadPaired(std::size_t first, std::size_t end, const Reader& take) const {
    std::size_t most = 1, mostPacked = 1;
    for (std::size_t k = first; k < end; ++k) {
        const Block& b = *chunks_[k].block;
        most = std::max(most, b.InMemory() ? std::size_t(0) : b.plain);
        mostPacked = std::max(mostPacked, b.packed);
    }
    PairBuffers buffers;
    buffers.text[0] = static_cast<char*>(Allocate(most));
    buffers.text[1] = static_cast<char*>(Allocate(most));
    buffers.packed = static_cast<char*>(Allocate(mostPacked));
    auto oneAtATime = [&] {
        for (std::size_t k = first; k < end; ++k) {
            const char* text = Passing(k);
            if (!text || !take(std::string_view(text, chunks_[k].used))) return false;
        }
        return true;
    };
    if (!buffers.text[0] || !buffers.text[1] || !buffers.packed) return oneAtATime();

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t produced = 0, consumed = 0;
        bool stop = false;
        const char* made[2] = {};
    } shared;
    auto work = [&, this] {
        ZSTD_DCtx* own = ZSTD_createDCtx();
        for (std::size_t j = 0; first + 1 + 2 * j < end; ++j) {
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.changed.wait(
                    lock, [&] { return shared.stop || shared.produced - shared.consumed < 2; });
                if (shared.stop) break;
            }
            const Block& b = *chunks_[first + 1 + 2 * j].block;
            const char* text = b.data;
            if (!b.InMemory()) {
                const char* packed = b.data;
                if (b.state == Block::Spilled)
                    packed =
                        b.file->Read(b.offset, buffers.packed, b.packed) ? buffers.packed : nullptr;
                char* into = buffers.text[j % 2];
                const std::size_t n =
                    own && packed ? ZSTD_decompressDCtx(own, into, b.plain, packed, b.packed) : 0;
                text = own && packed && !ZSTD_isError(n) && n == b.plain ? into : nullptr;
            }
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                shared.made[j % 2] = text;
                ++shared.produced;
            }
            shared.changed.notify_all();
        }
        ZSTD_freeDCtx(own);
    };
    // Joins the helper on every way out of this function.
    struct Helper {
        Shared& shared;
        std::thread thread;
        ~Helper() {
            if (!thread.joinable()) return;
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                shared.stop = true;
            }
            shared.changed.notify_all();
            thread.join();
        }
    } helper{shared, {}};
    try {
        helper.thread = std::thread(work);
    } catch (const std::system_error&) {
        return oneAtATime(); // no thread to be had: the pass still goes, on one core
    }
    for (std::size_t k = first; k < end; ++k) {
        const std::size_t i = k - first;
        const char* text = nullptr;
        if (i % 2 == 0) {
            text = Passing(k);
        } else {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.produced > i / 2; });
            text = shared.made[(i / 2) % 2];
        }
        const bool good = text && take(std::string_view(text, chunks_[k].used));
        if (i % 2 == 1) {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                ++shared.consumed;
            }
            shared.changed.notify_all();
        }
        if (!good) return false;
    }
    return true;
}

std::string_view StoredLines::OwnLine(std::size_t i) const {
    const std::uint64_t mask = (std::uint64_t(1) << kOffsetBits) - 1;
    const std::uint64_t record = Record(i);
    const std::size_t chunk = ChunkOfRecord(record);
    const std::size_t begin = record & mask;
    std::size_t end = chunks_[chunk].used;
    if (i + 1 < count_) {
        const std::uint64_t next = Record(i + 1);
        if (ChunkOfRecord(next) == chunk) end = next & mask;
    }
    if (end == begin) return {};
    const char* text = Plain(chunk);
    if (!text) return {}; // the file could not be read back
    return std::string_view(text + begin, end - begin);
}

std::uint64_t StoredLines::OwnLength(std::size_t i) const {
    return TextStart(static_cast<std::int64_t>(i + 1)) - TextStart(static_cast<std::int64_t>(i));
}

bool StoredLines::OneBytePerCharacter(std::int64_t line) const {
    if (line < 0 || line >= LineCount()) return false;
    if (line < frameLines_) return frames_ && frames_->OneBytePerCharacter(line);
    const std::size_t i = static_cast<std::size_t>(line - frameLines_);
    if (i < heldFirst_ || i >= std::min(heldEnd_, count_)) return false;
    const Chunk& chunk = chunks_[ChunkOfRecord(Record(i))];
    return chunk.block && chunk.block->oneByte;
}

bool StoredLines::OneByteText(std::uint64_t from, std::uint64_t to) const {
    if (to <= from) return true;
    if (chunks_.empty() || from < chunks_.front().start || to > textBytes_) return false;
    for (std::size_t k = ChunkOf(from); k < chunks_.size() && chunks_[k].start < to; ++k)
        if (!chunks_[k].block || !chunks_[k].block->oneByte) return false;
    return true;
}

std::int64_t StoredLines::LineCount() const {
    return frameLines_ + static_cast<std::int64_t>(count_);
}

std::uint64_t StoredLines::LineLength(std::int64_t line) const {
    if (line < 0 || line >= LineCount()) return 0;
    if (line < frameLines_) return frames_ ? frames_->Length(line) : 0;
    return OwnLength(static_cast<std::size_t>(line - frameLines_));
}

bool StoredLines::ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                           const Reader& take) const {
    if (line < 0 || line >= LineCount()) return true;
    if (line < frameLines_) return frames_ && frames_->Read(line, from, size, take);
    const std::size_t i = static_cast<std::size_t>(line - frameLines_);
    const std::uint64_t length = OwnLength(i);
    if (from >= length || size == 0) return true;
    return ReadText(TextStart(static_cast<std::int64_t>(i)) + from, std::min(size, length - from),
                    take);
}

bool StoredLines::ReadLines(std::int64_t first, std::uint64_t from, std::int64_t end,
                            const LinesReader& take) const {
    first = std::max<std::int64_t>(first, 0);
    end = std::min(end, LineCount());
    if (first < frameLines_) {
        if (!frames_ || !frames_->ReadPieces(first, from, std::min(end, frameLines_), take))
            return false;
        first = frameLines_;
        from = 0;
    }
    return first >= end || LineSource::ReadLines(first, from, end, take);
}

std::uint64_t StoredLines::LongestLength() const {
    return std::max<std::uint64_t>(longest_, frames_ ? frames_->Longest() : 0);
}

std::uint64_t StoredLines::LengthBound(std::int64_t line, std::int64_t& through) const {
    if (line >= 0 && line < frameLines_ && frames_) {
        const std::uint64_t bound = frames_->LengthBound(line, through);
        through = std::min(through, frameLines_);
        return bound;
    }
    through = line + 1;
    return LineLength(line);
}

std::uint64_t StoredLines::SpanBytes(std::int64_t first, std::int64_t end) const {
    first = std::clamp<std::int64_t>(first, 0, LineCount());
    end = std::clamp<std::int64_t>(end, first, LineCount());
    std::uint64_t bytes = 0;
    if (first < frameLines_ && frames_)
        bytes += frames_->Start(std::min(end, frameLines_)) - frames_->Start(first);
    const auto own = [this](std::int64_t line) {
        return TextStart(std::max<std::int64_t>(line - frameLines_, 0));
    };
    if (end > frameLines_) bytes += own(end) - own(std::max(first, frameLines_));
    return bytes;
}

// ---- TStrings: writing

TStrings::Limits TStrings::DefaultLimits() {
    Limits limits;
    const std::uint64_t physical = PhysicalMemory();
    const std::uint64_t most = std::uint64_t(256) << 20;
    limits.memoryBudget = static_cast<std::size_t>(
        physical ? std::clamp<std::uint64_t>(physical / 16, 16u << 20, most) : most);
    return limits;
}

TStrings::TStrings() : limits_(DefaultLimits()) {
#ifdef __GLIBC__
    // Chunks, their packed text and the chunks unpacked come and go a quarter megabyte at a
    // time. glibc would move its threshold for mapping blocks of their own above that size as
    // soon as one is freed, and serve the next from the heap, which then keeps a hole for every
    // chunk packed: a log growing all day would grow the heap by a hole per chunk. Held at
    // its default, they stay mappings of their own that go back to the system when freed.
    static const bool mapped = mallopt(M_MMAP_THRESHOLD, 128 << 10) == 1;
    (void)mapped;
#endif
}

TStrings::~TStrings() {
    Clear();
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(compressor_));
}

void TStrings::SetLimits(Limits limits) {
    limits_ = std::move(limits);
    allocate_ = limits_.allocate;
}

bool TStrings::OpenChunk(std::size_t size) {
    std::shared_ptr<Block> block;
    try {
        block = std::make_shared<Block>();
        block->data = static_cast<char*>(Allocate(size));
        if (!block->data) return false;
        block->size = size;
        Chunk chunk;
        chunk.block = block;
        chunk.start = textBytes_;
        chunks_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        return false;
    }
    plainBytes_ += size;
    return true;
}

void TStrings::CloseChunk() {
    Chunk& c = chunks_.back();
    Block& b = *c.block;
    b.state = Block::Plain;
    b.plain = c.used;
    if (!compressor_) compressor_ = ZSTD_createCCtx();
    const std::size_t bound = ZSTD_compressBound(c.used);
    char* packed = compressor_ ? static_cast<char*>(Allocate(bound)) : nullptr;
    std::size_t n = 0;
    if (packed) {
        n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(compressor_), packed, bound, b.data, c.used,
                              kLevel);
        if (ZSTD_isError(n)) {
            std::free(packed);
            packed = nullptr;
        }
    }
    // The context takes twice a chunk's memory: it is kept while chunks fill in quick
    // succession, and goes between chunks that an everyday rate fills in seconds.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPacked_ > std::chrono::seconds(1)) {
        ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(compressor_));
        compressor_ = nullptr;
    }
    lastPacked_ = now;
    if (!packed) {
        // Kept plain: give back the unused tail; the lines stay where they are.
        if (c.used < b.size && c.used > 0)
            if (void* shrunk = std::realloc(b.data, c.used)) {
                b.data = static_cast<char*>(shrunk);
                plainBytes_ -= b.size - c.used;
                b.size = c.used;
            }
        return;
    }
    if (void* shrunk = std::realloc(packed, n)) packed = static_cast<char*>(shrunk);
    if (!KeepPacked(chunks_.size() - 1, b.data, b.size)) std::free(b.data);
    plainBytes_ -= b.size;
    b.data = packed;
    b.size = 0;
    b.packed = n;
    b.state = Block::Packed;
    packedInMemory_ += n;
    // The budget holds for everything the store keeps in memory, not the packed text alone,
    // the chunk to be filled next included: while it is exceeded, the oldest packed chunks go
    // to the file.
    diskRefused_ = false;
    while (MemoryBytes() + kChunkBytes > limits_.memoryBudget && !diskRefused_) {
        while (nextToSpill_ < chunks_.size() && chunks_[nextToSpill_].block->state != Block::Packed)
            ++nextToSpill_;
        if (nextToSpill_ >= chunks_.size()) break; // nothing left that could go
        diskRefused_ = !Spill(*chunks_[nextToSpill_].block);
    }
}

bool TStrings::Spill(Block& b) {
    if (fileEnd_ + b.packed > limits_.diskLimit) return false;
    if (!file_) {
        try {
            file_ = std::make_shared<SpillFile>();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Only ever written past its end: what a copy of the lines reads there stays as it was.
    if (!file_->Open(limits_.spillDir) || !file_->Write(fileEnd_, b.data, b.packed)) return false;
    std::free(b.data);
    b.data = nullptr;
    b.offset = fileEnd_;
    b.file = file_;
    fileEnd_ += b.packed;
    packedInMemory_ -= b.packed;
    b.state = Block::Spilled;
    return true;
}

void TStrings::Add(std::string_view line) {
    // Past its budget by a quarter, the memory holds what the disk would not take: from here
    // on lines are not stored, and what was captured stays.
    if (diskRefused_ && MemoryBytes() > limits_.memoryBudget + limits_.memoryBudget / 4) return;
    const std::size_t n = line.size();
    if (chunks_.empty() || chunks_.back().block->state != Block::Filling ||
        chunks_.back().used + n > chunks_.back().block->size) {
        if (!chunks_.empty() && chunks_.back().block->state == Block::Filling) CloseChunk();
        if (!OpenChunk(std::max(n, kChunkBytes))) return;
    }
    if (count_ % kBlockLines == 0 && count_ / kBlockLines == records_.size()) {
        try {
            std::shared_ptr<std::uint64_t[]> block(new (std::nothrow) std::uint64_t[kBlockLines]);
            if (!block) return;
            records_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    Chunk& chunk = chunks_.back();
    // Past the end of what any copy of the lines reads: the copies sharing this chunk see no
    // change.
    if (n) std::memcpy(chunk.block->data + chunk.used, line.data(), n);
    if (chunk.block->oneByte)
        for (std::size_t i = AsciiPrefix(line); i < n; i += 1 + AsciiPrefix(line.substr(i + 1)))
            if (IsLeadByte(static_cast<unsigned char>(line[i]))) {
                chunk.block->oneByte = false;
                break;
            }
    records_[count_ / kBlockLines][count_ % kBlockLines] =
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

void TStrings::FramesGrew() {
    if (!frames_ || count_ > 0) return;
    const std::int64_t before = frameLines_;
    frameLines_ = frames_->Count();
    if (OnAdded && frameLines_ > before) OnAdded(before, frameLines_ - before);
}

void TStrings::Clear() {
    if (OnClearing) OnClearing();
    // Chunks and line records that a copy still reads stay with it, where they are: nothing is
    // written or copied, so a Start costs no more with a copy held. The rest goes now, its
    // space in the file given back a run at a time (the file itself goes with its last reader).
    bool shared = false; // a copy still reads from the file
    for (const Chunk& c : chunks_)
        shared = shared || (c.block.use_count() > 1 && c.block->state == Block::Spilled);
    std::uint64_t runStart = 0, runEnd = 0;
    auto release = [&] {
        if (shared && runEnd > runStart) file_->Release(runStart, runEnd - runStart);
        runStart = runEnd = 0;
    };
    for (Chunk& c : chunks_) {
        Block& b = *c.block;
        if (b.state != Block::Spilled) continue;
        if (c.block.use_count() > 1) {
            release();
            continue;
        }
        if (b.offset != runEnd || runEnd == runStart) {
            release();
            runStart = b.offset;
        }
        runEnd = b.offset + b.packed;
        b.released = true;
    }
    release();
    chunks_.clear();
    records_.clear();
    DropCache();
    file_.reset(); // its space goes with its last reader
    fileEnd_ = 0;
    nextToSpill_ = 0;
    diskRefused_ = false;
    packedInMemory_ = plainBytes_ = 0;
    count_ = longest_ = 0;
    frames_.reset();
    frameLines_ = 0;
    wholeLine_ = std::string();
    textBytes_ = 0;
    if (OnCleared) OnCleared();
}

std::size_t StoredLines::ChunkMemory() const {
    std::size_t bytes = 0;
    for (const Chunk& c : chunks_) {
        if (!c.block) continue;
        const Block& b = *c.block;
        bytes += b.InMemory() ? b.size : b.state == Block::Packed ? b.packed : 0;
    }
    return bytes;
}

StoredLines::Held StoredLines::HeldBytes() const {
    Held held;
    held.memory = ChunkMemory() + chunks_.capacity() * sizeof(Chunk) +
                  records_.capacity() * sizeof(records_[0]);
    const SpillFile* lastFile = nullptr;
    for (const Chunk& c : chunks_)
        if (c.block && c.block->state == Block::Spilled) {
            held.file += c.block->packed;
            if (c.block->file.get() != lastFile) { // a run's chunks share one file
                lastFile = c.block->file.get();
                held.disk += lastFile->AllocatedBytes();
            }
        }
    for (const auto& block : records_)
        if (block) held.memory += kBlockLines * sizeof(std::uint64_t);
    if (frames_) {
        held.memory += frames_->MemoryBytes();
        if (const auto* text = dynamic_cast<const StoredLines*>(frames_->Text().get())) {
            const Held of = text->HeldBytes();
            held.memory += of.memory;
            held.file += of.file;
            held.disk += of.disk;
        }
    }
    return held;
}

int TStrings::Count() const {
    return static_cast<int>(std::min<std::int64_t>(LineCount(), INT_MAX));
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
           records_.size() * kBlockLines * sizeof(std::uint64_t) +
           chunks_.capacity() * sizeof(Chunk) + scratchSize_ +
           (frames_ ? frames_->MemoryBytes() : 0);
}
