#include "common/json.h"

namespace veltrani::common {

std::string canonical_dump(const json& value) {
    // nlohmann::json keeps object members in a std::map, so keys come out
    // sorted by their UTF-8 bytes, which is code point order.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string compact_dump(const ordered_json& value, bool escape_non_ascii) {
    return value.dump(-1, ' ', escape_non_ascii, ordered_json::error_handler_t::replace);
}

namespace {

void spaced_dump_into(std::string& out, const ordered_json& value, bool escape) {
    switch (value.type()) {
        case ordered_json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += ordered_json(key).dump(-1, ' ', escape, ordered_json::error_handler_t::replace);
                out += ": ";
                spaced_dump_into(out, member, escape);
            }
            out.push_back('}');
            break;
        }
        case ordered_json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                spaced_dump_into(out, item, escape);
            }
            out.push_back(']');
            break;
        }
        default:
            out += value.dump(-1, ' ', escape, ordered_json::error_handler_t::replace);
    }
}

}  // namespace

std::string spaced_dump(const ordered_json& value, bool escape_non_ascii) {
    std::string out;
    spaced_dump_into(out, value, escape_non_ascii);
    return out;
}

std::string pretty_dump(const ordered_json& value) {
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

json parse_or_discarded(std::string_view text) {
    return json::parse(text.begin(), text.end(), nullptr, false);
}

ordered_json parse_ordered_or_discarded(std::string_view text) {
    return ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

std::string text_form(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return value.get<std::string>();
        case json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case json::value_t::null:
            return NULL_TEXT_FORM;
        case json::value_t::number_float: {
            // nlohmann writes the shortest round-trip form with ".0" kept for
            // whole values and exponents as e-05 / e+16.
            return value.dump();
        }
        default:
            return value.dump();
    }
}

bool is_truthy(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return false;
        case json::value_t::boolean:
            return value.get<bool>();
        case json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case json::value_t::number_float:
            return value.get<double>() != 0.0;
        case json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

}  // namespace veltrani::common
