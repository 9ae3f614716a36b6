// The memo's behaviour, once for both platforms: the editor below the shells, with a view of
// fixed size, a font of fixed advances and a surface that records what is drawn.
#include "frame_index.h"
#include "memo_editor.h"
#include "tstrings.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Code page 932 of the characters the cases use.
const std::map<std::string, char16_t> kDecoded = {
    {"\x82\xa0", u'\x3042'}, // a hiragana: three bytes of UTF-8
    {"\x81\x40", u'\x3000'}, // the ideographic space
    {"\x83\xbf", u'\x03b1'}, // a Greek letter: two bytes of UTF-8
    {"\xb1", u'\xff71'},     // a half-width katakana: one byte, three of UTF-8
};

class Host : public MemoHost {
  public:
    MemoRect View() const override { return {0, 0, width, height}; }
    void Repaint() override { ++repaints; }
    void BarsChanged() override { ++bars; }
    void SyncLater() override { ++syncs; }
    void SelectionChanged(bool moved, bool) override { moves += moved; }
    int width = 400, height = 100; // 10 rows of 10 pixels
    int repaints = 0, bars = 0, syncs = 0, moves = 0;
};

class Recorder : public MemoSurface {
  public:
    struct Run {
        Fixed x;
        int top;
        std::u16string text;
        bool selected;
        MemoRect band;
    };
    void Text(Fixed x, int top, std::u16string_view text) override {
        runs.push_back({x, top, std::u16string(text), false, {}});
    }
    void Selected(const MemoRect& band, Fixed x, int top, std::u16string_view text) override {
        runs.push_back({x, top, std::u16string(text), true, band});
    }
    void Caret(const MemoRect& box) override { carets.push_back(box); }
    std::vector<Run> runs;
    std::vector<MemoRect> carets;
};

class Editor : public testing::Test {
  protected:
    void SetUp() override {
        LineFont& font = editor.Font();
        for (Fixed& a : font.ascii)
            a = 8 * kFixedOne;
        font.widest = 16 * kFixedOne;
        font.advance = [](char16_t) { return 16 * kFixedOne; };
        font.decode = [](std::string_view bytes) {
            auto it = kDecoded.find(std::string(bytes));
            return it == kDecoded.end() ? char16_t(0xFFFD) : it->second;
        };
        editor.FontChanged(10);
    }
    void Add(std::initializer_list<std::string> text) {
        for (const std::string& line : text)
            lines.Add(line);
        editor.Sync(true);
    }
    std::string Copied(bool frozen = false) {
        if (!frozen) return editor.Selection().Utf8();
        auto copy = editor.CopySelection();
        return copy ? copy->Utf8() : "(refused)";
    }

    TStrings lines;
    Host host;
    MemoEditor editor{&lines, host, "\n"};
};

using P = TextPosition;

std::size_t gAllocations = 0;
void* CountedAllocation(std::size_t size) {
    ++gAllocations;
    return std::malloc(size);
}

TEST_F(Editor, SelectionCopiesAcrossLinesInEveryForm) {
    Add({"first line", "", "<02>third", "a\x82\xa0z", "\x83\xbf\xb1"});
    struct Case {
        P anchor, cursor;
        std::string utf8;
        std::uint64_t cp932, utf16;
    } const cases[] = {
        {{0, 6}, {2, 4}, "line\n\n<02>", 10, 10},
        {{2, 4}, {0, 6}, "line\n\n<02>", 10, 10}, // dragged upwards
        {{1, 0}, {2, 0}, "\n", 1, 1},             // the empty line alone
        {{3, 0}, {3, 3}, "a\xe3\x81\x82z", 4, 3}, // a double-byte character is one column
        {{3, 1}, {4, 2}, "\xe3\x81\x82z\n\xce\xb1\xef\xbd\xb1", 7, 5},
        {{4, 2}, {4, 9}, "", 0, 0}, // past the end of the line: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        editor.Select(c.anchor, c.cursor);
        const TextCopy text = editor.Selection();
        EXPECT_EQ(text.Utf8(), c.utf8);
        EXPECT_EQ(text.Utf8Bytes(), c.utf8.size());
        EXPECT_EQ(text.Cp932Bytes(), c.cp932);
        EXPECT_EQ(text.Utf16Units(), c.utf16);
        std::u16string wide(c.utf16 + 1, u'#');
        EXPECT_TRUE(text.WriteUtf16(wide.data(), c.utf16));
        EXPECT_EQ(wide.back(), u'#') << "written past the count";
        // A buffer of the wrong size is refused, never overrun.
        std::string small(c.utf8.size() + 1, '#');
        if (!c.utf8.empty()) {
            EXPECT_FALSE(text.WriteUtf8(small.data(), c.utf8.size() - 1));
            EXPECT_EQ(small.back(), '#');
        }
    }
}

