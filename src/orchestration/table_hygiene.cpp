/*
 * Tests and cleans tables held as JSON objects, whose "rows" array holds rows made of a label cell
 * followed by data cells. The counting helpers walk only the data cells through
 * for_each_data_cell. Each cell is read through cell_text, so null, false, 0 and empty containers
 * count as empty. sanitize_tables_for_quant applies these tests in order and reduces only
 * graph-like tables, cutting each of their data cells to one plain number or the empty text. The
 * functions read their input and build new values.
 */
#include "orchestration/table_hygiene.h"

#include <array>

#include "common/text.h"
#include "orchestration/text_scan.h"

namespace veltrani::orchestration {
namespace {

using common::ordered_json;

// The text form of a cell, with the cells that have no content (null,
// false, 0, empty containers) read as the empty text.
std::string cell_text(const ordered_json& cell) {
    return common::is_truthy(cell) ? common::text_form(cell) : "";
}

// A member's text form; absent or empty-valued members read as "".
std::string member_text_or_empty(const ordered_json& table, std::string_view key) {
    const auto it = table.find(std::string(key));
    return it == table.end() ? "" : cell_text(*it);
}

// The table's "rows" member, or null when the table is not an object or rows is absent or not an
// array; callers treat null as a table without rows.
const ordered_json* rows_of(const ordered_json& table) {
    if (!table.is_object()) return nullptr;
    const auto it = table.find("rows");
    return it != table.end() && it->is_array() ? &*it : nullptr;
}

// Calls `visit(cell)` for every non-label cell of every row.
template <class Visit>
void for_each_data_cell(const ordered_json& table, Visit visit) {
    const ordered_json* rows = rows_of(table);
    if (!rows) return;
    for (const ordered_json& row : *rows) {
        if (!row.is_array()) continue;  // a single label cell
        // Index 0 is the row label, so a one-cell row visits nothing.
        for (std::size_t k = 1; k < row.size(); ++k) visit(row[k]);
    }
}

// Whether the text holds digits, optionally followed by "." or "," and digits:
// any digit is such a match.
bool holds_number(std::string_view text) {
    for (char c : text) {
        if (scan::is_ascii_digit(c)) return true;
    }
    return false;
}

// True for a single x, X, y or Y, or for "-", "na", "n/a" or "ei tiedossa" after lowercasing; the
// caller trims first, so " N/A " matches.
bool is_placeholder(std::string_view trimmed) {
    if (trimmed.size() == 1 &&
        (trimmed[0] == 'x' || trimmed[0] == 'X' || trimmed[0] == 'y' || trimmed[0] == 'Y')) {
        return true;
    }
    static constexpr std::array<std::string_view, 4> WORDS{"-", "na", "n/a", "ei tiedossa"};
    const std::string lower = common::to_lower(trimmed);
    for (std::string_view w : WORDS) {
        if (lower == w) return true;
    }
    return false;
}

// Size of a digit-group separator at `i`: blank, no-break space, narrow no-break space.
std::size_t group_separator_size(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    if (s[i] == ' ') return 1;
    if (s.compare(i, 2, "\xC2\xA0") == 0) return 2;
    if (s.compare(i, 3, "\xE2\x80\xAF") == 0) return 3;
    return 0;
}

std::size_t digits_from(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && scan::is_ascii_digit(s[j])) ++j;
    return j - i;
}

constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";  // U+2212

bool is_graph_style(std::string_view style) {
    return style == "bar" || style == "donut" || style == "likert";
}

}  // namespace

// A numeric 0 or false cell has no content, because cell_text reads it as "".
bool cell_has_content(const ordered_json& cell) { return !common::is_blank(cell_text(cell)); }

std::size_t table_data_content_count(const ordered_json& table) {
    std::size_t count = 0;
    for_each_data_cell(table,
                       [&](const ordered_json& cell) { count += cell_has_content(cell) ? 1 : 0; });
    return count;
}

std::size_t table_numeric_value_count(const ordered_json& table) {
    std::size_t count = 0;
    for_each_data_cell(
        table, [&](const ordered_json& cell) { count += holds_number(cell_text(cell)) ? 1 : 0; });
    return count;
}

// A non-object table is never graph-like; otherwise a trimmed, lowercased title starting with
// "graafi" or a render_style of bar, donut or likert makes it so.
bool table_is_graph_like(const ordered_json& table) {
    if (!table.is_object()) return false;
    const std::string title =
        common::to_lower(common::trim_view(member_text_or_empty(table, "title")));
    if (common::starts_with(title, "graafi")) return true;
    return is_graph_style(
        common::to_lower(common::trim_view(member_text_or_empty(table, "render_style"))));
}

// Counts object tables that have content in some data cell and are either graph-like or hold a
// digit in a data cell.
std::size_t count_usable_quant_tables(const ordered_json& tables) {
    if (!tables.is_array()) return 0;
    std::size_t count = 0;
    for (const ordered_json& table : tables) {
        if (!table.is_object() || table_data_content_count(table) == 0) continue;
        if (table_is_graph_like(table) || table_numeric_value_count(table) > 0) ++count;
    }
    return count;
}

