// A scroll bar counts in int; a memo's extents (the pixels of a line, the lines of a log) are
// 64-bit. Past what an int bar holds, one step of the bar stands for several units: the view
// keeps the exact place, shows it on the bar, and takes the bar's place only when the user
// moves the bar. The bar's last step is the very end.
#pragma once

#include <algorithm>
#include <cstdint>

class ScrollScale {
  public:
    static constexpr std::int64_t kBarMax = std::int64_t(1) << 30;

    explicit ScrollScale(std::int64_t maximum = 0)
        : maximum_(std::max<std::int64_t>(maximum, 0)),
          unit_(std::max<std::int64_t>(1, (maximum_ + kBarMax - 1) / kBarMax)) {}

    std::int64_t Maximum() const { return maximum_; }
    std::int64_t Unit() const { return unit_; }
    int BarMaximum() const { return static_cast<int>((maximum_ + unit_ - 1) / unit_); }
    int ToBar(std::int64_t place) const {
        if (place >= maximum_) return BarMaximum();
        return static_cast<int>(std::max<std::int64_t>(place, 0) / unit_);
    }
    std::int64_t FromBar(int value) const {
        if (value >= BarMaximum()) return maximum_;
        return std::clamp<std::int64_t>(std::int64_t(value) * unit_, 0, maximum_);
    }
    // A step of so many units, in the bar's steps: at least one.
    int Steps(std::int64_t units) const {
        return static_cast<int>(std::clamp<std::int64_t>(units / unit_, 1, kBarMax));
    }

  private:
    std::int64_t maximum_;
    std::int64_t unit_;
};
