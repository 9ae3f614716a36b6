// The geometry of lines longer than 2^31 characters and wider than 2^31 pixels, on synthetic
// lines made as they are read: no real line of gigabytes is held.
#include "frame_index.h"
#include "line_layout.h"
#include "line_source.h"
#include "scroll_scale.h"
#include "tstrings.h"
#include "widest_line.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// One line whose byte i is a letter, 'a' + i % 26, except that every `period`-th place
// holds a double-byte character (0x88 0x9F) when period > 0. Read in spans of an odd size,
// so that double-byte characters fall across spans.
class SyntheticLine : public LineSource {
  public:
    SyntheticLine(std::uint64_t bytes, std::uint64_t period)
        : bytes_(bytes), period_(period),
          cycle_(period ? std::lcm<std::uint64_t>(26, period) : 26) {
        // The line repeats every cycle_ bytes: spans are views of one buffer of it.
        for (std::uint64_t at = 0; at < cycle_ + kSpan; ++at)
            buffer_.push_back(Byte(at));
    }
    std::int64_t LineCount() const override { return 1; }
    std::uint64_t LineLength(std::int64_t line) const override { return line == 0 ? bytes_ : 0; }
    std::uint64_t LongestLength() const override { return bytes_; }
    std::uint64_t SpanBytes(std::int64_t first, std::int64_t end) const override {
        return first <= 0 && end > 0 ? bytes_ : 0;
    }
    bool ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                  const Reader& take) const override {
        if (line != 0 || from >= bytes_) return true;
        const std::uint64_t end = from + std::min(size, bytes_ - from);
        for (std::uint64_t at = from; at < end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kSpan, end - at));
            if (!take(std::string_view(buffer_).substr(at % cycle_, n))) return false;
            at += n;
        }
        return true;
    }
    char Byte(std::uint64_t at) const {
        if (period_ > 0 && at % period_ == period_ - 2) return static_cast<char>(0x88);
        if (period_ > 0 && at % period_ == period_ - 1) return static_cast<char>(0x9F);
        return static_cast<char>('a' + at % 26);
    }

  private:
    static constexpr std::uint64_t kSpan = 4093; // odd: double-byte characters fall across spans
    std::uint64_t bytes_, period_, cycle_;
    std::string buffer_;
};

LineFont Font() {
    LineFont font;
    for (int c = 'a'; c <= 'z'; ++c)
        font.ascii[c] = 6 * kFixedOne + (c % 3) * kFixedOne / 4; // 6, 6.25 and 6.5 pixels
    font.widest = 16 * kFixedOne;
    font.advance = [](char16_t) { return Fixed(13 * kFixedOne); };
    font.decode = [](std::string_view bytes) {
        return bytes.size() == 2 ? char16_t(0x4E9C) : char16_t(0xFFFD);
    };
    return font;
}

// The left edge of column c of an ASCII-only synthetic line, by arithmetic.
Fixed AsciiX(const LineFont& font, std::int64_t c) {
    Fixed cycle = 0, part = 0;
    for (int i = 0; i < 26; ++i) {
        cycle += font.ascii['a' + i];
        if (i < c % 26) part += font.ascii['a' + i];
    }
    return c / 26 * cycle + part;
}

