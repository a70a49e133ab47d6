// The archive safety layer of the Office readers. Opening checks every
// member up front (count, duplicate names, encryption, declared sizes against
// MAX_MEMBER_BYTES and MAX_ARCHIVE_BYTES); reading a part inflates at most
// MAX_MEMBER_BYTES + 1 bytes whatever its declared size, and refuses any part
// with DOCTYPE or ENTITY markup before the XML parser sees it.
//
// Failures are thrown as ExtractionFailure / EncryptedInput with their fixed
// diagnostics, or MalformedInput for an archive or XML the parsers refuse
// (kinds "zip_...", "xml_..."). A SafeArchive is immutable after construction
// and safe to read from several threads; it views the caller's bytes, which
// must outlive it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/xml_reader.h"
#include "common/zip_reader.h"

namespace veltrani::sources {

inline constexpr std::string_view PART_MISSING_MESSAGE = "Required Office XML part is missing.";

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
    explicit SafeArchive(std::string_view data);

    bool has_member(std::string_view name) const;
    // Member names in ascending code-point (byte) order.
    const std::set<std::string, std::less<>>& member_names() const { return names_; }

    // The bytes of one part: bounded inflate, then the DOCTYPE/ENTITY refusal.
    std::string read_part(std::string_view name) const;

    // read_part() then a streaming parse; malformed XML throws
    // MalformedInput (kind "xml_..."). Handler exceptions pass through.
    void walk_xml_part(std::string_view name, common::XmlHandler& handler) const;

    // read_part() then an element tree; malformed XML throws MalformedInput.
    common::XmlElement read_xml_part(std::string_view name) const;

    // Relationships of `part`, from "{dir}/_rels/{file}.rels".
    Relationships relationships(std::string_view part) const;

  private:
    std::unique_ptr<common::ZipArchive> zip_;
    std::map<std::string, const common::ZipEntry*, std::less<>> by_name_;
    std::set<std::string, std::less<>> names_;
};

// Resolves a relationship target against the part that holds it (exposed for
// tests and the template importer): percent-decoding, refusal of "\\", "?",
// "#" and ":", root-relative "/" targets, and normalisation of "." and "..";
// nullopt when the result is empty or escapes the archive.
std::optional<std::string> resolve_relationship_target(std::string_view part,
                                                       std::string_view target);

// "{dir}/_rels/{file}.rels" for a part ("_rels/{file}.rels" at the root).
std::string relationships_part_name(std::string_view part);

}  // namespace veltrani::sources