// Matches when the title holds both stems, or else when the first column name holds
// "arviointikysym" and the second "kriteer"; under two columns fails.
bool is_question_criteria_table(const ordered_json& table) {
    if (!table.is_object()) return false;
    const std::string title = common::to_lower(member_text_or_empty(table, "title"));
    if (title.find("arviointikysym") != std::string::npos &&
        title.find("kriteer") != std::string::npos)
        return true;
    const auto columns = table.find("columns");
    if (columns == table.end() || !columns->is_array() || columns->size() < 2) return false;
    const std::string first = common::to_lower(cell_text((*columns)[0]));
    const std::string second = common::to_lower(cell_text((*columns)[1]));
    return first.find("arviointikysym") != std::string::npos &&
           second.find("kriteer") != std::string::npos;
}

// The only number in the text, normalised: "−1 234,5 %" gives "-1234.5". No digits, or two
// separate numbers as in "12 / 15", give nullopt.
std::optional<std::string> single_reported_number(std::string_view s) {
    std::optional<std::string> found;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        if (!scan::is_ascii_digit(s[i])) {
            ++i;
            continue;
        }
        if (found) return std::nullopt;  // a second number: no guess
        std::string number;
        // An ASCII hyphen or a U+2212 minus right before the first digit makes the number
        // negative.
        if (i >= 1 && s[i - 1] == '-') {
            number.push_back('-');
        } else if (i >= MINUS_SIGN.size() &&
                   s.substr(i - MINUS_SIGN.size(), MINUS_SIGN.size()) == MINUS_SIGN) {
            number.push_back('-');
        }
        std::size_t run = digits_from(s, i);
        number.append(s.substr(i, run));
        std::size_t j = i + run;
        // Only a lead run of one to three digits takes groups, each exactly three digits after a
        // separator; in "12 3456" the 3456 counts as a second number.
        if (run <= 3) {
            while (true) {
                const std::size_t sep = group_separator_size(s, j);
                if (sep == 0 || digits_from(s, j + sep) != 3) break;
                number.append(s.substr(j + sep, 3));
                j += sep + 3;
            }
        }
        // One "." or "," followed by a digit starts the fraction, written with "."; "1.234.567"
        // thus reads as two numbers and gives nullopt.
        if (j + 1 < n && (s[j] == '.' || s[j] == ',') && scan::is_ascii_digit(s[j + 1])) {
            const std::size_t frac = digits_from(s, j + 1);
            number.push_back('.');
            number.append(s.substr(j + 1, frac));
            j += 1 + frac;
        }
        found = std::move(number);
        i = j;
    }
    return found;
}

// The tables come back unchanged unless they form a non-empty array and the lowercased method text
// mentions "tilasto" or "kysely".
ordered_json sanitize_tables_for_quant(const ordered_json& tables, std::string_view method_text) {
    if (!tables.is_array() || tables.empty()) return tables;
    const std::string methods = common::to_lower(method_text);
    if (methods.find("tilasto") == std::string::npos && methods.find("kysely") == std::string::npos)
        return tables;

    ordered_json out = ordered_json::array();
    for (const ordered_json& table : tables) {
        if (!table.is_object()) continue;
        if (is_question_criteria_table(table)) {
            out.push_back(table);
            continue;
        }
        if (table_data_content_count(table) == 0) continue;
        if (!table_is_graph_like(table)) {
            out.push_back(table);
            continue;
        }
        ordered_json rows = ordered_json::array();
        // rows_of cannot be null here: content in a data cell needs a "rows" array.
        for (const ordered_json& row : *rows_of(table)) {
            if (row.is_array() && row.empty()) {
                rows.push_back(row);
                continue;
            }
            // A non-array row becomes a one-cell row whose value is its label.
            ordered_json cells = row.is_array() ? row : ordered_json::array({row});
            ordered_json cleaned = ordered_json::array({cells[0]});
            bool any_value = false;
            for (std::size_t k = 1; k < cells.size(); ++k) {
                // Placeholders, blank cells and cells with no number or several numbers all give
                // "".
                std::string value;
                if (cell_has_content(cells[k])) {
                    const std::string text = cell_text(cells[k]);
                    const std::string_view trimmed = common::trim_view(text);
                    if (!is_placeholder(trimmed))
                        value = single_reported_number(trimmed).value_or("");
                }
                any_value = any_value || !value.empty();
                cleaned.push_back(std::move(value));
            }
            // A label-only row stays; a row whose data cells all came out empty is dropped.
            if (cleaned.size() <= 1 || any_value) rows.push_back(std::move(cleaned));
        }
        // A graph table left without rows is dropped; otherwise a copy keeps its other members and
        // takes the cleaned rows.
        if (rows.empty()) continue;
        ordered_json copy = table;
        copy["rows"] = std::move(rows);
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace veltrani::orchestration
