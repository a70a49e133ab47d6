// Strict ZIP framing for registry workbooks over an in-memory snapshot. Only
// packages that every reader must see the same way are accepted: local
// records tile the archive from offset 0 to the central directory, local and
// central headers agree, the central entries fill the directory exactly, the
// end record ends the file, and ZIP64 is refused. Members are then inflated
// in bounded steps with their declared size and CRC-32 enforced. Failures are
// Rejection codes only. A StrictArchive is immutable after parsing; several
// MemberReaders may read one archive at once.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrani::calculations::registry {

struct StrictMember {
    std::string name;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;
    std::uint64_t data_offset = 0;  // set once the local header is checked
};

class StrictArchive {
  public:
    // End record and central directory (`_zip`): malformed_archive,
    // unsupported_archive (ZIP64) or limit_exceeded.
    explicit StrictArchive(std::string_view snapshot);

    // Member rules on the names, flags, methods and declared sizes.
    void check_members() const;
    // Local headers agree with the directory and the records tile the archive.
    void check_local_records();
    // Every member expands exactly as declared (size and CRC-32).
    void verify_expansion() const;

    const std::vector<StrictMember>& members() const { return members_; }
    const StrictMember* find(std::string_view name) const;
    std::string_view bytes() const { return data_; }
    std::uint64_t directory_offset() const { return cd_offset_; }

  private:
    std::string_view data_;
    std::uint64_t cd_offset_ = 0;
    std::vector<StrictMember> members_;
};

// Byte limit of one member's expansion: worksheets get the larger bound.
std::uint64_t member_byte_limit(std::string_view name);

// Streams one member's expansion in steps of at most READ_CHUNK bytes. The
// output may never pass the declared size; at the end the size, the CRC-32
// and the end of the deflate stream are checked (malformed_archive).
class MemberReader {
  public:
    MemberReader(const StrictArchive& archive, const StrictMember& member);
    ~MemberReader();
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    // The next piece of output; empty once the member has ended and was verified.
    std::string_view next();

  private:
    void finish();

    const StrictMember& member_;
    std::string_view input_;
    std::size_t input_pos_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false;
    bool inflating_ = false;
    z_stream stream_{};
    std::string buffer_;
};

}  // namespace veltrani::calculations::registry