// A copy reads the text selected when it was made, whatever the memo does afterwards.
TEST_F(Editor, ACopyOutlivesWhatComesAfter) {
    TStrings::Limits limits;
    limits.memoryBudget = 0; // chunks go to the temporary file
    lines.SetLimits(limits);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line(3000 + i, static_cast<char>('a' + i % 26));
        lines.Add(line);
        expected += (i ? "\n" : "") + line;
    }
    editor.Sync(true);
    struct Case {
        const char* what;
        std::function<void()> act;
    } const cases[] = {
        {"new lines", [&] { lines.Add("more"); }},
        {"a Clear", [&] { lines.Clear(); }},
        {"a Clear and other lines",
         [&] {
             lines.Clear();
             lines.Add("other");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines.Clear();
        for (int i = 0; i < 200; ++i)
            lines.Add(std::string(3000 + i, static_cast<char>('a' + i % 26)));
        editor.SelectAll();
        auto copy = editor.CopySelection();
        ASSERT_TRUE(copy);
        c.act();
        EXPECT_TRUE(copy->Utf8() == expected) << "the copy changed";
        EXPECT_EQ(copy->Cp932Bytes(), expected.size());
    }
}

TEST_F(Editor, ACopyThatWouldNotFitIsRefused) {
    Add({std::string(1000, 'x')});
    editor.SelectAll();
    MemoEditor::SetAvailableMemory([] { return std::uint64_t(1) << 20; });
    EXPECT_FALSE(editor.CopySelection());
    MemoEditor::SetAvailableMemory([] { return std::uint64_t(1) << 30; });
    EXPECT_TRUE(editor.CopySelection());
    MemoEditor::SetAvailableMemory(nullptr);
}

// Every offset holds one character: a double-byte character is one, not two.
TEST_F(Editor, OffsetsCountCharacters) {
    Add({"COM3, \x82\xa0\x82\xa0", "", "ab", "\x83\xbf\xb1x", "end"});
    std::u16string whole;
    for (std::int64_t line = 0; line < lines.LineCount(); ++line)
        whole += (line ? u"\n" : u"") + editor.TextBetween({line, 0}, {line, 1 << 20}, 1 << 20);
    ASSERT_EQ(whole, u"COM3, \x3042\x3042\n\nab\n\x03b1\xff71x\nend");
    EXPECT_EQ(editor.OffsetCount(), static_cast<std::int64_t>(whole.size()));
    for (std::int64_t offset = 0; offset <= editor.OffsetCount(); ++offset) {
        SCOPED_TRACE(offset);
        const P p = editor.PositionOfOffset(offset);
        EXPECT_EQ(editor.OffsetOf(p), offset) << "an offset that holds nothing";
        if (offset < editor.OffsetCount()) {
            const P next = editor.PositionOfOffset(offset + 1);
            const std::u16string one = p.line == next.line ? editor.TextBetween(p, next, 4) : u"\n";
            EXPECT_EQ(one, whole.substr(static_cast<std::size_t>(offset), 1));
        }
    }
    // Lines added later, and a Clear, keep the count right.
    lines.Add("\x82\xa0");
    EXPECT_EQ(editor.OffsetCount(), static_cast<std::int64_t>(whole.size()) + 2);
    lines.Clear();
    editor.LinesCleared();
    lines.Add("ab");
    EXPECT_EQ(editor.OffsetCount(), 2);
}

TEST_F(Editor, CaretKeysAndShiftSelect) {
    Add({"first", "second", "<02>third"});
    struct Step {
        CaretKey key;
        bool ctrl, shift;
        std::string selected;
        P cursor;
    } const steps[] = {
        {CaretKey::End, true, false, "", {2, 9}},
        {CaretKey::Up, false, true, "\n<02>third", {1, 6}}, // column 9 is past "second"
        {CaretKey::Left, false, true, "d\n<02>third", {1, 5}},
        {CaretKey::Home, false, true, "second\n<02>third", {1, 0}},
        {CaretKey::Home, true, true, "first\nsecond\n<02>third", {0, 0}},
        {CaretKey::Right, false, true, "irst\nsecond\n<02>third", {0, 1}},
        {CaretKey::Right, false, false, "", {0, 2}},
        {CaretKey::End, false, true, "rst", {0, 5}},
        {CaretKey::Down, false, true, "rst\nsecon", {1, 5}},
        {CaretKey::Right, false, false, "", {1, 6}},
        {CaretKey::Right, false, false, "", {2, 0}}, // past a line's end: the next line
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.selected);
        editor.Key(s.key, s.ctrl, s.shift);
        EXPECT_EQ(Copied(), s.selected);
        EXPECT_EQ(editor.Cursor(), s.cursor);
    }
}

