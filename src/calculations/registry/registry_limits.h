// Limits of the registry workbook reader. Any limit rejects the whole input
// with "limit_exceeded": there is never a first-N result. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrani::calculations::registry {

inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 67108864;
inline constexpr std::uint64_t MAX_EXPANDED_BYTES = 268435456;
inline constexpr std::uint64_t MAX_WORKSHEET_BYTES = 67108864;
inline constexpr std::uint64_t MAX_XML_BYTES = 33554432;
inline constexpr std::size_t MAX_MEMBERS = 512;
inline constexpr std::uint32_t MAX_ROWS = 100000;
inline constexpr std::uint32_t MAX_COLUMNS = 256;
inline constexpr std::uint64_t MAX_CELLS = 2000000;
inline constexpr std::size_t MAX_TEXT_CHARS = 32768;
inline constexpr std::uint64_t MAX_TOTAL_TEXT = 134217728;
inline constexpr std::size_t MAX_SHARED_STRINGS = 500000;
inline constexpr std::uint64_t MAX_SHARED_TEXT = 16777216;
inline constexpr std::uint64_t MAX_XML_NODES = 8000000;
inline constexpr std::size_t MAX_RECORD_NODES = 8192;
inline constexpr std::size_t MAX_RECORD_TEXT = 1048576;
inline constexpr std::size_t MAX_DEPTH = 64;
inline constexpr std::size_t READ_CHUNK = 32768;
inline constexpr std::uint64_t MAX_CENTRAL_DIRECTORY = 1048576;
inline constexpr std::size_t MAX_MEMBER_NAME = 256;  // bytes
inline constexpr std::size_t MAX_ATTRIBUTES = 64;

// Number of UTF-8 code points in valid UTF-8 (the parser hands only valid text).
inline std::size_t utf8_chars(const char* p, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += (static_cast<unsigned char>(p[i]) & 0xC0u) != 0x80u;
    return count;
}

}  // namespace veltrani::calculations::registry
