// JSON helpers shared by every subsystem: the three textual forms the
// service writes (canonical for digests, compact for bodies, indented for
// stored files) and the "text form" used where values are compared as text.
// All functions are pure and thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace veltrani::common {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Sorted keys, compact separators, non-ASCII as is: the form digests bind.
std::string canonical_dump(const json& value);

// Compact JSON with non-ASCII written as is (or escaped as \uXXXX when asked).
std::string compact_dump(const ordered_json& value, bool escape_non_ascii = false);

// The service's ordinary body form: ", " and ": " between members, as the
// front end and stored records have always seen it.
std::string spaced_dump(const ordered_json& value, bool escape_non_ascii = false);

// Two-blank indentation, non-ASCII as is: the form of stored JSON files.
std::string pretty_dump(const ordered_json& value);

// Parses text; returns a discarded value (is_discarded()) on any syntax error
// or invalid UTF-8 instead of throwing.
json parse_or_discarded(std::string_view text);
ordered_json parse_ordered_or_discarded(std::string_view text);

// The text form of a value: a string is itself, an integer its digits, a
// float its shortest round-trip decimal (2.0, 1e-05), booleans "True"/"False",
// and null one fixed text of its own so that two nulls compare equal.
std::string text_form(const json& value);
inline constexpr const char* NULL_TEXT_FORM = "None";

// Whether a value counts as "true-like": not false, 0, null, or empty.
bool is_truthy(const json& value);

}  // namespace veltrani::common
