/*
 * FindToken returns the first offset of a token in a byte range, or size when there is none. A
 * one-byte token goes to memchr. With SSE2, longer tokens are screened sixteen start positions at
 * a time. The tail the vector loop cannot cover goes to FindPlain, which finds the first byte with
 * memchr and compares the rest with memcmp.
 */
#include "token_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::size_t FindPlain(const char* data, std::size_t size, std::string_view token) {
    const std::size_t length = token.size();
    std::size_t at = 0;
    while (at + length <= size) {
        // Only starts that leave room for the whole token are searched: size 10 and length 3
        // search the 8 positions from at.
        const void* hit = std::memchr(data + at, token[0], size - at - length + 1);
        if (!hit) return size;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        // The first byte is known to match, so only the remaining length - 1 bytes are compared.
        if (std::memcmp(data + at + 1, token.data() + 1, length - 1) == 0) return at;
        ++at;
    }
    return size;
}

} // namespace

std::size_t FindToken(const char* data, std::size_t size, std::string_view token) {
    const std::size_t length = token.size();
    // An empty token, or one longer than the text, is reported as absent.
    if (length == 0 || length > size) return size;
    if (length == 1) {
        const void* hit = std::memchr(data, token[0], size);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
    }
#if defined(__SSE2__)
    // Sixteen places at a time: the token's first, second and last bytes must all agree
    // before the rest is compared. In display text, where "<" starts every escape, the
    // second byte keeps "<02>" from stopping at each "<xx>".
    const __m128i first = _mm_set1_epi8(token[0]);
    const __m128i second = _mm_set1_epi8(token[1]);
    const __m128i last = _mm_set1_epi8(token[length - 1]);
    std::size_t at = 0;
    // Each pass needs 16 bytes at at + length - 1. With size 40 and length 5 it runs at 0 and 16
    // (16 + 4 + 16 = 36, no more than 40) but not at 32.
    for (; at + length - 1 + 16 <= size; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second)),
                          _mm_cmpeq_epi8(z, last))));
        while (mask) {
            // Lower bits are earlier positions, so the first confirmed candidate is the leftmost
            // match.
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            // The first, second and last bytes already agree, so a token of up to 3 bytes matches
            // outright. A longer one compares its length - 3 middle bytes starting at byte 2.
            if (length <= 3 || std::memcmp(data + at + bit + 2, token.data() + 2, length - 3) == 0)
                return at + bit;
            mask &= mask - 1;
        }
    }
    // What the vectors did not cover is searched plainly, and the result is shifted back into the
    // caller's offsets; not found becomes size.
    const std::size_t rest = FindPlain(data + at, size - at, token);
    return rest == size - at ? size : at + rest;
#else
    return FindPlain(data, size, token);
#endif
}
