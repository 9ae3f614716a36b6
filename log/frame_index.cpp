#include "frame_index.h"

#include "token_search.h"
#include "tstrings.h"

#include <algorithm>

namespace {

// A group closes once it holds this many pieces and this much text, or this much text alone.
constexpr std::int64_t kGroupPieces = 64;
constexpr std::uint64_t kGroupBytes = 4 << 10;
constexpr std::uint64_t kGroupMostBytes = 64 << 10;

// The break points of the rule in text fed a span at a time, from a piece's start onwards.
// The cut that follows a start depends only on the text after it, so cutting again from a kept
// start finds the same pieces the first pass found.
class BreakFinder {
  public:
    BreakFinder(std::string_view token, bool breakBefore, std::uint64_t head)
        : token_(token), before_(breakBefore), searchFrom_(head + 1), base_(head) {}

    // The next span of the text: `cut(at)` for each break point in it, in order, until it
    // returns false.
    template <class Cut> bool Feed(std::string_view span, Cut&& cut) {
        const std::size_t length = token_.size();
        const std::size_t n = span.size();
        if (length == 0) return true;
        auto found = [&](std::uint64_t occurrence) {
            const std::uint64_t at = before_ ? occurrence : occurrence + length;
            searchFrom_ = at + 1;
            return cut(at);
        };
        if (!tail_.empty()) {
            // Occurrences that begin in the tail and end in this span.
            joint_.assign(tail_);
            joint_.append(span.substr(0, std::min(length - 1, n)));
            const std::uint64_t jointBase = base_ - tail_.size();
            while (searchFrom_ < base_) {
                const std::size_t rel =
                    static_cast<std::size_t>(std::max(searchFrom_, jointBase) - jointBase);
                const std::size_t f = FindToken(joint_.data() + rel, joint_.size() - rel, token_);
                if (f == joint_.size() - rel || rel + f >= tail_.size()) break;
                if (!found(jointBase + rel + f)) return false;
            }
        }
        while (searchFrom_ < base_ + n) {
            const std::size_t rel =
                static_cast<std::size_t>(searchFrom_ > base_ ? searchFrom_ - base_ : 0);
            const std::size_t f = FindToken(span.data() + rel, n - rel, token_);
            if (f == n - rel) break;
            if (!found(base_ + rel + f)) return false;
        }
        if (length > 1) {
            // The last length - 1 bytes: an occurrence may begin there.
            if (n >= length - 1) {
                tail_.assign(span.substr(n - (length - 1)));
            } else {
                tail_.append(span);
                if (tail_.size() > length - 1) tail_.erase(0, tail_.size() - (length - 1));
            }
        }
        base_ += n;
        return true;
    }

  private:
    std::string_view token_;
    bool before_;
    std::uint64_t searchFrom_; // the first place a break point may begin
    std::uint64_t base_;       // where the next span begins
    std::string tail_, joint_;
};

} // namespace

FrameIndex::FrameIndex(std::shared_ptr<const JoinedText> text, std::string_view token,
                       bool breakBefore)
    : text_(std::move(text)), token_(token), breakBefore_(breakBefore) {}

std::shared_ptr<FrameIndex> FrameIndex::Cut(std::shared_ptr<const JoinedText> text,
                                            std::uint64_t end, std::string_view token,
                                            bool breakBefore) {
    const JoinedText& source = *text;
    std::shared_ptr<FrameIndex> index(new FrameIndex(std::move(text), token, breakBefore));
    FrameIndex& x = *index;
    x.AddGroup(0, 0);
    end = std::min(end, source.TextBytes());
    if (!token.empty()) {
        BreakFinder finder(x.token_, breakBefore, 0);
        const bool read = source.ReadText(0, end, [&](std::string_view span) {
            return finder.Feed(span, [&](std::uint64_t cut) {
                x.Ended(cut);
                return true;
            });
        });
        if (!read) return nullptr;
    }
    x.Finish(end);
    return index;
}

std::shared_ptr<FrameIndex> FrameIndex::Cut(const TStrings& source, int lines,
                                            std::string_view token, bool breakBefore) {
    return Cut(source.Freeze(), source.TextStart(std::max(lines, 0)), token, breakBefore);
}

void FrameIndex::AddGroup(std::uint64_t start, std::int64_t first) {
    if (groups_ == blocks_.size() * kPerBlock)
        blocks_.push_back(std::shared_ptr<Group[]>(new Group[kPerBlock]));
    Group& g = GroupAt(groups_++);
    g.start = start;
    g.first = first;
    g.longest = 0;
}

