// The package-safety layer over ZIP-packaged XML (Office files). Opening
// checks every member up front (count, duplicate names, encryption, declared
// sizes against the caller's limits); reading a part inflates at most
// `max_member_bytes` + 1 bytes whatever its declared size, and refuses any part
// with DOCTYPE or ENTITY markup before the XML parser sees it.
//
// Failures are thrown as ArchiveError: one kind each and a fixed diagnostic
// (for `malformed`, the short category the ZIP or XML reader gave). Callers
// turn the kinds into their own failures. A SafeArchive is immutable after
// construction and safe to read from several threads; it views the caller's
// bytes, which must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/xml_reader.h"
#include "common/zip_reader.h"

namespace veltrani::common {

// What one caller allows of one archive. The diagnostics name these by the
// names the extraction limits carry (MAX_ARCHIVE_MEMBERS, MAX_MEMBER_BYTES,
// MAX_ARCHIVE_BYTES).
struct ArchiveLimits {
    std::size_t max_members = 0;
    std::uint64_t max_member_bytes = 0;   // declared or inflated size of one member
    std::uint64_t max_archive_bytes = 0;  // declared sizes of all members together
};

enum class ArchiveFailure {
    malformed,            // the ZIP or XML reader refused; what() is its category
    too_many_members,     // more entries than max_members
    duplicate_member,     // one name twice
    encrypted,            // an entry with the encryption flag
    expansion_too_large,  // declared sizes over max_member_bytes / max_archive_bytes
    member_too_large,     // a part inflated past max_member_bytes
    missing_part,         // read of a name not in the archive
    dtd_markup,           // DOCTYPE or ENTITY in a part
    bad_relationship_id,  // a relationship without an Id, or one Id twice
};

// Thrown by SafeArchive. what() is the fixed diagnostic of the kind, or the
// reader's category for `malformed`; never text from the archive.
class ArchiveError : public std::runtime_error {
  public:
    ArchiveError(ArchiveFailure kind, const std::string& diagnostic)
        : std::runtime_error(diagnostic), kind_(kind) {}
    ArchiveFailure kind() const noexcept { return kind_; }

  private:
    ArchiveFailure kind_;
};

// One relationship of a part: its target member name (nullopt when external,
// unsafe or escaping the archive, which callers treat as missing or
// unsupported) and its type, the last "/"-separated segment of `Type`.
struct Relationship {
    std::optional<std::string> target;
    std::string type;
};

using Relationships = std::map<std::string, Relationship>;  // by relationship id

class SafeArchive {
  public:
    // Opens `data` as a ZIP archive and checks every member; throws on refusal.
    SafeArchive(std::string_view data, const ArchiveLimits& limits);

    bool has_member(std::string_view name) const;
    // Member names in ascending code-point (byte) order.
    const std::set<std::string, std::less<>>& member_names() const { return names_; }

    // The bytes of one part: bounded inflate, then the DOCTYPE/ENTITY refusal.
    std::string read_part(std::string_view name) const;

    // read_part() then a streaming parse; malformed XML throws kind
    // `malformed` ("xml_..."). Handler exceptions pass through.
    void walk_xml_part(std::string_view name, XmlHandler& handler) const;

    // read_part() then an element tree; malformed XML throws kind `malformed`.
    XmlElement read_xml_part(std::string_view name) const;

    // Relationships of `part`, from "{dir}/_rels/{file}.rels".
    Relationships relationships(std::string_view part) const;

  private:
    ArchiveLimits limits_;
    std::unique_ptr<ZipArchive> zip_;
    std::map<std::string, const ZipEntry*, std::less<>> by_name_;
    std::set<std::string, std::less<>> names_;
};

// Resolves a relationship target against the part that holds it (exposed for
// tests): percent-decoding, refusal of "\\", "?",
// "#" and ":", root-relative "/" targets, and normalisation of "." and "..";
// nullopt when the result is empty or escapes the archive.
std::optional<std::string> resolve_relationship_target(std::string_view part,
                                                       std::string_view target);

// A "/"-separated member path with empty and "." segments dropped and each
// ".." taking back the segment before it; nullopt when nothing is left or a
// ".." would climb above the archive's root.
std::optional<std::string> normalized_member_path(std::string_view path);

// "{dir}/_rels/{file}.rels" for a part ("_rels/{file}.rels" at the root).
std::string relationships_part_name(std::string_view part);

}  // namespace veltrani::common