TEST(LineLayout, ALineOfMoreThan2To31CharactersAndPixels) {
    const LineFont font = Font();
    const std::int64_t n = (std::int64_t(1) << 31) + 1000;
    SyntheticLine line(static_cast<std::uint64_t>(n), 0);
    LineLayout layout(line, 0, font);
    ASSERT_EQ(layout.Columns(), n);
    ASSERT_EQ(layout.Width(), AsciiX(font, n));
    EXPECT_GT(CeilPixels(layout.Width()), std::int64_t(1) << 33) << "wider than 2^33 pixels";
    const std::int64_t columns[] = {
        0,      1,     255, 256, 70000, INT32_MAX - 1, INT32_MAX, std::int64_t(INT32_MAX) + 1,
        n - 26, n - 1, n};
    for (std::int64_t c : columns) {
        SCOPED_TRACE(c);
        const Fixed x = AsciiX(font, c);
        EXPECT_EQ(layout.X(c), x);
        EXPECT_EQ(layout.ByteAt(c), static_cast<std::uint64_t>(c));
        EXPECT_EQ(layout.ColumnAt(x), c) << "a boundary hits itself";
        if (c < n) {
            const Fixed advance = font.ascii['a' + c % 26];
            EXPECT_EQ(layout.ColumnAt(x + advance / 2 - 1), c) << "left half of its box";
            EXPECT_EQ(layout.ColumnAt(x + advance / 2 + 1), c + 1) << "right half";
            EXPECT_EQ(layout.ColumnAt(x + advance - 1, true), c) << "inside its box";
            EXPECT_EQ(layout.Text(c, c + 2)[0], char16_t('a' + c % 26));
        }
    }
    EXPECT_EQ(layout.ColumnAt(layout.Width() + 100), n);
    EXPECT_EQ(layout.ColumnAt(-5), 0);
    EXPECT_EQ(layout.X(n + 10), layout.Width());
}

// Counts the bytes a layout reads through it.
class CountingLine : public LineSource {
  public:
    explicit CountingLine(const LineSource& line) : line_(line) {}
    std::int64_t LineCount() const override { return line_.LineCount(); }
    std::uint64_t LineLength(std::int64_t line) const override { return line_.LineLength(line); }
    std::uint64_t LongestLength() const override { return line_.LongestLength(); }
    std::uint64_t SpanBytes(std::int64_t first, std::int64_t end) const override {
        return line_.SpanBytes(first, end);
    }
    bool ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                  const Reader& take) const override {
        return line_.ReadLine(line, from, size, [&](std::string_view span) {
            read += span.size();
            return take(span);
        });
    }
    mutable std::uint64_t read = 0;

  private:
    const LineSource& line_;
};

TEST(LineLayout, ReadsOnlyAsFarAsItIsAsked) {
    // What a paint, a caret and a click at the start of a line of 2^31+ characters ask.
    const LineFont font = Font();
    const std::int64_t n = (std::int64_t(1) << 31) + 1000;
    SyntheticLine synthetic(static_cast<std::uint64_t>(n), 100);
    CountingLine line(synthetic);
    LineLayout layout(line, 0, font);
    EXPECT_EQ(line.read, 0u) << "laying out reads nothing";
    const Fixed right = Fixed(1920) * kFixedOne;
    const std::int64_t end = layout.ColumnAt(right, true) + 1;
    const std::u16string shown = layout.Text(layout.ColumnAt(0, true), end, 4 * 1920);
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(end));
    EXPECT_EQ(layout.WidthUpTo(right + 8 * kFixedOne), right + 8 * kFixedOne);
    EXPECT_EQ(layout.X(5), AsciiX(font, 5));
    EXPECT_EQ(layout.ColumnsUpTo(end + 1), end + 1) << "a caret moving right";
    EXPECT_EQ(layout.ByteAt(end), static_cast<std::uint64_t>(end + end / 99));
    // A checkpoint step and a block or two: a megabyte, not gigabytes.
    EXPECT_LT(line.read, std::uint64_t(1) << 20);

    // Further on, the layout reads on from where it stopped, and the end is the true end.
    const std::uint64_t before = line.read;
    const std::int64_t far = std::int64_t(1) << 30;
    EXPECT_EQ(layout.ByteAt(far), static_cast<std::uint64_t>(far + far / 99));
    EXPECT_LT(line.read - before, static_cast<std::uint64_t>(far + far / 99) + (1 << 20));
    const std::int64_t columns = n - n / 100;
    EXPECT_EQ(layout.Columns(), columns);
    EXPECT_EQ(layout.ColumnsUpTo(columns + 5), columns);
    EXPECT_EQ(layout.ColumnAt(layout.Width() + 1), columns);
}

