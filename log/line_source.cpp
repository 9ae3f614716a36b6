#include "line_source.h"

#include <algorithm>

bool ReadRange(const LineSource& source, std::int64_t from, std::uint64_t fromByte, std::int64_t to,
               std::uint64_t toByte, std::string_view separator, const LineSource::Reader& take) {
    to = std::min(to, source.LineCount() - 1);
    for (std::int64_t line = from; line <= to; ++line) {
        const std::uint64_t begin = line == from ? fromByte : 0;
        const std::uint64_t end = line == to ? toByte : source.LineLength(line);
        if (end > begin && !source.ReadLine(line, begin, end - begin, take)) return false;
        if (line < to && !separator.empty() && !take(separator)) return false;
    }
    return true;
}

std::uint64_t RangeBytes(const LineSource& source, std::int64_t from, std::uint64_t fromByte,
                         std::int64_t to, std::uint64_t toByte, std::string_view separator) {
    to = std::min(to, source.LineCount() - 1);
    if (to < from) return 0;
    if (to == from) return toByte > fromByte ? toByte - fromByte : 0;
    const std::uint64_t whole = source.SpanBytes(from, to); // from's line up to to's
    return whole - std::min(fromByte, whole) + toByte +
           static_cast<std::uint64_t>(to - from) * separator.size();
}
