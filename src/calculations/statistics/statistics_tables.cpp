/*
 * Reads one selected source as a whole table and builds the record pieces shared by statistics
 * results. read_table runs its checks in a fixed order: completeness metadata, exact ordinal
 * coverage, hash agreement, file type, extraction warnings, row reassembly, locators, the cell
 * budget, and finally TSV splitting with width checks. The first failing check decides the
 * outcome. Only a row limit, a column limit or the cell budget becomes a request-wide Failure;
 * every other fault is a Rejection of this source alone. ParsedTable cells are views into the row
 * texts or into its unquoted deque.
 */
#include "calculations/statistics/statistics_tables.h"

#include <algorithm>

#include "calculations/statistics/raw_data_patterns.h"
#include "common/text.h"

namespace veltrani::calculations::statistics {

using common::ordered_json;

namespace {

// The row and column maxima of an Excel worksheet grid, used to bound worksheet locators.
constexpr std::int64_t MAX_SHEET_ROW = 1048576;
constexpr std::size_t MAX_SHEET_COLUMN = 16384;

Rejection reject(const char* reason, const char* message) { return Rejection{reason, message}; }

// A TableRead holding only the rejection; its table and failure stay empty.
TableRead rejected(const char* reason, const char* message) {
    TableRead out;
    out.rejection = reject(reason, message);
    return out;
}

// Splits one strict TSV record into `out`. Rows without quotes or line
// breaks are split in place; the others go through the shared reader and
// their fields are kept in `unquoted`.
bool split_record(std::string_view text, std::deque<std::string>& unquoted,
                  std::vector<std::string_view>& out) {
    // memchr-speed searches: most rows hold neither quotes nor line breaks.
    const bool plain = !text.empty() && text.find('"') == std::string_view::npos &&
                       text.find('\n') == std::string_view::npos &&
                       text.find('\r') == std::string_view::npos;
    // An empty text is never treated as plain, so it always goes through parse_tsv_record.
    if (plain) {
        std::size_t start = 0;
        while (true) {
            // A trailing tab yields a final empty field: "a\tb\t" splits into "a", "b" and "".
            const std::size_t tab = text.find('\t', start);
            if (tab == std::string_view::npos) {
                out.push_back(text.substr(start));
                return true;
            }
            out.push_back(text.substr(start, tab - start));
            start = tab + 1;
        }
    }
    // The deque keeps its elements at fixed addresses when more are appended, so the views pushed
    // into out stay valid across rows.
    auto fields = parse_tsv_record(text);
    if (!fields) return false;
    for (std::string& field : *fields) {
        unquoted.push_back(std::move(field));
        out.push_back(unquoted.back());
    }
    return true;
}

}  // namespace

TableRead read_table(const EntryRef& entry, std::span<const BlockRef* const> blocks,
                     std::size_t cell_budget) {
    // block_count must be an integer of at least 1, and content_hash must be non-empty text; the
    // hash is compared against every block below.
    if (!entry.block_count_integer || entry.block_count < 1 || !entry.content_hash.is_text() ||
        entry.content_hash.text->empty()) {
        return rejected("unknown_completeness",
                        "Full inventory block_count and content_hash are required.");
    }
    const auto count = static_cast<std::uint64_t>(entry.block_count);
    std::vector<const BlockRef*> ordered(blocks.size(), nullptr);
    // The lengths must match first. Each ordinal must then fall in [0, count) and be unused, which
    // makes the ordinals a permutation. Example: count 3 with ordinals 0, 2, 2 fails on the
    // repeated 2.
    bool complete = blocks.size() == count;
    for (const BlockRef* block : blocks) {
        if (!complete) break;
        if (!block->ordinal_integer || block->ordinal < 0 ||
            static_cast<std::uint64_t>(block->ordinal) >= count ||
            ordered[static_cast<std::size_t>(block->ordinal)] != nullptr) {
            complete = false;
            break;
        }
        ordered[static_cast<std::size_t>(block->ordinal)] = block;
    }
    if (!complete) {
        return rejected("incomplete_blocks",
                        "Blocks do not cover the complete inventory; retrieval subsets are not "
                        "calculable.");
    }
    // Every block must carry exactly the entry's hash; a block whose hash is missing or is not
    // text also counts as a mismatch.
    for (const BlockRef* block : blocks) {
        if (!block->content_hash.is_text() || *block->content_hash.text != *entry.content_hash.text)
            return rejected("source_version_mismatch",
                            "Block ordinals or source hashes disagree with the inventory.");
    }
    // A missing or non-text name becomes "", which fails both extension tests.
    const std::string& name = entry.name.is_text() ? *entry.name.text : std::string();
    const bool csv = has_extension(name, "csv");
    if (!csv && !has_extension(name, "xlsx")) {
        return rejected("unsupported_format",
                        "Only whole CSV and XLSX respondent tables are supported.");
    }
    if (!entry.warnings_list)
        return rejected("invalid_input", "Inventory warnings must be a list.");
    // Matching is a case-insensitive substring search, so any one warning that mentions a phrase
    // rejects the whole source.
    for (const std::string& text : entry.warnings) {
        const std::string lower = common::to_lower(text);
        for (const char* phrase :
             {"merged cells", "delimiter fallback", "verify source encoding"}) {
            if (lower.find(phrase) != std::string::npos) {
                return rejected("uncertain_extraction",
                                "Source extraction reports ambiguous alignment or encoding.");
            }
        }
    }
    std::vector<detail::BlockView> views;
    views.reserve(ordered.size());
    // Views are built in ordinal order, and index is the ordinal. A locator or text that is not
    // text becomes a null pointer.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        detail::BlockView view;
        view.locator = ordered[i]->locator.text;
        view.text = ordered[i]->text.text;
        view.is_table = ordered[i]->kind.is_text() && *ordered[i]->kind.text == "table";
        view.index = i;
        views.push_back(view);
    }
    // Only the row_limit_exceeded refusal is request-wide; every other reassembly refusal rejects
    // just this source.
    auto rows = detail::reassemble_rows(views, MAX_BLOCK_CHARS);
    if (!rows) {
        TableRead out;
        if (rows.refusal().reason == "row_limit_exceeded") {
            out.failure = limit_failure(rows.refusal().message);
        } else {
            out.rejection = Rejection{rows.refusal().reason, rows.refusal().message};
        }
        return out;
    }
    ParsedTable table;
    table.worksheet = !csv;
    table.rows = std::move(*rows);
    std::string first_sheet;
    std::size_t cells = 0;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const auto locator = parse_row_locator(table.rows[i].locator);
        // The locator form must match the file type: CSV rows need non-worksheet locators, and
        // XLSX rows need worksheet ones.
        if (!locator || locator->worksheet == csv) {
            return rejected("unsupported_locator",
                            "Unrecognized table row locators are not calculable.");
        }
        if (locator->worksheet) {
            // The first row fixes the sheet, and every later row must name the same one.
            if (i == 0) first_sheet = locator->sheet;
            if (locator->sheet != first_sheet) {
                return rejected("multiple_tables",
                                "Multiple worksheets are not combined as respondent rows.");
            }
            if (locator->row != locator->end_row || locator->row > MAX_SHEET_ROW ||
                locator->last_column > MAX_SHEET_COLUMN) {
                return rejected("invalid_coordinates",
                                "Excel row ranges must describe one valid row.");
            }
        }
        // Example: rows located 1, 2, 4 fail at the third row.
        if (locator->row != static_cast<std::int64_t>(i + 1)) {
            return rejected("noncontiguous_rows",
                            "Table row locators must start at 1 and be contiguous.");
        }
        // Too many columns is an exceeded limit, not a rejection, so the whole request stops.
        if (locator->last_column > MAX_TABLE_COLUMNS) {
            TableRead out;
            out.failure = limit_failure("Table exceeds MAX_COLUMNS.");
            return out;
        }
        // Cells are summed from the locator widths, so the budget can be judged before any split.
        cells += locator->last_column;
    }
    // The budget is judged from the locators before any cell is split, so an
    // oversized table is refused at the cost of its locators alone.
    if (cells > cell_budget) {
        TableRead out;
        out.failure = limit_failure("Input exceeds MAX_CELLS.");
        return out;
    }
    if (table.worksheet) {
        const std::string& first = table.rows.front().locator;
        // Skips a seven-character prefix, as long as "sheet '" in data_locator's form, and stops
        // before the last "'!A", keeping the sheet name as written.
        table.sheet_written = first.substr(7, first.rfind("'!A") - 7);
    }
    // When every width check below passes, the reservation equals the final cell count.
    table.cells.reserve(cells);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const std::size_t before = table.cells.size();
        if (!split_record(table.rows[i].text, table.unquoted, table.cells))
            return rejected("malformed_tsv", "Extracted table row is not valid quoted TSV.");
        const std::size_t fields = table.cells.size() - before;
        // Re-parsing cannot fail here, because the loop above already accepted every locator.
        const auto locator = parse_row_locator(table.rows[i].locator);
        if (fields != locator->last_column) {
            return rejected("inconsistent_width",
                            "TSV width does not match the explicit source column range.");
        }
        // The first row fixes the width, so rows whose last columns differ are refused even when
        // each one matches its own locator.
        if (i == 0) table.width = fields;
        if (fields != table.width)
            return rejected("inconsistent_width", "All table rows must have the same width.");
    }
    TableRead out;
    out.table = std::move(table);
    return out;
}

