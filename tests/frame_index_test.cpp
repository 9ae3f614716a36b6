#include "frame_pieces.h"
#include "literal_cut.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using literal::LiteralCut;
using Lines = std::vector<std::string>;

TEST(CutFrames, TheTableInBothModes) {
    struct Case {
        Lines log;
        std::string token;
        Lines before, after;
    } const cases[] = {
        {{"AB<02>CD<02>EF"}, "<02>", {"AB", "<02>CD", "<02>EF"}, {"AB<02>", "CD<02>", "EF"}},
        {{"AB<0", "2>CD"}, "<02>", {"AB", "<02>CD"}, {"AB<02>", "CD"}},
        {{"<02>AB<02>CD"}, "<02>", {"<02>AB", "<02>CD"}, {"<02>AB<02>", "CD"}},
        {{"AB<02>"}, "<02>", {"AB", "<02>"}, {"AB<02>", ""}},
        {{"X<02><02>AB"}, "<02>", {"X", "<02>", "<02>AB"}, {"X<02>", "<02>AB"}},
        {{"<02>A", "BC<03>", "<02>DE<03>"},
         "<02>",
         {"<02>ABC<03>", "<02>DE<03>"},
         {"<02>ABC<03><02>", "DE<03>"}},
        {{"<02>A", "BC<03>", "<02>DE<03>"},
         "<03>",
         {"<02>ABC", "<03><02>DE", "<03>"},
         {"<02>ABC<03>", "<02>DE<03>", ""}},
        {{"AB", "CD"}, "", {"ABCD"}, {"ABCD"}},
        {{}, "<02>", {""}, {""}},
        {{"aaa"}, "aa", {"a", "aa"}, {"aaa", ""}},
        {{"x<0d>y"}, "<0D>", {"x<0d>y"}, {"x<0d>y"}}, // matched case-sensitively
        {{"x<0d>y"}, "<0d>", {"x", "<0d>y"}, {"x<0d>", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.log) + " token " + c.token);
        EXPECT_EQ(CutFrames(c.log, c.token, true), c.before);
        EXPECT_EQ(CutFrames(c.log, c.token, false), c.after);
    }
}

TEST(CutFrames, SameAsTheLiteralRuleOnRandomLogs) {
    std::mt19937 random(20261211);
    const std::string alphabet = "<02>a";
    auto text = [&](std::size_t maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& ch : s)
            ch = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        Lines log(random() % 6);
        for (std::string& line : log)
            line = text(round % 3 == 0 ? 40 : 8);
        std::string token = text(4);
        bool before = random() % 2;
        ASSERT_EQ(CutFrames(log, token, before), LiteralCut(log, token, before))
            << testing::PrintToString(log) << " token " << token << " before " << before;
    }
}

// A store whose chunks close at known places, with every closed chunk spilled to the file.
class SpilledLog : public testing::Test {
  protected:
    void SetUp() override {
        TStrings::Limits limits;
        limits.memoryBudget = 0;
        store.SetLimits(limits);
    }
    void Add(const std::string& line) {
        store.Add(line);
        lines.push_back(line);
    }
    void ExpectLiteral(const std::string& token) {
        for (bool before : {true, false}) {
            SCOPED_TRACE(token + (before ? " before" : " after"));
            auto index = FrameIndex::Cut(store, store.Count(), token, before);
            const literal::Lines expected = LiteralCut(lines, token, before);
            ASSERT_EQ(Pieces(*index), expected);
            // In one pass, from any piece and byte on, as the widest line is measured.
            for (std::int64_t first : {std::int64_t(0), index->Count() / 3, index->Count() - 1}) {
                const std::uint64_t from = first == 0 ? 0 : 3;
                literal::Lines passed(expected.size());
                std::vector<bool> ended(expected.size());
                ASSERT_TRUE(
                    index->ReadPieces(first, from, index->Count(),
                                      [&](std::int64_t piece, std::string_view span, bool ends) {
                                          const auto i = static_cast<std::size_t>(piece);
                                          EXPECT_FALSE(ended[i]) << "a piece read after its end";
                                          passed[i].append(span);
                                          ended[i] = ends;
                                          return true;
                                      }));
                for (std::size_t i = static_cast<std::size_t>(first); i < expected.size(); ++i) {
                    const std::size_t skip = i == static_cast<std::size_t>(first) ? from : 0;
                    ASSERT_TRUE(ended[i]) << i;
                    ASSERT_EQ(passed[i], expected[i].substr(std::min(skip, expected[i].size())))
                        << i;
                }
            }
            // Out of order too: every piece found again from the nearest kept start.
            std::mt19937 random(7);
            for (int n = 0; n < 200; ++n) {
                const std::int64_t i = random() % index->Count();
                ASSERT_EQ(PieceText(*index, i), expected[static_cast<std::size_t>(i)]) << i;
            }
        }
    }
    TStrings store;
    Lines lines;
};

