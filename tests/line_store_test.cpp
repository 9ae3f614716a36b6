// The memo's line store: lines come back byte for byte from wherever their chunk went, and a
// store that can take no more keeps what it has.
#include "frame_index.h"
#include "spill_file.h"
#include "test_env.h"
#include "tstrings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Lines as the memos hold them: display text of every length up to the live log's limit,
// empty lines, Shift-JIS text, and one line larger than a chunk.
std::vector<std::string> SampleLines(std::size_t textBytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    std::size_t total = 0;
    const char* pieces[] = {"<02>", "<03>", "<0d>", "<0a>", "A", "7", " ", "<ff>", "x"};
    while (total < textBytes) {
        std::string line;
        const std::size_t length = random() % 5000;
        while (line.size() < length)
            line += pieces[random() % std::size(pieces)];
        if (lines.size() % 97 == 5) line.clear();
        if (lines.size() % 101 == 7)
            line = "\x82\xb1\x82\xcc"
                   "PC";
        total += line.size();
        lines.push_back(std::move(line));
    }
    lines.insert(lines.begin() + static_cast<long>(lines.size() / 2), std::string(3u << 20, 'L'));
    return lines;
}

// Open files of this process; -1 where the system does not say.
int OpenFiles() {
#ifdef __linux__
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
#else
    return -1;
#endif
}

TEST(LineStore, LinesComeBackByteForByteFromPlainCompressedAndSpilledChunks) {
    const std::vector<std::string> lines = SampleLines(12u << 20, 1);
    const std::filesystem::path spill = TestDeviceDir() / "spill";
    std::filesystem::create_directories(spill);
    struct Case {
        const char* where;
        std::size_t budget;
        bool spills;
    } const cases[] = {
        {"all compressed in memory", std::size_t(1) << 30, false},
        {"half spilled", 3u << 20, true},
        {"every closed chunk spilled", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto owned = std::make_unique<TStrings>();
        TStrings& store = *owned;
        TStrings::Limits limits;
        limits.memoryBudget = c.budget;
        limits.spillDir = spill.string();
        store.SetLimits(limits);
        std::size_t memoryAtHalf = 0;
        for (const std::string& line : lines) {
            store.Add(line);
            if (store.Count() == static_cast<int>(lines.size() / 2))
                memoryAtHalf = store.MemoryBytes();
        }
        ASSERT_EQ(store.Count(), static_cast<int>(lines.size()));
        if (c.budget == 0) {
            EXPECT_LT(store.MemoryBytes(), memoryAtHalf + (1u << 20))
                << "memory grew with the text";
        }
        EXPECT_EQ(store.FileBytes() > 0, c.spills);
#ifdef __linux__
        EXPECT_TRUE(std::filesystem::is_empty(spill)) << "the temporary file has a name";
#endif
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (store.Line(static_cast<int>(i)) != lines[i]) FAIL() << "line " << i;
        // Out of order, as scrolling and selecting read.
        std::mt19937 random(2);
        for (int k = 0; k < 300; ++k) {
            std::size_t i = random() % lines.size();
            if (store.Line(static_cast<int>(i)) != lines[i]) FAIL() << "line " << i;
        }
        EXPECT_EQ(store.LongestLength(), std::size_t(3) << 20);
        owned.reset();
        EXPECT_TRUE(std::filesystem::is_empty(spill)) << "the temporary file outlived the store";
    }
}

// A line is said to have one byte per character only when no line of its chunk holds a lead
// byte of code page 932, wherever the byte lies; half-width katakana and the other single
// bytes above 0x7F keep it so. Frames are never said to be.
TEST(LineStore, OneBytePerCharacterOnlyWhereNoLeadByteWasAdded) {
    struct Case {
        unsigned char byte;
        bool lead;
    } const cases[] = {{0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false},
                       {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}};
    for (const Case& c : cases)
        for (std::size_t at : {std::size_t(0), std::size_t(3), std::size_t(9), std::size_t(17)}) {
            SCOPED_TRACE(testing::Message() << std::hex << int(c.byte) << " at " << at);
            TStrings store;
            store.Add("plain");
            std::string line(18, 'a');
            line[at] = static_cast<char>(c.byte);
            if (at > 0) line[at - 1] = '\xb1'; // a single byte above 0x7F just before it
            store.Add(line);
            EXPECT_EQ(store.OneBytePerCharacter(0), !c.lead) << "the chunk's other lines";
            EXPECT_EQ(store.OneBytePerCharacter(1), !c.lead);
            store.Add(std::string(300 << 10, 'b')); // a chunk of its own
            store.Add("after");
            EXPECT_TRUE(store.OneBytePerCharacter(3));
            EXPECT_FALSE(store.OneBytePerCharacter(4)) << "no such line";
        }
    // Frames are known by the chunks of the log text they lie in.
    TStrings log, view;
    log.Add("<02>abc<02>def");
    log.Add(std::string(300 << 10, 'c')); // a chunk of its own
    log.Add("<02>\x82\xa0<02>x");
    view.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    const std::vector<std::string> frames = {"<02>abc", "<02>def" + std::string(300 << 10, 'c'),
                                             "<02>\x82\xa0", "<02>x"};
    ASSERT_EQ(view.LineCount(), static_cast<std::int64_t>(frames.size()));
    const bool oneByte[] = {true, true, false, false};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.LineLength(static_cast<std::int64_t>(i)), frames[i].size());
        EXPECT_EQ(view.OneBytePerCharacter(static_cast<std::int64_t>(i)), oneByte[i]);
    }
}

