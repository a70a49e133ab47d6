// The registry workbook as a validated package: the archive's framing and
// members, every XML part parsed to its end, relationships, content types,
// the single visible worksheet and the shared strings. The worksheet is then
// streamed exactly once through a caller's sink; a failure anywhere else in
// the package takes precedence exactly as if the worksheet had been parsed
// in its name order, so the one-pass design reports the same reason codes as
// a reader that parses every part first. Failures are Rejection codes.
// Stateless functions; each call works on its own snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calculations/registry/registry_archive.h"
#include "calculations/registry/registry_xml.h"

namespace veltrani::calculations::registry {

inline constexpr std::string_view REL_TYPE_PREFIX =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Relationship {
    std::string target;  // resolved member name
    std::string type;
};
using RelationshipMap = std::map<std::string, Relationship>;  // by relationship id

// `_relationships`: the map of one ".rels" member.
RelationshipMap read_relationships(const StrictArchive& archive, const StrictMember& member);

// `_literal_string`: the text of a shared-string item or an inline string.
std::string literal_string(const Record& item);

struct CellRef {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
};
// `_coordinate`: "B12" -> (12, 2); invalid_coordinates or limit_exceeded.
CellRef coordinate(std::string_view text);
// `_dimension`: "A1:E100" -> (100, 5); invalid_dimension or limit_exceeded.
CellRef dimension(std::string_view text);

struct Package {
    const StrictArchive* archive = nullptr;
    std::string worksheet;
    std::string shared_strings;  // empty when the workbook has none
    std::vector<std::string> strings;
    std::map<std::string, RelationshipMap> relationships;  // by ".rels" member name
};

// Receives the worksheet's events; finish() is called after a complete parse
// and raises the sink's own first failure.
class WorksheetSink : public EventSink {
  public:
    virtual void finish() = 0;
};

// Validates `snapshot` as a registry workbook and streams its worksheet once
// through the sink that `make_sink` builds for the validated package. The
// sink is handed back after its finish(); the package it saw is gone by then.
std::unique_ptr<WorksheetSink> read_workbook(
    std::string_view snapshot,
    const std::function<std::unique_ptr<WorksheetSink>(const Package&)>& make_sink);

}  // namespace veltrani::calculations::registry