TEST_F(SpilledLog, TokensSplitOverLinesAndChunksAreFound) {
    // Lines of 4096 bytes: a chunk of 256 KiB closes after every 64th, and each line ends with
    // the start of a token that the next line completes, so tokens straddle every chunk end.
    for (int i = 0; i < 64 * 5; ++i) {
        std::string line(4096, 'a' + i % 7);
        line.replace(0, 2, "2>");
        line.replace(4096 - 2, 2, "<0");
        if (i % 3 == 0) line.replace(100, 8, "<02><02>"); // two in a row, and more in between
        Add(line);
    }
    ASSERT_GT(store.FileBytes(), 0u) << "the chunks went to the file";
    ExpectLiteral("<02>");
    ExpectLiteral("<0");
    ExpectLiteral("2>");
    ExpectLiteral("a");
    ExpectLiteral("");
}

TEST_F(SpilledLog, AFrameLongerThanAChunk) {
    // One frame of 3 MiB among short ones: it spans a dozen chunks, and the frames after it
    // are found without cutting through it again.
    for (int i = 0; i < 100; ++i)
        Add("<02>short" + std::to_string(i));
    for (int i = 0; i < 3 * 256; ++i)
        Add(std::string(4096, 'L'));
    for (int i = 0; i < 200; ++i)
        Add("<02>after" + std::to_string(i));
    ExpectLiteral("<02>");
    auto index = FrameIndex::Cut(store, store.Count(), "<02>", true);
    EXPECT_EQ(index->Longest(), 3u * 1024 * 1024 + std::string("<02>short99").size());
}

TEST(FrameIndex, ReadsItsFramesWhateverBecomesOfTheLog) {
    // The frame view outlives what it was cut from: Start clears the live log, a copy of the
    // view is pasted later, the log's store may even be gone.
    struct Case {
        const char* what;
        void (*after)(std::unique_ptr<TStrings>&);
    } const cases[] = {
        {"lines added", [](std::unique_ptr<TStrings>& s) { s->Add("<02>new<02>"); }},
        {"cleared and refilled",
         [](std::unique_ptr<TStrings>& s) {
             s->Clear();
             for (int i = 0; i < 300; ++i)
                 s->Add(std::string(4000, 'z'));
         }},
        {"destroyed", [](std::unique_ptr<TStrings>& s) { s.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_unique<TStrings>();
        TStrings::Limits limits;
        limits.memoryBudget = 0; // closed chunks go to the file
        store->SetLimits(limits);
        Lines lines;
        for (int i = 0; i < 200; ++i) // chunks packed, spilled and the one being filled
            lines.push_back("AB<02>CD" + std::to_string(i) + std::string(3000, 'a' + i % 26));
        for (const std::string& line : lines)
            store->Add(line);
        ASSERT_GT(store->FileBytes(), 0u);
        auto index = FrameIndex::Cut(*store, store->Count(), "<02>", false);
        c.after(store);
        EXPECT_EQ(Pieces(*index), LiteralCut(lines, "<02>", false));
    }
}

TEST(FrameIndex, CutsOnlyTheLinesItWasGiven) {
    TStrings store;
    for (const char* line : {"A<02>B", "C<02>D", "E<02>F"})
        store.Add(line);
    auto index = FrameIndex::Cut(store, 2, "<02>", true);
    EXPECT_EQ(Pieces(*index), (Lines{"A", "<02>BC", "<02>D"}));
}

TEST(CutFrames, LongLinesAndLongRunsWithoutATokenStayWhole) {
    // Enough text to make the cutter drop what it has cut off several times over.
    Lines log;
    for (int i = 0; i < 60; ++i)
        log.push_back(std::string(4999, 'a') + "<02>" + std::string(3000, 'b'));
    log.push_back(std::string(20000, 'z'));
    for (bool before : {true, false})
        EXPECT_EQ(CutFrames(log, "<02>", before), LiteralCut(log, "<02>", before));
    Lines pieces = CutFrames(log, "<none>", false);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].size(), 60u * 8003 + 20000);
}

