/*
 * Measures and indexes one line of code page 932 text as it is read from a LineSource. WidthMeter
 * sums character advances over spans of any size, carrying a lead byte that ends one span into the
 * next, and reports the byte and x of every step-th character to a callback. LineLayout drives a
 * WidthMeter through ReadWhile, storing those reports in byteAt_ and xAt_. Each query then indexes
 * or binary-searches a checkpoint and walks on from it with a Cursor, usually less than one step
 * of characters. Marks in a LineMarkBook let a layout move its checkpoints to start mid-line,
 * through StartAt and base_. MovedCaret turns caret keys into positions using only a per-line
 * column callback.
 */
#include "line_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// The constructor doubles the step until bytes / step is below this. A line has no more columns
// than bytes, so the checkpoints stay near this count. Example: a 100 MiB line goes 256, 512,
// 1024, 2048, where 104857600 / 2048 = 51200.
constexpr std::size_t kMaxCheckpoints = 1 << 16;
constexpr std::uint64_t kBlock = 1 << 14; // bytes a walk reads at a time
// Bytes measured between looks at whether what was asked is reached.
constexpr std::size_t kMeasured = 1 << 10;
// Passed as the limit to a LineColumns callback, min(columns, this) is the whole line's column
// count.
constexpr std::int64_t kToEnd = std::numeric_limits<std::int64_t>::max();

// The lead byte goes in the high byte and the trail in the low one. A lone byte keys as itself,
// below 256. A pair is only passed with a valid trail byte (at least 0x40 after a lead of at least
// 0x81), so it keys at 0x8140 or above and cannot collide with a lone byte.
int CacheKey(unsigned lead, int trail) {
    return trail >= 0 ? static_cast<int>(lead << 8 | static_cast<unsigned>(trail))
                      : static_cast<int>(lead);
}

// Memoizes font.decode per one- or two-byte sequence in a cache the caller owns. Without a decode
// function every sequence becomes U+FFFD, and that is cached as well.
char16_t DecodeWith(const LineFont& font, std::unordered_map<int, char16_t>& cache, unsigned lead,
                    int trail) {
    const int key = CacheKey(lead, trail);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    const char16_t c =
        font.decode ? font.decode(std::string_view(bytes, trail >= 0 ? 2 : 1)) : char16_t(0xFFFD);
    cache.emplace(key, c);
    return c;
}

// Without an advance function, a non-ASCII character is given the font's widest advance.
Fixed AdvanceOf(const LineFont& font, char16_t c) {
    if (c < 128) return font.ascii[c];
    return font.advance ? font.advance(c) : font.widest;
}
} // namespace

bool IsLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// The trail ranges overlap both ASCII and the lead ranges, so a byte's role depends on the byte
// before it. 0x7F is never a trail byte.
bool IsTrailByte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// memcpy reads the eight bytes without any alignment requirement. The first word with a high bit
// set ends the wide loop, and the byte loop then finds the exact byte. Example: "abcdefgh\x82"
// passes one word, then stops at 8.
std::size_t AsciiPrefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

std::size_t LineLayout::CharBytes(std::string_view bytes, std::size_t at) {
    // A lead byte in last place counts as one byte, the same way Finish and Cursor count it.
    if (at + 1 >= bytes.size()) return 1;
    return IsLeadByte(static_cast<unsigned char>(bytes[at])) &&
                   IsTrailByte(static_cast<unsigned char>(bytes[at + 1]))
               ? 2
               : 1;
}

// ---- WidthMeter

WidthMeter::WidthMeter(const LineFont& font, std::int64_t step, Checkpoint checkpoint)
    : font_(font), step_(step > 0 ? step : std::numeric_limits<std::int64_t>::max()),
      checkpoint_(std::move(checkpoint)), next_(step_) {}

char16_t WidthMeter::Decode(unsigned lead, int trail) {
    return DecodeWith(font_, wide_, lead, trail);
}

// The checkpoint fires before the character is added, so it records that character's start byte
// and left edge. next_ starts at step_, so column 0 is never reported; LineLayout already holds it
// as byteAt_[0] and xAt_[0].
void WidthMeter::Char(Fixed advance, std::size_t bytes) {
    if (columns_ == next_) {
        if (checkpoint_) checkpoint_(at_, x_);
        next_ += step_;
    }
    x_ += advance;
    at_ += bytes;
    ++columns_;
}

