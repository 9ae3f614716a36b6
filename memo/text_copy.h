// A copy of a selection: the frozen lines it was cut from and the range, from which the text
// is made in the form a program asks for, when it asks. Nothing of the text is held: a copy of
// a whole log costs what the frozen lines keep alive (the store's chunks and file), and the
// text is read a span at a time into a buffer whose size was counted first.
#pragma once

#include "line_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TextCopy {
  public:
    // One character of code page 932 (one or two bytes) in UTF-16: every one lies in the
    // Basic Multilingual Plane.
    using Decode = std::function<char16_t(std::string_view)>;

    TextCopy(std::shared_ptr<const LineSource> lines, std::int64_t fromLine, std::uint64_t fromByte,
             std::int64_t toLine, std::uint64_t toByte, std::string separator, Decode decode);

    // The code page 932 bytes: their count is known without reading them.
    std::uint64_t Cp932Bytes() const;
    // Counting these reads the text once; the count is kept for the next time.
    std::uint64_t Utf16Units() const;
    std::uint64_t Utf8Bytes() const;

    // The text into `out`, which holds exactly the count above; false, with what was
    // written undefined, when the text could not be read back or did not come to that count.
    bool WriteCp932(char* out, std::uint64_t size) const;
    bool WriteUtf16(char16_t* out, std::uint64_t units) const;
    bool WriteUtf8(char* out, std::uint64_t size) const;

    // The first `units` UTF-16 units of the text at most, read no further than they reach:
    // what a field that keeps a few characters takes of a paste. False when the text could not
    // be read back that far.
    bool Utf16Prefix(std::size_t units, std::u16string& out) const;

    // For tests and small texts.
    std::string Utf8() const;

  private:
    // Each character of the range: ASCII runs as they are, others one at a time.
    template <class Ascii, class Other> bool Each(Ascii&& ascii, Other&& other) const;

    std::shared_ptr<const LineSource> lines_;
    std::int64_t fromLine_, toLine_;
    std::uint64_t fromByte_, toByte_;
    std::string separator_;
    Decode decode_;
    mutable std::uint64_t units_ = ~std::uint64_t(0), utf8_ = ~std::uint64_t(0);
};

// UTF-8 bytes of one UTF-16 unit of the Basic Multilingual Plane (a lone surrogate counts 3).
constexpr int Utf8Length(char16_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}
