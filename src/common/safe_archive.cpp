/*
 * Opens an in-memory ZIP package under member and size limits and reads its Office XML parts and
 * relationships. The constructor checks every entry once (member count, duplicate names,
 * encryption, per-member and cumulative uncompressed size) and indexes entries by name. read_part
 * reads one member, bounded again by the member limit, and refuses DTD markup before walk_xml_part
 * or read_xml_part parse it. relationships reads the part's "_rels" companion and resolves each
 * internal target to a normalized member path. Every failure throws ArchiveError carrying an
 * ArchiveFailure kind.
 */
#include "common/safe_archive.h"

#include <vector>

#include "common/text.h"

namespace veltrani::common {
namespace {

[[noreturn]] void fail(ArchiveFailure kind, const char* diagnostic) {
    throw ArchiveError(kind, diagnostic);
}

// Malformed failures carry the zip or XML status kind as their diagnostic text.
[[noreturn]] void fail_malformed(std::string_view category) {
    throw ArchiveError(ArchiveFailure::malformed, std::string(category));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" sequences become bytes; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // i + 2 < size guarantees that both digits exist; "a%41" becomes "aA", while a trailing
        // "%4" or "%zz" is copied byte by byte.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string_view directory_of(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

}  // namespace

std::string relationships_part_name(std::string_view part) {
    const auto slash = part.rfind('/');
    // "word/document.xml" gives "word/_rels/document.xml.rels"; a root part "x.xml" gives
    // "_rels/x.xml.rels".
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) +
           ".rels";
}

std::optional<std::string> normalized_member_path(std::string_view path) {
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        // ".." pops the previous segment, while "." and empty segments (from "//" or a leading or
        // trailing "/") are skipped. For example, "word/../media/./a.png" becomes "media/a.png",
        // and a path with no segments left is nullopt.
        if (seg == "..") {
            // Once above the root, no later segment can bring the path back.
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (segments.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

std::optional<std::string> resolve_relationship_target(std::string_view part,
                                                       std::string_view target) {
    const std::string decoded = percent_decode(target);
    // Checks run on the decoded text, so "%2E%2E" and "%5C" are seen as ".." and "\". ":" excludes
    // scheme-like targets, and "?" and "#" exclude queries and fragments.
    if (decoded.empty() || !is_valid_utf8(decoded) ||
        decoded.find_first_of("\\?#:") != std::string::npos) {
        return std::nullopt;
    }
    // A leading "/" is package-absolute. Otherwise the target is relative to the source part's
    // directory; for a root part that is "", and the leading empty segment is dropped.
    if (decoded.front() == '/') return normalized_member_path(std::string_view(decoded).substr(1));
    return normalized_member_path(std::string(directory_of(part)) + "/" + decoded);
}

SafeArchive::SafeArchive(std::string_view data, const ArchiveLimits& limits) : limits_(limits) {
    // The member limit is passed to open_view, and its too_many_entries status maps to a failure
    // kind of its own.
    auto opened = ZipArchive::open_view(data, limits_.max_members);
    if (opened.status == ZipOpenStatus::too_many_entries) {
        fail(ArchiveFailure::too_many_members, "Archive exceeds MAX_ARCHIVE_MEMBERS.");
    }
    if (opened.status != ZipOpenStatus::ok) fail_malformed(zip_status_kind(opened.status));
    zip_ = std::move(opened.archive);
    std::uint64_t total = 0;
    for (const auto& entry : zip_->entries()) {
        // Duplicates are detected by the insert into names_, so by_name_.emplace never meets an
        // existing key. by_name_ stores pointers into zip_->entries().
        if (!names_.insert(entry.name).second) {
            fail(ArchiveFailure::duplicate_member, "Archive has ambiguous duplicate members.");
        }
        if (entry.encrypted()) {
            fail(ArchiveFailure::encrypted, "Archive is encrypted; no password was attempted.");
        }
        // total is the running sum of declared sizes, checked after each entry, so the first entry
        // that pushes it past max_archive_bytes fails.
        total += entry.uncompressed_size;
        if (entry.uncompressed_size > limits_.max_member_bytes ||
            total > limits_.max_archive_bytes) {
            fail(ArchiveFailure::expansion_too_large,
                 "Archive expansion exceeds MAX_MEMBER_BYTES or MAX_ARCHIVE_BYTES.");
        }
        by_name_.emplace(entry.name, &entry);
    }
}

bool SafeArchive::has_member(std::string_view name) const {
    return names_.find(name) != names_.end();
}

std::string SafeArchive::read_part(std::string_view name) const {
    const auto found = by_name_.find(name);
    if (found == by_name_.end()) {
        fail(ArchiveFailure::missing_part, "Required Office XML part is missing.");
    }
    // The read is bounded by max_member_bytes on its own, separately from the declared size
    // checked at construction.
    auto read = zip_->read(*found->second, limits_.max_member_bytes);
    if (read.status == ZipReadStatus::too_large) {
        fail(ArchiveFailure::member_too_large, "Archive member exceeds MAX_MEMBER_BYTES.");
    }
    if (read.status != ZipReadStatus::ok) fail_malformed(zip_status_kind(read.status));
    // Both XML readers go through read_part, so neither parser ever receives a part with DTD or
    // entity declarations.
    if (has_dtd_markup(read.data)) {
        fail(ArchiveFailure::dtd_markup,
             "DTD/entity declarations in Office XML are not supported.");
    }
    return std::move(read.data);
}

void SafeArchive::walk_xml_part(std::string_view name, XmlHandler& handler) const {
    const std::string data = read_part(name);
    const auto status = walk_xml(data, handler);
    if (!status.ok) fail_malformed(status.kind);
}

XmlElement SafeArchive::read_xml_part(std::string_view name) const {
    const std::string data = read_part(name);
    auto tree = parse_xml_tree(data);
    if (!tree.status.ok) fail_malformed(tree.status.kind);
    return std::move(tree.root);
}

Relationships SafeArchive::relationships(std::string_view part) const {
    const XmlElement root = read_xml_part(relationships_part_name(part));
    Relationships out;
    for (const auto& rel : root.children) {
        // Children with another local name are skipped. An Id that is missing, empty or repeated
        // fails the whole relationships part.
        if (rel.local_name != "Relationship") continue;
        const std::string* id = rel.attribute("Id");
        if (id == nullptr || id->empty() || out.count(*id) != 0) {
            fail(ArchiveFailure::bad_relationship_id,
                 "Missing or duplicate Office relationship ID.");
        }
        Relationship r;
        if (const std::string* type = rel.attribute("Type")) {
            const auto slash = type->rfind('/');
            // Only the last segment of Type is kept: ".../relationships/image" becomes "image".
            r.type = slash == std::string::npos ? *type : type->substr(slash + 1);
        }
        const std::string* mode = rel.attribute("TargetMode");
        // External targets are not resolved and r.target is not assigned. A missing Target
        // resolves from "" and so becomes nullopt.
        if (mode == nullptr || *mode != "External") {
            const std::string* target = rel.attribute("Target");
            r.target = resolve_relationship_target(part, target ? std::string_view(*target) : "");
        }
        out.emplace(*id, std::move(r));
    }
    return out;
}

}  // namespace veltrani::common