// Text held whole, counting what is read of it.
class CountedText : public JoinedText {
  public:
    explicit CountedText(std::string text) : text_(std::move(text)) {}
    std::uint64_t TextBytes() const override { return text_.size(); }
    bool ReadText(std::uint64_t from, std::uint64_t size,
                  const LineSource::Reader& take) const override {
        if (from >= text_.size()) return true;
        const std::uint64_t end = from + std::min<std::uint64_t>(size, text_.size() - from);
        for (std::uint64_t at = from; at < end;) { // in spans, as the store gives them
            if (at >= refusedFrom) return false;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 4096));
            read += n;
            if (!take(std::string_view(text_).substr(static_cast<std::size_t>(at), n)))
                return false;
            at += n;
        }
        return true;
    }
    mutable std::uint64_t read = 0;
    // Reads from here on are refused, as when memory or the temporary file fails.
    std::uint64_t refusedFrom = ~std::uint64_t(0);

  private:
    std::string text_;
};

// Drawing a frame reads its length and the part of it in sight, again at every repaint: that
// must cost what is read, not the frame's length nor that of its neighbours, whether the frame
// is short or long, last or not.
TEST(FrameIndex, ReadingPartOfAFrameReadsThatPart) {
    struct Case {
        std::uint64_t frame; // bytes of the frame read
        bool last;
    } const cases[] = {{1 << 10, false}, {1 << 20, false}, {16 << 20, false}, {16 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + (c.last ? " last" : " not last"));
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += "<02>" + std::string(40 + i % 50, 'a');
        const std::int64_t piece = 300; // the pieces before: "" then the 300 short frames
        text += "<02>" + std::string(c.frame - 4, 'L');
        if (!c.last)
            for (int i = 0; i < 300; ++i)
                text += "<02>" + std::string(1000 + i, 'b');
        auto counted = std::make_shared<CountedText>(text);
        auto index = FrameIndex::Cut(counted, text.size(), "<02>", true);
        ASSERT_EQ(index->Length(piece), c.frame);
        counted->read = 0;
        std::uint64_t asked = 0;
        std::mt19937 random(3);
        for (int repaint = 0; repaint < 100; ++repaint) {
            const std::uint64_t at = random() % c.frame;
            std::string seen;
            ASSERT_EQ(index->Length(piece), c.frame);
            index->Read(piece, at, 200, [&](std::string_view span) {
                seen.append(span);
                return true;
            });
            asked += 200;
            ASSERT_EQ(seen, text.substr(index->Start(piece) + at,
                                        std::min<std::uint64_t>(200, c.frame - at)));
            index->Length(piece - 1); // the line above, drawn too
            index->Length(piece + 1);
        }
        EXPECT_LE(counted->read, asked + (256u << 10))
            << "read " << counted->read << " bytes for " << asked;
    }
}