void FrameIndex::Ended(std::uint64_t cut) {
    const std::uint64_t piece = cut - head_;
    Group& g = GroupAt(groups_ - 1);
    g.longest = std::max(g.longest, piece);
    longest_ = std::max(longest_, piece);
    ++count_;
    head_ = cut;
    const std::int64_t pieces = count_ - 1 - g.first;
    const std::uint64_t bytes = cut - g.start;
    if ((pieces >= kGroupPieces && bytes >= kGroupBytes) || bytes >= kGroupMostBytes)
        AddGroup(cut, count_ - 1);
}

void FrameIndex::Finish(std::uint64_t end) {
    end_ = end;
    const std::uint64_t last = end - head_;
    Group& g = GroupAt(groups_ - 1);
    g.longest = std::max(g.longest, last);
    longest_ = std::max(longest_, last);
}

std::size_t FrameIndex::GroupOf(std::int64_t piece) const {
    std::size_t low = firstGroup_, high = std::min(groups_ - 1, lastGroup_);
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (GroupAt(mid).first <= piece)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

std::int64_t FrameIndex::GroupEnd(std::size_t k) const {
    return k + 1 < groups_ ? GroupAt(k + 1).first : count_;
}

std::uint64_t FrameIndex::GroupTextEnd(std::size_t k) const {
    return k + 1 < groups_ ? GroupAt(k + 1).start : end_;
}

// Every piece of a group but its last lies within the group's first 64 KB, so this reads at
// most that much, and nothing of a long last piece.
const std::vector<std::uint64_t>& FrameIndex::Starts(std::size_t k) const {
    const Group& g = GroupAt(k);
    const std::size_t n = static_cast<std::size_t>(GroupEnd(k) - g.first);
    for (Scanned& s : scanned_)
        if (s.group == k && s.pieces == n) {
            s.used = ++tick_;
            return s.starts;
        }
    Scanned& slot = scanned_[0].used <= scanned_[1].used ? scanned_[0] : scanned_[1];
    slot.group = ~std::size_t(0);
    const std::uint64_t textEnd = GroupTextEnd(k);
    slot.starts.clear();
    slot.starts.push_back(g.start);
    if (n > 1) {
        // The token whose start ends the group's last but one piece may reach past the group's
        // text (cut before overlapping tokens): read as far as a token can reach, within what
        // was cut (or, while a cut goes on, what is there).
        const std::uint64_t limit = complete_ ? end_ : text_->TextBytes();
        const std::uint64_t reach = std::min(textEnd + token_.size() - 1, limit);
        BreakFinder finder(token_, breakBefore_, g.start);
        text_->ReadText(g.start, reach - g.start, [&](std::string_view span) {
            return finder.Feed(span, [&](std::uint64_t cut) {
                slot.starts.push_back(cut);
                return slot.starts.size() < n;
            });
        });
    }
    // What could not be read back counts as empty pieces at the group's end.
    slot.starts.resize(n, textEnd);
    slot.group = k;
    slot.pieces = n;
    slot.used = ++tick_;
    return slot.starts;
}

std::pair<std::uint64_t, std::uint64_t> FrameIndex::Range(std::int64_t piece) const {
    if (piece < std::max<std::int64_t>(heldFirst_, 0) || piece >= std::min(heldEnd_, Count()))
        return {0, 0};
    const std::size_t k = GroupOf(piece);
    const Group& g = GroupAt(k);
    const std::int64_t i = piece - g.first;
    const std::int64_t n = GroupEnd(k) - g.first;
    if (n == 1) return {g.start, GroupTextEnd(k)};
    const std::vector<std::uint64_t>& starts = Starts(k);
    return {starts[static_cast<std::size_t>(i)],
            i + 1 < n ? starts[static_cast<std::size_t>(i + 1)] : GroupTextEnd(k)};
}

std::uint64_t FrameIndex::Start(std::int64_t piece) const {
    if (piece <= 0) return 0;
    if (piece >= Count()) return end_;
    // A copy of some pieces knows where they begin, and where the one after the last does.
    piece = std::clamp(piece, heldFirst_, std::max(heldFirst_, heldEnd_));
    const std::size_t k = GroupOf(piece);
    const Group& g = GroupAt(k);
    if (piece == g.first) return g.start;
    return Starts(k)[static_cast<std::size_t>(piece - g.first)];
}

bool FrameIndex::OneBytePerCharacter(std::int64_t piece) const {
    const auto [start, end] = Range(piece);
    return end > start && text_ && text_->OneByteText(start, end);
}

std::uint64_t FrameIndex::Length(std::int64_t piece) const {
    const auto [start, end] = Range(piece);
    return end - start;
}

std::uint64_t FrameIndex::LengthBound(std::int64_t piece, std::int64_t& through) const {
    if (piece < heldFirst_ || piece >= std::min(heldEnd_, Count())) {
        through = piece + 1;
        return 0;
    }
    const std::size_t k = GroupOf(piece);
    through = GroupEnd(k);
    return GroupAt(k).longest;
}

bool FrameIndex::Read(std::int64_t piece, std::uint64_t from, std::uint64_t size,
                      const LineSource::Reader& take) const {
    const auto [start, end] = Range(piece);
    if (from >= end - start || size == 0) return true;
    return text_->ReadText(start + from, std::min(size, end - start - from), take);
}

bool FrameIndex::ReadPieces(std::int64_t first, std::uint64_t from, std::int64_t end,
                            const LineSource::LinesReader& take) const {
    if (first < heldFirst_ || end > heldEnd_) return false; // pieces this copy does not read
    first = std::max<std::int64_t>(first, 0);
    end = std::min(end, Count());
    for (std::int64_t piece = first; piece < end;) {
        const std::size_t k = GroupOf(piece);
        const Group& g = GroupAt(k);
        const std::int64_t groupEnd = GroupEnd(k);
        const std::int64_t stopPiece = std::min(end, groupEnd);
        const std::vector<std::uint64_t>* starts = groupEnd - g.first > 1 ? &Starts(k) : nullptr;
        auto boundary = [&](std::int64_t p) {
            return p == groupEnd  ? GroupTextEnd(k)
                   : p == g.first ? g.start
                                  : (*starts)[static_cast<std::size_t>(p - g.first)];
        };
        std::int64_t p = piece;
        std::uint64_t pieceEnd = boundary(p + 1);
        std::uint64_t at = std::min(boundary(p) + (p == first ? from : 0), pieceEnd);
        const std::uint64_t stop = boundary(stopPiece);
        // Ends every piece that `at` has reached.
        auto ends = [&] {
            while (p < stopPiece && at >= pieceEnd) {
                if (!take(p, {}, true)) return false;
                if (++p < stopPiece) pieceEnd = boundary(p + 1);
            }
            return true;
        };
        if (!ends()) return false;
        bool stopped = false;
        if (at < stop && !text_->ReadText(at, stop - at, [&](std::string_view span) {
                while (!span.empty()) {
                    const std::size_t n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(span.size(), pieceEnd - at));
                    if (!take(p, span.substr(0, n), false)) return !(stopped = true);
                    span.remove_prefix(n);
                    at += n;
                    if (!ends()) return !(stopped = true);
                }
                return true;
            }))
            return false;
        if (stopped || p < stopPiece) return false;
        piece = stopPiece;
    }
    return true;
}

