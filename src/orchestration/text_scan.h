// Small code-point primitives for the hand-written scanners of output repair
// and table hygiene: decoding one UTF-8 code point forwards or backwards and
// recognising Unicode white space without decoding ASCII. Header-only,
// inline, pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/text.h"

namespace veltrani::orchestration::scan {

inline constexpr char32_t INVALID = 0xFFFFFFFF;

struct CodePoint {
    char32_t cp;       // INVALID when the bytes there are not UTF-8
    std::size_t size;  // bytes taken (1 for an invalid byte)
};

// The code point that starts at byte `i` (i < s.size()).
inline CodePoint decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {INVALID, 1};
    }
    if (i + len > s.size()) return {INVALID, 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {INVALID, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {INVALID, 1};
    return {cp, len};
}

// The code point that ends just before byte `end` (end > 0).
inline CodePoint decode_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    const std::size_t floor = end >= 4 ? end - 4 : 0;
    while (start > floor && common::is_utf8_continuation(s[start])) --start;
    const CodePoint c = decode_at(s, start);
    if (c.cp == INVALID || start + c.size != end) return {INVALID, 1};
    return c;
}

inline bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// Bytes of the white-space code point at `i` (common::is_space), or 0.
inline std::size_t space_size(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_ascii_space(b) ? 1 : 0;
    // Only these lead bytes begin a white-space code point (U+0085, U+00A0,
    // U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); "ä"
    // and the other Latin letters are rejected without decoding.
    if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
    const CodePoint c = decode_at(s, i);
    return c.cp != INVALID && common::is_space(c.cp) ? c.size : 0;
}

// The first byte at or after `i` that does not begin white space.
inline std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t n = space_size(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace veltrani::orchestration::scan
