// How one line of a memo lies, learnt from its code page 932 bytes as far as it is asked about,
// read from the store a span at a time: the byte offset and the left edge of every step-th
// character are kept as they are passed (at most 65536 of them, so a line of gigabytes costs a
// megabyte), so that a column and an x position convert into each other in O(log n) plus one
// step of characters. Only the characters up to those asked about are ever read: the first
// screen of a line of gigabytes costs what is shown, and only its length or its width read it
// to its end. Each character is one column (one UTF-16
// unit: every code page 932 character lies in the Basic Multilingual Plane). Positions,
// columns and widths are 64-bit: a line may be longer than 2^31 characters and wider than
// 2^31 pixels. Widths are sums of advances in 1/64 pixel, exact whatever the order of the sum.
// No platform here: the view that draws gives the advances of the characters in its font.
#pragma once

#include "line_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// 1/64 pixel.
using Fixed = std::int64_t;
constexpr Fixed kFixedOne = 64;
constexpr Fixed ToFixed(double pixels) {
    return static_cast<Fixed>(pixels * kFixedOne + (pixels >= 0 ? 0.5 : -0.5));
}
// Whole pixels, rounded up: what a scroll range needs to show all of it.
constexpr std::int64_t CeilPixels(Fixed x) {
    return x >= 0 ? (x + kFixedOne - 1) / kFixedOne : -((-x) / kFixedOne);
}

// A place in a memo's text: a line and a character within it.
struct TextPosition {
    std::int64_t line = 0;
    std::int64_t column = 0;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
    friend bool operator<(const TextPosition& a, const TextPosition& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    }
};

// Where the caret of a read-only edit box goes for a key: lines of columns(line) characters,
// count of them, rows in sight.
enum class CaretKey { Left, Right, Up, Down, PageUp, PageDown, Home, End };
// columns(line, limit) is min(the line's columns, limit): a caret moving within a line of
// gigabytes need not learn how long it is.
using LineColumns = std::function<std::int64_t(std::int64_t line, std::int64_t limit)>;
TextPosition MovedCaret(TextPosition p, CaretKey key, bool ctrl, std::int64_t count,
                        std::int64_t rows, const LineColumns& columns);

struct LineFont {
    Fixed ascii[128] = {};                            // advances of the ASCII characters
    Fixed widest = 0;                                 // no character is wider
    std::function<Fixed(char16_t)> advance;           // of any other character
    std::function<char16_t(std::string_view)> decode; // one non-ASCII character
};

// Code page 932: a lead byte and a valid trail byte are one character; any other byte is.
bool IsLeadByte(unsigned char b);
bool IsTrailByte(unsigned char b);
// How many bytes at the start of the text are ASCII: eight at a time.
std::size_t AsciiPrefix(std::string_view text);

// Code page 932 text fed a span at a time, split into runs of ASCII and single other characters
// (one or two bytes), a double-byte character that falls across two spans given whole: what
// turns the store's text into another encoding as it is read.
class Cp932Runs {
  public:
    template <class Ascii, class Character>
    void Feed(std::string_view span, Ascii&& ascii, Character&& character) {
        std::size_t i = 0;
        if (pending_ >= 0 && !span.empty()) {
            const char pair[2] = {static_cast<char>(pending_), span[0]};
            const bool two = IsTrailByte(static_cast<unsigned char>(span[0]));
            pending_ = -1;
            character(std::string_view(pair, two ? 2 : 1));
            i = two ? 1 : 0;
        }
        while (i < span.size()) {
            const std::size_t j = i + AsciiPrefix(span.substr(i));
            if (j > i) ascii(span.substr(i, j - i));
            if (j == span.size()) return;
            if (IsLeadByte(static_cast<unsigned char>(span[j])) && j + 1 == span.size()) {
                pending_ = static_cast<unsigned char>(span[j]); // its trail byte comes next
                return;
            }
            const std::size_t n = IsLeadByte(static_cast<unsigned char>(span[j])) &&
                                          IsTrailByte(static_cast<unsigned char>(span[j + 1]))
                                      ? 2
                                      : 1;
            character(span.substr(j, n));
            i = j + n;
        }
    }
    // A lead byte left at the end is a character of its own.
    template <class Character> void Finish(Character&& character) {
        if (pending_ < 0) return;
        const char one = static_cast<char>(pending_);
        pending_ = -1;
        character(std::string_view(&one, 1));
    }

  private:
    int pending_ = -1;
};

// The width of a line fed to it a span at a time, in as many sittings as it takes.
// Every step-th character's place is passed to a checkpoint function, if one is given.
class WidthMeter {
  public:
    using Checkpoint = std::function<void(std::uint64_t byte, Fixed x)>;
    explicit WidthMeter(const LineFont& font, std::int64_t step = 0, Checkpoint checkpoint = {});
    void Feed(std::string_view span);
    // The width of what was fed, and into `columns` its characters (a lead byte left at the
    // end counted as one, as every other reader of the line counts it); the meter is then
    // ready for the next line.
    Fixed Finish(std::int64_t* columns = nullptr);

