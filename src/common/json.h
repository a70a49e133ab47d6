// JSON helpers shared by every subsystem: the one depth-guarded entry for
// JSON from outside, the one writer behind every textual form the service
// writes (canonical for digests, compact and spaced for bodies, indented for
// stored files), and the "text form" used where values are compared as text.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace veltrani::common {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted from outside. Deeper text is
// refused before anything is built, so no code path recurses without bound
// over request bodies, stored files or model answers.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The nesting depth of JSON text (brackets outside strings), counted in one
// pass and stopping as soon as it passes `limit`; never builds a value.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// The entry for every JSON that comes from outside. Refusal codes:
// "json_too_deep" (nesting over MAX_JSON_DEPTH) and "json_syntax" (any syntax
// error or invalid UTF-8). Standard JSON only: NaN and Infinity are syntax
// errors; numbers too large for a double are refused as "json_syntax".
Result<json> parse_json(std::string_view text);
Result<ordered_json> parse_ordered_json(std::string_view text);

// The same, as a discarded value (is_discarded()) on any refusal.
json parse_or_discarded(std::string_view text);
ordered_json parse_ordered_or_discarded(std::string_view text);

// How the writer lays out a value. Floats are always the shortest text that
// reads back to the same double: exponent form when the decimal exponent is
// below -4 or at least 16 (1e-05, 1e+16), ".0" kept on whole numbers; NaN and
// infinities (which JSON cannot hold) are written as null.
struct JsonLayout {
    const char* item_separator = ",";
    const char* key_separator = ":";
    int indent = -1;  // blanks per level; -1 writes everything on one line
    bool sort_keys = false;
    bool escape_non_ascii = false;
};
inline constexpr JsonLayout COMPACT_LAYOUT{",", ":", -1, false, false};
inline constexpr JsonLayout SPACED_LAYOUT{", ", ": ", -1, false, false};

std::string dump_json(const json& value, const JsonLayout& layout);
std::string dump_json(const ordered_json& value, const JsonLayout& layout);

// Sorted keys, compact separators, non-ASCII as is: the form digests bind.
std::string canonical_dump(const json& value);
std::string canonical_dump(const ordered_json& value);

// Sorted keys, ", " and ": " separators, non-ASCII as is (report-context
// revisions bind this form).
std::string sorted_spaced_dump(const ordered_json& value);

// Compact JSON with non-ASCII written as is (or escaped as \uXXXX when asked).
std::string compact_dump(const ordered_json& value, bool escape_non_ascii = false);

// The service's ordinary body form: ", " and ": " between members, as the
// front end and stored records have always seen it.
std::string spaced_dump(const ordered_json& value, bool escape_non_ascii = false);

// Two-blank indentation, non-ASCII as is: the form of stored JSON files.
std::string pretty_dump(const ordered_json& value);

// The shortest decimal text of a double as described for JsonLayout.
std::string float_text(double value);

// The text form of a value: a string is itself, an integer its digits, a
// float its shortest round-trip decimal (2.0, 1e-05), booleans "True"/"False",
// and null one fixed text of its own so that two nulls compare equal.
std::string text_form(const json& value);
std::string text_form(const ordered_json& value);
inline constexpr const char* NULL_TEXT_FORM = "None";

// Whether a value counts as "true-like": not false, 0, null, or empty.
bool is_truthy(const json& value);
bool is_truthy(const ordered_json& value);

// Member access on objects from outside; each is safe on any value type.
// The member when `value` is an object holding an object there, else nullptr.
const json* object_member(const json& value, std::string_view key);
const ordered_json* object_member(const ordered_json& value, std::string_view key);
// Whether `value` is an object whose member `key` is truthy.
bool truthy_member(const json& value, std::string_view key);
bool truthy_member(const ordered_json& value, std::string_view key);
// The text form of member `key`, or "" when `value` is not an object or lacks it.
std::string member_text(const json& value, std::string_view key);
std::string member_text(const ordered_json& value, std::string_view key);

}  // namespace veltrani::common
