// Lines of text of any length, read a range at a time: what the memo views draw, measure and
// copy from. Nothing here holds a whole line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class LineSource {
  public:
    // Takes consecutive spans of text; false stops the reading.
    using Reader = std::function<bool(std::string_view span)>;

    virtual ~LineSource() = default;
    virtual std::int64_t LineCount() const = 0;
    // In bytes; 0 for a line out of range.
    virtual std::uint64_t LineLength(std::int64_t line) const = 0;
    // Passes the bytes [from, from + size) of a line, cut to the line, in one or more spans.
    // False when the text could not be read back (or the reader stopped).
    virtual bool ReadLine(std::int64_t line, std::uint64_t from, std::uint64_t size,
                          const Reader& take) const = 0;
    // No line is longer, in bytes.
    virtual std::uint64_t LongestLength() const = 0;
    // No line of [line, through) is longer; through > line. For skipping lines that cannot be
    // the widest without reading them.
    virtual std::uint64_t LengthBound(std::int64_t line, std::int64_t& through) const {
        through = line + 1;
        return LineLength(line);
    }
    // The bytes of the lines [first, end) together.
    virtual std::uint64_t SpanBytes(std::int64_t first, std::int64_t end) const = 0;
    // True when no byte of the line starts a double-byte character, so that its characters
    // are its bytes and it need not be read to be counted; false when that is not known.
    virtual bool OneBytePerCharacter(std::int64_t) const { return false; }

    // Takes the text of consecutive lines a span at a time: each span lies within `line`, and a
    // line's last call has `ends` set (its span possibly empty).
    using LinesReader = std::function<bool(std::int64_t line, std::string_view span, bool ends)>;
    // The lines [first, end) in order, the first from its byte `from`: one pass for what would
    // otherwise be a look-up per line. False when the reader stopped or the text could not be
    // read back.
    virtual bool ReadLines(std::int64_t first, std::uint64_t from, std::int64_t end,
                           const LinesReader& take) const;
};

// Text addressed by byte offsets: the lines of a log joined with nothing between them, as a
// re-cut reads it.
class JoinedText {
  public:
    virtual ~JoinedText() = default;
    virtual std::uint64_t TextBytes() const = 0;
    // The bytes [from, from + size), cut to the text, in one or more spans.
    virtual bool ReadText(std::uint64_t from, std::uint64_t size,
                          const LineSource::Reader& take) const = 0;
    // The same text, of which only the bytes [from, to) stay readable: a copy that keeps alive
    // no more than they need. Null when the text cannot be narrowed (keep it whole).
    virtual std::shared_ptr<const JoinedText> Narrowed(std::uint64_t, std::uint64_t) const {
        return nullptr;
    }
    // True when no byte of [from, to) starts a double-byte character; false when not known.
    virtual bool OneByteText(std::uint64_t, std::uint64_t) const { return false; }
};

// The text from byte `fromByte` of line `from` to byte `toByte` of line `to`, the lines'
// breaks given as `separator`, passed to `take` a span at a time, and its size in bytes.
bool ReadRange(const LineSource& source, std::int64_t from, std::uint64_t fromByte, std::int64_t to,
               std::uint64_t toByte, std::string_view separator, const LineSource::Reader& take);
std::uint64_t RangeBytes(const LineSource& source, std::int64_t from, std::uint64_t fromByte,
                         std::int64_t to, std::uint64_t toByte, std::string_view separator);
