// The memo's behaviour, once for both platforms: the editor below the shells, with a view of
// fixed size, a font of fixed advances and a surface that records what is drawn.
#include "frame_index.h"
#include "memo_editor.h"
#include "tstrings.h"

#include <algorithm>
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
    void ScrollUp(int pixels) override { scrolled.push_back(pixels); }
    void RepaintBand(int top, int bottom) override { bands.push_back({0, top, width, bottom}); }
    void BarsChanged() override { ++bars; }
    void SyncLater() override { ++syncs; }
    void SelectionChanged(bool moved, bool) override { moves += moved; }
    int width = 400, height = 100; // 10 rows of 10 pixels
    int repaints = 0, bars = 0, syncs = 0, moves = 0;
    std::vector<int> scrolled;
    std::vector<MemoRect> bands;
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

// A copy is checked against the form that takes the most memory once made: on Windows its
// UTF-16 takes twice the bytes of the text, and a copy that fits only as bytes is refused.
TEST_F(Editor, ACopyIsCheckedAgainstItsLargestForm) {
    Add({std::string(1 << 20, 'x')});
    MemoEditor wide{&lines, host, "\r\n", CopyForm::Utf16};
    editor.SelectAll();
    wide.SelectAll();
    // Room for about 1.6 MB beside the margin kept for the capture.
    MemoEditor::SetAvailableMemory([] { return std::uint64_t(70) << 20; });
    EXPECT_TRUE(editor.CopySelection()) << "a megabyte as UTF-8 fits";
    EXPECT_FALSE(wide.CopySelection()) << "two megabytes of UTF-16 do not";
    MemoEditor::SetAvailableMemory(nullptr);
}

// The keys of a read-only edit box, decided once for both platforms.
TEST_F(Editor, TheKeyMapOfAReadOnlyEditBox) {
    struct Case {
        const char* name;
        MemoKey key;
        bool ctrl, shift;
        MemoAction action;
        std::string selected;
    } const cases[] = {
        {"Ctrl+C", MemoKey::C, true, false, MemoAction::Copy, "ir"},
        {"Ctrl+Insert", MemoKey::Insert, true, false, MemoAction::Copy, "ir"},
        {"the Copy key", MemoKey::Copy, false, false, MemoAction::Copy, "ir"},
        {"Shift+Insert pastes, into nothing here", MemoKey::Insert, false, true,
         MemoAction::Ignored, "ir"},
        {"C typed", MemoKey::C, false, false, MemoAction::Ignored, "ir"},
        {"Shift+F10", MemoKey::F10, false, true, MemoAction::Menu, "ir"},
        {"the Menu key", MemoKey::Menu, false, false, MemoAction::Menu, "ir"},
        {"F10 alone is the window's", MemoKey::F10, false, false, MemoAction::Ignored, "ir"},
        {"Shift+Right", MemoKey::Right, false, true, MemoAction::Selected, "irs"},
        {"Right", MemoKey::Right, false, false, MemoAction::Done, ""},
        {"another key", MemoKey::Other, true, false, MemoAction::Ignored, ""},
        {"Ctrl+A", MemoKey::A, true, false, MemoAction::Selected, "first\nsecond"},
    };
    Add({"first", "second"});
    editor.Select({0, 1}, {0, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor.KeyPressed(c.key, c.ctrl, c.shift), c.action);
        EXPECT_EQ(Copied(), c.selected);
    }
    TStrings none;
    MemoEditor empty{&none, host, "\n"};
    EXPECT_EQ(empty.KeyPressed(MemoKey::Down, false, false), MemoAction::Ignored)
        << "an empty memo has nowhere to go";
}