void WidthMeter::Feed(std::string_view span) {
    const std::size_t n = span.size();
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(span[k]); };
    // If the carried lead is not followed by a trail byte, it is counted alone and i stays 0, so
    // the span's first byte is still read in the loop.
    if (pending_ >= 0 && n > 0) {
        const unsigned lead = static_cast<unsigned>(pending_);
        pending_ = -1;
        if (IsTrailByte(byte(0))) {
            Char(AdvanceOf(font_, Decode(lead, byte(0))), 2);
            i = 1;
        } else {
            Char(AdvanceOf(font_, Decode(lead, -1)), 1);
        }
    }
    while (i < n) {
        const unsigned b = byte(i);
        if (b < 0x80) {
            // The common case: a run of ASCII up to the next checkpoint, kept short.
            if (columns_ == next_) {
                if (checkpoint_) checkpoint_(at_, x_);
                next_ += step_;
            }
            // The ASCII run is cut at the next checkpoint so that the checkpoint fires at its
            // exact column. Example: columns_ 250 and next_ 256 let at most 6 bytes through before
            // the check above runs again. room is at least 1 after that check, so each pass moves
            // on.
            const std::uint64_t room = static_cast<std::uint64_t>(next_ - columns_);
            const std::size_t stop = room < n - i ? i + static_cast<std::size_t>(room) : n;
            std::size_t j = i;
            Fixed x0 = 0, x1 = 0;
            // Two integer sums over alternating bytes. Integer addition is exact, so the split
            // does not change the total.
            for (; j + 1 < stop && byte(j) < 0x80 && byte(j + 1) < 0x80; j += 2) {
                x0 += font_.ascii[byte(j)];
                x1 += font_.ascii[byte(j + 1)];
            }
            // A single ASCII byte left before stop, or before a non-ASCII byte, is taken here.
            // Together with the loop, this means a run starting at an ASCII byte always consumes
            // one or more bytes.
            if (j < stop && byte(j) < 0x80) x0 += font_.ascii[byte(j++)];
            x_ += x0 + x1;
            columns_ += static_cast<std::int64_t>(j - i);
            at_ += j - i;
            i = j;
            continue;
        }
        if (IsLeadByte(static_cast<unsigned char>(b))) {
            if (i + 1 == n) { // its trail byte, if any, comes with the next span
                pending_ = static_cast<int>(b);
                return;
            }
            // A lead byte that is not followed by a trail byte drops to the one-byte case below,
            // and the byte after it is read again as a character of its own.
            if (IsTrailByte(byte(i + 1))) {
                Char(AdvanceOf(font_, Decode(b, byte(i + 1))), 2);
                i += 2;
                continue;
            }
        }
        // Other bytes at or above 0x80 that are not leads each make a one-byte column.
        Char(AdvanceOf(font_, Decode(b, -1)), 1);
        ++i;
    }
}

// The final position never reaches the checkpoint callback. The decode cache survives the reset,
// so the next line reuses it.
Fixed WidthMeter::Finish(std::int64_t* columns) {
    if (pending_ >= 0) {
        Char(AdvanceOf(font_, Decode(static_cast<unsigned>(pending_), -1)), 1);
        pending_ = -1;
    }
    if (columns) *columns = columns_;
    const Fixed width = x_;
    x_ = 0;
    columns_ = 0;
    at_ = 0;
    next_ = step_;
    return width;
}

// ---- LineLayout

// Reads a line's characters onwards from a place, a block of bytes at a time.
class LineLayout::Cursor {
  public:
    Cursor(const LineLayout& layout, std::uint64_t at) : layout_(layout), at_(at) {}
    std::uint64_t At() const { return at_; }
    // Decodes exactly as WidthMeter::Feed does, so a walk from a checkpoint lands on the same
    // columns that were measured.
    bool Next(char16_t& c, Fixed& advance) {
        const int b0 = Byte(at_);
        if (b0 < 0) return false;
        if (b0 < 0x80) {
            c = static_cast<char16_t>(b0);
            ++at_;
        } else {
            // A lead byte at the line's end, where Byte gives -1, becomes a character of its own.
            const int b1 = IsLeadByte(static_cast<unsigned char>(b0)) ? Byte(at_ + 1) : -1;
            const bool pair = b1 >= 0 && IsTrailByte(static_cast<unsigned char>(b1));
            c = layout_.Decode(static_cast<unsigned>(b0), pair ? b1 : -1);
            at_ += pair ? 2 : 1;
        }
        advance = layout_.Advance(c);
        return true;
    }

