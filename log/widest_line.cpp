#include "widest_line.h"

namespace {
// Past this, a line added is measured in sittings rather than at once.
constexpr std::uint64_t kAddedAtOnce = 64 << 10;
// What looking at a line costs besides its bytes, in bytes of a sitting's budget.
constexpr std::uint64_t kPerLine = 16;
} // namespace

struct WidestLine::Follower : CutWatcher {
    explicit Follower(WidestLine& of) : widest(of) {}
    void Text(std::string_view span) override { widest.Feed(span); }
    void Ended() override {
        widest.Saw(widest.Finish());
        ++widest.next_;
    }
    WidestLine& widest;
};

void WidestLine::Follow(const FrameIndex& frames) {
    if (next_ != 0 || within_ != 0 || follower_) return;
    auto follower = std::make_shared<Follower>(*this);
    if (frames.Watch(follower)) follower_ = std::move(follower);
}

void WidestLine::Reset() {
    follower_.reset(); // a cut under way tells nothing more
    widest_ = 0;
    next_ = 0;
    within_ = 0;
    through_ = 0;
    x_ = 0;
    pending_ = -1;
    at_ = 0;
    pairs_ = 0;
    nextMark_ = LineMarks::kSpacing;
    marking_.reset();
    book_.Clear();
    others_.clear();
}

Fixed WidestLine::Other(unsigned lead, int trail) {
    const int key = trail >= 0 ? static_cast<int>(lead << 8 | static_cast<unsigned>(trail))
                               : static_cast<int>(lead);
    auto it = others_.find(key);
    if (it != others_.end()) return it->second;
    const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    const char16_t c =
        font_.decode ? font_.decode(std::string_view(bytes, trail >= 0 ? 2 : 1)) : char16_t(0xFFFD);
    const Fixed advance = c < 128         ? font_.ascii[c]
                          : font_.advance ? font_.advance(c)
                                          : font_.widest;
    others_.emplace(key, advance);
    return advance;
}

// The same characters as the layout of a line finds (code page 932), so that the widths agree.
inline void WidestLine::FeedRun(std::string_view span) {
    const auto* p = reinterpret_cast<const unsigned char*>(span.data());
    const std::size_t n = span.size();
    std::size_t i = 0;
    if (pending_ >= 0 && n > 0) {
        const unsigned lead = static_cast<unsigned>(pending_);
        pending_ = -1;
        if (IsTrailByte(p[0])) {
            x_ += Other(lead, p[0]);
            ++pairs_;
            i = 1;
        } else {
            x_ += Other(lead, -1);
        }
    }
    const Fixed* ascii = font_.ascii;
    while (i < n) {
        // A run of ASCII, four sums at a time.
        Fixed a = 0, b = 0, c = 0, d = 0;
        for (; i + 4 <= n && ((p[i] | p[i + 1] | p[i + 2] | p[i + 3]) & 0x80) == 0; i += 4) {
            a += ascii[p[i]];
            b += ascii[p[i + 1]];
            c += ascii[p[i + 2]];
            d += ascii[p[i + 3]];
        }
        for (; i < n && p[i] < 0x80; ++i)
            a += ascii[p[i]];
        x_ += a + b + c + d;
        if (i >= n) break;
        const unsigned lead = p[i];
        if (IsLeadByte(static_cast<unsigned char>(lead))) {
            if (i + 1 == n) { // its trail byte, if any, comes with the next span
                pending_ = static_cast<int>(lead);
                return;
            }
            if (IsTrailByte(p[i + 1])) {
                x_ += Other(lead, p[i + 1]);
                ++pairs_;
                i += 2;
                continue;
            }
        }
        x_ += Other(lead, -1);
        ++i;
    }
}

// Fed in runs that end at the next mark's place, so that the marks of a long line cost a
// comparison per run. A mark falls where a run ends on a character's boundary: a lead byte
// left at a run's end is fed on a byte at a time until its character is whole.
void WidestLine::Feed(std::string_view span) {
    if (at_ + span.size() < nextMark_) { // the common case: a short line, or far from a mark
        at_ += span.size();
        FeedRun(span);
        return;
    }
    FeedMarking(span);
}

