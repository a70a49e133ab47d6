/*
 * Implements the guarded parse, the single recursive writer and the value helpers declared
 * alongside them. Outside text first passes json_nesting_depth and then nlohmann's non-throwing
 * parse, and parse_guarded turns each failure into a refusal code. Every dump variant builds a
 * JsonLayout and calls dump_with, which recurses through write_value; strings go through
 * write_string and floats through float_text, so all forms share one escaping and number format.
 * Each helper is a template instantiated for both json and ordered_json, exported through thin
 * overloads.
 */
#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace veltrani::common {

// For "[{}, [[]]]" the depth goes 1, 2, 1, 2, 3 and the result is 3. It stops at the first opening
// that exceeds limit, so the return is then limit + 1, not the full depth.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character can never close the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    if (deepest > limit) return deepest;
                }
                break;
            case ']':
            case '}':
                // Extra closers are not counted below zero; whether the text is valid is left to
                // the parser.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

namespace {

template <class J>
Result<J> parse_guarded(std::string_view text) {
    // Checked before parsing, so the recursive parser never sees nesting past MAX_JSON_DEPTH.
    if (json_nesting_depth(text) > MAX_JSON_DEPTH) {
        return Refusal{"json_too_deep", "JSON nesting is deeper than 512 levels."};
    }
    // With allow_exceptions false, a syntax error comes back as a discarded value instead of an
    // exception.
    J value = J::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return Refusal{"json_syntax", "Invalid JSON."};
    return value;
}

// Appends a string as a JSON string literal. Invalid UTF-8 becomes U+FFFD,
// as it always has in the service's output.
void write_string(std::string& out, std::string_view s, bool escape_non_ascii) {
    static constexpr char HEX[] = "0123456789abcdef";
    auto escape_unit = [&out](unsigned unit) {
        out += "\\u";
        out.push_back(HEX[(unit >> 12) & 0xF]);
        out.push_back(HEX[(unit >> 8) & 0xF]);
        out.push_back(HEX[(unit >> 4) & 0xF]);
        out.push_back(HEX[unit & 0xF]);
    };
    out.push_back('"');
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (b < 0x20 || (escape_non_ascii && b == 0x7F)) {
                        escape_unit(b);
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++i;
            continue;
        }
        // Decode one multi-byte sequence strictly.
        std::size_t len = 0;
        char32_t cp = 0;
        // Each lead byte sets the length and keeps its payload bits. 0xC0, 0xC1, bytes from 0xF5
        // up and bare continuation bytes leave len 0 and count as invalid, which also rules out
        // overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        }
        // A sequence cut off by the end is invalid: E2 82 as the last two bytes needs i + 3 <= n
        // and fails.
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        if (valid) {
            // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points past
            // 0x10FFFF.
            if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
                valid = false;
            }
        }
        // One replacement character stands for the lead byte and every continuation byte after it.
        if (!valid) {
            if (escape_non_ascii) {
                escape_unit(0xFFFD);
            } else {
                out += "\xEF\xBF\xBD";
            }
            ++i;
            // Skip the continuation bytes of the broken sequence.
            while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            continue;
        }
        if (escape_non_ascii) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                escape_unit(0xD800 + (v >> 10));
                escape_unit(0xDC00 + (v & 0x3FF));
            } else {
                escape_unit(cp);
            }
        } else {
            // Without escaping, a valid sequence is copied byte for byte.
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
}