// The index's own memory, at its peak while cutting and at rest: a small part of the text
// whatever the frames' length, one-byte frames included.
TEST(FrameIndex, TheIndexIsSmallForAnyFrameLength) {
    struct Case {
        const char* what;
        std::string unit; // repeated to make the text
        const char* token;
        bool before;
    } const cases[] = {
        {"one-byte frames", "a", "a", true},
        {"one-byte frames, token after", "ab", "a", false},
        {"display frames", "<02>" + std::string(40, 'x') + "<03>", "<02>", true},
        {"long frames", "<02>" + std::string(100000, 'y'), "<02>", false},
        {"no token", "z", "<02>", true},
    };
    const std::size_t textBytes = 16u << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        text.reserve(textBytes + c.unit.size());
        while (text.size() < textBytes)
            text += c.unit;
        auto index =
            FrameIndex::Cut(std::make_shared<CountedText>(text), text.size(), c.token, c.before);
        EXPECT_LE(index->MemoryBytes(), text.size() / 100) << index->Count() << " pieces";
        // Finding pieces remembers some of them, within the same bound.
        for (std::int64_t piece : {std::int64_t(0), index->Count() / 2, index->Count() - 1})
            index->Length(piece);
        EXPECT_LE(index->MemoryBytes(), text.size() / 100);
    }
}

// Where groups of pieces meet, the token that starts a group's last piece may reach into the
// next group (tokens that overlap, cut before): finding those pieces again reads past the
// group's end.
TEST(FrameIndex, OverlappingTokensWhereGroupsMeet) {
    struct Case {
        std::string text;
        std::string token;
    } const cases[] = {
        {std::string(20000, '0'), "00"},
        {std::string(20000, '0'), "0000"},
        {[] {
             std::string s;
             while (s.size() < 30000)
                 s += "ab";
             return s;
         }(),
         "aba"},
    };
    for (const Case& c : cases)
        for (bool before : {true, false}) {
            SCOPED_TRACE(c.token + (before ? " before" : " after"));
            auto index = FrameIndex::Cut(std::make_shared<CountedText>(c.text), c.text.size(),
                                         c.token, before);
            ASSERT_EQ(Pieces(*index), LiteralCut({c.text}, c.token, before));
        }
}

// A re-cut in slices: the frames found so far can be shown after each slice, each is final
// once found, a slice reads no more than it was given, and the end is exactly the whole cut.
TEST(FrameCut, SlicesEndWithTheWholeCut) {
    using Case = literal::Example;
    std::vector<Case> cases = literal::Examples();
    cases.push_back(
        {{std::string(70000, 'a') + "<02>" + std::string(200000, 'b'), "<02>x<02>"}, "<02>"});
    cases.push_back({{std::string(5000, 'a')}, "a"}); // one-byte frames over many groups
    std::mt19937 random(41);
    const std::string alphabet = "<02>a";
    for (int round = 0; round < 40; ++round) {
        Case c;
        c.log.resize(random() % 5);
        for (std::string& line : c.log) {
            line.resize(random() % 300);
            for (char& ch : line)
                ch = alphabet[random() % alphabet.size()];
        }
        c.token.resize(random() % 4);
        for (char& ch : c.token)
            ch = alphabet[random() % alphabet.size()];
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& line : c.log)
            text += line;
        for (bool before : {true, false})
            for (std::uint64_t budget : {std::uint64_t(1), std::uint64_t(3), std::uint64_t(4096),
                                         std::uint64_t(1) << 20}) {
                SCOPED_TRACE(testing::PrintToString(c.log).substr(0, 200) + " token " + c.token +
                             (before ? " before" : " after") + " budget " + std::to_string(budget));
                const Lines expected = LiteralCut(c.log, c.token, before);
                auto counted = std::make_shared<CountedText>(text);
                FrameCut cut(counted, text.size(), c.token, before);
                std::int64_t shown = 0;
                for (bool done = false; !done;) {
                    counted->read = 0;
                    done = cut.Step(budget);
                    ASSERT_LE(counted->read, budget) << "a slice read more than it was given";
                    const auto index = cut.Index();
                    ASSERT_GE(index->Count(), shown);
                    ASSERT_LE(static_cast<std::size_t>(index->Count()), expected.size());
                    for (std::int64_t i = shown; i < index->Count(); ++i)
                        ASSERT_EQ(PieceText(*index, i), expected[static_cast<std::size_t>(i)])
                            << "piece " << i << " changed after it was shown";
                    shown = index->Count();
                    ASSERT_EQ(done, cut.Done());
                }
                ASSERT_EQ(Pieces(*cut.Index()), expected);
                EXPECT_EQ(cut.Index()->Longest(),
                          std::max_element(expected.begin(), expected.end(),
                                           [](const std::string& a, const std::string& b) {
                                               return a.size() < b.size();
                                           })
                              ->size());
            }
    }
}