void WidestLine::FeedMarking(std::string_view span) {
    while (!span.empty()) {
        const std::size_t n =
            at_ < nextMark_
                ? static_cast<std::size_t>(std::min<std::uint64_t>(span.size(), nextMark_ - at_))
                : 1;
        FeedRun(span.substr(0, n));
        span.remove_prefix(n);
        at_ += n;
        if (at_ < nextMark_ || pending_ >= 0) continue;
        try {
            if (!marking_) {
                marking_ = std::make_shared<LineMarks>();
                marking_->marks.push_back({});
            }
            marking_->marks.push_back({at_, static_cast<std::int64_t>(at_) - pairs_, x_});
        } catch (const std::bad_alloc&) {
            marking_.reset(); // a line without marks is read from its start: slower, not wrong
        }
        nextMark_ = at_ + LineMarks::kSpacing;
    }
}

Fixed WidestLine::Finish(bool whole) {
    if (pending_ >= 0) {
        x_ += Other(static_cast<unsigned>(pending_), -1);
        pending_ = -1;
    }
    const Fixed width = x_;
    x_ = 0;
    if (at_ >= LineMarks::kSpacing) FinishMarks(whole, width);
    at_ = 0;
    pairs_ = 0;
    return width;
}

void WidestLine::FinishMarks(bool whole, Fixed width) {
    if (marking_ && whole) {
        marking_->columns = static_cast<std::int64_t>(at_) - pairs_;
        marking_->width = width;
        try {
            book_.Keep(next_, std::move(marking_));
        } catch (const std::bad_alloc&) {
        }
    }
    marking_.reset();
    nextMark_ = LineMarks::kSpacing;
}

bool WidestLine::Measure(std::uint64_t budget) {
    const std::int64_t count = source_.LineCount();
    std::uint64_t spent = 0;
    while (next_ < count && spent < budget) {
        if (within_ == 0) {
            std::int64_t through = next_ + 1;
            const std::uint64_t bound = source_.LengthBound(next_, through);
            through = std::clamp(through, next_ + 1, count);
            const Fixed most = font_.widest;
            if (bound == 0 || (most > 0 && bound <= static_cast<std::uint64_t>(widest_ / most))) {
                next_ = through; // none of these can be wider
                spent += kPerLine;
                continue;
            }
            through_ = through;
        }
        const bool read = source_.ReadLines(
            next_, within_, through_, [&](std::int64_t line, std::string_view span, bool ends) {
                if (line != next_) return false; // the lines changed under us
                // A span may be a whole chunk, or a whole long line: a sitting takes what its
                // budget allows and goes on from there the next time.
                const std::string_view part = span.substr(
                    0,
                    static_cast<std::size_t>(std::min<std::uint64_t>(span.size(), budget - spent)));
                Feed(part);
                within_ += part.size();
                spent += part.size();
                if (part.size() < span.size()) return false;
                if (ends) {
                    Saw(Finish());
                    within_ = 0;
                    ++next_;
                    spent += kPerLine;
                }
                return spent < budget;
            });
        if (!read && spent < budget) {
            // What could not be read back counts as not there.
            Saw(Finish(false));
            within_ = 0;
            ++next_;
        }
    }
    return Done();
}

void WidestLine::Added(std::int64_t line) {
    if (line != next_ || within_ != 0) return;
    const std::uint64_t length = source_.LineLength(line);
    if (length > kAddedAtOnce) return;
    source_.ReadLine(line, 0, length, [&](std::string_view span) {
        Feed(span);
        return true;
    });
    Saw(Finish());
    ++next_;
}

void WidestLine::Added(std::int64_t line, std::string_view bytes) {
    if (line != next_ || within_ != 0 || bytes.size() != source_.LineLength(line)) return;
    Feed(bytes);
    Saw(Finish());
    ++next_;
}
