#include "sources/extraction/office_package.h"

#include <utility>

#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {
namespace {

constexpr common::ArchiveLimits EXTRACTION_LIMITS{MAX_ARCHIVE_MEMBERS, MAX_MEMBER_BYTES,
                                                  MAX_ARCHIVE_BYTES};

[[noreturn]] void throw_extraction_failure(const common::ArchiveError& error) {
    switch (error.kind()) {
        case common::ArchiveFailure::malformed:
            throw MalformedInput(error.what());
        case common::ArchiveFailure::encrypted:
            throw EncryptedInput(error.what());
        default:
            throw ExtractionFailure(error.what());
    }
}

// Runs one archive operation, turning the layer's failures into ours.
template <typename Operation>
auto translated(Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const common::ArchiveError& error) {
        throw_extraction_failure(error);
    }
}

}  // namespace

OfficePackage::OfficePackage(std::string_view data)
    : archive_(translated([&] { return common::SafeArchive(data, EXTRACTION_LIMITS); })) {}

std::string OfficePackage::read_part(std::string_view name) const {
    return translated([&] { return archive_.read_part(name); });
}

void OfficePackage::walk_xml_part(std::string_view name, common::XmlHandler& handler) const {
    translated([&] { archive_.walk_xml_part(name, handler); });
}

common::XmlElement OfficePackage::read_xml_part(std::string_view name) const {
    return translated([&] { return archive_.read_xml_part(name); });
}

Relationships OfficePackage::relationships(std::string_view part) const {
    return translated([&] { return archive_.relationships(part); });
}

}  // namespace veltrani::sources