TEST(LineStore, ClearGivesBackTheMemoryAndTheFile) {
    TStrings store;
    TStrings::Limits limits;
    limits.memoryBudget = 0;
    limits.spillDir = TestDeviceDir().string();
    store.SetLimits(limits);
    const int filesBefore = OpenFiles();
    for (const std::string& line : SampleLines(8u << 20, 3))
        store.Add(line);
    ASSERT_GT(store.FileBytes(), 0u);
    if (filesBefore >= 0) {
        EXPECT_EQ(OpenFiles(), filesBefore + 1);
    }
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.FileBytes(), 0u);
    if (filesBefore >= 0) {
        EXPECT_EQ(OpenFiles(), filesBefore) << "the file, and its space, go";
    }
    EXPECT_LT(store.MemoryBytes(), 64u << 10);
    store.Add("again");
    EXPECT_EQ(store.Line(0), "again");
}

// The disk refuses more: closed chunks stay in memory past the budget by a quarter, then new
// lines are not stored. Nothing captured is lost.
TEST(LineStore, AFullDiskStopsStoringButKeepsEverythingCaptured) {
    TStrings store;
    TStrings::Limits limits;
    limits.memoryBudget = 1u << 20;
    limits.spillDir = TestDeviceDir().string();
    limits.diskLimit = 2u << 20;
    store.SetLimits(limits);
    std::vector<std::string> lines = SampleLines(60u << 20, 4);
    std::size_t stored = 0;
    for (const std::string& line : lines) {
        store.Add(line);
        if (store.Count() == static_cast<int>(stored) + 1) ++stored;
    }
    ASSERT_LT(stored, lines.size()) << "the store never filled";
    ASSERT_GT(stored, 0u);
    EXPECT_LE(store.FileBytes(), 2u << 20);
    for (std::size_t i = 0; i < stored; ++i)
        if (store.Line(static_cast<int>(i)) != lines[i]) FAIL() << "line " << i;
    store.Add("refused");
    EXPECT_EQ(store.Count(), static_cast<int>(stored));
}

std::atomic<int> gAllocationsLeft{-1}; // -1: no limit
void* Rationed(std::size_t size) {
    if (gAllocationsLeft.load() == 0) return nullptr;
    if (gAllocationsLeft.load() > 0) --gAllocationsLeft;
    return std::malloc(size);
}

