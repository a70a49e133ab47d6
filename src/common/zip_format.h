// The ZIP file format's fixed framing: record signatures, the fixed sizes of
// the records, and little-endian field readers over an archive held in
// memory. Both the general ZIP reader and the strict registry framing read
// archives through these; what each accepts is its own policy. Readers do
// no bounds checks: callers test `in_bounds` first. Constants and pure
// functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrani::common::zip_format {

inline constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
inline constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
inline constexpr std::uint32_t SIG_EOCD = 0x06054b50;
inline constexpr std::uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
inline constexpr std::uint32_t SIG_ZIP64_EOCD = 0x06064b50;
inline constexpr std::uint32_t SIG_DESCRIPTOR = 0x08074b50;

inline constexpr std::size_t LOCAL_SIZE = 30;    // local file header, before name and extra
inline constexpr std::size_t CENTRAL_SIZE = 46;  // central record, before name, extra, comment
inline constexpr std::size_t EOCD_SIZE = 22;     // end of central directory, before its comment
inline constexpr std::size_t MAX_COMMENT = 65535;
// The end record lies within this many bytes of the archive's end.
inline constexpr std::size_t EOCD_SEARCH = EOCD_SIZE + MAX_COMMENT;

inline constexpr std::uint16_t EXTRA_ZIP64 = 0x0001;  // extra field id of ZIP64 sizes
inline constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;

inline std::uint16_t u16(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
}

inline std::uint32_t u32(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint32_t>(u16(d, at)) |
           (static_cast<std::uint32_t>(u16(d, at + 2)) << 16);
}

inline std::uint64_t u64(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint64_t>(u32(d, at)) |
           (static_cast<std::uint64_t>(u32(d, at + 4)) << 32);
}

// Whether [offset, offset + length) lies inside `size` bytes (64-bit
// arithmetic, no overflow).
inline bool in_bounds(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace veltrani::common::zip_format
