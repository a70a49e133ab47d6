/*
 * Opens a ZIP archive held in memory and extracts its members. Opening finds the end record by a
 * backward search, takes the ZIP64 end record when the end record's counts are saturated, and
 * parses every central record into a ZipEntry. ZIP64 extra fields fill in any saturated sizes or
 * offset. The archive owns its bytes when opened through open or open_file, and only views them
 * when opened through open_view. Reading a member locates its data through the local header. It
 * then copies stored data or raw-inflates deflated data within a byte cap, and checks the CRC-32
 * recorded in the central entry.
 */
#include "common/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <limits>

#include "common/zip_format.h"

namespace veltrani::common {
namespace {

using namespace zip_format;

// Applies a ZIP64 extended-information extra field to the fields that were
// saturated in the central record; false when the field is too short.
bool apply_zip64_extra(std::string_view extra, ZipEntry& e, bool need_usize, bool need_csize,
                       bool need_offset) {
    // Walks the extra field's id and length records. A ZIP64 record holds 8-byte values only for
    // the saturated fields, in the order uncompressed size, compressed size, offset. If only the
    // compressed size is saturated, its value is the record's first 8 bytes.
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = u16(extra, at);
        const std::uint16_t len = u16(extra, at + 2);
        // A record whose declared length runs past the extra field makes the entry malformed.
        if (at + 4 + len > extra.size()) return false;
        if (id == EXTRA_ZIP64) {
            std::string_view field = extra.substr(at + 4, len);
            std::size_t pos = 0;
            auto take = [&](std::uint64_t& out) {
                if (pos + 8 > field.size()) return false;
                out = u64(field, pos);
                pos += 8;
                return true;
            };
            if (need_usize && !take(e.uncompressed_size)) return false;
            if (need_csize && !take(e.compressed_size)) return false;
            if (need_offset && !take(e.local_header_offset)) return false;
            e.zip64 = true;
            return true;
        }
        at += 4 + len;
    }
    // With no ZIP64 record, the entry is acceptable only if nothing was saturated.
    return !(need_usize || need_csize || need_offset);
}

}  // namespace

std::string_view zip_status_kind(ZipOpenStatus status) {
    switch (status) {
        case ZipOpenStatus::ok:
            return "ok";
        case ZipOpenStatus::not_an_archive:
            return "zip_not_an_archive";
        case ZipOpenStatus::malformed:
            return "zip_malformed";
        case ZipOpenStatus::too_many_entries:
            return "zip_too_many_entries";
    }
    // Reached only for a value outside the listed enumerators.
    return "zip_error";
}

std::string_view zip_status_kind(ZipReadStatus status) {
    switch (status) {
        case ZipReadStatus::ok:
            return "ok";
        case ZipReadStatus::too_large:
            return "zip_member_too_large";
        case ZipReadStatus::encrypted:
            return "zip_encrypted";
        case ZipReadStatus::unsupported_method:
            return "zip_unsupported_method";
        case ZipReadStatus::bad_local_header:
            return "zip_bad_local_header";
        case ZipReadStatus::corrupt_data:
            return "zip_corrupt_data";
        case ZipReadStatus::crc_mismatch:
            return "zip_crc_mismatch";
    }
    return "zip_error";
}

// zlib's crc32 takes a uInt length, so larger inputs are fed in chunks of at most UINT_MAX bytes.
// The call with Z_NULL supplies zlib's initial value, and empty input yields 0.
std::uint32_t crc32_of(std::string_view bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const uInt n = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

ZipOpenResult ZipArchive::open(std::string bytes, std::size_t max_entries) {
    std::unique_ptr<ZipArchive> archive(new ZipArchive());  // private constructor
    // data_ views the heap string, which the archive keeps for its lifetime.
    archive->owned_ = std::make_unique<std::string>(std::move(bytes));
    archive->data_ = *archive->owned_;
    return open_impl(std::move(archive), max_entries);
}

ZipOpenResult ZipArchive::open_view(std::string_view bytes, std::size_t max_entries) {
    std::unique_ptr<ZipArchive> archive(new ZipArchive());  // private constructor
    // Only the view is stored, so the caller's bytes must outlive the archive.
    archive->data_ = bytes;
    return open_impl(std::move(archive), max_entries);
}

ZipOpenResult ZipArchive::open_file(const std::filesystem::path& path, std::size_t max_file_bytes,
                                    std::size_t max_entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {ZipOpenStatus::not_an_archive, nullptr};
    std::string bytes;
    std::array<char, 65536> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        bytes.append(buf.data(), static_cast<std::size_t>(in.gcount()));
        // Checked after each 64 KiB read, so memory stops at most one buffer past the cap. An
        // oversized or unreadable file is reported as not_an_archive.
        if (bytes.size() > max_file_bytes) return {ZipOpenStatus::not_an_archive, nullptr};
    }
    // The loop ends on end of file, which is expected; only bad() marks a real read error.
    if (in.bad()) return {ZipOpenStatus::not_an_archive, nullptr};
    return open(std::move(bytes), max_entries);
}