// The column is zero-based and reaches column_name one-based. Example: a CSV with 10 rows, asked
// for first_row 3, gives "rows 3-10, column " followed by the letters.
std::string data_locator(const ParsedTable& table, std::size_t column, std::size_t first_row) {
    const std::string letters = column_name(column + 1);
    const std::string last = std::to_string(table.row_count());
    if (table.worksheet) {
        return "sheet '" + table.sheet_written + "'!" + letters + std::to_string(first_row) + ":" +
               letters + last;
    }
    return "rows " + std::to_string(first_row) + "-" + last + ", column " + letters;
}

// front() and back() need at least one row.
ordered_json table_locator(const ParsedTable& table) {
    ordered_json out = ordered_json::object();
    out["first"] = table.rows.front().locator;
    out["last"] = table.rows.back().locator;
    return out;
}

// Null pointers become JSON null, so all four keys are always present.
ordered_json warning(std::string_view code, std::string_view message, const std::string* source_id,
                     const std::string* question) {
    ordered_json out = ordered_json::object();
    out["code"] = code;
    out["message"] = message;
    out["source_id"] = source_id ? ordered_json(*source_id) : ordered_json();
    out["question"] = question ? ordered_json(*question) : ordered_json();
    return out;
}

// Every table is placed at the end, with both index members null.
ordered_json table_record(std::string title, const char* const (&columns)[3], ordered_json rows,
                          const std::string& calculation_id) {
    ordered_json out = ordered_json::object();
    out["title"] = std::move(title);
    out["columns"] = ordered_json::array({columns[0], columns[1], columns[2]});
    out["rows"] = std::move(rows);
    ordered_json placement = ordered_json::object();
    placement["position"] = "end";
    placement["after_question_index"] = nullptr;
    placement["after_point_index"] = nullptr;
    out["placement"] = std::move(placement);
    out["calculation_id"] = calculation_id;
    return out;
}

// Unknown values add no key at all rather than null.
void add_identity(ordered_json& out, const SourceIdentity& identity) {
    if (identity.name) out["name"] = *identity.name;
    if (identity.content_hash) out["content_hash"] = *identity.content_hash;
}

// An unknown name still leaves the separator, giving ": question".
std::string title_of(const SourceIdentity& identity, std::string_view question) {
    return identity.name.value_or("") + ": " + std::string(question);
}

}  // namespace veltrani::calculations::statistics