  private:
    // Outside the held block, it reloads up to kBlock bytes starting at the byte asked for. It
    // gives -1 past bytes_ or when the read yields nothing.
    int Byte(std::uint64_t at) {
        if (at < start_ || at >= start_ + block_.size()) {
            if (at >= layout_.bytes_) return -1;
            block_.clear();
            start_ = at;
            layout_.source_.ReadLine(layout_.line_, at, kBlock, [&](std::string_view span) {
                block_.append(span);
                return true;
            });
            if (block_.empty()) return -1;
        }
        return static_cast<unsigned char>(block_[static_cast<std::size_t>(at - start_)]);
    }

    const LineLayout& layout_;
    std::uint64_t at_;
    std::string block_;
    std::uint64_t start_ = 0;
};

LineLayout::LineLayout(const LineSource& source, std::int64_t line, const Font& font,
                       LineMarkBook* book)
    : source_(source), line_(line), font_(font),
      book_(source.LineLength(line) >= LineMarkBook::kMarkedLength ? book : nullptr),
      marks_(book_ ? book_->Find(line) : nullptr), bytes_(source.LineLength(line)) {
    // The step is set by the length in bytes, known without reading: no line has more columns.
    while (bytes_ / static_cast<std::uint64_t>(step_) >= kMaxCheckpoints)
        step_ *= 2;
    // Marks give the totals before anything is read, so Columns and Width return at once. The
    // checkpoints still start at column 0 until a Seek moves them.
    if (marks_) {
        known_ = true;
        columns_ = marks_->columns;
        width_ = marks_->width;
    }
}

// Drops every checkpoint and restarts at the mark. base_ keeps Checkpoint and ColumnOf counting in
// steps from the mark's column. known_ and the totals stay as they were.
void LineLayout::StartAt(const LineMarks::Mark& mark) const {
    base_ = mark.column;
    byteAt_.assign(1, mark.byte);
    xAt_.assign(1, mark.x);
    ended_ = false;
}

// upper_bound finds the first mark past the column, so the one before it is the last mark at or
// before it. Reading restarts there when the column lies before base_, or when that mark lies
// beyond the last checkpoint read. Example: checkpoints reach column 512, column 1000000 is asked,
// and a mark sits at 900000.
void LineLayout::SeekColumn(std::int64_t column) const {
    if (!marks_) return;
    const auto& marks = marks_->marks;
    auto it =
        std::upper_bound(marks.begin(), marks.end(), column,
                         [](std::int64_t c, const LineMarks::Mark& m) { return c < m.column; });
    if (it == marks.begin()) return;
    const LineMarks::Mark& mark = *(it - 1);
    if (column < base_ || mark.column > ColumnOf(byteAt_.size() - 1)) StartAt(mark);
}

void LineLayout::SeekX(Fixed x) const {
    if (!marks_) return;
    const auto& marks = marks_->marks;
    auto it = std::upper_bound(marks.begin(), marks.end(), x,
                               [](Fixed v, const LineMarks::Mark& m) { return v < m.x; });
    if (it == marks.begin()) return;
    const LineMarks::Mark& mark = *(it - 1);
    if (x < xAt_.front() || mark.x > xAt_.back()) StartAt(mark);
}

// Read to its end from its start, a long line leaves a checkpoint about every kSpacing bytes as
// its marks: the next layout of it starts near whatever it is asked.
void LineLayout::LeaveMarks() const {
    // known_ is false only when there were no marks, so base_ is 0 here and the checkpoints run
    // from the line's start.
    if (!book_ || marks_) return;
    auto marks = std::make_shared<LineMarks>();
    marks->columns = columns_;
    marks->width = width_;
    // Keeps a checkpoint only when it lies kSpacing or more bytes past the last one kept. With
    // ASCII and a step of 256, that is every 256th checkpoint.
    for (std::size_t k = 0; k < byteAt_.size(); ++k)
        if (k == 0 || byteAt_[k] >= marks->marks.back().byte + LineMarks::kSpacing)
            marks->marks.push_back({byteAt_[k], ColumnOf(k), xAt_[k]});
    book_->Keep(line_, std::move(marks));
}