TEST_F(Editor, PagesMoveTheViewAndTheCaretTogether) {
    for (int i = 0; i < 200; ++i)
        lines.Add(std::to_string(i));
    editor.Sync(true);
    EXPECT_EQ(editor.TopLine(), 190) << "a log at its end follows new lines";
    editor.Key(CaretKey::Home, true, false);
    EXPECT_EQ(editor.TopLine(), 0);
    editor.Key(CaretKey::PageDown, false, false);
    EXPECT_EQ(editor.TopLine(), 10);
    EXPECT_EQ(editor.Cursor(), (P{10, 0}));
    lines.Add("more"); // scrolled away from the end: new lines do not pull the view
    editor.Sync();
    EXPECT_EQ(editor.TopLine(), 10);
    EXPECT_EQ(editor.VerticalBar().maximum, 191);
}

TEST_F(Editor, DoubleClickSelectsTheWordOrTheRunThere) {
    Add({"alpha beta_2 <03>  \x82\xa0\x82\xa0\x81\x40z"});
    struct Case {
        std::int64_t column;
        std::string selected;
    } const cases[] = {
        {1, "alpha"},
        {8, "beta_2"},
        {13, "<"}, // signs are words of their own kind
        {14, "03"},
        {18, "  "},                       // and so are blanks
        {20, "\xe3\x81\x82\xe3\x81\x82"}, // Japanese letters make a word
        {21, "\xe3\x80\x80"},             // the ideographic space is a blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        const auto [x, y] = editor.PointOf({0, c.column});
        editor.DoubleClick(x + 1, y + 1);
        EXPECT_EQ(Copied(), c.selected);
    }
}

TEST_F(Editor, MousePressDragAndShiftPressSelect) {
    Add({"alpha beta", "gamma delta"});
    editor.SetPlace(0, 0);
    auto at = [&](P p) { return editor.PointOf(p); };
    editor.Press(at({0, 6}).first + 1, at({0, 6}).second + 2, false);
    editor.Drag(at({1, 5}).first, at({1, 5}).second + 2);
    EXPECT_TRUE(editor.Release());
    EXPECT_EQ(Copied(), "beta\ngamma");
    editor.Drag(0, 0); // released: moving selects nothing
    EXPECT_EQ(Copied(), "beta\ngamma");
    editor.Press(at({1, 11}).first, at({1, 11}).second + 2, true);
    editor.Release();
    EXPECT_EQ(Copied(), "beta\ngamma delta");
    editor.Press(5000, 5000, false); // below the last line: its end
    EXPECT_EQ(editor.Cursor(), (P{1, 11}));
}