TEST(LineLayout, DoubleByteCharactersAcrossSpansBeyond2To31Pixels) {
    // 360 million bytes: every 100th place a two-byte character, so columns lag bytes.
    const LineFont font = Font();
    const std::uint64_t n = 360'000'000;
    SyntheticLine line(n, 100);
    LineLayout layout(line, 0, font);
    const std::int64_t perCycle = 99; // 98 letters and one double-byte character
    ASSERT_EQ(layout.Columns(), static_cast<std::int64_t>(n / 100) * perCycle);
    EXPECT_GT(CeilPixels(layout.Width()), std::int64_t(1) << 31);
    for (std::int64_t cycle : {std::int64_t(0), std::int64_t(1), std::int64_t(3'599'999)}) {
        const std::int64_t wide = cycle * perCycle + 98; // the double-byte character
        SCOPED_TRACE(wide);
        EXPECT_EQ(layout.ByteAt(wide), static_cast<std::uint64_t>(cycle * 100 + 98));
        EXPECT_EQ(layout.ByteAt(wide + 1), static_cast<std::uint64_t>(cycle * 100 + 100));
        EXPECT_EQ(layout.Text(wide, wide + 1), std::u16string(1, char16_t(0x4E9C)));
        EXPECT_EQ(layout.X(wide + 1) - layout.X(wide), 13 * kFixedOne);
        EXPECT_EQ(layout.ColumnAt(layout.X(wide) + kFixedOne, true), wide);
    }
}