// Resumes from the last checkpoint rather than from where an earlier read stopped. The meter
// counts columns from 0 there, so its reports fall on multiples of step_ from base_ and are
// shifted by byte0 and x0.
template <class More> void LineLayout::ReadWhile(More&& more) const {
    if (ended_ || !more()) return;
    const std::uint64_t byte0 = byteAt_.back();
    const Fixed x0 = xAt_.back();
    const std::int64_t column0 = ColumnOf(byteAt_.size() - 1);
    WidthMeter meter(font_, step_, [&](std::uint64_t byte, Fixed x) {
        byteAt_.push_back(byte0 + byte);
        xAt_.push_back(x0 + x);
    });
    bool stopped = false;
    const bool read = source_.ReadLine(line_, byte0, bytes_ - byte0, [&](std::string_view span) {
        // Fed a block at a time so that a long span is not read far past what was asked.
        while (!span.empty()) {
            const std::size_t n = std::min<std::size_t>(span.size(), kMeasured);
            meter.Feed(span.substr(0, n));
            span.remove_prefix(n);
            // more() is checked after each kMeasured bytes, so the read stops about a kilobyte
            // past what was needed.
            if (!more()) {
                stopped = true;
                return false;
            }
        }
        return true;
    });
    if (stopped) return;
    // Reached when the source finished, or when it stopped without the callback asking it to.
    ended_ = true;
    std::int64_t columns = 0;
    const Fixed width = x0 + meter.Finish(&columns);
    // What could not be read back counts as not there, whatever the marks said: past it there
    // are no checkpoints to read from.
    if (!known_ || !read) {
        width_ = width;
        columns_ = column0 + columns;
        known_ = true;
        if (read) LeaveMarks();
    }
}

// With the largest size_t this reads to the line's end.
void LineLayout::ReadTo(std::size_t k) const {
    ReadWhile([&] { return byteAt_.size() <= k; });
}

std::int64_t LineLayout::Columns() const {
    if (!known_) ReadTo(std::numeric_limits<std::size_t>::max());
    return columns_;
}

Fixed LineLayout::Width() const {
    if (!known_) ReadTo(std::numeric_limits<std::size_t>::max());
    return width_;
}

std::int64_t LineLayout::ColumnsUpTo(std::int64_t limit) const {
    if (limit <= 0) return 0;
    if (known_) return std::min(columns_, limit);
    // A checkpoint past the limit says the line is longer without reading to its end.
    ReadTo(Checkpoint(limit) + 1);
    return known_ ? std::min(columns_, limit) : limit;
}

Fixed LineLayout::WidthUpTo(Fixed limit) const {
    if (limit <= 0) return 0;
    if (known_) return std::min(width_, limit);
    // A checkpoint whose left edge lies past the limit shows that the line is wider.
    ReadWhile([&] { return xAt_.back() <= limit; });
    return known_ ? std::min(width_, limit) : limit;
}

char16_t LineLayout::Decode(unsigned lead, int trail) const {
    return DecodeWith(font_, wide_, lead, trail);
}

Fixed LineLayout::Advance(char16_t c) const {
    return AdvanceOf(font_, c);
}

Fixed LineLayout::X(std::int64_t column) const {
    if (column <= 0) return 0;
    if (known_ && column >= columns_) return width_;
    SeekColumn(column);
    const std::size_t k = Checkpoint(column);
    // Reading one checkpoint past k also finds out whether the line ends before the column. A
    // checkpoint exists only at columns below the line's count, so checkpoint k exists whenever
    // the column is inside the line.
    ReadTo(k + 1);
    if (known_ && column >= columns_) return width_;
    Cursor cursor(*this, byteAt_[k]);
    Fixed x = xAt_[k];
    char16_t c;
    Fixed advance;
    for (std::int64_t at = ColumnOf(k); at < column; ++at) {
        if (!cursor.Next(c, advance)) break;
        x += advance;
    }
    return x;
}