// The first slice of a re-cut of a long log already shows frames, and a re-cut given up (its
// cut destroyed) reads nothing more, while what it showed stays readable.
TEST(FrameCut, TheFirstSliceShowsFramesAndGivingUpReadsNoMore) {
    TStrings store;
    TStrings::Limits limits;
    limits.memoryBudget = 0; // many chunks, in the file
    store.SetLimits(limits);
    Lines lines;
    for (int i = 0; i < 2000; ++i)
        lines.push_back("<02>frame " + std::to_string(i) + std::string(1000, 'x'));
    for (const std::string& line : lines)
        store.Add(line);
    auto cut = std::make_unique<FrameCut>(store, store.Count(), "<02>", true);
    EXPECT_FALSE(cut->Step(64 << 10));
    auto shown = cut->Index();
    ASSERT_GT(shown->Count(), 10);
    ASSERT_LT(shown->Count(), 100);
    const std::int64_t count = shown->Count();
    cut.reset(); // a new edit of the token
    store.Clear();
    EXPECT_EQ(shown->Count(), count);
    for (std::int64_t i = 0; i < count; ++i)
        ASSERT_EQ(PieceText(*shown, i), lines[static_cast<std::size_t>(i)]);
}

// A read refused in the middle of a re-cut is no end of the log: the cut says it failed, reads
// no more, and never calls its index complete, wherever the refusal falls.
TEST(FrameCut, ARefusedReadFailsTheCutAndNeverLooksComplete) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "<02>frame " + std::to_string(i) + std::string(300, 'x');
    // Where a span of the text begins: at the first, in the middle, at the last.
    const std::uint64_t lastSpan = (text.size() - 1) / 8192 * 8192;
    for (std::uint64_t refused :
         {std::uint64_t(0), std::uint64_t(8192), lastSpan / 2 / 4096 * 4096, lastSpan}) {
        SCOPED_TRACE(refused);
        auto counted = std::make_shared<CountedText>(text);
        counted->refusedFrom = refused;
        FrameCut cut(counted, text.size(), "<02>", true);
        int steps = 0;
        while (!cut.Step(8192))
            ASSERT_LT(++steps, 1000);
        EXPECT_TRUE(cut.Failed());
        EXPECT_TRUE(cut.Done());
        EXPECT_FALSE(cut.Index()->Complete());
        EXPECT_LE(cut.Index()->TextEnd(), refused);
        counted->read = 0;
        EXPECT_TRUE(cut.Step(8192));
        EXPECT_EQ(counted->read, 0u) << "a failed cut read on";
        EXPECT_EQ(FrameIndex::Cut(counted, text.size(), "<02>", true), nullptr)
            << "a whole cut cut short looks complete";
    }
    auto whole = std::make_shared<CountedText>(text);
    FrameCut cut(whole, text.size(), "<02>", true);
    while (!cut.Step(8192)) {
    }
    EXPECT_FALSE(cut.Failed());
    EXPECT_TRUE(cut.Index()->Complete());
}

} // namespace