TEST_F(Editor, TheMenuItsRulesAndWhereTheKeyboardOpensIt) {
    auto enabled = [&](MemoCommand command) {
        for (const MemoMenuItem& item : editor.MenuItems())
            if (item.command == command) return item.enabled;
        return false;
    };
    EXPECT_EQ(editor.MenuItems().size(), 8u);
    EXPECT_FALSE(enabled(MemoCommand::SelectAll)) << "nothing to select";
    for (const MemoMenuItem& item : editor.MenuItems())
        EXPECT_FALSE(item.enabled) << (item.caption ? item.caption : "(separator)");
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
        many.push_back("line " + std::to_string(i));
    for (const std::string& line : many)
        lines.Add(line);
    editor.Sync(true);
    editor.SetPlace(0, 0);
    EXPECT_TRUE(enabled(MemoCommand::SelectAll));
    EXPECT_FALSE(enabled(MemoCommand::Copy)) << "nothing selected";
    editor.Select({2, 1}, {2, 3});
    EXPECT_TRUE(enabled(MemoCommand::Copy));
    EXPECT_EQ(editor.Chosen(MemoCommand::Copy), MemoAction::Copy);
    // From the keyboard the menu opens below the caret, not where the mouse happens to be.
    const auto [x, y] = editor.PointOf(editor.Cursor());
    EXPECT_EQ(editor.MenuPoint(), std::make_pair(x, y + editor.LineHeight()));
    // A caret out of sight: the menu stays within the view.
    editor.SetPlace(0, 30);
    const auto [mx, my] = editor.MenuPoint();
    EXPECT_TRUE(mx >= 0 && mx < host.width && my >= 0 && my < host.height);
    EXPECT_EQ(editor.Chosen(MemoCommand::SelectAll), MemoAction::Selected);
    EXPECT_EQ(editor.SelectionRange().second, (P{39, 7}));
}

// A touchpad or a fine wheel sends parts of a notch: they add up to steps; the system's lines
// per notch (or a page) are honoured; a turn the other way starts afresh.
TEST_F(Editor, TheWheelAddsUpPartsOfNotches) {
    for (int i = 0; i < 200; ++i)
        lines.Add(std::string(2000, 'x'));
    editor.Sync(true);
    editor.SetPlace(1000, 100);
    struct Step {
        const char* name;
        int delta;
        bool horizontal, shift;
        int perNotch;
        std::int64_t top, x;
    } const steps[] = {
        {"a third of a notch", -40, false, false, 1, 100, 1000},
        {"two thirds", -40, false, false, 1, 100, 1000},
        {"a whole notch", -40, false, false, 1, 101, 1000},
        {"five lines a notch", -120, false, false, 5, 106, 1000},
        {"a page a notch", -120, false, false, MemoEditor::kWheelPage, 116, 1000},
        {"half up", 60, false, false, 1, 116, 1000},
        {"half down: afresh, not back to even", -60, false, false, 1, 116, 1000},
        {"half down again", -60, false, false, 1, 117, 1000},
        {"no lines a notch", -120, false, false, 0, 117, 1000},
        {"Shift turns it sideways", -120, false, true, 3, 117, 1060},
        {"a horizontal wheel, to the left", 120, true, false, 3, 117, 1000},
        {"a sixth of a notch sideways", 20, true, false, 3, 117, 1000},
        {"and another", 20, true, false, 3, 117, 980},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        editor.Wheel(s.delta, s.horizontal, s.shift, s.perNotch);
        EXPECT_EQ(editor.TopLine(), s.top);
        EXPECT_EQ(editor.ScrollX(), s.x);
    }
}

// The offered text as a reader would rebuild it from the offsets: every offset holds the
// character the text has there.
std::u16string OfferedByOffsets(MemoEditor& editor) {
    OfferedText& offered = editor.Offered();
    std::u16string text;
    for (std::int64_t offset = 0; offset < offered.Span(); ++offset) {
        const P p = offered.PositionOf(offset);
        EXPECT_EQ(offered.OffsetOf(p), offset) << "an offset that holds nothing";
        const P next = offered.PositionOf(offset + 1);
        text += p.line == next.line ? editor.TextBetween(p, next, 4) : u"\n";
    }
    return text;
}

std::u16string Whole(MemoEditor& editor, std::int64_t count) {
    std::u16string whole;
    for (std::int64_t line = 0; line < count; ++line)
        whole += (line ? u"\n" : u"") + editor.TextBetween({line, 0}, {line, 1 << 20}, 1 << 20);
    return whole;
}