TEST(LineStore, AFailedAllocationLosesTheNewLineNotTheLog) {
    TStrings store;
    TStrings::Limits limits;
    limits.allocate = Rationed;
    store.SetLimits(limits);
    const std::string line(4000, 'a');
    gAllocationsLeft = -1;
    for (int i = 0; i < 600; ++i) // more than two chunks: some compressed
        store.Add(line + std::to_string(i));
    const int captured = store.Count();
    gAllocationsLeft = 0; // no new chunk, no compression buffer, no cache
    for (int i = 0; i < 600; ++i)
        store.Add(line);
    EXPECT_LT(store.Count(), captured + 600);
    gAllocationsLeft = -1;
    for (int i = 0; i < captured; ++i)
        if (store.Line(i) != line + std::to_string(i)) FAIL() << "line " << i;
    store.Add("later");
    EXPECT_EQ(store.Line(store.Count() - 1), "later") << "storing resumes";
}

// All of a source's lines, read back a span at a time.
std::vector<std::string> ReadBack(const LineSource& source) {
    std::vector<std::string> lines(static_cast<std::size_t>(source.LineCount()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = static_cast<std::int64_t>(i);
        source.ReadLine(line, 0, source.LineLength(line), [&](std::string_view span) {
            lines[i].append(span);
            return true;
        });
    }
    return lines;
}

std::atomic<std::size_t> gBytesAllocated{0};
void* Counted(std::size_t size) {
    gBytesAllocated += size;
    return std::malloc(size);
}

// A copy of the lines reads what was there when it was taken, wherever the chunks were (in
// memory, packed, in the file, the one being filled), whatever the store does next: the
// clipboard holds such a copy while the user starts the next run.
TEST(LineStoreSnapshot, ReadsTheSameWhateverTheStoreDoesNext) {
    const std::vector<std::string> lines = SampleLines(5u << 20, 5);
    const std::vector<std::string> more = SampleLines(3u << 20, 6);
    struct Case {
        const char* what;
        void (*after)(std::unique_ptr<TStrings>& store, const std::vector<std::string>& more);
    } const cases[] = {
        {"lines added",
         [](std::unique_ptr<TStrings>& s, const std::vector<std::string>& m) {
             for (const std::string& line : m)
                 s->Add(line);
         }},
        {"cleared",
         [](std::unique_ptr<TStrings>& s, const std::vector<std::string>&) { s->Clear(); }},
        {"cleared and refilled: a new file, the old one untouched",
         [](std::unique_ptr<TStrings>& s, const std::vector<std::string>& m) {
             s->Clear();
             TStrings::Limits limits;
             limits.memoryBudget = 0;
             limits.spillDir = TestDeviceDir().string();
             s->SetLimits(limits);
             for (const std::string& line : m)
                 s->Add(line);
             EXPECT_GT(s->FileBytes(), 0u);
         }},
        {"cleared and given frames",
         [](std::unique_ptr<TStrings>& s, const std::vector<std::string>&) {
             TStrings other;
             other.Add("A<02>B<02>C");
             s->Clear();
             s->AddFrames(FrameIndex::Cut(other, other.Count(), "<02>", true));
         }},
        {"destroyed",
         [](std::unique_ptr<TStrings>& s, const std::vector<std::string>&) { s.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_unique<TStrings>();
        TStrings::Limits limits;
        limits.memoryBudget = 1536u << 10; // some chunks packed in memory, older ones spilled
        limits.spillDir = TestDeviceDir().string();
        limits.allocate = Counted;
        store->SetLimits(limits);
        for (const std::string& line : lines)
            store->Add(line);
        store->Add("the last line, in the chunk being filled");
        ASSERT_GT(store->FileBytes(), 0u);
        std::vector<std::string> expected = lines;
        expected.push_back("the last line, in the chunk being filled");

        const std::size_t allocatedBefore = gBytesAllocated;
        const std::size_t memoryBefore = store->MemoryBytes();
        std::shared_ptr<const LineSource> snapshot = store->Snapshot();
        EXPECT_EQ(gBytesAllocated, allocatedBefore) << "no text was copied";
        EXPECT_EQ(store->MemoryBytes(), memoryBefore);

        c.after(store, more);
        ASSERT_EQ(snapshot->LineCount(), static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(ReadBack(*snapshot) == expected);
        EXPECT_EQ(snapshot->LongestLength(), std::size_t(3) << 20);
    }
}

// The lines [first, end) of a copy that holds only those.
std::vector<std::string> ReadBack(const LineSource& source, std::int64_t first, std::int64_t end) {
    std::vector<std::string> lines;
    for (std::int64_t i = first; i < end; ++i) {
        std::string line;
        EXPECT_TRUE(source.ReadLine(i, 0, source.LineLength(i), [&](std::string_view span) {
            line.append(span);
            return true;
        }));
        lines.push_back(std::move(line));
    }
    return lines;
}

// Whether the file system where tests spill gives back the space of a range of a file (not
// every one can punch holes).
bool FileSystemGivesSpaceBack() {
    SpillFile file;
    if (!file.Open(TestDeviceDir().string())) return false;
    const std::string bytes(1 << 20, 'x');
    if (!file.Write(0, bytes.data(), bytes.size())) return false;
    const std::uint64_t before = file.AllocatedBytes();
    file.Release(0, bytes.size());
    return file.AllocatedBytes() + (512u << 10) < before;
}

// Start empties the log while the frame view's frozen text, or the clipboard's copy, may still
// read it: what they keep stays where it is (nothing written to the file, nothing copied), and
// a copy of a few lines keeps their chunks and records alone, so that the rest of the run's
// memory and file space go with the Clear.
TEST(LineStoreSnapshot, ACopyKeptPastAClearKeepsOnlyWhatItReadsWhereItIs) {
    const std::vector<std::string> lines = SampleLines(24u << 20, 12);
    constexpr std::size_t kChunk = std::size_t(256) << 10;
    struct Case {
        const char* what;
        std::size_t budget;
    } const cases[] = {
        {"packed in memory", std::size_t(1) << 30},
        {"spilled", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStrings store;
        TStrings::Limits limits;
        limits.memoryBudget = c.budget;
        limits.spillDir = TestDeviceDir().string();
        store.SetLimits(limits);
        for (const std::string& line : lines)
            store.Add(line);
        const std::uint64_t fileBefore = store.FileBytes();
        const std::int64_t middle = store.Count() / 3;

        auto text = store.Freeze();
        auto few = store.Snapshot(middle, middle + 2);
        const TStrings::Held textBefore = text->HeldBytes();
        store.Clear();
        // The frozen text: the same memory and file bytes as before, nothing written.
        const TStrings::Held textAfter = text->HeldBytes();
        EXPECT_EQ(textAfter.memory, textBefore.memory);
        EXPECT_EQ(textAfter.file, fileBefore);
        std::string joined;
        ASSERT_TRUE(text->ReadText(0, text->TextBytes(), [&](std::string_view span) {
            joined.append(span);
            return true;
        }));
        std::string expected;
        for (const std::string& line : lines)
            expected += line;
        EXPECT_TRUE(joined == expected);
        text.reset();

        // The copy of two lines: their chunks and one or two blocks of records, whatever the run.
        EXPECT_EQ(ReadBack(*few, middle, middle + 2),
                  (std::vector<std::string>{lines[static_cast<std::size_t>(middle)],
                                            lines[static_cast<std::size_t>(middle) + 1]}));
        const auto* stored = dynamic_cast<const StoredLines*>(few.get());
        ASSERT_NE(stored, nullptr);
        const TStrings::Held held = stored->HeldBytes();
        EXPECT_LT(held.memory, 3 * kChunk + (128u << 10));
        EXPECT_LT(held.file, 3 * kChunk);
        if (c.budget == 0) {
            EXPECT_GT(held.file, 0u);
            if (FileSystemGivesSpaceBack()) {
                EXPECT_LT(held.disk, 3 * kChunk + (64u << 10)) << "the rest of the file was kept";
            }
        }
    }
}

TEST(LineStoreSnapshot, ACopyOfTheFrameViewKeepsItsFrames) {
    TStrings log, view;
    log.Add("AB<02>CD<0");
    log.Add("2>EF");
    view.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    view.Add("");
    view.Add("listing");
    auto snapshot = view.Snapshot();
    log.Clear(); // Start
    view.Clear();
    log.Add("new run");
    EXPECT_EQ(ReadBack(*snapshot),
              (std::vector<std::string>{"AB", "<02>CD", "<02>EF", "", "listing"}));
}

// A copy of some lines of a frame view (frames, then its own lines) reads them exactly and
// keeps only the groups of the index and the chunks of text they lie in.
TEST(LineStoreSnapshot, ACopyOfSomeFramesKeepsOnlyTheirText) {
    TStrings log, view;
    TStrings::Limits limits;
    limits.memoryBudget = std::size_t(1) << 30;
    limits.spillDir = TestDeviceDir().string();
    log.SetLimits(limits);
    for (const std::string& line : SampleLines(16u << 20, 21))
        log.Add(line);
    view.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    view.Add("");
    view.Add("listing");
    const std::int64_t count = view.LineCount();
    ASSERT_GT(count, 1000);
    const std::vector<std::string> whole = ReadBack(view);
    struct Case {
        const char* what;
        std::int64_t first, end;
        bool small;
    } const cases[] = {
        {"two frames", count / 2, count / 2 + 2, true},
        {"the first frame", 0, 1, true},
        {"the last frame and the listing", count - 3, count, true},
        {"the listing alone", count - 1, count, true},
        {"every line", 0, count, false},
    };
    std::vector<std::shared_ptr<const LineSource>> copies;
    for (const Case& c : cases)
        copies.push_back(view.Snapshot(c.first, c.end));
    view.Clear();
    log.Clear();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::vector<std::string> expected(whole.begin() + c.first, whole.begin() + c.end);
        EXPECT_TRUE(ReadBack(*copies[i], c.first, c.end) == expected);
        const auto& stored = dynamic_cast<const StoredLines&>(*copies[i]);
        if (c.small) {
            EXPECT_LT(stored.HeldBytes().memory, 1u << 20);
        }
    }
}

TEST(LineStoreSnapshot, TheFileGoesWithItsLastReader) {
    const int filesBefore = OpenFiles();
    if (filesBefore < 0) GTEST_SKIP() << "open files are not known here";
    TStrings store;
    TStrings::Limits limits;
    limits.memoryBudget = 0;
    limits.spillDir = TestDeviceDir().string();
    store.SetLimits(limits);
    for (const std::string& line : SampleLines(2u << 20, 7))
        store.Add(line);
    auto snapshot = store.Snapshot();
    store.Clear();
    EXPECT_EQ(OpenFiles(), filesBefore + 1) << "a copy still reads the file";
    for (const std::string& line : SampleLines(2u << 20, 8))
        store.Add(line);
    EXPECT_EQ(OpenFiles(), filesBefore + 2) << "new chunks went to a file of their own";
    snapshot.reset();
    EXPECT_EQ(OpenFiles(), filesBefore + 1);
    store.Clear();
    EXPECT_EQ(OpenFiles(), filesBefore);
}

// A pass over many chunks goes two at a time, with a helper thread. An exception thrown by
// what takes the text (an allocation failing in a re-cut) reaches the caller, as any other
// failure of a handler does, and the store goes on.
TEST(LineStore, AnExceptionDuringAPassReachesTheCallerAndTheStoreGoesOn) {
    for (std::size_t budget : {std::size_t(1) << 30, std::size_t(0)}) { // packed, then spilled
        SCOPED_TRACE(budget);
        TStrings store;
        TStrings::Limits limits;
        limits.memoryBudget = budget;
        limits.spillDir = TestDeviceDir().string();
        store.SetLimits(limits);
        const std::vector<std::string> lines = SampleLines(4u << 20, 9); // 16 chunks
        for (const std::string& line : lines)
            store.Add(line);
        for (int throwAt : {0, 1, 4, 7}) {
            int spans = 0;
            EXPECT_THROW(store.ReadText(0, store.TextBytes(),
                                        [&](std::string_view) {
                                            if (spans++ == throwAt) throw std::bad_alloc();
                                            return true;
                                        }),
                         std::bad_alloc);
        }
        std::uint64_t read = 0;
        EXPECT_TRUE(store.ReadText(0, store.TextBytes(), [&](std::string_view span) {
            read += span.size();
            return true;
        }));
        EXPECT_EQ(read, store.TextBytes());
        for (std::size_t i = 0; i < lines.size(); i += 7)
            if (store.Line(static_cast<int>(i)) != lines[i]) FAIL() << "line " << i;
    }
}

// A range of a memo's text, as a copy reads it: from a byte of one line to a byte of another,
// lines joined by the break, frames and lines of its own alike, read in one pass.
TEST(LineStore, ARangeOfTheTextReadsExactlyThatRange) {
    TStrings log, view;
    log.Add("AB<02>CDEF<0");
    log.Add("2>GH<02><02>" + std::string(300000, 'L')); // a frame longer than a chunk
    log.Add("<02>xyz");
    view.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    view.Add("");
    view.Add("listing");
    const std::vector<std::string> lines = ReadBack(view); // AB, <02>CDEF, <02>GH, <02>, ...
    ASSERT_EQ(lines.size(), 8u);
    struct Case {
        std::int64_t from;
        std::uint64_t fromByte;
        std::int64_t to;
        std::uint64_t toByte;
    } const cases[] = {
        {0, 0, 7, 7}, {0, 1, 0, 2},      {1, 2, 1, 2},      {1, 3, 2, 1},
        {2, 0, 4, 0}, {4, 100, 4, 5000}, {4, 299999, 6, 3}, {0, 5, 7, 100},
        {5, 0, 6, 0}, {7, 9, 7, 20},     {2, 1, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.from << ":" << c.fromByte << " - " << c.to << ":" << c.toByte);
        std::string expected;
        const std::int64_t to = std::min<std::int64_t>(c.to, 7);
        for (std::int64_t line = c.from; line <= to; ++line) {
            const std::string& text = lines[static_cast<std::size_t>(line)];
            const std::size_t begin =
                line == c.from ? std::min<std::size_t>(c.fromByte, text.size()) : 0;
            const std::size_t end =
                line == to ? std::min<std::size_t>(c.toByte, text.size()) : text.size();
            if (end > begin) expected += text.substr(begin, end - begin);
            if (line < to) expected += "\r\n";
        }
        std::string read;
        EXPECT_TRUE(
            ReadRange(view, c.from, c.fromByte, c.to, c.toByte, "\r\n", [&](std::string_view span) {
                read.append(span);
                return true;
            }));
        EXPECT_EQ(read, expected);
        if (c.toByte <= view.LineLength(to)) {
            EXPECT_EQ(RangeBytes(view, c.from, c.fromByte, c.to, c.toByte, "\r\n"),
                      expected.size());
        }
    }
    // A reader that stops is obeyed.
    int spans = 0;
    EXPECT_FALSE(
        ReadRange(view, 0, 0, 6, 7, "\r\n", [&](std::string_view) { return ++spans < 3; }));
    EXPECT_EQ(spans, 3);
}

// Text that does not pack: the store's memory stays within its budget, the rest goes to the
// file and comes back from it.
TEST(LineStore, IncompressibleTextStaysWithinTheBudget) {
    TStrings store;
    TStrings::Limits limits;
    limits.memoryBudget = 3u << 20;
    limits.spillDir = TestDeviceDir().string();
    store.SetLimits(limits);
    std::mt19937_64 random(10);
    std::vector<std::string> lines;
    std::size_t most = 0;
    while (store.TextBytes() < (24u << 20)) {
        std::string line(4000, '\0');
        for (char& c : line)
            c = static_cast<char>(random());
        store.Add(line);
        lines.push_back(std::move(line));
        most = std::max(most, store.MemoryBytes());
    }
    EXPECT_LE(most, limits.memoryBudget);
    EXPECT_GT(store.FileBytes(), store.TextBytes() / 2);
    for (std::size_t i = 0; i < lines.size(); i += 11)
        if (store.Line(static_cast<int>(i)) != lines[i]) FAIL() << "line " << i;
}

} // namespace
