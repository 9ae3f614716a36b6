#include "frame_index.h"

#include "token_search.h"
#include "tstrings.h"

#include <algorithm>

namespace {
// Past this length a piece's successor gets its start kept.
constexpr std::uint64_t kLongPiece = 1 << 20;
// How much text a forward cut reads at a time.
constexpr std::uint64_t kWindow = 1 << 16;
} // namespace

FrameIndex::FrameIndex(const TStrings& source, std::string_view token, bool breakBefore)
    : source_(&source), generation_(source.Generation()), token_(token), breakBefore_(breakBefore) {
}

std::shared_ptr<FrameIndex> FrameIndex::Cut(const TStrings& source, int lines,
                                            std::string_view token, bool breakBefore) {
    std::shared_ptr<FrameIndex> index(new FrameIndex(source, token, breakBefore));
    FrameIndex& x = *index;
    x.end_ = source.TextStart(std::max(lines, 0));
    x.starts_.push_back(0);
    x.groupLongest_.push_back(0);

    const std::size_t length = token.size();
    std::uint64_t head = 0;       // start of the piece being cut
    std::uint64_t searchFrom = 1; // the first place a break point may begin
    auto cutAt = [&](std::uint64_t occurrence) {
        const std::uint64_t cut = breakBefore ? occurrence : occurrence + length;
        const std::uint64_t piece = cut - head;
        std::uint64_t& group = x.groupLongest_.back();
        group = std::max(group, piece);
        x.longest_ = std::max(x.longest_, piece);
        if (piece >= kLongPiece) x.afterLong_.emplace_back(x.count_, cut);
        if (x.count_ % kGroup == 0) {
            x.starts_.push_back(cut);
            x.groupLongest_.push_back(0);
        }
        ++x.count_;
        head = cut;
        searchFrom = head + 1;
    };

    if (length > 0) {
        std::string tail; // the last length - 1 bytes read: an occurrence may begin there
        std::string joint;
        std::uint64_t base = 0;
        source.ReadText(0, x.end_, [&](std::string_view span) {
            const std::size_t n = span.size();
            if (!tail.empty()) {
                // Occurrences that begin in the tail and end in this span.
                joint.assign(tail);
                joint.append(span.substr(0, std::min(length - 1, n)));
                const std::uint64_t jointBase = base - tail.size();
                while (searchFrom < base) {
                    const std::size_t rel =
                        static_cast<std::size_t>(std::max(searchFrom, jointBase) - jointBase);
                    const std::size_t f = FindToken(joint.data() + rel, joint.size() - rel, token);
                    if (f == joint.size() - rel || rel + f >= tail.size()) break;
                    cutAt(jointBase + rel + f);
                }
            }
            while (searchFrom < base + n) {
                const std::size_t rel =
                    static_cast<std::size_t>(searchFrom > base ? searchFrom - base : 0);
                const std::size_t f = FindToken(span.data() + rel, n - rel, token);
                if (f == n - rel) break;
                cutAt(base + rel + f);
            }
            if (length > 1) {
                if (n >= length - 1) {
                    tail.assign(span.substr(n - (length - 1)));
                } else {
                    tail.append(span);
                    if (tail.size() > length - 1) tail.erase(0, tail.size() - (length - 1));
                }
            }
            base += n;
            return true;
        });
    }
    const std::uint64_t last = x.end_ - head;
    x.groupLongest_.back() = std::max(x.groupLongest_.back(), last);
    x.longest_ = std::max(x.longest_, last);
    x.starts_.shrink_to_fit();
    x.groupLongest_.shrink_to_fit();
    x.afterLong_.shrink_to_fit();
    return index;
}

std::uint64_t FrameIndex::NextStart(std::uint64_t head) const {
    const std::size_t length = token_.size();
    if (length == 0) return end_;
    // Frames are mostly short: the window starts small and grows while nothing is found.
    std::uint64_t want = 256;
    std::string window;
    for (std::uint64_t at = head + 1; at + length <= end_;) {
        want = std::min(want, end_ - at);
        window.clear();
        if (!source_->ReadText(at, want, [&](std::string_view span) {
                window.append(span);
                return true;
            }))
            return end_;
        const std::size_t f = FindToken(window.data(), window.size(), token_);
        if (f < window.size()) return at + f + (breakBefore_ ? 0 : length);
        if (at + want >= end_) break;
        at += want - (length - 1);
        want = std::min(want * 2, kWindow);
    }
    return end_;
}

std::uint64_t FrameIndex::Start(std::int64_t piece) const {
    if (piece <= 0 || !Valid()) return 0;
    if (piece >= count_) return end_;
    // The nearest start known at or before the piece.
    std::int64_t known = piece / kGroup * kGroup;
    std::uint64_t start = starts_[static_cast<std::size_t>(piece / kGroup)];
    auto after =
        std::upper_bound(afterLong_.begin(), afterLong_.end(), piece,
                         [](std::int64_t p, const std::pair<std::int64_t, std::uint64_t>& e) {
                             return p < e.first;
                         });
    if (after != afterLong_.begin() && std::prev(after)->first > known) {
        known = std::prev(after)->first;
        start = std::prev(after)->second;
    }
    if (lastPiece_ <= piece && lastPiece_ > known) {
        known = lastPiece_;
        start = lastStart_;
    }
    for (; known < piece; ++known)
        start = NextStart(start);
    lastPiece_ = piece;
    lastStart_ = start;
    return start;
}

std::pair<std::uint64_t, std::uint64_t> FrameIndex::Range(std::int64_t piece) const {
    if (piece < 0 || piece >= count_ || !Valid()) return {0, 0};
    const std::uint64_t start = Start(piece);
    if (piece + 1 == count_) return {start, end_};
    const std::uint64_t next = NextStart(start);
    // Remembered as well: drawing reads the next line right after this one.
    lastPiece_ = piece + 1;
    lastStart_ = next;
    return {start, next};
}

std::uint64_t FrameIndex::Length(std::int64_t piece) const {
    const auto [start, end] = Range(piece);
    return end - start;
}

std::uint64_t FrameIndex::GroupLongest(std::int64_t k) const {
    if (k < 0 || static_cast<std::size_t>(k) >= groupLongest_.size()) return 0;
    return groupLongest_[static_cast<std::size_t>(k)];
}

bool FrameIndex::Read(std::int64_t piece, std::uint64_t from, std::uint64_t size,
                      const LineSource::Reader& take) const {
    const auto [start, end] = Range(piece);
    if (from >= end - start || size == 0) return true;
    return source_->ReadText(start + from, std::min(size, end - start - from), take);
}

std::size_t FrameIndex::MemoryBytes() const {
    return sizeof(*this) + (starts_.capacity() + groupLongest_.capacity()) * sizeof(std::uint64_t) +
           afterLong_.capacity() * sizeof(afterLong_[0]);
}