ZipOpenResult ZipArchive::open_impl(std::unique_ptr<ZipArchive> archive, std::size_t max_entries) {
    const std::string_view d = archive->data_;
    if (d.size() < EOCD_SIZE) return {ZipOpenStatus::not_an_archive, nullptr};

    // The end record sits at the very end, behind a comment of at most 64 KiB;
    // the search runs backwards so the last candidate wins.
    std::size_t eocd = std::string::npos;
    // For a 100-byte archive, 78 is not above 65535, so the lowest start is 0.
    const std::size_t lowest =
        d.size() - EOCD_SIZE > MAX_COMMENT ? d.size() - EOCD_SIZE - MAX_COMMENT : 0;
    // The first candidate is d.size() - 22, so the 4-byte read fits, and the last candidate is
    // lowest itself. For 100 bytes, the candidates are 78 down to 0.
    for (std::size_t at = d.size() - EOCD_SIZE + 1; at-- > lowest;) {
        if (u32(d, at) == SIG_EOCD) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string::npos) return {ZipOpenStatus::not_an_archive, nullptr};

    // End-record fields: disk numbers at offsets 4 and 6, total entries at 10, directory size at
    // 12 and directory offset at 16.
    std::uint64_t count = u16(d, eocd + 10);
    std::uint64_t cd_size = u32(d, eocd + 12);
    std::uint64_t cd_offset = u32(d, eocd + 16);
    if (u16(d, eocd + 4) != 0 || u16(d, eocd + 6) != 0) {
        return {ZipOpenStatus::malformed, nullptr};  // multi-disk archives are not read
    }
    if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
        // The ZIP64 locator sits exactly 20 bytes before the end record, and holds the ZIP64 end
        // record's offset at its offset 8.
        if (eocd < 20 || u32(d, eocd - 20) != SIG_ZIP64_LOCATOR) {
            return {ZipOpenStatus::malformed, nullptr};
        }
        const std::uint64_t z64 = u64(d, eocd - 20 + 8);
        // The test requires 56 bytes, so the fields read at offsets 32, 40 and 48 fit.
        if (!in_bounds(z64, 56, d.size()) ||
            u32(d, static_cast<std::size_t>(z64)) != SIG_ZIP64_EOCD) {
            return {ZipOpenStatus::malformed, nullptr};
        }
        const auto at = static_cast<std::size_t>(z64);
        count = u64(d, at + 32);
        cd_size = u64(d, at + 40);
        cd_offset = u64(d, at + 48);
    }
    if (count > max_entries) return {ZipOpenStatus::too_many_entries, nullptr};
    // Every central record takes at least 46 bytes. So 1,000 entries need a directory of at least
    // 46,000 bytes, which also keeps the reserve below tied to real data.
    if (!in_bounds(cd_offset, cd_size, d.size()) || count * CENTRAL_SIZE > cd_size) {
        return {ZipOpenStatus::malformed, nullptr};
    }

    auto& entries = archive->entries_;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t at = static_cast<std::size_t>(cd_offset);
    const std::size_t cd_end = static_cast<std::size_t>(cd_offset + cd_size);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each record's fixed part must fit inside the directory before its fields are read.
        if (at + CENTRAL_SIZE > cd_end || u32(d, at) != SIG_CENTRAL) {
            return {ZipOpenStatus::malformed, nullptr};
        }
        ZipEntry e;
        e.version_made_by = u16(d, at + 4);
        e.version_needed = u16(d, at + 6);
        e.flags = u16(d, at + 8);
        e.method = u16(d, at + 10);
        e.mod_time = u16(d, at + 12);
        e.mod_date = u16(d, at + 14);
        e.crc32 = u32(d, at + 16);
        e.compressed_size = u32(d, at + 20);
        e.uncompressed_size = u32(d, at + 24);
        const std::size_t name_len = u16(d, at + 28);
        const std::size_t extra_len = u16(d, at + 30);
        const std::size_t comment_len = u16(d, at + 32);
        e.external_attributes = u32(d, at + 38);
        e.local_header_offset = u32(d, at + 42);
        const std::size_t record = CENTRAL_SIZE + name_len + extra_len + comment_len;
        // Name, extra and comment must also end inside the directory.
        if (at + record > cd_end) return {ZipOpenStatus::malformed, nullptr};
        e.name.assign(d.substr(at + CENTRAL_SIZE, name_len));
        // 0xFFFFFFFF marks a value that is carried in the ZIP64 extra field.
        const bool need_usize = e.uncompressed_size == 0xFFFFFFFFu;
        const bool need_csize = e.compressed_size == 0xFFFFFFFFu;
        const bool need_offset = e.local_header_offset == 0xFFFFFFFFu;
        if (!apply_zip64_extra(d.substr(at + CENTRAL_SIZE + name_len, extra_len), e, need_usize,
                               need_csize, need_offset)) {
            return {ZipOpenStatus::malformed, nullptr};
        }
        // Entries keep directory order, including duplicate names.
        entries.push_back(std::move(e));
        at += record;
    }
    return {ZipOpenStatus::ok, std::move(archive)};
}