TEST(ScrollScale, EveryPlaceOfA64BitExtentIsWithinOneStepOfTheBar) {
    for (std::int64_t maximum : {std::int64_t(0), std::int64_t(500), std::int64_t(INT32_MAX),
                                 std::int64_t(10'000'000'000), std::int64_t(1) << 62}) {
        SCOPED_TRACE(maximum);
        const ScrollScale scale(maximum);
        EXPECT_LE(scale.BarMaximum(), ScrollScale::kBarMax);
        EXPECT_EQ(scale.FromBar(scale.BarMaximum()), maximum) << "the bar's end is the end";
        EXPECT_EQ(scale.ToBar(maximum), scale.BarMaximum());
        for (std::int64_t place : {std::int64_t(0), maximum / 3, maximum / 2 + 1, maximum - 1}) {
            if (place < 0 || place > maximum) continue;
            const std::int64_t back = scale.FromBar(scale.ToBar(place));
            EXPECT_LE(back, place);
            EXPECT_LT(place - back, scale.Unit());
        }
        EXPECT_EQ(scale.Unit() == 1, maximum <= ScrollScale::kBarMax);
    }
}

TEST(MovedCaret, LinesAndColumnsBeyond2To31) {
    const std::int64_t count = std::int64_t(3) << 31;
    const std::int64_t wide = std::int64_t(5) << 31;
    auto columns = [&](std::int64_t line, std::int64_t limit) {
        return std::min(limit, line % 2 ? wide : std::int64_t(10));
    };
    EXPECT_EQ(MovedCaret({1, 0}, CaretKey::End, false, count, 40, columns),
              (TextPosition{1, wide}));
    EXPECT_EQ(MovedCaret({1, wide}, CaretKey::Right, false, count, 40, columns),
              (TextPosition{2, 0}));
    EXPECT_EQ(MovedCaret({1, wide}, CaretKey::Down, false, count, 40, columns),
              (TextPosition{2, 10}));
    EXPECT_EQ(MovedCaret({0, 0}, CaretKey::End, true, count, 40, columns),
              (TextPosition{count - 1, wide}));
    EXPECT_EQ(MovedCaret({count - 1, 3}, CaretKey::PageDown, false, count, 40, columns),
              (TextPosition{count - 1, 3}));
}

// The widest line, measured in sittings of a few bytes at a time from a frame view and from
// lines of its own, agrees with the layouts of the lines: double-byte characters across spans
// and pieces, a lead byte left alone at a line's end, lines skipped by their length.
TEST(WidestLine, AgreesWithTheLayoutsOfTheLines) {
    const LineFont font = Font();
    struct Case {
        const char* what;
        std::vector<std::string> log;
        const char* token;
        std::vector<std::string> own; // lines added after the frames
    } const cases[] = {
        {"ASCII frames", {"<02>abc<02>zzzzzzzzzz<02>q", "rs<02>"}, "<02>", {"", "abc"}},
        {"double-byte characters",
         {"a\x88\x9f<02>\x88", "\x9f\x88\x9f<02>\x88\x9f\x88\x9fzz"},
         "<02>",
         {"\x88\x9f\x88\x9f\x88\x9f\x88\x9f\x88\x9f\x88\x9f\x88"}},
        {"a lead byte alone at the end of a piece", {"ab\x88<02>cd\x88", "<02>"}, "<02>", {"\x88"}},
        {"one long frame among short ones",
         {"<02>a<02>b<02>" + std::string(100000, 'm') + "\x88\x9f<02>c"},
         "<02>",
         {}},
        {"no frames, only own lines", {}, "<02>", {"short", std::string(5000, 'w'), "mid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStrings log, view;
        for (const std::string& line : c.log)
            log.Add(line);
        view.AddFrames(FrameIndex::Cut(log, log.Count(), c.token, true));
        for (const std::string& line : c.own)
            view.Add(line);
        Fixed exact = 0;
        for (std::int64_t line = 0; line < view.LineCount(); ++line)
            exact = std::max(exact, LineLayout(view, line, font).Width());
        for (std::uint64_t budget : {std::uint64_t(1), std::uint64_t(7), std::uint64_t(1) << 20}) {
            SCOPED_TRACE(budget);
            WidestLine widest(view, font);
            int sittings = 0;
            while (!widest.Measure(budget))
                ASSERT_LT(++sittings, 1000000);
            EXPECT_EQ(widest.Width(), exact);
        }
    }
}

// The frames of a re-cut in slices are measured as the cut reads them, whatever the slices'
// size and wherever breaks and double-byte characters fall against the spans read: when the cut
// is done every frame is measured, with nothing read again, and the width is the layouts'.
TEST(WidestLine, TheFramesOfACutInSlicesAreMeasuredInItsOwnPass) {
    const LineFont font = Font();
    struct Case {
        std::vector<std::string> log;
        const char* token;
    } const cases[] = {
        {{"<02>abc<02>zzzzzzzzzz<02>q", "rs<02>"}, "<02>"},
        {{"a\x88\x9f<02>\x88", "\x9f\x88\x9f<02>\x88\x9f\x88\x9fzz<0", "2>ab\x88"}, "<02>"},
        {{"<02>a<02>b<02>" + std::string(100000, 'm') + "\x88\x9f<02>c"}, "<02>"},
        {{"zzzazzzzzzaaaazaz", "azzzz"}, "a"},
        {{"aabaaab", "aabzz"}, "aab"},
        {{"no token at all"}, "<02>"},
        {{}, "<02>"},
    };
    for (const Case& c : cases)
        for (bool before : {true, false})
            for (std::uint64_t step :
                 {std::uint64_t(1), std::uint64_t(3), std::uint64_t(7), std::uint64_t(1) << 20}) {
                SCOPED_TRACE(testing::PrintToString(c.log).substr(0, 80) + " token " + c.token +
                             (before ? " before" : " after") + " step " + std::to_string(step));
                TStrings log, view;
                for (const std::string& line : c.log)
                    log.Add(line);
                FrameCut cut(log, log.Count(), c.token, before);
                view.AddFrames(cut.Index());
                WidestLine widest(view, font);
                widest.Follow(*view.Frames());
                while (!cut.Step(step))
                    view.FramesGrew();
                view.FramesGrew();
                EXPECT_TRUE(widest.Done()) << "frames were left to be read again";
                Fixed exact = 0;
                for (std::int64_t line = 0; line < view.LineCount(); ++line)
                    exact = std::max(exact, LineLayout(view, line, font).Width());
                EXPECT_EQ(widest.Width(), exact);
                view.Add("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"); // own lines go on
                widest.Measure(1 << 20);
                EXPECT_EQ(widest.Width(), std::max(exact, Fixed(42) * font.ascii['z']));
            }
}

// A line added is measured at once when it is short; a long one is left to the sittings, so
// that no whole line is read in one go, and it comes out the same.
TEST(WidestLine, ALongLineAddedIsMeasuredInSittings) {
    const LineFont font = Font();
    TStrings store;
    WidestLine widest(store, font);
    store.Add("abc");
    widest.Added(0);
    EXPECT_TRUE(widest.Done());
    EXPECT_EQ(widest.Width(), font.ascii['a'] + font.ascii['b'] + font.ascii['c']);
    store.Add(std::string(1 << 20, 'z'));
    widest.Added(1);
    EXPECT_FALSE(widest.Done());
    int sittings = 0;
    while (!widest.Measure(64 << 10))
        ++sittings;
    EXPECT_GE(sittings, 15);
    EXPECT_EQ(widest.Width(), Fixed(1 << 20) * font.ascii['z']);
}

// Whoever reads a long line to its end leaves marks along it, and a layout started from them
// answers every question as a layout that read the line from its start: on random bytes (lone
// lead bytes, pairs, breaks), on a double-byte character falling across a mark's place, and on
// ASCII, asked in any order.
TEST(LineMarks, ALayoutFromTheMarksAnswersAsOneFromTheStart) {
    const LineFont font = Font();
    std::mt19937 random(7);
    std::string noise(1 << 20, '\0');
    for (char& b : noise)
        b = static_cast<char>(random() % 256);
    std::string straddling; // a lead byte ends every mark's run, its trail byte after it
    for (int i = 0; i < 6; ++i)
        straddling += std::string(LineMarks::kSpacing - 1, 'q') + "\x88\x9f";
    const std::string ascii(300000, 'w');
    enum class Maker { Sittings, AddedWhole, CutFollowed, LayoutToTheEnd };
    for (const std::string* text : std::vector<const std::string*>{&noise, &straddling, &ascii})
        for (Maker maker :
             {Maker::Sittings, Maker::AddedWhole, Maker::CutFollowed, Maker::LayoutToTheEnd}) {
            SCOPED_TRACE(testing::Message()
                         << text->size() << " bytes, maker " << static_cast<int>(maker));
            TStrings log, view;
            log.Add(*text);
            WidestLine widest(view, font);
            if (maker == Maker::CutFollowed) {
                FrameCut cut(log, log.Count(), "\x01\x02\x03\x04\x05", true);
                view.AddFrames(cut.Index());
                widest.Follow(*view.Frames());
                while (!cut.Step(50000))
                    view.FramesGrew();
                view.FramesGrew();
            } else {
                view.Add(*text);
            }
            ASSERT_EQ(view.LineCount(), 1);
            if (maker == Maker::Sittings)
                while (!widest.Measure(7001)) {
                }
            if (maker == Maker::AddedWhole) widest.Added(0, *text);
            const LineLayout plain(view, 0, font);
            if (maker == Maker::LayoutToTheEnd) LineLayout(view, 0, font, &widest.Marks()).Width();
            const auto marks = widest.Marks().Find(0);
            ASSERT_TRUE(marks);
            EXPECT_GE(marks->marks.size(), text->size() / LineMarks::kSpacing);
            ASSERT_EQ(marks->columns, plain.Columns());
            ASSERT_EQ(marks->width, plain.Width());
            std::vector<std::int64_t> columns = {0, 1, plain.Columns() - 1, plain.Columns(),
                                                 plain.Columns() + 5};
            for (const LineMarks::Mark& m : marks->marks)
                for (std::int64_t d : {-1, 0, 1, 300})
                    columns.push_back(m.column + d);
            std::shuffle(columns.begin(), columns.end(), random);
            const LineLayout marked(view, 0, font, &widest.Marks());
            for (std::int64_t c : columns) {
                SCOPED_TRACE(c);
                ASSERT_EQ(marked.X(c), plain.X(c));
                ASSERT_EQ(marked.ByteAt(c), plain.ByteAt(c));
                ASSERT_EQ(marked.Text(c, c + 3), plain.Text(c, c + 3));
                for (Fixed dx : {Fixed(0), Fixed(1), kFixedOne * 5}) {
                    const Fixed x = plain.X(c) + dx;
                    ASSERT_EQ(marked.ColumnAt(x), plain.ColumnAt(x));
                    ASSERT_EQ(marked.ColumnAt(x, true), plain.ColumnAt(x, true));
                }
                ASSERT_EQ(marked.ColumnsUpTo(c), plain.ColumnsUpTo(c));
                ASSERT_EQ(marked.WidthUpTo(plain.X(c)), plain.WidthUpTo(plain.X(c)));
            }
        }
}

// What is shown far along a marked line is read from the mark before it: the last screen of a
// line of 16 MB, then a row scrolled back to its middle, read a few marks' worth, not the line.
TEST(LineMarks, FarAlongAMarkedLineOnlyTheBytesNearWhatIsAskedAreRead) {
    const LineFont font = Font();
    SyntheticLine synthetic(16 << 20, 100);
    CountingLine line(synthetic);
    WidestLine widest(line, font);
    while (!widest.Measure(1 << 20)) {
    }
    const std::int64_t columns = widest.Marks().Find(0)->columns;
    const Fixed width = widest.Width();
    const Fixed screen = Fixed(1920) * kFixedOne;
    for (Fixed left : {width - screen, width / 2, Fixed(3) * width / 4, width / 3}) {
        SCOPED_TRACE(left);
        line.read = 0;
        const LineLayout layout(line, 0, font, &widest.Marks());
        const std::int64_t begin = layout.ColumnAt(left, true);
        const std::int64_t end = layout.ColumnAt(left + screen, true) + 1;
        EXPECT_EQ(layout.Text(begin, end, 4 * 1920).size(),
                  static_cast<std::size_t>(std::min(end, columns) - begin));
        EXPECT_EQ(layout.X(begin + 1) - layout.X(begin),
                  begin % 99 == 98 ? 13 * kFixedOne : font.ascii['a' + layout.ByteAt(begin) % 26]);
        EXPECT_EQ(layout.Columns(), columns);
        EXPECT_LT(line.read, 4 * LineMarks::kSpacing);
    }
    // Without marks the same last screen reads the whole line.
    line.read = 0;
    const LineLayout unmarked(line, 0, font);
    unmarked.ColumnAt(width - screen, true);
    EXPECT_GE(line.read, std::uint64_t(15) << 20);
}

// A line whose text cannot be read back past some byte (the temporary file failing): a layout
// that starts from a mark beyond it finds nothing there, and answers from what it could read,
// never from checkpoints it does not have.
TEST(LineMarks, AMarkedLineThatCannotBeReadOnEndsWhereTheReadingFailed) {
    const LineFont font = Font();
    SyntheticLine whole(1 << 20, 0);
    WidestLine widest(whole, font);
    while (!widest.Measure(1 << 20)) {
    }
    const std::int64_t columns = widest.Marks().Find(0)->columns;
    constexpr std::uint64_t kRefusedFrom = 300000;
    class Refusing : public CountingLine {
      public:
        using CountingLine::CountingLine;
        bool ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                      const Reader& take) const override {
            if (from >= kRefusedFrom) return false;
            const std::uint64_t n = std::min(size, kRefusedFrom - from);
            return CountingLine::ReadLine(line, from, n, take) && n == size;
        }
    } refusing(whole);
    const LineLayout layout(refusing, 0, font, &widest.Marks());
    for (std::int64_t c : {columns - 5, columns / 2, std::int64_t(400000)}) {
        SCOPED_TRACE(c);
        EXPECT_LE(layout.X(c), AsciiX(font, c));
        EXPECT_LE(layout.Columns(), c) << "the line goes on where it could not be read";
        EXPECT_EQ(layout.ByteAt(c), static_cast<std::uint64_t>(1 << 20)) << "past its end";
        EXPECT_EQ(layout.Text(c, c + 3), u"");
    }
    for (std::int64_t c : {std::int64_t(10), std::int64_t(299990)}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(layout.X(c), AsciiX(font, c)) << "what could be read still answers";
        EXPECT_EQ(layout.ByteAt(c), static_cast<std::uint64_t>(c));
        EXPECT_EQ(layout.Text(c, c + 3).size(), 3u);
    }
}

} // namespace
