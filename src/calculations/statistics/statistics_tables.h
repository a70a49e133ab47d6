// One selected source read as a whole table for calculation: the proof that
// its blocks are the complete current extraction, the rebuilt rows, their
// locators and the cells of every row; and the record pieces every
// statistics result shares (identity, warnings, tables, locators). Any doubt
// about the table rejects the source with a fixed reason; a table over the
// request's cell budget is an exceeded limit. Pure and thread-safe.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calculations/statistics/statistics_input.h"
#include "calculations/statistics/statistics_limits.h"
#include "calculations/table_rows.h"
#include "common/json.h"

namespace veltrani::calculations::statistics {

// A source refused with one of the fixed reasons; the other sources go on.
struct Rejection {
    std::string reason;
    std::string message;
};

struct SourceIdentity {
    std::string source_id;
    std::optional<std::string> name;          // when the inventory entry was found
    std::optional<std::string> content_hash;  // likewise
};

struct ParsedTable {
    bool worksheet = false;
    std::string sheet_written;  // the sheet name as the row locators write it
    std::size_t width = 0;
    std::vector<detail::RowParts> rows;   // row texts, locators and their blocks
    std::deque<std::string> unquoted;     // fields that needed unquoting
    std::vector<std::string_view> cells;  // rows x width, untrimmed
    std::size_t row_count() const { return rows.size(); }
    std::string_view cell(std::size_t row, std::size_t column) const {
        return cells[row * width + column];
    }
    ParsedTable() = default;
    ParsedTable(ParsedTable&&) = default;  // cells stay valid: row texts keep their buffers
    ParsedTable& operator=(ParsedTable&&) = default;
    ParsedTable(const ParsedTable&) = delete;
};

struct TableRead {
    std::optional<ParsedTable> table;
    std::optional<Rejection> rejection;
    std::optional<Failure> failure;
};

// Reads one source's table from its blocks (any order) against its entry;
// `cell_budget` is what the request has left of MAX_CELLS.
TableRead read_table(const EntryRef& entry, std::span<const BlockRef* const> blocks,
                     std::size_t cell_budget);

// "rows F-n, column L" or "sheet 'S'!LF:Ln" over the data cells of one
// column, n being the table's last row.
std::string data_locator(const ParsedTable& table, std::size_t column, std::size_t first_row);

// {"first", "last"}: the locators of the table's first and last rows.
common::ordered_json table_locator(const ParsedTable& table);

// {"code", "message", "source_id", "question"}.
common::ordered_json warning(std::string_view code, std::string_view message,
                             const std::string* source_id, const std::string* question);

// {"title", "columns", "rows", "placement", "calculation_id"}.
common::ordered_json table_record(std::string title, const char* const (&columns)[3],
                                  common::ordered_json rows, const std::string& calculation_id);

// `name` and `content_hash` members when known.
void add_identity(common::ordered_json& out, const SourceIdentity& identity);

// The file name of a result's table title ("" when unknown).
std::string title_of(const SourceIdentity& identity, std::string_view question);

}  // namespace veltrani::calculations::statistics
