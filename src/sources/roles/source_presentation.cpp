/*
 * Turns one chart data-point record, held as JSON text, into a compact JSON excerpt of its titles,
 * category, series, context, value-axis titles and, when it can be worked out, the value its label
 * shows. chart_publication_excerpt copies the text fields and calls reported_value, which wraps
 * displayed_value so that any exception means no value. displayed_value merges the label settings
 * and gives up on any setting it cannot reproduce: a differing source-linked format, percent
 * display, display units or a non-plain format code. Otherwise it checks a custom stored label
 * against the rounded cached value, or formats that value itself with a comma separator.
 */
#include "sources/roles/source_presentation.h"

#include "common/decimal.h"
#include "common/text.h"
#include "sources/roles/text_scan.h"

namespace veltrani::sources {
namespace {

using common::Decimal;
using common::ordered_json;

// Bounds both the zeros after "." in a format code and the fraction digits of a custom label.
constexpr int MAX_PLACES = 6;
// Largest magnitude shown: 10^12 (13 integer digits only for 10^12 itself).
constexpr std::int64_t MAX_INTEGER_DIGITS = 12;

// Null for a non-object or a missing key; the pointer stays valid only while `object` lives.
const ordered_json* member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const ordered_json& object, const char* key) {
    const ordered_json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The four label-setting levels merged in order (chart defaults, series
// defaults, chart point, series point), null values skipped; nullopt when
// the record's data_labels do not have that shape.
std::optional<ordered_json> effective_label_settings(const ordered_json& record) {
    const ordered_json* labels = member(record, "data_labels");
    if (labels == nullptr || !labels->is_object()) return std::nullopt;
    const ordered_json* chart = member(*labels, "chart");
    const ordered_json* series = member(*labels, "series");
    if (chart == nullptr || series == nullptr || !chart->is_object() || !series->is_object())
        return std::nullopt;
    ordered_json effective = ordered_json::object();
    // Later levels overwrite earlier ones key by key, so a series point wins. Chart defaults
    // showVal true and series point showVal false give false, while a null at a later level leaves
    // the earlier value.
    for (const ordered_json* level : {member(*chart, "defaults"), member(*series, "defaults"),
                                      member(*chart, "point"), member(*series, "point")}) {
        // All four levels must be objects; a missing one rejects the whole record, not just that
        // level.
        if (level == nullptr || !level->is_object()) return std::nullopt;
        for (auto it = level->begin(); it != level->end(); ++it) {
            if (!it.value().is_null()) effective[it.key()] = it.value();
        }
    }
    return effective;
}

struct NumberFormat {
    int places = 0;
    bool percent = false;
};

// "0", optionally "." and one to six zeros, optionally "%"; nothing else.
std::optional<NumberFormat> plain_format(std::string_view code) {
    // "0.00%" gives places 2 with percent; "0." (no zeros), "0.0000000" (seven) and "#,##0" are
    // all rejected.
    if (code.empty() || code[0] != '0') return std::nullopt;
    std::size_t i = 1;
    NumberFormat format;
    if (i < code.size() && code[i] == '.') {
        ++i;
        while (i < code.size() && code[i] == '0') {
            ++format.places;
            ++i;
        }
        if (format.places == 0 || format.places > MAX_PLACES) return std::nullopt;
    }
    if (i < code.size() && code[i] == '%') {
        format.percent = true;
        ++i;
    }
    if (i != code.size()) return std::nullopt;
    return format;
}

// Counts integer digits only, so 999999999999.5 (12 digits) passes, while 10^12 passes only
// through the exact-value test below.
bool within_display_range(const Decimal& value) {
    if (value.is_zero()) return true;
    const std::int64_t digits = common::integer_digit_count(value);
    if (digits <= MAX_INTEGER_DIGITS) return true;
    return value.digits == "1" && value.exponent == MAX_INTEGER_DIGITS;  // exactly 10^12
}

// A custom label's number: optional sign, digits, optional separator and
// digits, optional "%", blanks around. ASCII digits only.
struct LabelNumber {
    std::string sign;  // as written: "", "+", "-" or U+2212
    std::string integer;
    std::string fraction;
    bool has_separator = false;
    bool percent = false;
};

// Invalid UTF-8 is dropped before scanning. " -12,5 % " gives sign "-", integer "12", fraction "5"
// and percent; "12," fails because a separator needs digits after it.
std::optional<LabelNumber> parse_label(std::string_view text) {
    const std::u32string cps = common::utf8_to_u32_dropping_invalid(text);
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < cps.size() && common::is_space(cps[i])) ++i;
    };
    const auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    LabelNumber label;
    skip_space();
    if (i < cps.size() && (cps[i] == U'+' || cps[i] == U'-' || cps[i] == 0x2212)) {
        common::append_utf8(label.sign, cps[i]);
        ++i;
    }
    while (i < cps.size() && is_digit(cps[i])) label.integer.push_back(static_cast<char>(cps[i++]));
    if (label.integer.empty()) return std::nullopt;
    if (i < cps.size() && (cps[i] == U'.' || cps[i] == U',')) {
        label.has_separator = true;
        ++i;
        while (i < cps.size() && is_digit(cps[i]))
            label.fraction.push_back(static_cast<char>(cps[i++]));
        if (label.fraction.empty()) return std::nullopt;
    }
    skip_space();
    if (i < cps.size() && cps[i] == U'%') {
        label.percent = true;
        ++i;
    }
    skip_space();
    if (i != cps.size()) return std::nullopt;
    return label;
}

// Zero never gets a sign, so the label comparison cannot tell a signed zero apart from an unsigned
// one.
Decimal negated(Decimal value) {
    if (!value.is_zero()) value.negative = !value.negative;
    return value;
}

std::optional<std::string> displayed_value(const ordered_json& record) {
    const std::optional<ordered_json> settings = effective_label_settings(record);
    if (!settings) return std::nullopt;

    const std::string* value_format = text_member(record, "value_format_code");
    const ordered_json* label_format = member(*settings, "number_format");
    const std::string* label_code =
        label_format ? text_member(*label_format, "formatCode") : nullptr;
    // A label format linked to its source shows the source's format: when
    // the two codes differ, what the chart displays is not known here.
    if (label_code != nullptr &&
        flag(label_format->value("sourceLinked", ordered_json())) == true &&
        (value_format == nullptr || *value_format != *label_code)) {
        return std::nullopt;
    }
    // The label's own format code takes precedence over the cell's value format.
    const std::string* code = label_code != nullptr ? label_code : value_format;
    if (code == nullptr) return std::nullopt;

    if (flag(settings->value("showPercent", ordered_json())) == true) return std::nullopt;
    const ordered_json* axes = member(record, "axes");
    if (axes == nullptr || !axes->is_array()) return std::nullopt;
    // Every axis must carry a display_units array and all of them must be empty; an empty axes
    // array passes.
    for (const ordered_json& axis : *axes) {
        const ordered_json* units = member(axis, "display_units");
        if (units == nullptr || !units->is_array()) return std::nullopt;
        if (!units->empty()) return std::nullopt;
    }

    const std::optional<NumberFormat> format = plain_format(*code);
    if (!format) return std::nullopt;

    const ordered_json* cached = member(record, "cached_value");
    if (cached == nullptr) return std::nullopt;
    std::optional<Decimal> value;
    // Only string or number cached values are parsed; any other type leaves `value` empty and
    // gives nullopt.
    if (cached->is_string()) {
        value = common::parse_decimal(cached->get_ref<const std::string&>());
    } else if (cached->is_number()) {
        value = common::parse_decimal(common::text_form(*cached));
    }
    if (!value || !within_display_range(*value)) return std::nullopt;
    Decimal scaled = *value;
    // Raising the exponent by 2 multiplies by 100: 0.125 under "0.0%" becomes 12.5 and ends as
    // "12,5 %". Zero is skipped.
    if (format->percent && !scaled.is_zero()) scaled.exponent += 2;
    const std::string suffix = format->percent ? " %" : "";

    const ordered_json* stored = member(*settings, "stored_text");
    if (stored != nullptr && !stored->is_string()) return std::nullopt;
    // A custom label needs non-empty stored text, must not be deleted, and counts as shown unless
    // showVal is explicitly false.
    const bool custom = stored != nullptr && !stored->get_ref<const std::string&>().empty() &&
                        flag(settings->value("delete", ordered_json())) != true &&
                        flag(settings->value("showVal", ordered_json())) != false;
    if (custom) {
        const std::optional<LabelNumber> label = parse_label(stored->get_ref<const std::string&>());
        // A "%" in the label requires a percent format. A percent format with a label lacking "%"
        // is still accepted, and the " %" suffix is added.
        if (!label || (label->percent && !format->percent)) return std::nullopt;
        const int decimals = static_cast<int>(label->fraction.size());
        if (decimals > MAX_PLACES) return std::nullopt;
        // Rounds to the label's own number of decimals, not the format's places.
        const Decimal rounded = common::round_half_away_from_zero(scaled, decimals);
        std::string number_text = label->integer;
        if (label->has_separator) number_text += "." + label->fraction;
        std::optional<Decimal> number = common::parse_decimal(number_text);
        if (!number) return std::nullopt;
        if (label->sign == "-" || label->sign == "\xE2\x88\x92") number = negated(*number);
        // An unsigned label may match a negative value by magnitude. For -4.96 and the label
        // "5,0", rounded is -5.0 and number 5.0 equals its negation, so "5,0" is returned.
        if (!(*number == rounded || (rounded.negative && *number == negated(rounded))))
            return std::nullopt;
        // Rebuilds the label as written, keeping its sign character and always using "," as the
        // separator. Surrounding blanks are dropped.
        std::string out = label->sign + label->integer;
        if (label->has_separator) out += "," + label->fraction;
        return out + suffix;
    }

    const Decimal rounded = common::round_half_away_from_zero(scaled, format->places);
    std::string out = common::fixed_text(rounded, format->places, ',');
    // A negative value that rounds to zero keeps its sign, as the chart shows it.
    if (scaled.negative && rounded.is_zero()) out.insert(0, "-");
    return out + suffix;
}

// Missing, non-string or blank fields add no key.
void put_text(ordered_json& view, const char* key, const ordered_json& record, const char* field) {
    const std::string* text = text_member(record, field);
    if (text != nullptr && !common::is_blank(*text)) view[key] = *text;
}

}  // namespace