// Every offset holds one character: a double-byte character is one, not two; a lead byte
// without its trail byte is one, at the end of a line too, where a layout once left it out;
// a pair split across two reads of the store is one.
TEST_F(Editor, OffsetsCountCharacters) {
    const std::string split = std::string((1 << 14) - 1, 'a') + "\x82\xa0z";
    Add({"COM3, \x82\xa0\x82\xa0", "", "ab", "\x83\xbf\xb1x", "COM1\x81", "\x81", split, "end"});
    const std::u16string whole = Whole(editor, lines.LineCount());
    const std::u16string start =
        u"COM3, \x3042\x3042\n\nab\n\x03b1\xff71x\nCOM1\xfffd\n\xfffd\naaa";
    ASSERT_TRUE(whole.substr(0, start.size()) == start);
    EXPECT_TRUE(whole.substr(whole.size() - 7) == u"a\x3042z\nend");
    for (std::int64_t line = 0; line < lines.LineCount(); ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(editor.Columns(line), editor.Characters(line, 0, INT64_MAX))
            << "the layout and the offsets count the line apart";
    }
    EXPECT_EQ(editor.Offered().Span(), static_cast<std::int64_t>(whole.size()));
    EXPECT_TRUE(OfferedByOffsets(editor) == whole);
    // Lines added later, and a Clear, keep the count right.
    lines.Add("\x82\xa0");
    EXPECT_EQ(editor.Offered().Span(), static_cast<std::int64_t>(whole.size()) + 2);
    lines.Clear();
    editor.LinesCleared();
    lines.Add("ab");
    EXPECT_EQ(editor.Offered().Span(), 2);
}

// Lines of single-byte text are counted from their length, unread: the same counts, from any
// column and to any limit, as their layouts give.
TEST_F(Editor, SingleByteLinesCountAsTheirLayouts) {
    Add({"", "abc", "\xb1\xdf\xa0x", std::string(70000, 'w')});
    for (std::int64_t line = 0; line < lines.LineCount(); ++line) {
        ASSERT_TRUE(lines.OneBytePerCharacter(line));
        for (std::int64_t from : {0, 1, 3, 69999, 70001})
            for (std::int64_t limit : {std::int64_t(1), std::int64_t(2), INT64_MAX}) {
                SCOPED_TRACE(testing::Message() << line << " from " << from << " limit " << limit);
                const std::int64_t columns = editor.Columns(line);
                EXPECT_EQ(editor.Characters(line, from, limit),
                          std::clamp<std::int64_t>(columns - from, 0, limit));
            }
    }
}

// Past a few bytes here (a few million in the program), a reader is offered a window around
// the caret: each offset of it holds the character of the whole text at the window's start
// plus that offset, the caret and the window move together, and a caret the reader put
// somewhere stays at the offset it was put at.
TEST_F(Editor, ALongTextIsOfferedAsAWindowAroundTheCaret) {
    OfferedText::SetSizes(300, 60);
    std::vector<std::string> text;
    for (int i = 0; i < 40; ++i)
        text.push_back("line " + std::to_string(i) + (i % 7 == 3 ? " \x82\xa0" : " ....."));
    text.push_back(std::string(200, 'L')); // a line longer than the window
    text.push_back("last");
    for (const std::string& line : text)
        lines.Add(line);
    editor.Sync(true);
    const std::u16string whole = Whole(editor, lines.LineCount());
    OfferedText& offered = editor.Offered();
    // Where the window begins in the whole text.
    auto base = [&] {
        const P start = offered.Start();
        return static_cast<std::int64_t>(Whole(editor, start.line).size()) +
               (start.line > 0 ? 1 : 0) + start.column;
    };
    struct Case {
        const char* what;
        P caret;
        bool pinned, moves;
    } const cases[] = {
        {"at the start", {0, 0}, false, false},
        {"near the window's end", {6, 3}, false, true},
        {"pinned near the window's start", offered.Start(), true, false},
        {"in a line longer than the window", {40, 150}, false, true},
        {"far beyond, pinned", {41, 2}, true, true},
        {"back at the start", {0, 1}, false, true},
    };
    editor.Select({0, 0}, {0, 0});
    offered.Follow({0, 0}, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const P caret = c.pinned && c.caret == P{} ? offered.Start() : c.caret;
        EXPECT_EQ(offered.Follow(caret, c.pinned), c.moves);
        EXPECT_TRUE(offered.Windowed());
        const std::int64_t span = offered.Span();
        EXPECT_LE(span, 60);
        EXPECT_GT(span, 0);
        const std::int64_t at = base();
        EXPECT_TRUE(OfferedByOffsets(editor) ==
                    whole.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(span)));
        const std::int64_t offset = offered.OffsetOf(caret);
        EXPECT_EQ(offered.PositionOf(offset), caret) << "the caret lies outside the window";
    }
    // A reader's caret at the window's first offset stays there.
    const P first = offered.Start();
    EXPECT_FALSE(offered.Follow(first, true));
    EXPECT_EQ(offered.OffsetOf(first), 0);
    // Short again (after a Clear): whole.
    lines.Clear();
    editor.LinesCleared();
    lines.Add("short");
    EXPECT_FALSE(offered.Follow({0, 0}, false));
    EXPECT_FALSE(offered.Windowed());
    EXPECT_EQ(offered.Span(), 5);
    OfferedText::SetSizes(0, 0);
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
    ASSERT_EQ(plain.size(), 10u) << "ten rows, and nothing below the view";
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

