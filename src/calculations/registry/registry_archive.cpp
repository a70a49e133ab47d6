/*
 * Validates a workbook snapshot as a ZIP package that every reader must see the same way, then
 * streams its members. The constructor finds the last end record and reads the central directory
 * into StrictMember entries. check_members applies the name, method and size rules.
 * check_local_records compares each local header with its directory entry, sets data_offset and
 * requires the records to tile the bytes before the directory. verify_expansion then drains a
 * MemberReader over every member. A MemberReader reads data_offset, so check_local_records must
 * run before any reader is made.
 */
#include "calculations/registry/registry_archive.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "calculations/registry/registry_limits.h"
#include "calculations/registry/registry_rejection.h"
#include "common/text.h"
#include "common/zip_format.h"

namespace veltrani::calculations::registry {
namespace {

using namespace common::zip_format;

constexpr std::uint16_t FLAGS_ENCRYPTED = 0x2041;  // encrypted, strong encryption, masked header

// Extra fields must be whole (id, length) blocks, none of them ZIP64.
void check_extra(std::string_view extra) {
    // Walks the blocks in order, so an empty extra field passes. A trailing fragment shorter than
    // the 4-byte header is malformed, and so is a length that runs past the end.
    std::size_t at = 0;
    while (at < extra.size()) {
        if (extra.size() - at < 4) reject("malformed_archive");
        const std::uint16_t id = u16(extra, at);
        const std::uint16_t len = u16(extra, at + 2);
        if (extra.size() - at - 4 < len) reject("malformed_archive");
        // ZIP64 blocks are refused because sizes and offsets are read only from the 16- and 32-bit
        // header fields.
        if (id == EXTRA_ZIP64) reject("unsupported_archive");
        at += 4 + static_cast<std::size_t>(len);
    }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool has_control_byte(std::string_view name) {
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// The name equals its own normalised relative path.
bool is_safe_name(std::string_view name) {
    // Example: "xl/a.xml" passes. "/xl/a.xml", "xl//a.xml", "xl/./a.xml", "xl\a.xml" and "xl/" are
    // all refused.
    if (name.empty() || name.front() == '/' || name.substr(0, 3) == "../") return false;
    if (name.find('\\') != std::string_view::npos) return false;
    if (name.back() == '/') return false;
    std::size_t start = 0;
    // start steps one past each separator, so the final segment is checked too and the loop ends
    // once start passes the size.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view seg = name.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Any member under xl/worksheets/ gets MAX_WORKSHEET_BYTES; every other member gets MAX_XML_BYTES.
std::uint64_t member_byte_limit(std::string_view name) {
    return name.substr(0, 14) == "xl/worksheets/" ? MAX_WORKSHEET_BYTES : MAX_XML_BYTES;
}

StrictArchive::StrictArchive(std::string_view snapshot) : data_(snapshot) {
    const std::uint64_t size = data_.size();
    if (size < EOCD_SIZE) reject("malformed_archive");
    // Only the record nearest to the end counts; no fallback to earlier ones.
    std::uint64_t eocd = UINT64_MAX;
    // The backward scan starts at the last offset where a whole end record fits and covers at most
    // EOCD_SEARCH bytes from the end.
    const std::uint64_t lowest = size > EOCD_SEARCH ? size - EOCD_SEARCH : 0;
    for (std::uint64_t at = size - EOCD_SIZE + 1; at-- > lowest;) {
        if (u32(data_, at) == SIG_EOCD) {
            eocd = at;
            break;
        }
    }
    if (eocd == UINT64_MAX) reject("malformed_archive");
    const std::uint16_t disk = u16(data_, eocd + 4);
    const std::uint16_t cd_disk = u16(data_, eocd + 6);
    const std::uint16_t disk_entries = u16(data_, eocd + 8);
    const std::uint16_t total = u16(data_, eocd + 10);
    const std::uint32_t cd_size = u32(data_, eocd + 12);
    const std::uint32_t cd_offset = u32(data_, eocd + 16);
    const std::uint16_t comment = u16(data_, eocd + 20);
    // All-ones values are the ZIP64 escape markers, meaning the real values are stored elsewhere,
    // so the archive is refused as unsupported.
    if (disk_entries == 0xFFFF || total == 0xFFFF || cd_size == 0xFFFFFFFFu ||
        cd_offset == 0xFFFFFFFFu)
        reject("unsupported_archive");
    if (total > MAX_MEMBERS || disk_entries > MAX_MEMBERS) limit();
    if (cd_size > MAX_CENTRAL_DIRECTORY) limit();
    if (disk != 0 || cd_disk != 0 || disk_entries != total) reject("malformed_archive");
    // The end record plus its declared comment must reach exactly to the last byte, so nothing can
    // be appended after the archive.
    if (eocd + EOCD_SIZE + comment != size) reject("malformed_archive");
    // The directory must end where the end record begins. The sum is taken in 64 bits so a large
    // offset plus size cannot wrap.
    if (static_cast<std::uint64_t>(cd_offset) + cd_size != eocd) reject("malformed_archive");
    cd_offset_ = cd_offset;

    std::uint64_t at = cd_offset;
    const std::uint64_t cd_end = eocd;
    members_.reserve(total);
    for (std::uint16_t i = 0; i < total; ++i) {
        if (!in_bounds(at, CENTRAL_SIZE, cd_end) || u32(data_, at) != SIG_CENTRAL)
            reject("malformed_archive");
        StrictMember m;
        m.version_needed = u16(data_, at + 6);
        m.flags = u16(data_, at + 8);
        m.method = u16(data_, at + 10);
        m.crc32 = u32(data_, at + 16);
        m.compressed_size = u32(data_, at + 20);
        m.uncompressed_size = u32(data_, at + 24);
        const std::uint16_t n = u16(data_, at + 28);
        const std::uint16_t e = u16(data_, at + 30);
        const std::uint16_t c = u16(data_, at + 32);
        const std::uint16_t start_disk = u16(data_, at + 34);
        m.local_offset = u32(data_, at + 42);
        if (m.compressed_size == 0xFFFFFFFFu || m.uncompressed_size == 0xFFFFFFFFu ||
            m.local_offset == 0xFFFFFFFFu || start_disk == 0xFFFF)
            reject("unsupported_archive");
        if (start_disk != 0) reject("malformed_archive");
        // Name, extra and comment lengths are summed in 64 bits and must all fit before the
        // directory end. The comment bytes are skipped unread.
        const std::uint64_t variable = static_cast<std::uint64_t>(n) + e + c;
        if (!in_bounds(at + CENTRAL_SIZE, variable, cd_end)) reject("malformed_archive");
        m.name.assign(data_.substr(at + CENTRAL_SIZE, n));
        check_extra(data_.substr(at + CENTRAL_SIZE + n, e));
        members_.push_back(std::move(m));
        at += CENTRAL_SIZE + variable;
    }
    // The entries fill the directory exactly: no slack for a second directory.
    if (at != cd_end) reject("malformed_archive");
}

// Linear, case-sensitive search that returns the first exact match or nullptr. After
// check_members, no name can match more than one entry.
const StrictMember* StrictArchive::find(std::string_view name) const {
    for (const auto& m : members_)
        if (m.name == name) return &m;
    return nullptr;
}

void StrictArchive::check_members() const {
    if (members_.size() > MAX_MEMBERS) limit();
    // Keys are names folded to ASCII lower case, so "XL/a.xml" and "xl/a.xml" count as duplicates.
    std::unordered_set<std::string> folded;
    for (const auto& m : members_) {
        if (m.name.size() > MAX_MEMBER_NAME) limit();
        std::string key = m.name;
        std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
        if (!folded.insert(std::move(key)).second) reject("duplicate_archive_member");
    }
    std::uint64_t declared = 0;
    for (const auto& m : members_) {
        if ((m.flags & FLAGS_ENCRYPTED) != 0) reject("encrypted_archive");
        if (m.method != 0 && m.method != 8) reject("unsupported_archive");
        if (has_control_byte(m.name) || !common::is_valid_utf8(m.name) || !is_safe_name(m.name))
            reject("unsafe_archive");
        // Every member must be an XML or relationships part; any other member, even an unused one,
        // rejects the archive.
        if (!ends_with(m.name, ".xml") && !ends_with(m.name, ".rels"))
            reject("unsupported_archive");
        // These bounds apply to declared sizes, before anything is inflated. verify_expansion
        // later holds each member to its declared size, so the bounds also cap the real output.
        if (m.uncompressed_size > member_byte_limit(m.name)) limit();
        declared += m.uncompressed_size;
        if (declared > MAX_EXPANDED_BYTES) limit();
    }
    for (const char* required :
         {"_rels/.rels", "xl/workbook.xml", "[Content_Types].xml", "xl/_rels/workbook.xml.rels"}) {
        if (find(required) == nullptr) reject("unsupported_schema");
    }
}

void StrictArchive::check_local_records() {
    const std::uint64_t limit_end = cd_offset_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // [start, end)
    extents.reserve(members_.size());
    for (auto& m : members_) {
        const std::uint64_t at = m.local_offset;
        if (!in_bounds(at, LOCAL_SIZE, limit_end) || u32(data_, at) != SIG_LOCAL)
            reject("malformed_archive");
        const std::uint16_t version = u16(data_, at + 4);
        const std::uint16_t flags = u16(data_, at + 6);
        const std::uint16_t method = u16(data_, at + 8);
        const std::uint32_t crc = u32(data_, at + 14);
        const std::uint32_t csize = u32(data_, at + 18);
        const std::uint32_t usize = u32(data_, at + 22);
        const std::uint16_t n = u16(data_, at + 26);
        const std::uint16_t e = u16(data_, at + 28);
        if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu) reject("unsupported_archive");
        if (!in_bounds(at + LOCAL_SIZE, static_cast<std::uint64_t>(n) + e, limit_end))
            reject("malformed_archive");
        if (data_.substr(at + LOCAL_SIZE, n) != m.name) reject("malformed_archive");
        check_extra(data_.substr(at + LOCAL_SIZE + n, e));
        if (version != m.version_needed || flags != m.flags || method != m.method)
            reject("malformed_archive");
        // With the data-descriptor flag, the local CRC and sizes may be zero because the real
        // values follow the data. Without the flag, they must equal the directory's values.
        const bool descriptor = (flags & FLAG_DESCRIPTOR) != 0;
        auto agrees = [&](std::uint64_t local, std::uint64_t central) {
            return local == central || (descriptor && local == 0);
        };
        if (!agrees(crc, m.crc32) || !agrees(csize, m.compressed_size) ||
            !agrees(usize, m.uncompressed_size))
            reject("malformed_archive");
        // Records where the member's data begins. MemberReader reads from this offset, so readers
        // are valid only after this pass.
        m.data_offset = at + LOCAL_SIZE + n + e;
        if (!in_bounds(m.data_offset, m.compressed_size, limit_end)) reject("malformed_archive");
        std::uint64_t end = m.data_offset + m.compressed_size;
        if (descriptor) {
            // 16 bytes with the optional signature, else 12; both must repeat
            // the directory's CRC and sizes.
            std::uint64_t fields = end;
            // The descriptor signature is recognised only when a full 16-byte descriptor fits.
            // Otherwise the 12 bytes at end are read directly as the CRC and sizes.
            if (in_bounds(end, 16, limit_end) && u32(data_, end) == SIG_DESCRIPTOR) {
                fields = end + 4;
                end += 16;
            } else {
                end += 12;
            }
            if (end > limit_end || u32(data_, fields) != m.crc32 ||
                u32(data_, fields + 4) != m.compressed_size ||
                u32(data_, fields + 8) != m.uncompressed_size)
                reject("malformed_archive");
        }
        extents.emplace_back(at, end);
    }
    // The records tile [0, directory) exactly: nothing prepended, hidden
    // between members or shared by two entries.
    std::sort(extents.begin(), extents.end());
    // Example: extents [0,120) and [120,300) with the directory at 300 pass. A gap, an overlap or
    // a first record after offset 0 breaks the chain and rejects the archive.
    std::uint64_t expected = 0;
    for (const auto& [start, end] : extents) {
        if (start != expected) reject("malformed_archive");
        expected = end;
    }
    if (expected != limit_end) reject("malformed_archive");
}

// Draining each reader to its empty result runs finish, so every member's size and CRC-32 are
// verified before any part is parsed.
void StrictArchive::verify_expansion() const {
    for (const auto& m : members_) {
        MemberReader reader(*this, m);
        while (!reader.next().empty()) {
        }
    }
}

// The input view covers exactly the compressed bytes that check_local_records located. The reader
// keeps references to the member and the snapshot, and both must outlive it.
MemberReader::MemberReader(const StrictArchive& archive, const StrictMember& member)
    : member_(member), input_(archive.bytes().substr(member.data_offset, member.compressed_size)) {
    if (member.method == 8) {
        // The -15 window asks zlib for raw deflate with no zlib header, which is how ZIP stores
        // data. inflating_ is set only after a successful init, so the destructor frees only a
        // live stream.
        if (inflateInit2(&stream_, -15) != Z_OK) reject("malformed_or_unreadable_input");
        inflating_ = true;
        buffer_.resize(READ_CHUNK);
    }
    crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
}

MemberReader::~MemberReader() {
    if (inflating_) inflateEnd(&stream_);
}

// Runs once the data is used up: output size and CRC-32 must match exactly. A short member is
// caught here; an overlong one is caught during reading.
void MemberReader::finish() {
    if (produced_ != member_.uncompressed_size || crc_ != member_.crc32)
        reject("malformed_archive");
}

std::string_view MemberReader::next() {
    if (ended_) return {};
    if (member_.method == 0) {
        // Stored members are sliced straight from the snapshot without copying. Example: 70000
        // bytes come out as 32768, 32768 and 4464 bytes, then an empty view after finish.
        const std::size_t left = input_.size() - input_pos_;
        if (left == 0) {
            ended_ = true;
            finish();
            return {};
        }
        const std::size_t n = std::min<std::size_t>(left, READ_CHUNK);
        const std::string_view piece = input_.substr(input_pos_, n);
        input_pos_ += n;
        produced_ += n;
        if (produced_ > member_.uncompressed_size) reject("malformed_archive");
        crc_ = static_cast<std::uint32_t>(
            ::crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(n)));
        return piece;
    }
    for (;;) {
        // One byte beyond the declared size is room enough to see an overflow.
        const std::uint64_t room = member_.uncompressed_size - produced_ + 1;
        // Example: with 100 bytes declared and 100 already produced, room is 1, so one extra
        // inflated byte pushes produced_ past the size and rejects. produced_ never exceeds the
        // declared size here, so the subtraction cannot wrap.
        const std::size_t out = static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, room));
        const std::size_t in_left = input_.size() - input_pos_;
        const std::size_t in_now = std::min<std::size_t>(in_left, 1u << 20);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data() + input_pos_));
        stream_.avail_in = static_cast<uInt>(in_now);
        stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
        stream_.avail_out = static_cast<uInt>(out);
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        input_pos_ += in_now - stream_.avail_in;
        const std::size_t got = out - stream_.avail_out;
        // Z_BUF_ERROR is tolerated only when output appeared. Any other status except progress or
        // stream end means malformed data.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0))
            reject("malformed_archive");
        produced_ += got;
        if (produced_ > member_.uncompressed_size) reject("malformed_archive");
        if (got > 0)
            crc_ = static_cast<std::uint32_t>(::crc32(
                crc_, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(got)));
        if (rc == Z_STREAM_END) {
            // Nothing may follow the end of the deflate stream.
            if (input_pos_ != input_.size()) reject("malformed_archive");
            ended_ = true;
            finish();
            return std::string_view(buffer_.data(), got);
        }
        // The view points into buffer_ and stays valid only until the next call to next.
        if (got > 0) return std::string_view(buffer_.data(), got);
        if (input_pos_ == input_.size()) reject("malformed_archive");  // stream cut short
    }
}

}  // namespace veltrani::calculations::registry
