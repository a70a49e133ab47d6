#include "introduction/date_ranges.h"

#include "common/text.h"

namespace veltrani::introduction {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Date {
    int day = 0;
    int month = 0;
    int year = 0;
};

// Reads `digits` ASCII digits at `at`.
int number_at(std::string_view text, std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

std::size_t digit_run(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - at;
}

// One date "D.M.YYYY" (day and month one or two digits) at `at`; the end
// position, or npos. The year is exactly four digits; whether a digit
// follows is for the caller to judge.
std::size_t read_date(std::string_view text, std::size_t at, Date& date) {
    const std::size_t day_digits = digit_run(text, at);
    if (day_digits < 1 || day_digits > 2) return std::string_view::npos;
    std::size_t i = at + day_digits;
    if (i >= text.size() || text[i] != '.') return std::string_view::npos;
    const std::size_t month_digits = digit_run(text, ++i);
    if (month_digits < 1 || month_digits > 2) return std::string_view::npos;
    const std::size_t month_at = i;
    i += month_digits;
    if (i >= text.size() || text[i] != '.') return std::string_view::npos;
    const std::size_t year_at = ++i;
    if (digit_run(text, year_at) < 4) return std::string_view::npos;
    date.day = number_at(text, at, day_digits);
    date.month = number_at(text, month_at, month_digits);
    date.year = number_at(text, year_at, 4);
    return year_at + 4;
}

// Unicode white space at `at`: its byte length, or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (at + len > text.size()) return 0;
    const std::u32string cp = common::utf8_to_u32_dropping_invalid(text.substr(at, len));
    return cp.size() == 1 && common::is_space(cp[0]) ? len : 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const std::size_t len = space_at(text, at);
        if (len == 0) break;
        at += len;
    }
    return at;
}

// A hyphen, an en dash or an em dash at `at`: its byte length, or 0.
std::size_t dash_at(std::string_view text, std::size_t at) {
    if (text[at] == '-') return 1;
    const std::string_view rest = text.substr(at, 3);
    return rest == "\u2013" || rest == "\u2014" ? 3 : 0;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool is_calendar_date(const Date& d) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    const int days = d.month == 2 && is_leap(d.year) ? 29 : DAYS[d.month - 1];
    return d.day <= days;
}

bool is_later(const Date& a, const Date& b) {
    if (a.year != b.year) return a.year > b.year;
    if (a.month != b.month) return a.month > b.month;
    return a.day > b.day;
}

// A whole range starting at `at` (not preceded by a digit): its end, or npos.
// Day and month are whole digit runs of one or two digits: a longer run can
// never be followed by the "." the form needs, so no other split can match.
std::size_t read_range(std::string_view text, std::size_t at, Date& first, Date& second) {
    std::size_t i = read_date(text, at, first);
    if (i == std::string_view::npos) return i;
    i = skip_spaces(text, i);
    if (i >= text.size()) return std::string_view::npos;
    const std::size_t dash = dash_at(text, i);
    if (dash == 0) return std::string_view::npos;
    i = skip_spaces(text, i + dash);
    if (i >= text.size()) return std::string_view::npos;
    const std::size_t end = read_date(text, i, second);
    if (end == std::string_view::npos || (end < text.size() && is_digit(text[end])))
        return std::string_view::npos;
    return end;
}

}  // namespace

std::string without_invalid_date_ranges_in(std::string_view text,
                                           std::vector<std::string>& removed) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) {
            ++i;
            continue;
        }
        Date first;
        Date second;
        const std::size_t end = read_range(text, i, first, second);
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        const bool impossible =
            !is_calendar_date(first) || !is_calendar_date(second) || is_later(first, second);
        if (impossible) {
            out.append(text.substr(copied, i - copied));
            out.append(REMOVED_DATE_RANGE);
            removed.emplace_back(text.substr(i, end - i));
            copied = end;
        }
        i = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::pair<common::ordered_json, std::vector<std::string>> without_invalid_date_ranges(
    const common::ordered_json& value) {
    common::ordered_json copy = value;
    std::vector<std::string> removed;
    // Children are pushed in reverse so texts are visited in document order.
    std::vector<common::ordered_json*> stack{&copy};
    while (!stack.empty()) {
        common::ordered_json* node = stack.back();
        stack.pop_back();
        if (node->is_string()) {
            const std::string& text = node->get_ref<const std::string&>();
            if (text.find('.') == std::string::npos) continue;
            std::string cleaned = without_invalid_date_ranges_in(text, removed);
            if (cleaned.size() != text.size() || cleaned != text) *node = std::move(cleaned);
        } else if (node->is_array() || node->is_object()) {
            std::vector<common::ordered_json*> children;
            for (auto& child : *node) children.push_back(&child);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
    }
    return {std::move(copy), std::move(removed)};
}

}  // namespace veltrani::introduction
