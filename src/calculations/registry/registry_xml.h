// Chunk-fed Expat parsing of registry workbook parts, with namespaces, the
// reader's XML limits and no document type declarations, entity declarations,
// external entities or processing instructions (the XML declaration itself is
// allowed). Records (one element with its subtree) are built on top of the
// events one at a time. Failures are Rejection codes; a syntax error or an
// unknown encoding is "malformed_or_unreadable_input". One parse per object;
// no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calculations/registry/registry_archive.h"

namespace veltrani::calculations::registry {

inline constexpr std::string_view NS_MAIN =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view NS_DOC_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view NS_PKG_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view NS_CONTENT_TYPES =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// A name as Expat reports it with namespaces: the namespace URI (empty when
// unqualified) and the local name.
struct XmlName {
    std::string_view ns;
    std::string_view local;
    bool is(std::string_view n, std::string_view l) const { return ns == n && local == l; }
};

XmlName split_name(const char* raw);

// Attributes as Expat hands them: name, value, name, value, ..., null.
struct XmlAttrs {
    const char** raw = nullptr;
    // The value of the attribute with this namespace and local name, or null.
    const char* find(std::string_view ns, std::string_view local) const;
    std::size_t count() const;
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void on_start(XmlName name, XmlAttrs attrs) = 0;
    virtual void on_end(XmlName name) = 0;
    virtual void on_text(std::string_view text) = 0;
};

// Parses one member to its end through `sink` (`_events`). The sink may
// throw a Rejection, which ends the parse and reaches the caller.
void parse_events(const StrictArchive& archive, const StrictMember& member, EventSink& sink);

// One record: an element with its subtree, names and attribute values copied.
struct Record {
    std::string ns;
    std::string local;
    std::vector<std::pair<std::string, std::string>> attrs;  // "ns\x01local" or "local"
    std::vector<Record> children;
    std::string text;  // the element's own text, without its children's

    const std::string* attr(std::string_view local) const;                       // unqualified
    const std::string* attr(std::string_view ns, std::string_view local) const;  // qualified
};

// Structural rules of the part read as records (`_records`).
struct RecordRules {
    std::string_view root_ns;
    std::string_view root;
    std::string_view record;  // the record element's local name (same namespace)
    std::string_view parent;  // the local name of the record's parent; empty: the root
    // Local names allowed directly under the root (empty: any).
    std::vector<std::string_view> root_children;
    std::size_t max_depth = 0;  // 0: no bound beyond the reader's
    bool workbook = false;      // the sheets element: once, directly under the root
};

// Reads `member` as records, calling `each` for every complete record.
void read_records(const StrictArchive& archive, const StrictMember& member,
                  const RecordRules& rules, const std::function<void(Record&&)>& each);

}  // namespace veltrani::calculations::registry
