/*
 * Builds a ZIP archive byte by byte. Each member gets a local header followed by its data, while
 * its central directory record is collected in a separate string. The end record pointing at that
 * directory is appended last. Sizes, CRC and flags come from the member, so a test can make the
 * headers disagree with the data.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace veltrani::testing {
namespace {

// ZIP integers are little-endian: put16 writes the low byte first and put32 writes the low 16 bits
// first, so 0x12345678 becomes the bytes 78 56 34 12.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Negative window bits give raw deflate without the zlib header and checksum, which is the form
// ZIP method 8 stores. The buffer is sized by deflateBound so that a single Z_FINISH call
// completes.
std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace

std::string build_zip(const std::vector<ZipMember>& members) {
    std::string out, central;
    for (const auto& m : members) {
        const std::string packed = m.deflate ? raw_deflate(m.data) : m.data;
        // The CRC and uncompressed size describe the unpacked data even when the member is
        // deflated, unless the member overrides them.
        const auto crc = m.crc.value_or(static_cast<std::uint32_t>(::crc32(
            0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
        const auto size = m.declared_size.value_or(static_cast<std::uint32_t>(m.data.size()));
        // The offset of this local header, recorded in the central entry so readers can locate the
        // member.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint16_t method = m.deflate ? 8 : 0;

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, m.flags);
        put16(out, method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(m.name.size()));
        put16(out, 0);
        out += m.name;
        out += packed;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, m.flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(m.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += m.name;
    }
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // Entry counts are 16-bit fields, so a member count above 65535 is clamped to 65535.
    const auto count =
        static_cast<std::uint32_t>(members.size() > 0xFFFF ? 0xFFFF : members.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace veltrani::testing
