/*
 * Measures the compact JSON text of a value from its parts without writing it. Containers add two
 * brackets and one separator between members; strings add quotes, escapes and one code point per
 * UTF-8 sequence; numbers take the length of their written text. Values are compared as data:
 * object member order is ignored, but number kind is not. The two builders write into the ordered
 * object's member vector directly, so keys must be new.
 */
#include "calculations/model_view/json_measure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace veltrani::calculations {

using common::ordered_json;

namespace {

// This is the length of the to_chars text, minus sign included; the longest int64,
// -9223372036854775808, is 20 characters, well inside the 32-byte buffer.
std::size_t integer_length(std::int64_t value) {
    char buf[32];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf);
}

std::size_t unsigned_length(std::uint64_t value) {
    char buf[32];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf);
}

// An integer never matches a float. Integers of either signedness match by value, so unsigned 5
// equals signed 5, while signed -5 matches no unsigned value.
bool same_number(const ordered_json& a, const ordered_json& b) {
    const bool a_float = a.is_number_float();
    if (a_float != b.is_number_float()) return false;
    if (a_float) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // Bit-level sameness: -0.0 and 0.0 are written differently.
        return (x == y && std::signbit(x) == std::signbit(y)) || (std::isnan(x) && std::isnan(y));
    }
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned()) {
        const auto x = a.get<std::uint64_t>();
        const auto y = b.get<std::int64_t>();
        // The sign test comes first because casting -1 alone would give 18446744073709551615,
        // which could match a large unsigned value.
        return y >= 0 && static_cast<std::uint64_t>(y) == x;
    }
    if (b.is_number_unsigned()) {
        const auto x = a.get<std::int64_t>();
        const auto y = b.get<std::uint64_t>();
        return x >= 0 && static_cast<std::uint64_t>(x) == y;
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// Past the size check the sizes are equal, so the in-step loop below can advance ib without
// running past b's end.
bool same_objects(const ordered_json& a, const ordered_json& b) {
    if (a.size() != b.size()) return false;
    // Members usually come in the same order: compare in step, and sort
    // only when the orders part.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key()) break;
        if (!same_json_value(ia.value(), ib.value())) return false;
    }
    // All keys matched in order, and each value was already compared.
    if (ia == a.end()) return true;
    using Member = std::pair<const std::string*, const ordered_json*>;
    std::vector<Member> left;
    std::vector<Member> right;
    // Only the tails from the first mismatch on are collected and sorted; the prefix already
    // matched.
    for (; ia != a.end(); ++ia, ++ib) {
        left.emplace_back(&ia.key(), &ia.value());
        right.emplace_back(&ib.key(), &ib.value());
    }
    auto by_key = [](const Member& x, const Member& y) { return *x.first < *y.first; };
    std::sort(left.begin(), left.end(), by_key);
    std::sort(right.begin(), right.end(), by_key);
    for (std::size_t k = 0; k < left.size(); ++k) {
        // After sorting, a key present on one side only shows up as a pair mismatch: tails {b, c}
        // and {c, d} pair b with c.
        if (*left[k].first != *right[k].first) return false;
        if (!same_json_value(*left[k].second, *right[k].second)) return false;
    }
    return true;
}

}  // namespace

std::size_t compact_string_length(std::string_view s) {
    std::size_t length = 2;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                case '\\':
                case '\b':
                case '\f':
                case '\n':
                case '\r':
                case '\t':
                    length += 2;
                    break;
                default:
                    length += b < 0x20 ? 6 : 1;
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        // A returned length of 0 marks an invalid sequence at i.
        const std::size_t len = common::decode_utf8_at(s, i, cp);
        // Valid or not, the sequence becomes one code point in the output: either the character or
        // its replacement.
        ++length;
        if (len == 0) {
            // The writer puts one U+FFFD for the lead byte and skips the
            // continuation bytes that follow it.
            ++i;
            while (i < n && common::is_utf8_continuation(s[i])) ++i;
        } else {
            i += len;
        }
    }
    return length;
}

std::size_t compact_length(const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::object: {
            // Braces plus one comma between members; each member adds its key literal, a colon and
            // its value, so {"a":1} gives 2 + 0 + 3 + 1 + 1 = 7.
            std::size_t length = 2 + (value.empty() ? 0 : value.size() - 1);
            for (auto it = value.begin(); it != value.end(); ++it)
                length += compact_string_length(it.key()) + 1 + compact_length(it.value());
            return length;
        }
        case ordered_json::value_t::array: {
            std::size_t length = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& item : value) length += compact_length(item);
            return length;
        }
        case ordered_json::value_t::string:
            return compact_string_length(value.get_ref<const std::string&>());
        case ordered_json::value_t::boolean:
            return value.get<bool>() ? 4 : 5;
        case ordered_json::value_t::number_integer:
            return integer_length(value.get<std::int64_t>());
        case ordered_json::value_t::number_unsigned:
            return unsigned_length(value.get<std::uint64_t>());
        case ordered_json::value_t::number_float:
            return common::float_text(value.get<double>()).size();
        default:
            return 4;  // null (and the kinds JSON text cannot hold, written as null)
    }
}

bool same_json_value(const ordered_json& a, const ordered_json& b) {
    // Numbers are tested before the type check because int64, uint64 and float are separate types
    // in the library, and signed 5 must still equal unsigned 5.
    if (a.is_number() && b.is_number()) return same_number(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case ordered_json::value_t::object:
            return same_objects(a, b);
        case ordered_json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t k = 0; k < a.size(); ++k) {
                if (!same_json_value(a[k], b[k])) return false;
            }
            return true;
        }
        case ordered_json::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case ordered_json::value_t::boolean:
            return a.get<bool>() == b.get<bool>();
        default:
            return true;  // null
    }
}

ordered_json object_with_room(std::size_t members) {
    ordered_json object = ordered_json::object();
    object.get_ref<ordered_json::object_t&>().reserve(members);
    return object;
}

void append_member(ordered_json& object, const std::string& key, ordered_json value) {
    auto& members = object.get_ref<ordered_json::object_t&>();
    // Calling the underlying vector's emplace_back skips the ordered map's search for an existing
    // key, so a repeated key would be stored as a second member.
    members.Container::emplace_back(key, std::move(value));
}

}  // namespace veltrani::calculations