// A tick costs what it changed: the rows of a following log move and only the new ones are
// drawn; lines out of sight, or no lines, draw nothing.
TEST_F(Editor, NewLinesDrawOnlyTheirRows) {
    struct Case {
        const char* what;
        int before, added;   // lines, with the view at its end after `before`
        bool userScrolledUp; // away from the end before the lines came
        int scrolled;        // pixels the picture moves up, -1 for none
        std::vector<MemoRect> bands;
        int repaints; // of the whole view
    };
    const Case cases[] = {
        {"no lines", 30, 0, false, -1, {}, 0},
        {"one line at the end", 30, 1, false, 10, {{0, 90, 400, 100}}, 0},
        {"three lines at the end", 30, 3, false, 30, {{0, 70, 400, 100}}, 0},
        {"a screenful or more: all drawn again", 30, 10, false, -1, {}, 1},
        {"lines out of sight of a view scrolled up", 30, 4, true, -1, {}, 0},
        {"a view not yet full", 3, 2, false, -1, {{0, 30, 400, 50}}, 0},
        {"a view filling up past its end", 8, 4, false, 20, {{0, 60, 400, 100}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines.Clear();
        editor.LinesCleared();
        editor.Sync(); // as the loop does before the next lines come
        for (int i = 0; i < c.before; ++i)
            lines.Add("line " + std::to_string(i));
        editor.Sync(true);
        if (c.userScrolledUp) editor.SetPlace(0, 5);
        host = Host{};
        for (int i = 0; i < c.added; ++i)
            lines.Add("new " + std::to_string(i));
        editor.Sync(true);
        EXPECT_EQ(host.repaints, c.repaints);
        EXPECT_EQ(host.scrolled,
                  c.scrolled < 0 ? std::vector<int>{} : std::vector<int>{c.scrolled});
        EXPECT_EQ(host.bands, c.bands);
        // What is drawn again are the new lines, at the rows they are drawn at.
        for (const MemoRect& band : host.bands) {
            Recorder surface;
            editor.Paint(surface, false, band.top, band.bottom);
            ASSERT_EQ(surface.runs.size(), std::size_t((band.bottom - band.top) / 10));
            for (const auto& r : surface.runs)
                EXPECT_EQ(r.text.substr(0, 4), u"new ") << r.top;
        }
    }
}

// A live log of lines a few KB long, drawn after each tick with the view at its end: the
// chunks packed meanwhile are not unpacked again to draw the lines that filled them, and the
// unpacked text kept is that of the chunks in sight, however long the log grows (a store
// nobody shows, fed the same, keeps the rest).
TEST_F(Editor, ALiveLogUnpacksNothingAndKeepsOnlyWhatIsInSight) {
    TStrings::Limits limits = TStrings::DefaultLimits();
    limits.allocate = CountedAllocation;
    lines.SetLimits(limits);
    TStrings unseen;
    unseen.SetLimits(limits);
    for (int tick = 0; tick < 150; ++tick) { // 4.5 MB: 17 chunks
        for (char c = 'a'; c < 'g'; ++c) {
            const std::string line(4999, c);
            lines.Add(line);
            unseen.Add(line);
        }
        editor.Sync(true);
        gAllocations = 0;
        Recorder drawn;
        editor.Paint(drawn, false);
        ASSERT_EQ(drawn.runs.size(), std::min<std::size_t>(10, 6 * std::size_t(tick + 1)));
        EXPECT_EQ(gAllocations, 0u) << "a chunk was unpacked to draw tick " << tick;
        // Ten rows of 5 KB lie in two chunks at most.
        ASSERT_LE(lines.MemoryBytes(), unseen.MemoryBytes() + (std::size_t(2) << 18))
            << "tick " << tick;
    }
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
    ASSERT_EQ(first.runs.size(), static_cast<std::size_t>(editor.Rows())); // no row below the view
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
