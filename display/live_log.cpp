#include "live_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

char HexDigit(unsigned v) {
    return static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
}

// The piece of display text for each byte value: itself, or "<" two hex digits ">".
struct Piece {
    char text[4];
    std::size_t length;
};
struct Pieces {
    Piece of[256];
    Pieces() {
        for (unsigned b = 0; b < 256; ++b) {
            Piece& p = of[b];
            if (b >= 0x20 && b <= 0x7F) {
                p = {{static_cast<char>(b), 0, 0, 0}, 1};
            } else {
                p = {{'<', HexDigit((b & 0xF0u) >> 4), HexDigit(b & 0x0Fu), '>'}, 4};
            }
        }
    }
};
const Pieces kPieces;

// Writes the pieces of count bytes at out, which has room for four characters a byte, and
// returns the end of what it wrote. A piece is copied whole, whatever its length: the room is
// there, and one fixed-size copy beats a branch per byte. Eight bytes that all stand for
// themselves, the bulk of text, are copied at once.
char* RenderInto(const unsigned char* bytes, std::size_t count, char* out) {
    constexpr std::uint64_t kHigh = 0x8080808080808080u, kUp = 0x6060606060606060u;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        // Below 0x80, each byte plus 0x60 carries into its top bit exactly when it is 0x20 or
        // more, and into no other byte.
        if ((x & kHigh) == 0 && ((x + kUp) & kHigh) == kHigh) {
            std::memcpy(out, &x, 8);
            out += 8;
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) {
            const Piece& p = kPieces.of[bytes[k]];
            std::memcpy(out, p.text, 4);
            out += p.length;
        }
    }
    for (; i < count; ++i) {
        const Piece& p = kPieces.of[bytes[i]];
        std::memcpy(out, p.text, 4);
        out += p.length;
    }
    return out;
}

} // namespace

std::string RenderBytes(const unsigned char* bytes, int count) {
    std::string text;
    if (count < 1) return text;
    text.resize(static_cast<std::size_t>(count) * 4);
    char* end = RenderInto(bytes, static_cast<std::size_t>(count), text.data());
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

LineRenderer::LineRenderer(LineSink add, std::size_t maxLength)
    : add_(std::move(add)), maxLength_(maxLength < 4 ? 4 : maxLength) {} // an escape must fit

// The line is written in place: line_ only grows to the room a pass needs (it is never
// filled with zeros twice), and used_ is how much of it is the line.
void LineRenderer::Feed(const unsigned char* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        // As many bytes as fit the line even if every one is escaped go in one pass.
        const std::size_t sure = std::min(count - i, (maxLength_ - used_) / 4);
        if (sure > 0) {
            if (line_.size() < used_ + sure * 4) line_.resize(used_ + sure * 4);
            char* end = RenderInto(bytes + i, sure, line_.data() + used_);
            used_ = static_cast<std::size_t>(end - line_.data());
            i += sure;
            continue;
        }
        // The last few characters of a line: a piece that does not fit starts the next one.
        const Piece& p = kPieces.of[bytes[i]];
        if (used_ + p.length > maxLength_) {
            Emit();
            continue;
        }
        if (line_.size() < used_ + 4) line_.resize(used_ + 4);
        std::memcpy(line_.data() + used_, p.text, 4);
        used_ += p.length;
        ++i;
    }
}

void LineRenderer::Emit() {
    line_.resize(used_);
    add_(std::move(line_));
    line_.clear();
    used_ = 0;
}

void LineRenderer::Finish() {
    if (used_ == 0) return; // a rendered byte is never empty, so nothing was fed
    Emit();
}

void RenderLines(const unsigned char* bytes, std::size_t count, std::vector<std::string>& lines,
                 std::size_t maxLength) {
    LineRenderer renderer([&](std::string&& line) { lines.push_back(std::move(line)); }, maxLength);
    renderer.Feed(bytes, count);
    renderer.Finish();
}

std::size_t PollLines(const AreaReader& read, const LineSink& add, const PollBounds& bounds) {
    auto area = std::make_unique<unsigned char[]>(kReceiveAreaSize);
    LineRenderer renderer(add);
    std::size_t taken = 0;
    while (taken < bounds.maxBytes) {
        const std::size_t left = bounds.maxBytes - taken;
        const int size = left < static_cast<std::size_t>(kReceiveAreaSize) ? static_cast<int>(left)
                                                                           : kReceiveAreaSize;
        int count = read(area.get(), size);
        if (count < 1) break;
        if (count > size) count = size;
        renderer.Feed(area.get(), static_cast<std::size_t>(count));
        taken += static_cast<std::size_t>(count);
        // A short read emptied the queue as it stood when it was asked.
        if (count < size) break;
        if (bounds.timeUp && bounds.timeUp()) break;
    }
    renderer.Finish();
    return taken;
}