template <class J>
void write_value(std::string& out, const J& value, const JsonLayout& layout, int level) {
    // Does nothing on one-line layouts; otherwise writes a line break and level * indent blanks.
    auto newline = [&](int lvl) {
        if (layout.indent < 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(lvl * layout.indent), ' ');
    };
    // With an indent the item separator loses its trailing blank, as the
    // reference writer does.
    const std::string_view item_sep =
        layout.indent >= 0 ? std::string_view(",") : std::string_view(layout.item_separator);
    switch (value.type()) {
        case J::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            // Pointers into value, which outlives the call, let keys be sorted without copying
            // members.
            std::vector<std::pair<const std::string*, const J*>> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it)
                members.emplace_back(&it.key(), &it.value());
            // Byte order of keys, stable. For json, whose objects are already ordered by key,
            // nothing moves; for ordered_json it replaces insertion order.
            if (layout.sort_keys) {
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out += item_sep;
                first = false;
                // With indent 2, {"a": [1]} becomes "{", then a line with two blanks and "a": [, a
                // line with four blanks and 1, a line with two blanks and "]", then "}".
                newline(level + 1);
                write_string(out, *key, layout.escape_non_ascii);
                out += layout.key_separator;
                write_value(out, *member, layout, level + 1);
            }
            newline(level);
            out.push_back('}');
            return;
        }
        case J::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += item_sep;
                first = false;
                newline(level + 1);
                write_value(out, item, layout, level + 1);
            }
            newline(level);
            out.push_back(']');
            return;
        }
        case J::value_t::string:
            write_string(out, value.template get_ref<const std::string&>(),
                         layout.escape_non_ascii);
            return;
        case J::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case J::value_t::number_integer: {
            char buf[32];
            // Decimal digits of the integer; 32 characters hold any 64-bit value with its sign.
            auto r = std::to_chars(buf, buf + sizeof buf, value.template get<std::int64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case J::value_t::number_unsigned: {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, value.template get<std::uint64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case J::value_t::number_float:
            out += float_text(value.template get<double>());
            return;
        case J::value_t::null:
        // Discarded and binary values, which JSON text cannot carry, are written as null like null
        // itself.
        case J::value_t::discarded:
        case J::value_t::binary:
        default:
            out += "null";
            return;
    }
}

template <class J>
std::string dump_with(const J& value, const JsonLayout& layout) {
    std::string out;
    write_value(out, value, layout, 0);
    return out;
}

template <class J>
std::string text_form_of(const J& value) {
    switch (value.type()) {
        case J::value_t::string:
            // Strings come back bare, without quotes or escaping.
            return value.template get<std::string>();
        case J::value_t::boolean:
            return value.template get<bool>() ? "True" : "False";
        case J::value_t::null:
            return NULL_TEXT_FORM;
        default:
            // Numbers, arrays and objects use the compact writer: 2.0 gives "2.0", and [1, "x"]
            // gives [1,"x"].
            return dump_with(value, COMPACT_LAYOUT);
    }
}

template <class J>
bool truthy(const J& value) {
    switch (value.type()) {
        case J::value_t::null:
        // A discarded value, such as parse_or_discarded returns, counts as false.
        case J::value_t::discarded:
            return false;
        case J::value_t::boolean:
            return value.template get<bool>();
        case J::value_t::number_integer:
            return value.template get<std::int64_t>() != 0;
        case J::value_t::number_unsigned:
            return value.template get<std::uint64_t>() != 0;
        case J::value_t::number_float:
            return value.template get<double>() != 0.0;
        case J::value_t::string:
            return !value.template get_ref<const std::string&>().empty();
        case J::value_t::array:
        case J::value_t::object:
            return !value.empty();
        // Any other type, binary included, counts as true.
        default:
            return true;
    }
}

template <class J>
const J* find_member(const J& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    // Only objects are searched, so find is never called on arrays or scalars.
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::string float_text(double value) {
    if (!std::isfinite(value)) return "null";
    // Zero keeps its sign and gains ".0".
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out.
    char buf[64];
    // With a format but no precision, to_chars gives the shortest digits that read back to the
    // same double: 1234.5 gives "1.2345e+03".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    // Mantissa digits without the point, "12345" here; the exponent after 'e' is read next, 3
    // here.
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    const bool exp_negative = exp_text.front() == '-';
    if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (exp_negative) exponent = -exponent;

    std::string out;
    if (negative) out.push_back('-');
    // Exponents below -4 or at least 16 take exponent form: 0.00001 has digits "1" and exponent
    // -5, written "1e-05" with the exponent padded to two digits.
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out.push_back('0');
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        // Small fractions: 0.00012 has exponent -4, so "0." then three zeros then "12".
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // exponent + 1 digits go before the point: 100.0 has digits "1" and exponent 2, padded to
        // "100" plus ".0"; 1234.5 splits "12345" after 4 digits into "1234.5".
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len);
        }
    }
    return out;
}

