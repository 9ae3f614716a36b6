/*
 * Makes the text of a frozen range of lines on demand, in code page 932, UTF-16 or UTF-8, without
 * keeping it. The code page 932 size comes from RangeBytes without reading anything. The UTF-16
 * and UTF-8 sizes read the range once through Each and are then cached in units_ and utf8_. Each
 * splits the spans from ReadRange into ASCII runs and single other characters with Cp932Runs. The
 * writers read the range again and succeed only when the text exactly fills the size given, so a
 * caller counts, allocates, then writes.
 */
#include "text_copy.h"

#include "line_layout.h"

#include <cstring>

TextCopy::TextCopy(std::shared_ptr<const LineSource> lines, std::int64_t fromLine,
                   std::uint64_t fromByte, std::int64_t toLine, std::uint64_t toByte,
                   std::string separator, Decode decode)
    : lines_(std::move(lines)), fromLine_(fromLine), toLine_(toLine), fromByte_(fromByte),
      toByte_(toByte), separator_(std::move(separator)), decode_(std::move(decode)) {}

std::uint64_t TextCopy::Cp932Bytes() const {
    // With no source or no lines, the range is never handed to RangeBytes.
    if (!lines_ || lines_->LineCount() == 0) return 0;
    return RangeBytes(*lines_, fromLine_, fromByte_, toLine_, toByte_, separator_);
}

template <class Ascii, class Other> bool TextCopy::Each(Ascii&& ascii, Other&& other) const {
    if (!lines_ || lines_->LineCount() == 0) return true;
    Cp932Runs runs;
    const bool read = ReadRange(
        *lines_, fromLine_, fromByte_, toLine_, toByte_, separator_, [&](std::string_view span) {
            runs.Feed(span, ascii, [&](std::string_view one) { other(one); });
            return true;
        });
    // Finish runs once reading ends, even after a failed read, so anything Feed kept back from the
    // last span still reaches `other`.
    runs.Finish([&](std::string_view one) { other(one); });
    return read;
}

static char16_t DecodeOr(const TextCopy::Decode& decode, std::string_view one) {
    // With no decoder, each non-ASCII character becomes U+FFFD, which counts as 3 UTF-8 bytes.
    return decode ? decode(one) : char16_t(0xFFFD);
}

std::uint64_t TextCopy::Utf16Units() const {
    // All ones means not counted yet; after that, the kept count is returned without reading.
    if (units_ != ~std::uint64_t(0)) return units_;
    std::uint64_t units = 0;
    // Each ASCII byte is one unit, and each other character is one unit because every decoded
    // character lies in the Basic Multilingual Plane.
    Each([&](std::string_view run) { units += run.size(); }, [&](std::string_view) { ++units; });
    return units_ = units;
}

std::uint64_t TextCopy::Utf8Bytes() const {
    if (utf8_ != ~std::uint64_t(0)) return utf8_;
    std::uint64_t bytes = 0;
    Each([&](std::string_view run) { bytes += run.size(); },
         [&](std::string_view one) { bytes += Utf8Length(DecodeOr(decode_, one)); });
    return utf8_ = bytes;
}

bool TextCopy::WriteCp932(char* out, std::uint64_t size) const {
    std::uint64_t at = 0;
    bool fits = true;
    const bool read = !lines_ || lines_->LineCount() == 0 ||
                      ReadRange(*lines_, fromLine_, fromByte_, toLine_, toByte_, separator_,
                                [&](std::string_view span) {
                                    // `at` never passes `size`, so `size - at` cannot wrap.
                                    // Returning false stops ReadRange.
                                    if (span.size() > size - at) return fits = false;
                                    std::memcpy(out + at, span.data(), span.size());
                                    at += span.size();
                                    return true;
                                });
    // `at == size` is false when the text came out shorter than the buffer.
    return read && fits && at == size;
}

bool TextCopy::WriteUtf16(char16_t* out, std::uint64_t units) const {
    std::uint64_t at = 0;
    bool fits = true;
    const bool read = Each(
        [&](std::string_view run) {
            // Each cannot be stopped, so later pieces are still offered after one that does not
            // fit; the result is false either way.
            if (run.size() > units - at) return void(fits = false);
            for (char b : run)
                out[at++] = static_cast<char16_t>(b);
        },
        [&](std::string_view one) {
            if (at == units) return void(fits = false);
            out[at++] = DecodeOr(decode_, one);
        });
    return read && fits && at == units;
}

bool TextCopy::WriteUtf8(char* out, std::uint64_t size) const {
    std::uint64_t at = 0;
    bool fits = true;
    const bool read = Each(
        [&](std::string_view run) {
            if (run.size() > size - at) return void(fits = false);
            std::memcpy(out + at, run.data(), run.size());
            at += run.size();
        },
        [&](std::string_view one) {
            const char16_t c = DecodeOr(decode_, one);
            const int n = Utf8Length(c);
            if (static_cast<std::uint64_t>(n) > size - at) return void(fits = false);
            if (n == 1) {
                out[at++] = static_cast<char>(c);
            } else if (n == 2) {
                // For example, U+00E9 gives 0xC3 then 0xA9.
                out[at++] = static_cast<char>(0xC0 | (c >> 6));
                out[at++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                // For example, U+3042 gives 0xE3, 0x81, 0x82.
                out[at++] = static_cast<char>(0xE0 | (c >> 12));
                out[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out[at++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        });
    return read && fits && at == size;
}

bool TextCopy::Utf16Prefix(std::size_t units, std::u16string& out) const {
    out.clear();
    if (!lines_ || lines_->LineCount() == 0 || units == 0) return true;
    Cp932Runs runs;
    auto other = [&](std::string_view one) {
        // Characters past the limit are dropped while the rest of the span is fed.
        if (out.size() < units) out += DecodeOr(decode_, one);
    };
    bool full = false;
    const bool read = ReadRange(*lines_, fromLine_, fromByte_, toLine_, toByte_, separator_,
                                [&](std::string_view span) {
                                    runs.Feed(
                                        span,
                                        [&](std::string_view run) {
                                            // substr keeps `out` within `units`: with units 5,
                                            // three units held and run "abcd", only "ab" is added.
                                            for (char b : run.substr(0, units - out.size()))
                                                out += static_cast<char16_t>(b);
                                        },
                                        other);
                                    // Returning false once full stops ReadRange early, which can
                                    // make `read` false; that is why the result also accepts
                                    // `full`.
                                    return !(full = out.size() >= units);
                                });
    if (!full) runs.Finish(other);
    return read || full;
}

std::string TextCopy::Utf8() const {
    // Counting first sizes the string exactly; any failed write gives an empty string.
    std::string text(Utf8Bytes(), '\0');
    if (!WriteUtf8(text.data(), text.size())) return {};
    return text;
}
