// Recognition of the one survey-export layout the calculations accept,
// "survey_two_header_v1": a row of question stems above a row of column
// labels, then one response record per row. Recognition reads structure only
// (stems, labels, explicit markers) and never what a category means; a
// preview of a table's first rows is for routing and proves nothing about the
// rest of the table. Both answer nullopt for anything that is not clearly
// this layout, on any input, without throwing. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "sources/catalog/source_library.h"

namespace veltrani::calculations {

inline constexpr const char* LAYOUT = "survey_two_header_v1";
inline constexpr std::size_t MAX_HEADER_CHARS = 500;
inline constexpr std::size_t MAX_COLUMNS = 256;
inline constexpr std::size_t MAX_PREVIEW_BLOCKS = 256;
inline constexpr std::size_t MAX_PREVIEW_ROW_CHARS = 65536;

// One column of the export: its physical position, its group and role.
struct ExportColumn {
    std::size_t index = 0;  // zero-based
    std::string column;     // letters, e.g. "C"
    std::string question;   // "Q" + one-based column number (names the column)
    std::string group_id;
    std::string question_text;  // the group's stem as written
    std::string column_label;   // the second-row label as written
    std::string role;  // single_select, free_text, matrix_or_multiselect, multiselect_option
    std::optional<std::string> free_text_kind;          // comment columns only
    std::optional<std::string> selection_contribution;  // explicit multiselect groups only
};

// One question: a non-blank stem and the columns under it up to the next stem.
struct ExportGroup {
    std::string group_id;  // "column_" + letters of the stem's column
    std::string question_text;
    std::string question_column;
    std::vector<std::size_t> column_indices;
    std::string kind;  // explicit_multiselect, single_select, free_text,
                       // single_select_with_comment, matrix_or_multiselect,
                       // unsupported_ambiguous_group
    std::optional<std::string> selection_instruction;  // the matched instruction text
};

struct SurveyExportSchema {
    std::vector<ExportGroup> groups;
    std::vector<ExportColumn> columns;
};

// {"layout", "header_rows": 2, "data_start_row": 3, "unit", "deduplication_policy",
//  "groups", "columns"} with every record's members in that fixed order.
common::ordered_json to_json(const SurveyExportSchema& schema);

// The comment kind of a second-row label ("unspecified", "explanation",
// "other_selection"), compared after trimming and case folding; nullopt for
// any other label.
std::optional<std::string> comment_kind(std::string_view label);

// The multiselect instruction in a stem ("Voit valita useita", "voit valita
// kaikki", "valitse 3 keskeisintä tekijää", any white space between the
// words, any case), as it stands in the text; nullopt when there is none.
std::optional<std::string> selection_instruction(std::string_view stem);

// Whether a stem names a respondent identifier ("Vastaaja ID",
// "respondent_id"): such a table holds respondent rows, not an export.
bool is_respondent_identifier(std::string_view stem);

// The layout from rows of cell texts (the first three are examined; at
// least three are needed).
std::optional<SurveyExportSchema> parse_export_header(
    std::span<const std::vector<std::string>> rows);
// The same from JSON: rows must be lists; any cell that is not a text in the
// first three rows means another layout.
std::optional<SurveyExportSchema> parse_export_header_json(const common::ordered_json& rows);

// The layout of a table from its first blocks in source order (a bounded
// look: at most 257 blocks examined, 256 taken, 3 x 65536 characters).
// The schema holds header structure only, never data values.
std::optional<SurveyExportSchema> preview_export_header(const common::ordered_json& blocks);
std::optional<SurveyExportSchema> preview_export_header(
    std::span<const sources::SourceBlock> blocks);
std::optional<SurveyExportSchema> preview_export_header(
    std::span<const sources::SourceBlock* const> blocks);

}  // namespace veltrani::calculations