// Only what is in sight is read and drawn; the selection's band covers its columns.
TEST_F(Editor, PaintDrawsWhatIsInSight) {
    std::vector<std::string> text;
    for (int i = 0; i < 30; ++i)
        lines.Add(std::string(10000, static_cast<char>('a' + i % 26)));
    editor.Sync(true);
    editor.SetPlace(8 * 5000, 3); // column 5000 of line 3 at the left
    editor.Select({4, 5010}, {5, 5002});
    Recorder surface;
    editor.Paint(surface, true);
    std::vector<Recorder::Run> plain, selected;
    for (const auto& r : surface.runs)
        (r.selected ? selected : plain).push_back(r);
    ASSERT_EQ(plain.size(), 11u) << "ten rows and the part row below";
    for (const auto& r : plain) {
        EXPECT_LE(r.text.size(), 400u / 8 + 2) << "more than is in sight was read";
        EXPECT_LE(r.x, 0);
        EXPECT_GT(r.x, -8 * kFixedOne);
    }
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].band.left, MemoEditor::kMargin + 10 * 8);
    EXPECT_EQ(selected[0].band.right, 400);
    EXPECT_EQ(selected[1].band.left, 0);
    EXPECT_EQ(selected[1].band.right, MemoEditor::kMargin + 2 * 8);
    ASSERT_EQ(surface.carets.size(), 1u);
    EXPECT_EQ(surface.carets[0].left, MemoEditor::kMargin + 2 * 8);
    EXPECT_EQ(surface.carets[0].top, 20);

    Recorder unfocused;
    editor.Paint(unfocused, false);
    EXPECT_TRUE(unfocused.carets.empty());
}

// Extents past what an int bar counts: the bar stands for several units, its end is the end.
TEST_F(Editor, BarsScaleLongExtents) {
    const std::string line(std::size_t(300) << 20, 'W'); // 2.4 G pixels wide
    lines.Add(line);
    editor.Sync(true);
    const MemoEditor::Bar h = editor.HorizontalBar();
    EXPECT_LE(h.maximum, ScrollScale::kBarMax);
    editor.BarMoved(false, h.maximum);
    EXPECT_EQ(editor.ScrollX(), editor.WidestLine() + 2 * MemoEditor::kMargin - 400);
    editor.Key(CaretKey::Home, false, false);
    EXPECT_EQ(editor.ScrollX(), 0);
    editor.Key(CaretKey::End, false, false);
    const auto [x, y] = editor.PointOf(editor.Cursor());
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 400) << "the end of the line is out of reach";
}

// Frames longer than a chunk, every row in sight in a chunk of its own, all in the temporary
// file: once drawn, drawing them again, or dragging a selection over them, unpacks nothing
// (a chunk read back from the file takes a buffer each time).
TEST_F(Editor, ARepaintOrADragWithNothingNewUnpacksNothing) {
    TStrings log;
    TStrings::Limits limits;
    limits.memoryBudget = 0;
    limits.spillDir = testing::TempDir();
    limits.allocate = CountedAllocation;
    log.SetLimits(limits);
    for (int i = 0; i < 16; ++i)
        log.Add("<02>" + std::string(300 << 10, static_cast<char>('a' + i)));
    ASSERT_GT(log.FileBytes(), 0u);
    lines.AddFrames(FrameIndex::Cut(log, log.Count(), "<02>", true));
    editor.Sync(true);
    editor.SetPlace(0, 0);
    ASSERT_GE(lines.LineCount(), editor.Rows() + 2);
    Recorder first;
    editor.Paint(first, false);
    ASSERT_EQ(first.runs.size(), static_cast<std::size_t>(editor.Rows()) + 1);
    EXPECT_EQ(first.runs[3].text.substr(0, 5), u"<02>d");

    struct Case {
        const char* what;
        std::function<void()> act;
    } const cases[] = {
        {"nothing changed", [] {}},
        {"a drag down over the rows",
         [&] {
             editor.Press(10, 5, false);
             for (int y = 5; y < 100; y += 3)
                 editor.Drag(40, y);
             editor.Release();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gAllocations = 0;
        c.act();
        Recorder again;
        editor.Paint(again, false);
        EXPECT_EQ(gAllocations, 0u) << "chunks were unpacked again";
        EXPECT_GE(again.runs.size(), first.runs.size());
    }
}

} // namespace
