// A small, bounded ZIP archive reader: central directory, member table and
// one-member reads through raw inflate with a caller-given output bound. It
// never trusts a declared size: a member is inflated until its compressed
// data ends or the bound is passed, then its CRC-32 is checked. The framing
// data (local header offsets, flags, methods, declared sizes, CRCs) is exposed
// so that stricter readers can apply their own rules on top.
//
// A ZipArchive is immutable after open(); concurrent reads of one archive
// from several threads are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrani::common {

// One central-directory entry, as declared by the archive.
struct ZipEntry {
    std::string name;  // raw bytes of the stored name
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;   // general-purpose bit flag; bit 0 = encrypted
    std::uint16_t method = 0;  // 0 stored, 8 deflate; others unsupported
    std::uint16_t mod_time = 0;
    std::uint16_t mod_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;  // declared; never trusted for reading
    std::uint64_t local_header_offset = 0;
    std::uint32_t external_attributes = 0;
    bool zip64 = false;  // sizes or offset came from a ZIP64 extra field

    bool encrypted() const { return (flags & 0x0001u) != 0; }
};

// A member's local header as stored in front of its data. Readers that
// insist on agreement with the central directory compare the two.
struct ZipLocalHeader {
    std::string name;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;  // zero when a data descriptor follows
    std::uint64_t uncompressed_size = 0;
    std::uint64_t data_offset = 0;  // first byte of the member's data
};

enum class ZipOpenStatus {
    ok,
    not_an_archive,    // no end-of-central-directory record
    malformed,         // directory out of bounds or inconsistent
    too_many_entries,  // more entries than the caller allows
};

enum class ZipReadStatus {
    ok,
    too_large,  // more than max_bytes would come out
    encrypted,
    unsupported_method,
    bad_local_header,  // local header missing, out of bounds or disagreeing
    corrupt_data,      // inflate error or data ending early
    crc_mismatch,
};

struct ZipReadResult {
    ZipReadStatus status = ZipReadStatus::ok;
    std::string data;  // the member's bytes when status is ok
};

// Short identifier of a status, for diagnostics ("zip_crc_mismatch", ...).
std::string_view zip_status_kind(ZipOpenStatus status);
std::string_view zip_status_kind(ZipReadStatus status);

class ZipArchive;

struct ZipOpenResult {
    ZipOpenStatus status = ZipOpenStatus::ok;
    std::unique_ptr<ZipArchive> archive;  // set when status is ok
};

class ZipArchive {
  public:
    // Opens an archive over bytes the archive keeps. `max_entries` bounds the
    // member table before anything of it is allocated.
    static ZipOpenResult open(std::string bytes, std::size_t max_entries = 65535);
    // Opens over bytes the caller keeps alive and unchanged for the archive's life.
    static ZipOpenResult open_view(std::string_view bytes, std::size_t max_entries = 65535);
    // Reads at most `max_file_bytes` of a file; a larger or unreadable file is
    // reported as not_an_archive.
    static ZipOpenResult open_file(const std::filesystem::path& path, std::size_t max_file_bytes,
                                   std::size_t max_entries = 65535);

    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Entries in central-directory order; names may repeat (callers decide).
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // The first entry of that exact name, or nullptr.
    const ZipEntry* find(std::string_view name) const;

    // Reads one member, producing at most `max_bytes` bytes: a member that
    // would produce more is too_large whatever its declared size says.
    ZipReadResult read(const ZipEntry& entry, std::size_t max_bytes) const;

    // The member's local header, or nullopt when it is missing or out of bounds.
    std::optional<ZipLocalHeader> local_header(const ZipEntry& entry) const;

    std::string_view bytes() const { return data_; }

  private:
    ZipArchive() = default;
    static ZipOpenResult open_impl(std::unique_ptr<ZipArchive> archive, std::size_t max_entries);

    std::unique_ptr<std::string> owned_;
    std::string_view data_;
    std::vector<ZipEntry> entries_;
};

// CRC-32 (ISO-HDLC, as ZIP uses it) of `bytes`.
std::uint32_t crc32_of(std::string_view bytes);

}  // namespace veltrani::common