std::shared_ptr<const FrameIndex> FrameIndex::Narrowed(std::int64_t first, std::int64_t end) const {
    first = std::clamp<std::int64_t>(first, std::max<std::int64_t>(heldFirst_, 0), Count());
    end = std::clamp<std::int64_t>(end, first, std::min(heldEnd_, Count()));
    if (first >= end) return nullptr;
    const std::size_t g0 = GroupOf(first), g1 = GroupOf(end - 1);
    // The group after the last tells where the last ends.
    const std::size_t gEnd = std::min(g1 + 1, groups_ - 1);
    // What finding the pieces of the groups reads: up to where a token can reach past them.
    const std::uint64_t limit = complete_ ? end_ : text_->TextBytes();
    const std::uint64_t from = GroupAt(g0).start;
    const std::uint64_t to =
        std::min(GroupTextEnd(g1) + std::max<std::size_t>(token_.size(), 1) - 1, limit);
    std::shared_ptr<const JoinedText> text = text_->Narrowed(from, to);
    std::shared_ptr<FrameIndex> copy(
        new FrameIndex(text ? std::move(text) : text_, token_, breakBefore_));
    copy->blockBase_ = g0 / kPerBlock;
    const auto block = [this](std::size_t k) {
        return blocks_.begin() + static_cast<std::ptrdiff_t>(k / kPerBlock - blockBase_);
    };
    copy->blocks_.assign(block(g0), block(gEnd) + 1);
    copy->groups_ = groups_;
    copy->firstGroup_ = g0;
    copy->lastGroup_ = gEnd;
    copy->heldFirst_ = first;
    copy->heldEnd_ = end;
    copy->end_ = end_;
    copy->count_ = count_;
    copy->longest_ = longest_;
    copy->head_ = head_;
    copy->complete_ = complete_;
    return copy;
}