std::int64_t LineLayout::ColumnAt(Fixed x, bool within) const {
    if (x <= 0) return 0;
    if (known_ && x >= width_) return columns_;
    SeekX(x);
    ReadWhile([&] { return xAt_.back() <= x; });
    if (known_ && x >= width_) return columns_;
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(xAt_.begin(), xAt_.end(), x) - xAt_.begin()) - 1;
    std::int64_t column = ColumnOf(k);
    Fixed left = xAt_[k];
    Cursor cursor(*this, byteAt_[k]);
    char16_t c;
    Fixed advance;
    for (; (!known_ || column < columns_) && cursor.Next(c, advance); ++column) {
        // Without within, x in a character's left half gives its column and x in its right half
        // gives the next column. Example: with advance 640 from left 0, x = 300 gives this column
        // and x = 400 gives the next.
        if (x < left + (within ? advance : advance / 2)) return column;
        left += advance;
    }
    return column;
}

std::uint64_t LineLayout::ByteAt(std::int64_t column) const {
    if (column <= 0) return 0;
    if (known_ && column >= columns_) return bytes_;
    SeekColumn(column);
    const std::size_t k = Checkpoint(column);
    ReadTo(k + 1);
    if (known_ && column >= columns_) return bytes_;
    Cursor cursor(*this, byteAt_[k]);
    char16_t c;
    Fixed advance;
    for (std::int64_t at = ColumnOf(k); at < column; ++at)
        if (!cursor.Next(c, advance)) break;
    // For a column past the end, the walk stops at the line's last byte offset.
    return cursor.At();
}

std::u16string LineLayout::Text(std::int64_t from, std::int64_t to, std::size_t limit) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::clamp<std::int64_t>(
        to, from, from + static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX / 2)));
    std::u16string text;
    // When the totals are known, an empty range returns before anything is read.
    if (known_) {
        from = std::min(from, columns_);
        to = std::min(to, columns_);
        if (to <= from) return text;
    }
    SeekColumn(from);
    // Every checkpoint up to the one after `to` is read, so the checkpoint for `from` exists for
    // the walk below.
    ReadTo(Checkpoint(to) + 1);
    // The read may have just found the line's end, so the range is clamped again.
    if (known_) {
        from = std::min(from, columns_);
        to = std::min(to, columns_);
    }
    if (to <= from) return text;
    text.reserve(static_cast<std::size_t>(to - from));
    const std::size_t k = Checkpoint(from);
    Cursor cursor(*this, byteAt_[k]);
    char16_t c;
    Fixed advance;
    std::int64_t at = ColumnOf(k);
    for (; at < from; ++at)
        if (!cursor.Next(c, advance)) return text;
    for (; at < to && cursor.Next(c, advance); ++at)
        text += c;
    return text;
}

TextPosition MovedCaret(TextPosition p, CaretKey key, bool ctrl, std::int64_t count,
                        std::int64_t rows, const LineColumns& columns) {
    // An empty memo gives the origin. toLine clamps the line, then limits the column to that
    // line's length, keeping the column when the line is long enough.
    if (count <= 0) return {};
    auto toLine = [&](std::int64_t line) {
        p.line = std::clamp<std::int64_t>(line, 0, count - 1);
        p.column = columns(p.line, p.column);
    };
    switch (key) {
    case CaretKey::Left:
        if (p.column > 0)
            --p.column;
        else if (p.line > 0)
            p = {p.line - 1, columns(p.line - 1, kToEnd)};
        break;
    case CaretKey::Right:
        // With the limit column + 1, the callback only has to learn whether one more column
        // exists. At the line's end the caret wraps to the start of the next line.
        if (p.column < columns(p.line, p.column + 1))
            ++p.column;
        else if (p.line + 1 < count)
            p = {p.line + 1, 0};
        break;
    case CaretKey::Up:
        toLine(p.line - 1);
        break;
    case CaretKey::Down:
        toLine(p.line + 1);
        break;
    case CaretKey::PageUp:
        // Page keys move by the rows in sight, clamped to the first or the last line.
        toLine(p.line - rows);
        break;
    case CaretKey::PageDown:
        toLine(p.line + rows);
        break;
    case CaretKey::Home:
        p = ctrl ? TextPosition{0, 0} : TextPosition{p.line, 0};
        break;
    case CaretKey::End:
        p = ctrl ? TextPosition{count - 1, columns(count - 1, kToEnd)}
                 : TextPosition{p.line, columns(p.line, kToEnd)};
        break;
    }
    return p;
}
