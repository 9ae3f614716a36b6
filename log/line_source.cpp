/*
 * Supplies LineSource's default one-pass ReadLines and two range helpers built on the interface.
 * ReadLines walks lines through LineLength and ReadLine. ReadRange cuts that stream at a byte of
 * its last line and puts separators between lines. RangeBytes works out the size of such a range
 * from SpanBytes, without reading any text.
 */
#include "line_source.h"

#include <algorithm>

bool LineSource::ReadLines(std::int64_t first, std::uint64_t from, std::int64_t end,
                           const LinesReader& take) const {
    end = std::min(end, LineCount());
    for (std::int64_t line = std::max<std::int64_t>(first, 0); line < end; ++line) {
        const std::uint64_t length = LineLength(line);
        // Only the first line starts at from, capped at its length. For a line of 10 bytes and
        // from 25, begin is 10: none of its text is read, but its ends call still comes.
        const std::uint64_t begin = line == first ? std::min(from, length) : 0;
        bool stopped = false;
        // An empty remainder skips ReadLine. The flag stopped tells a reader's refusal apart from
        // a read failure, and either one ends the pass.
        if (length > begin && !ReadLine(line, begin, length - begin, [&](std::string_view span) {
                stopped = !take(line, span, false);
                return !stopped;
            }))
            return false;
        // Every line, empty ones included, ends with an ends call carrying an empty span, which is
        // where callers put separators.
        if (stopped || !take(line, {}, true)) return false;
    }
    return true;
}

// One pass over the lines (a frame view reads its frames in order, not each on its own),
// stopped at `toByte` of the last line.
bool ReadRange(const LineSource& source, std::int64_t from, std::uint64_t fromByte, std::int64_t to,
               std::uint64_t toByte, std::string_view separator, const LineSource::Reader& take) {
    // An empty source makes to -1, so the range is empty: nothing is passed and the call succeeds.
    to = std::min(to, source.LineCount() - 1);
    if (to < from) return true;
    // When the range starts and ends on one line, spans begin at fromByte, so room counts from
    // there: fromByte 3 and toByte 8 allow 5 bytes.
    std::uint64_t at = from == to ? fromByte : 0; // where in line `to` the next span begins
    bool finished = false;
    const bool read = source.ReadLines(
        from, fromByte, to + 1, [&](std::int64_t line, std::string_view span, bool ends) {
            if (line == to) {
                const std::uint64_t room = toByte > at ? toByte - at : 0;
                at += span.size();
                span = span.substr(
                    0, static_cast<std::size_t>(std::min<std::uint64_t>(room, span.size())));
                if (!span.empty() && !take(span)) return false;
                // Stopping once toByte is reached makes ReadLines return false; finished lets that
                // stop count as success.
                finished = ends || at >= toByte;
                return !finished;
            }
            if (!span.empty() && !take(span)) return false;
            // Lines before to get a separator after their last span; line to never does.
            return !ends || separator.empty() || take(separator);
        });
    return read || finished;
}

std::uint64_t RangeBytes(const LineSource& source, std::int64_t from, std::uint64_t fromByte,
                         std::int64_t to, std::uint64_t toByte, std::string_view separator) {
    to = std::min(to, source.LineCount() - 1);
    if (to < from) return 0;
    // Within one line the size is toByte - fromByte, or 0 when reversed, and it is not capped at
    // the line's length.
    if (to == from) return toByte > fromByte ? toByte - fromByte : 0;
    // Example: lines of 10 and 20 bytes, from 0 at byte 4, to 2 at byte 6, and a 2-byte separator
    // give 30 - 4 + 6 + 2*2 = 36. Capping fromByte at whole keeps the subtraction from wrapping.
    const std::uint64_t whole = source.SpanBytes(from, to); // from's line up to to's
    return whole - std::min(fromByte, whole) + toByte +
           static_cast<std::uint64_t>(to - from) * separator.size();
}
