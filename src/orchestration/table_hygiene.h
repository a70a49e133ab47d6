// Tests and cleaning of the tables a model proposes for a chapter. A table
// is an object with `title`, `columns`, `rows` (lists of cells, the first
// cell being the row label; a row that is not a list is one label cell),
// `placement` and optionally `render_style` and `calculation_id`. Anything
// malformed gives zero counts, false, or is dropped or kept unchanged: these
// functions never fail. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::orchestration {

// Whether a cell has content: null, false, 0, "", [] and {} have none; any
// other value has content when its text form, trimmed, is not empty.
bool cell_has_content(const common::ordered_json& cell);

// Non-label cells with content, over all rows (0 for anything not a table).
std::size_t table_data_content_count(const common::ordered_json& table);

// Non-label cells whose text form holds a number (digits, optionally a "."
// or "," and more digits), over all rows.
std::size_t table_numeric_value_count(const common::ordered_json& table);

// A chart table: the title begins with "graafi" or the render style is
// "bar", "donut" or "likert" (trimmed, case-insensitive).
bool table_is_graph_like(const common::ordered_json& table);

// Tables with some non-label content that are graph-like or hold a number.
std::size_t count_usable_quant_tables(const common::ordered_json& tables);

// Whether the table is the chapter's question-and-criteria table (title, or
// first two column names, speak of "arviointikysym..." and "kriteer...").
bool is_question_criteria_table(const common::ordered_json& table);

// The one number a chart cell reports, as plain decimal text with a "."
// ("noin 45,5 %" gives "45.5", "1 234" gives "1234", "−12" gives "-12"), or
// nullopt when the text holds no number or several ("2023: 45 %", "45–50 %"):
// a chart never gets a guessed value. Digit groups of three separated by a
// blank, a no-break space or a narrow no-break space belong to one number.
std::optional<std::string> single_reported_number(std::string_view text);

// For statistics and survey chapters (the method text mentions "tilasto" or
// "kysely"): drops entries that are not tables and tables without content,
// and replaces every data cell of a chart table by its one reported number or
// the empty text (placeholders such as "x", "n/a", "ei tiedossa" included);
// chart rows left without values and chart tables left without rows go.
// Other tables, and every table for other chapters, stay as they are.
common::ordered_json sanitize_tables_for_quant(const common::ordered_json& tables,
                                               std::string_view method_text);

}  // namespace veltrani::orchestration
