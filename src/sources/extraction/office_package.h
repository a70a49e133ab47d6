// The Office readers' view of a package: common::SafeArchive opened with the
// extraction limits (MAX_ARCHIVE_MEMBERS, MAX_MEMBER_BYTES, MAX_ARCHIVE_BYTES),
// whose failures leave here as the extraction failures the dispatcher
// records: "encrypted" as EncryptedInput, a refusal by the ZIP or XML reader
// as MalformedInput with its category, every other kind as ExtractionFailure
// with the layer's fixed diagnostic. Immutable after construction and safe to
// read from several threads; it views the caller's bytes, which must outlive it.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "common/safe_archive.h"

namespace veltrani::sources {

using common::Relationship;
using common::Relationships;
using common::relationships_part_name;

class OfficePackage {
  public:
    explicit OfficePackage(std::string_view data);

    bool has_member(std::string_view name) const { return archive_.has_member(name); }
    const std::set<std::string, std::less<>>& member_names() const {
        return archive_.member_names();
    }
    std::string read_part(std::string_view name) const;
    // Handler exceptions pass through unchanged.
    void walk_xml_part(std::string_view name, common::XmlHandler& handler) const;
    common::XmlElement read_xml_part(std::string_view name) const;
    Relationships relationships(std::string_view part) const;

  private:
    common::SafeArchive archive_;
};

}  // namespace veltrani::sources
