#include "widest_line.h"

void WidestLine::Reset() {
    meter_.Finish();
    widest_ = 0;
    next_ = 0;
    within_ = 0;
}

bool WidestLine::Measure(std::uint64_t budget) {
    const std::int64_t count = source_.LineCount();
    std::uint64_t spent = 0;
    while (next_ < count && spent < budget) {
        if (within_ == 0) {
            std::int64_t through = next_ + 1;
            const std::uint64_t bound = source_.LengthBound(next_, through);
            const Fixed most = font_.widest;
            if (bound == 0 || (most > 0 && bound <= static_cast<std::uint64_t>(widest_ / most))) {
                next_ = through; // none of these can be wider
                spent += 64;     // the look-up costs something too
                continue;
            }
        }
        const std::uint64_t length = source_.LineLength(next_);
        const std::uint64_t take = std::min(length - std::min(within_, length), budget - spent);
        source_.ReadLine(next_, within_, take, [&](std::string_view span) {
            meter_.Feed(span);
            return true;
        });
        within_ += take;
        spent += take + 64;
        if (within_ >= length) {
            Saw(meter_.Finish());
            within_ = 0;
            ++next_;
        }
    }
    return Done();
}

void WidestLine::Added(std::int64_t line, std::string_view bytes) {
    if (line != next_ || within_ != 0 || bytes.size() != source_.LineLength(line)) return;
    meter_.Feed(bytes);
    Saw(meter_.Finish());
    ++next_;
}