// A linear scan; with duplicate names, the first entry in directory order wins.
const ZipEntry* ZipArchive::find(std::string_view name) const {
    for (const auto& e : entries_) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

std::optional<ZipLocalHeader> ZipArchive::local_header(const ZipEntry& entry) const {
    const std::string_view d = data_;
    if (!in_bounds(entry.local_header_offset, LOCAL_SIZE, d.size())) return std::nullopt;
    const auto at = static_cast<std::size_t>(entry.local_header_offset);
    if (u32(d, at) != SIG_LOCAL) return std::nullopt;
    ZipLocalHeader h;
    h.version_needed = u16(d, at + 4);
    h.flags = u16(d, at + 6);
    h.method = u16(d, at + 8);
    h.crc32 = u32(d, at + 14);
    h.compressed_size = u32(d, at + 18);
    h.uncompressed_size = u32(d, at + 22);
    const std::size_t name_len = u16(d, at + 26);
    const std::size_t extra_len = u16(d, at + 28);
    // The data offset uses the local header's own name and extra lengths, which need not equal the
    // central record's.
    if (!in_bounds(at + LOCAL_SIZE, name_len + extra_len, d.size())) return std::nullopt;
    h.name.assign(d.substr(at + LOCAL_SIZE, name_len));
    h.data_offset = at + LOCAL_SIZE + name_len + extra_len;
    return h;
}

// The compressed size and CRC come from the central entry. The local header supplies only where
// the data starts.
ZipReadResult ZipArchive::read(const ZipEntry& entry, std::size_t max_bytes) const {
    if (entry.encrypted()) return {ZipReadStatus::encrypted, {}};
    // Only method 0 (stored) and method 8 (deflate) are read.
    if (entry.method != 0 && entry.method != 8) return {ZipReadStatus::unsupported_method, {}};
    const auto local = local_header(entry);
    if (!local) return {ZipReadStatus::bad_local_header, {}};
    if (!in_bounds(local->data_offset, entry.compressed_size, data_.size())) {
        return {ZipReadStatus::bad_local_header, {}};
    }
    const std::string_view packed = data_.substr(static_cast<std::size_t>(local->data_offset),
                                                 static_cast<std::size_t>(entry.compressed_size));

    ZipReadResult result;
    if (entry.method == 0) {
        if (packed.size() > max_bytes) return {ZipReadStatus::too_large, {}};
        result.data.assign(packed);
    } else {
        z_stream zs{};
        // Negative window bits select a raw deflate stream with no zlib header, which is the form
        // ZIP stores.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return {ZipReadStatus::corrupt_data, {}};
        // The reserve is the smallest of the declared size, max_bytes and 16 MiB, so a false
        // declared size cannot force a large allocation up front.
        const std::size_t hint = static_cast<std::size_t>(
            std::min<std::uint64_t>({entry.uncompressed_size, max_bytes, std::uint64_t{1} << 24}));
        result.data.reserve(hint);
        std::array<char, 65536> buf;
        std::size_t in_left = packed.size();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        int rc = Z_OK;
        ZipReadStatus status = ZipReadStatus::ok;
        // The loop ends at the stream's end, and any compressed bytes after it are ignored.
        while (rc != Z_STREAM_END) {
            // Input is handed to zlib in chunks of at most UINT_MAX bytes.
            if (zs.avail_in == 0 && in_left > 0) {
                const uInt n = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
                zs.avail_in = n;
                in_left -= n;
            }
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR with room to write means the input ran out before
            // the stream's end: the member is truncated.
            if (rc != Z_OK && rc != Z_STREAM_END) {
                status = ZipReadStatus::corrupt_data;
                break;
            }
            const std::size_t produced = buf.size() - zs.avail_out;
            // The output never exceeds max_bytes, so the subtraction cannot wrap. With a cap of
            // 100 and 90 bytes held, a further 20 gives too_large.
            if (produced > max_bytes - result.data.size()) {
                status = ZipReadStatus::too_large;
                break;
            }
            result.data.append(buf.data(), produced);
        }
        // Runs on every path after a successful init, including the error breaks.
        inflateEnd(&zs);
        if (status != ZipReadStatus::ok) return {status, {}};
    }
    // The CRC is checked for stored and deflated members alike, over the whole output.
    if (crc32_of(result.data) != entry.crc32) return {ZipReadStatus::crc_mismatch, {}};
    return result;
}

}  // namespace veltrani::common
