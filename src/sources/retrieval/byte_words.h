// Eight bytes of text as one 64-bit word, for the loops that read every byte
// of every block: classes of bytes found without a branch per byte. Pure
// functions; safe on any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace veltrani::sources::byte_words {

inline constexpr std::uint64_t ONES = 0x0101010101010101ull;
inline constexpr std::uint64_t HIGH = 0x8080808080808080ull;

// Eight bytes from `bytes`, the first in the lowest.
inline std::uint64_t load_word(const void* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// 0x80 in every byte of `word` within [lo, hi] (both below 0x80); never in
// a byte from 0x80 up.
inline std::uint64_t bytes_between(std::uint64_t word, unsigned char lo, unsigned char hi) {
    // With the high bits cleared no byte's sum carries into the next byte.
    const std::uint64_t low = word & ~HIGH;
    const std::uint64_t at_least = low + ONES * (0x80u - lo);
    const std::uint64_t above = low + ONES * (0x7Fu - hi);
    return at_least & ~above & ~word & HIGH;
}

}  // namespace veltrani::sources::byte_words
