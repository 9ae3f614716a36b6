/*
 * Maps character offsets to lines and back, where a double-byte character counts once for its two
 * bytes. ScanThrough reads each line once, in order, counting such characters, and records a
 * running total only for the lines that have any. Extra finds that total by binary search. Every
 * public look-up scans first, so the scan only moves forward until Reset.
 */
#include "character_offsets.h"

#include "line_layout.h"

#include <algorithm>

void CharacterOffsets::Reset() {
    scanned_ = 0;
    wide_.clear();
}

void CharacterOffsets::ScanThrough(std::int64_t line) {
    line = std::min(line, lines_.LineCount() - 1);
    for (; scanned_ <= line; ++scanned_) {
        std::int64_t pairs = 0;
        Cp932Runs runs;
        lines_.ReadLine(scanned_, 0, lines_.LineLength(scanned_), [&](std::string_view span) {
            runs.Feed(
                span, [](std::string_view) {},
                [&](std::string_view one) { pairs += one.size() == 2 ? 1 : 0; });
            return true;
        });
        // Lines are scanned in order, so wide_ stays sorted by line with totals that never fall.
        if (pairs > 0)
            wide_.emplace_back(scanned_, pairs + (wide_.empty() ? 0 : wide_.back().second));
    }
}

std::int64_t CharacterOffsets::Extra(std::int64_t line) const {
    // The first record at or after `line`; the one before it, if any, holds the total for every
    // earlier line.
    auto after =
        std::lower_bound(wide_.begin(), wide_.end(), std::make_pair(line, std::int64_t(0)));
    return after == wide_.begin() ? 0 : std::prev(after)->second;
}

std::int64_t CharacterOffsets::LineStart(std::int64_t line) {
    line = std::clamp<std::int64_t>(line, 0, lines_.LineCount());
    ScanThrough(line - 1);
    // For example, lines of 10 bytes (one pair) and 5 bytes give LineStart(2) = 15 + 2 breaks - 1
    // = 16.
    return static_cast<std::int64_t>(lines_.SpanBytes(0, line)) + line - Extra(line);
}

std::int64_t CharacterOffsets::LineLength(std::int64_t line) {
    if (line < 0 || line >= lines_.LineCount()) return 0;
    ScanThrough(line);
    return static_cast<std::int64_t>(lines_.LineLength(line)) - (Extra(line + 1) - Extra(line));
}

std::int64_t CharacterOffsets::LineAt(std::int64_t offset) {
    std::int64_t low = 0, high = lines_.LineCount() - 1;
    if (high <= 0) return 0;
    ScanThrough(high);
    while (low < high) {
        // Rounded up so that setting low to mid always shrinks the range.
        const std::int64_t mid = low + (high - low + 1) / 2;
        if (LineStart(mid) <= offset)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

std::int64_t CharacterOffsets::Count() {
    const std::int64_t count = lines_.LineCount();
    if (count == 0) return 0;
    return LineStart(count - 1) + LineLength(count - 1);
}