// Both entry points share parse_guarded, so they refuse the same texts with the same codes.
Result<json> parse_json(std::string_view text) { return parse_guarded<json>(text); }
Result<ordered_json> parse_ordered_json(std::string_view text) {
    return parse_guarded<ordered_json>(text);
}

json parse_or_discarded(std::string_view text) {
    auto parsed = parse_json(text);
    // The refusal's code and message are dropped; only is_discarded() marks a failure.
    return parsed ? std::move(parsed).value() : json(json::value_t::discarded);
}

ordered_json parse_ordered_or_discarded(std::string_view text) {
    auto parsed = parse_ordered_json(text);
    return parsed ? std::move(parsed).value() : ordered_json(ordered_json::value_t::discarded);
}

std::string dump_json(const json& value, const JsonLayout& layout) {
    return dump_with(value, layout);
}
std::string dump_json(const ordered_json& value, const JsonLayout& layout) {
    return dump_with(value, layout);
}

std::string canonical_dump(const json& value) {
    // Sorted keys with ',' and ':' and no escaping of non-ASCII; a change to any field changes
    // every digest over this form.
    return dump_with(value, JsonLayout{",", ":", -1, true, false});
}
std::string canonical_dump(const ordered_json& value) {
    return dump_with(value, JsonLayout{",", ":", -1, true, false});
}

std::string sorted_spaced_dump(const ordered_json& value) {
    return dump_with(value, JsonLayout{", ", ": ", -1, true, false});
}

std::string compact_dump(const ordered_json& value, bool escape_non_ascii) {
    return dump_with(value, JsonLayout{",", ":", -1, false, escape_non_ascii});
}

std::string spaced_dump(const ordered_json& value, bool escape_non_ascii) {
    return dump_with(value, JsonLayout{", ", ": ", -1, false, escape_non_ascii});
}

std::string pretty_dump(const ordered_json& value) {
    // Indented output puts "," between items, since write_value drops the blank when indenting,
    // and ": " after keys.
    return dump_with(value, JsonLayout{",", ": ", 2, false, false});
}

std::string text_form(const json& value) { return text_form_of(value); }
std::string text_form(const ordered_json& value) { return text_form_of(value); }

bool is_truthy(const json& value) { return truthy(value); }
bool is_truthy(const ordered_json& value) { return truthy(value); }

const json* object_member(const json& value, std::string_view key) {
    const json* m = find_member(value, key);
    // A member that exists but is not an object also gives nullptr.
    return m && m->is_object() ? m : nullptr;
}
const ordered_json* object_member(const ordered_json& value, std::string_view key) {
    const ordered_json* m = find_member(value, key);
    return m && m->is_object() ? m : nullptr;
}

bool truthy_member(const json& value, std::string_view key) {
    const json* m = find_member(value, key);
    return m && truthy(*m);
}
bool truthy_member(const ordered_json& value, std::string_view key) {
    const ordered_json* m = find_member(value, key);
    return m && truthy(*m);
}

std::string member_text(const json& value, std::string_view key) {
    const json* m = find_member(value, key);
    // A member holding an empty string also gives "", so an empty result does not show whether the
    // member exists.
    return m ? text_form_of(*m) : std::string();
}
std::string member_text(const ordered_json& value, std::string_view key) {
    const ordered_json* m = find_member(value, key);
    return m ? text_form_of(*m) : std::string();
}

}  // namespace veltrani::common
