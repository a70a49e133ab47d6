// Measures and comparisons of JSON values without writing their text: the
// length of a value's compact form (separators "," and ":", non-ASCII as
// is), counted in code points as the writer would produce it, and equality
// of two values as JSON data with object member order ignored; and the
// append that builds large records without a key search per member. Pure
// and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::calculations {

// Code points of compact_dump(value): quotes and escapes included, invalid
// UTF-8 counted as the one replacement character the writer puts there.
std::size_t compact_length(const common::ordered_json& value);

// Code points of a string's compact JSON literal (quotes and escapes included).
std::size_t compact_string_length(std::string_view text);

// Whether two values are the same JSON data: objects with the same members
// in any order, lists item by item, strings byte for byte. An integer and a
// float are different values even when numerically equal ("1" and "1.0" are
// different texts for the reader); signed and unsigned integers compare by value.
bool same_json_value(const common::ordered_json& a, const common::ordered_json& b);

// An empty object with room for `members` members. Ordered objects keep
// their members in a vector whose entries cannot be moved (the key is
// const), so every growth deep-copies the members already there; records
// built member by member reserve their size first.
common::ordered_json object_with_room(std::size_t members);

// Appends a member whose key the caller knows to be new to an object,
// without the linear key search of ordered objects (records can have many
// members, and views build thousands of them).
void append_member(common::ordered_json& object, const std::string& key,
                   common::ordered_json value);

}  // namespace veltrani::calculations