// Reads booleans, numbers and strings through their text form, case-insensitively. Anything but
// 1/0/true/false, like null, is nullopt, which callers treat as neither true nor false.
std::optional<bool> flag(const ordered_json& value) {
    if (value.is_null()) return std::nullopt;
    const std::string text = common::to_lower(common::text_form(value));
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false") return false;
    return std::nullopt;
}

std::optional<std::string> reported_value(const ordered_json& record) {
    try {
        return displayed_value(record);
    } catch (const std::exception&) {
        // A record of an unexpected shape gives no value rather than a failure.
        return std::nullopt;
    }
}

// Returns "" for unparsable text, a non-object, or a record where no field survives. Keys appear
// in insertion order, and value-axis titles keep axis order.
std::string chart_publication_excerpt(std::string_view text) {
    auto parsed = common::parse_ordered_json(text);
    if (!parsed || !parsed->is_object()) return "";
    const ordered_json& record = *parsed;
    ordered_json view = ordered_json::object();
    put_text(view, "question_context", record, "chart_title");
    put_text(view, "result_subject", record, "category");
    put_text(view, "response_or_series", record, "series");
    put_text(view, "related_context", record, "slide_context");
    if (const ordered_json* axes = member(record, "axes"); axes != nullptr && axes->is_array()) {
        ordered_json titles = ordered_json::array();
        for (const ordered_json& axis : *axes) {
            const std::string* type = text_member(axis, "type");
            const std::string* title = text_member(axis, "title");
            if (type != nullptr && *type == "valAx" && title != nullptr &&
                !common::is_blank(*title)) {
                titles.push_back(*title);
            }
        }
        if (!titles.empty()) view["value_description"] = std::move(titles);
    }
    if (std::optional<std::string> value = reported_value(record)) view["reported_value"] = *value;
    if (view.empty()) return "";
    return common::spaced_dump(view);
}

}  // namespace veltrani::sources