  private:
    void Char(Fixed advance, std::size_t bytes);
    char16_t Decode(unsigned lead, int trail);

    const LineFont& font_;
    std::int64_t step_;
    Checkpoint checkpoint_;
    std::int64_t next_;
    Fixed x_ = 0;
    std::int64_t columns_ = 0;
    std::uint64_t at_ = 0;
    int pending_ = -1; // a lead byte whose trail byte is in the next span
    std::unordered_map<int, char16_t> wide_;
};

// Places along a long line, learnt when it was first read to its end, so that what is shown
// far along it is read from a nearby place rather than from its start: a character boundary
// about every kSpacing bytes, with its column and left edge, and the line's columns and width.
// The edges are in the font the line was measured in.
struct LineMarks {
    struct Mark {
        std::uint64_t byte = 0;
        std::int64_t column = 0;
        Fixed x = 0;
    };
    static constexpr std::uint64_t kSpacing = std::uint64_t(64) << 10;
    std::vector<Mark> marks; // in order, the first at the line's start
    std::int64_t columns = 0;
    Fixed width = 0;
};

// The marks of a memo's long lines, in one font: whoever reads such a line to its end leaves
// them here. A megabyte of marks for every two gigabytes of long lines.
class LineMarkBook {
  public:
    // Lines at least this long are marked; a shorter one is read from its start at once.
    static constexpr std::uint64_t kMarkedLength = LineMarks::kSpacing;
    std::shared_ptr<const LineMarks> Find(std::int64_t line) const {
        auto it = lines_.find(line);
        return it == lines_.end() ? nullptr : it->second;
    }
    void Keep(std::int64_t line, std::shared_ptr<const LineMarks> marks) {
        lines_[line] = std::move(marks);
    }
    // After a Clear or a change of font.
    void Clear() { lines_.clear(); }

  private:
    std::unordered_map<std::int64_t, std::shared_ptr<const LineMarks>> lines_;
};

class LineLayout {
  public:
    using Font = LineFont;

    // Reads nothing yet. With a book, a line marked there is read from the mark nearest what is
    // asked, and a long line read to its end from its start leaves its marks there.
    LineLayout(const LineSource& source, std::int64_t line, const Font& font,
               LineMarkBook* book = nullptr);

    // These two read the line to its end.
    std::int64_t Columns() const;
    Fixed Width() const;
    // min(Columns(), limit) and min(Width(), limit), reading only as far as the limit.
    std::int64_t ColumnsUpTo(std::int64_t limit) const;
    Fixed WidthUpTo(Fixed limit) const;
    // The left edge of a column (the end of the line for a column past it).
    Fixed X(std::int64_t column) const;
    // The character boundary nearest x, or with `within` the column whose box holds x.
    std::int64_t ColumnAt(Fixed x, bool within = false) const;
    // The characters [from, to); at most `limit` of them.
    std::u16string Text(std::int64_t from, std::int64_t to, std::size_t limit = 1 << 16) const;
    // Where a column begins in the line's bytes.
    std::uint64_t ByteAt(std::int64_t column) const;

    static std::size_t CharBytes(std::string_view bytes, std::size_t at);

  private:
    class Cursor;
    // Checkpoints are counted from base_, the column of the mark the reading started from.
    std::size_t Checkpoint(std::int64_t column) const {
        return static_cast<std::size_t>((column - base_) / step_);
    }
    std::int64_t ColumnOf(std::size_t k) const {
        return base_ + static_cast<std::int64_t>(k) * step_;
    }
    // Before what is asked about a column or an x position: starts the reading again from the
    // nearest mark before it, when that is closer than where the reading stands.
    void SeekColumn(std::int64_t column) const;
    void SeekX(Fixed x) const;
    void StartAt(const LineMarks::Mark& mark) const;
    void LeaveMarks() const;
    // Reads on from the last checkpoint while `more` holds and the line has not ended.
    template <class More> void ReadWhile(More&& more) const;
    // Until checkpoint k is known or the line has ended.
    void ReadTo(std::size_t k) const;
    char16_t Decode(unsigned lead, int trail) const;
    Fixed Advance(char16_t c) const;

    const LineSource& source_;
    std::int64_t line_;
    const Font& font_;
    LineMarkBook* book_;
    std::shared_ptr<const LineMarks> marks_;
    std::uint64_t bytes_ = 0;
    std::int64_t step_ = 256;
    mutable std::int64_t base_ = 0;
    mutable std::vector<std::uint64_t> byteAt_{0};
    mutable std::vector<Fixed> xAt_{0};
    mutable bool ended_ = false; // the checkpoints reach the end of the line
    mutable bool known_ = false; // columns_ and width_ are known
    mutable std::int64_t columns_ = 0;
    mutable Fixed width_ = 0;
    mutable std::unordered_map<int, char16_t> wide_;
};