std::size_t FrameIndex::MemoryBytes() const {
    std::size_t bytes = sizeof(*this) + blocks_.capacity() * sizeof(blocks_[0]) +
                        blocks_.size() * kPerBlock * sizeof(Group);
    for (const Scanned& s : scanned_)
        bytes += s.starts.capacity() * sizeof(std::uint64_t);
    return bytes;
}

bool FrameIndex::Watch(std::weak_ptr<CutWatcher> watcher) const {
    if (complete_ || started_) return false;
    watcher_ = std::move(watcher);
    return true;
}

struct FrameCut::Cutting {
    Cutting(std::shared_ptr<const JoinedText> source, std::uint64_t stop, std::string_view cutAt,
            bool breakBefore)
        : text(std::move(source)), token(cutAt), finder(token, breakBefore, 0), end(stop) {}
    // Tells the watcher the text [told, to), from the bytes held back and the span that begins
    // at spanStart.
    void Tell(CutWatcher& watcher, std::uint64_t to, std::string_view span,
              std::uint64_t spanStart) {
        if (!held.empty() && told < to) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(held.size(), to - told));
            watcher.Text(std::string_view(held).substr(0, n));
            held.erase(0, n);
            told += n;
        }
        if (told < to) {
            watcher.Text(span.substr(static_cast<std::size_t>(told - spanStart),
                                     static_cast<std::size_t>(to - told)));
            told = to;
        }
    }
    std::shared_ptr<const JoinedText> text;
    std::string token;
    BreakFinder finder;
    std::uint64_t at = 0; // where the next step reads
    std::uint64_t end;
    // What the watcher was told: the text before `told`. A break point may lie up to the
    // token's length less one before the end of what was read, so those bytes wait in `held`.
    std::uint64_t told = 0;
    std::string held;
};

FrameCut::FrameCut(std::shared_ptr<const JoinedText> text, std::uint64_t end,
                   std::string_view token, bool breakBefore) {
    end = std::min(end, text->TextBytes());
    index_.reset(new FrameIndex(text, token, breakBefore));
    index_->AddGroup(0, 0);
    index_->complete_ = false;
    cutting_ =
        std::make_unique<Cutting>(std::move(text), token.empty() ? 0 : end, token, breakBefore);
    if (token.empty()) { // nothing to cut
        index_->Finish(end);
        index_->complete_ = true;
    }
}

FrameCut::FrameCut(const TStrings& source, int lines, std::string_view token, bool breakBefore)
    : FrameCut(source.Freeze(), source.TextStart(std::max(lines, 0)), token, breakBefore) {}

FrameCut::~FrameCut() = default;

bool FrameCut::Done() const {
    return index_->complete_ || failed_;
}

bool FrameCut::Step(std::uint64_t budget) {
    if (Done()) return true;
    Cutting& c = *cutting_;
    FrameIndex& x = *index_;
    const std::uint64_t size = std::min(std::max<std::uint64_t>(budget, 1), c.end - c.at);
    bool read = true;
    x.started_ = true;
    const std::shared_ptr<CutWatcher> watcher = x.watcher_.lock();
    if (size > 0) {
        std::uint64_t got = 0;
        const std::uint64_t hold = c.token.size() - 1;
        read = c.text->ReadText(c.at, size, [&](std::string_view span) {
            const std::uint64_t spanStart = c.at + got;
            got += span.size();
            if (!watcher)
                return c.finder.Feed(span, [&](std::uint64_t cut) {
                    x.Ended(cut);
                    return true;
                });
            const bool fed = c.finder.Feed(span, [&](std::uint64_t cut) {
                x.Ended(cut);
                c.Tell(*watcher, cut, span, spanStart);
                watcher->Ended();
                return true;
            });
            const std::uint64_t spanEnd = spanStart + span.size();
            c.Tell(*watcher, spanEnd >= c.told + hold ? spanEnd - hold : c.told, span, spanStart);
            c.held.append(
                span.substr(static_cast<std::size_t>(std::max(c.told, spanStart) - spanStart)));
            return fed;
        });
        c.at += got;
        read = read && got == size;
    }
    x.end_ = x.head_; // the pieces ended so far are readable
    if (!read) {
        // Frames cut short are no view of the log: the caller is told, and nothing reads on.
        failed_ = true;
        cutting_.reset();
        return true;
    }
    if (c.at >= c.end) {
        if (watcher) { // the last piece: what remains
            c.Tell(*watcher, c.at, {}, c.at);
            watcher->Ended();
        }
        x.Finish(c.at);
        x.complete_ = true;
        cutting_.reset();
        return true;
    }
    return false;
}
