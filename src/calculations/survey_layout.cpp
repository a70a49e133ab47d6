/*
 * Recognizes a two-header survey export (question stems in row one, column labels in row two, the
 * first record in row three) and turns it into a SurveyExportSchema of question groups and
 * columns. parse_export_header does the core work: it validates the three rows and gives each
 * column a role from its label. It starts a new group at each nonblank stem, then settles each
 * group's kind and, for explicit multiselect groups, rewrites option roles and sets selection
 * contributions. parse_export_header_json and the preview_export_header overloads only gather
 * those three rows; the preview overloads rebuild them from chunked source blocks through
 * preview_views. to_json serializes a finished schema, and every failed check yields nullopt
 * rather than a partial schema.
 */
#include "calculations/survey_layout.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "calculations/table_rows.h"
#include "calculations/text_patterns.h"
#include "common/text.h"

namespace veltrani::calculations {

using common::ordered_json;

namespace {

// One block beyond the cap is examined so that preview_views can tell a header that fits in
// MAX_PREVIEW_BLOCKS from one that spills over: the extra block either starts a fourth row, which
// ends the loop, or is refused.
constexpr std::size_t MAX_PREVIEW_EXAMINED = MAX_PREVIEW_BLOCKS + 1;
constexpr std::size_t MAX_PREVIEW_LOCATOR_CHARS = 4096;
// Stems, labels and the first record.
constexpr std::size_t MAX_PREVIEW_ROWS = 3;
// Code-point cap on all cells of the first record together, checked as they are summed.
constexpr std::size_t MAX_FIRST_RECORD_CHARS = 65536;

// Trimmed, casefolded labels that mark a comment column, each paired with its free-text kind;
// comment_kind needs a whole-label match. Later, other_selection comments count toward multiselect
// selections, and an unspecified comment keeps a group from being explicit.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> COMMENT_HEADERS{{
    {"open-ended response", "unspecified"},
    {"voit halutessasi perustella vastaustasi:", "explanation"},
    {"voit halutessasi perustella vastauksiasi:", "explanation"},
    {"muu, mikä?", "other_selection"},
    {"muu koulutusala, mikä?", "other_selection"},
    {"jokin muu, mikä?", "other_selection"},
    {"mistä muualta sait tukea?", "other_selection"},
}};

// Stem phrases that mark a group as an explicit multiselect; selection_instruction returns the
// matched span.
constexpr std::array<std::u32string_view, 3> INSTRUCTION_PHRASES{
    U"voit valita useita", U"voit valita kaikki", U"valitse 3 keskeisintä tekijää"};

// Leading words of a stem that, followed by optional separators and "id", make the whole export
// refused.
constexpr std::array<std::u32string_view, 4> RESPONDENT_WORDS{U"respondent", U"response",
                                                              U"participant", U"vastaaja"};

// A control character a header may not hold (tab, line feed and carriage
// return are allowed: survey tools wrap long stems).
bool refused_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Text of at most 500 characters, no refused control character, and not a
// formula (no "=" after leading white space).
bool valid_header_cell(std::string_view cell) {
    if (common::code_point_count(cell) > MAX_HEADER_CHARS) return false;
    if (std::any_of(cell.begin(), cell.end(),
                    [](char c) { return refused_control(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const std::string_view rest = common::trim_view(cell);
    return rest.empty() || rest.front() != '=';
}

// Per-column classification from its label: role starts as single_select, free_text or
// matrix_or_multiselect and may later become multiselect_option; comment holds the comment_kind
// result.
struct ColumnFacts {
    std::string role;
    std::optional<std::string> comment;
};

// Kind of a group that has no instruction, from its columns' roles.
std::string plain_group_kind(const std::vector<ColumnFacts>& facts,
                             const std::vector<std::size_t>& indices) {
    std::size_t singles = 0;
    std::size_t comments = 0;
    for (std::size_t i : indices) {
        if (facts[i].role == "single_select") ++singles;
        if (facts[i].role == "free_text") ++comments;
    }
    // A lone single or comment column keeps its role; one single plus only comments is
    // single_select_with_comment; two or more columns with no single (matrix columns, comments or
    // both) is matrix_or_multiselect. Anything else, e.g. a lone matrix column or a single beside
    // a matrix column, is unsupported_ambiguous_group.
    const std::size_t n = indices.size();
    if (n == 1 && (singles == 1 || comments == 1)) return facts[indices[0]].role;
    if (n >= 2 && singles == 1 && comments == n - 1) return "single_select_with_comment";
    if (n >= 2 && singles == 0) return "matrix_or_multiselect";
    return "unsupported_ambiguous_group";
}

// Rebuilds sheet rows 1 to 3 from block views and parses them as a header. Every view must carry
// text and a locator and share source id and content hash with the first view; when ordinals
// exist, the views must be numbered consecutively from the first.
std::optional<SurveyExportSchema> preview_views(const std::vector<detail::BlockView>& views) {
    if (views.empty()) return std::nullopt;
    std::vector<detail::BlockView> taken;
    std::size_t rows_seen = 0;
    std::string_view current_row;
    std::size_t total_chars = 0;
    for (const detail::BlockView& view : views) {
        if (view.locator == nullptr ||
            common::code_point_count(*view.locator) > MAX_PREVIEW_LOCATOR_CHARS) {
            return std::nullopt;
        }
        // Chunks of one row share a base locator, so a new row is counted only when the base
        // changes; with blocks [1a, 1b, 2, 3, 4], rows_seen reaches 3 at block 3 and block 4 ends
        // the loop.
        const auto chunk = split_chunk_locator(*view.locator);
        const std::string_view row_locator = chunk ? chunk->base : std::string_view(*view.locator);
        if (rows_seen == 0 || row_locator != current_row) {
            // Stops before taking any block of a fourth row, so the blocks taken are exactly those
            // of rows 1 to 3.
            if (rows_seen == MAX_PREVIEW_ROWS) break;
            ++rows_seen;
            current_row = row_locator;
        }
        // A block still inside the first three rows after MAX_PREVIEW_BLOCKS were taken means the
        // header is too fragmented to preview.
        if (taken.size() == MAX_PREVIEW_BLOCKS || view.text == nullptr) return std::nullopt;
        total_chars += common::code_point_count(*view.text);
        if (total_chars > MAX_PREVIEW_ROWS * MAX_PREVIEW_ROW_CHARS) return std::nullopt;
        const detail::BlockView& first = taken.empty() ? view : taken.front();
        if (!(view.source_id == first.source_id) || !(view.content_hash == first.content_hash))
            return std::nullopt;
        // The k-th taken block (k from 0) must have the first block's ordinal plus k. The first
        // block compares with itself, so for it only the integer form and nonnegativity are
        // tested.
        if (first.has_ordinal || view.has_ordinal) {
            if (!first.ordinal_integer || !view.ordinal_integer || first.ordinal < 0 ||
                view.ordinal != first.ordinal + static_cast<std::int64_t>(taken.size())) {
                return std::nullopt;
            }
        }
        taken.push_back(view);
    }
    // Too few blocks to reach a third row means there is no first record.
    if (rows_seen != MAX_PREVIEW_ROWS) return std::nullopt;
    auto rows = detail::reassemble_rows(taken, MAX_PREVIEW_ROW_CHARS);
    if (!rows || rows->size() != MAX_PREVIEW_ROWS) return std::nullopt;
    std::vector<std::vector<std::string>> cells;
    std::optional<RowLocator> first_locator;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        // Each rebuilt row must span only its own sheet row number (1, 2, 3) and agree with row 1
        // on worksheet, sheet and last column.
        const auto locator = parse_row_locator((*rows)[i].locator);
        const auto number = static_cast<std::int64_t>(i + 1);
        if (!locator || locator->row != number || locator->end_row != number) return std::nullopt;
        if (!first_locator) {
            // Row 1's last_column bounds the width, and later rows must equal it.
            if (locator->last_column > MAX_COLUMNS) return std::nullopt;
            first_locator = locator;
        } else if (locator->worksheet != first_locator->worksheet ||
                   locator->sheet != first_locator->sheet ||
                   locator->last_column != first_locator->last_column) {
            return std::nullopt;
        }
        auto fields = parse_tsv_record((*rows)[i].text);
        // The TSV record needs one field per column up to last_column; e.g. last_column 5 requires
        // exactly five fields.
        if (!fields || fields->size() != locator->last_column) return std::nullopt;
        cells.push_back(std::move(*fields));
    }
    return parse_export_header(cells);
}

}  // namespace

std::optional<std::string> comment_kind(std::string_view label) {
    const std::string_view trimmed = common::trim_view(label);
    // No comment header is longer than this; longer labels need no folding.
    if (trimmed.size() > 256) return std::nullopt;
    // Exact match after trimming and casefolding; e.g. "  Muu, mikä? " folds to "muu, mikä?" and
    // yields other_selection.
    const std::string folded = common::casefold(trimmed);
    for (const auto& [text, kind] : COMMENT_HEADERS) {
        if (folded == text) return std::string(kind);
    }
    return std::nullopt;
}

// Works on code points so that phrase offsets index characters; the returned instruction is the
// matched span as it appears in the stem, not the table entry.
std::optional<std::string> selection_instruction(std::string_view stem) {
    const std::u32string text = common::utf8_to_u32_dropping_invalid(stem);
    const auto match = search_phrases(text, INSTRUCTION_PHRASES);
    if (!match) return std::nullopt;
    return common::u32_to_utf8(
        std::u32string_view(text).substr(match->begin, match->end - match->begin));
}

// True only when the trimmed stem is one of the words, then any run of spaces, underscores or
// hyphens, then "id" ending the text, ignoring case: "Respondent_ID" and "participantid" match,
// "Respondent ID number" does not.
bool is_respondent_identifier(std::string_view stem) {
    const std::string_view trimmed = common::trim_view(stem);
    const std::u32string text = common::utf8_to_u32_dropping_invalid(trimmed);
    for (std::u32string_view word : RESPONDENT_WORDS) {
        auto at = match_ignoring_case(text, 0, word);
        if (!at) continue;
        std::size_t i = *at;
        while (i < text.size() && (text[i] == U' ' || text[i] == U'_' || text[i] == U'-')) ++i;
        const auto end = match_ignoring_case(text, i, U"id");
        if (end && *end == text.size()) return true;
    }
    return false;
}

std::optional<SurveyExportSchema> parse_export_header(
    std::span<const std::vector<std::string>> rows) {
    // Row 0 holds stems, row 1 labels and row 2 the first record; rows past the third are ignored,
    // and all three must have the same width.
    if (rows.size() < 3) return std::nullopt;
    const auto& stems = rows[0];
    const auto& labels = rows[1];
    const auto& record = rows[2];
    const std::size_t width = stems.size();
    if (width == 0 || width > MAX_COLUMNS || labels.size() != width || record.size() != width)
        return std::nullopt;
    // Stem 0 must be nonblank: a blank stem continues the previous group, so the grouping loop
    // relies on a group existing from column 0 on.
    if (!std::all_of(stems.begin(), stems.end(),
                     [](const std::string& s) { return valid_header_cell(s); }) ||
        common::is_blank(stems[0])) {
        return std::nullopt;
    }
    // Labels, unlike stems, may not be blank, since each column's role comes from its label.
    if (!std::all_of(labels.begin(), labels.end(), [](const std::string& s) {
            return valid_header_cell(s) && !common::is_blank(s);
        })) {
        return std::nullopt;
    }
    std::size_t record_chars = 0;
    bool record_has_value = false;
    for (const auto& cell : record) {
        record_chars += common::code_point_count(cell);
        if (record_chars > MAX_FIRST_RECORD_CHARS) return std::nullopt;
        record_has_value = record_has_value || !common::is_blank(cell);
    }
    // A first record with only blank cells is not taken as data.
    if (!record_has_value) return std::nullopt;

    std::vector<ColumnFacts> facts(width);
    std::vector<std::optional<std::string>> instructions(width);
    bool marked = false;
    for (std::size_t i = 0; i < width; ++i) {
        facts[i].comment = comment_kind(labels[i]);
        // Only the exact, case-sensitive label "Response" makes a single-select column; a comment
        // label makes free text; any other label is treated as a matrix row or option.
        facts[i].role = labels[i] == "Response" ? "single_select"
                        : facts[i].comment      ? "free_text"
                                                : "matrix_or_multiselect";
        if (!common::is_blank(stems[i])) instructions[i] = selection_instruction(stems[i]);
        // Something in the header must point to this layout (a Response label, a comment label or
        // an instruction stem) or the header is not recognized.
        marked = marked || labels[i] == "Response" || facts[i].comment || instructions[i];
    }
    if (!marked) return std::nullopt;

    SurveyExportSchema schema;
    std::vector<std::size_t> group_of(width);
    for (std::size_t i = 0; i < width; ++i) {
        if (!common::is_blank(stems[i])) {
            // A stem naming a respondent identifier rejects the whole export rather than skipping
            // the column.
            if (is_respondent_identifier(stems[i])) return std::nullopt;
            ExportGroup group;
            group.question_column = column_name(i + 1);
            group.group_id = "column_" + group.question_column;
            group.question_text = stems[i];
            group.selection_instruction = instructions[i];
            schema.groups.push_back(std::move(group));
        }
        // Blank-stem columns join the most recent group; group_of maps each column to its group's
        // index for the column pass below.
        schema.groups.back().column_indices.push_back(i);
        group_of[i] = schema.groups.size() - 1;
    }

    for (ExportGroup& group : schema.groups) {
        const auto& indices = group.column_indices;
        if (!group.selection_instruction) {
            group.kind = plain_group_kind(facts, indices);
            continue;
        }
        // A group with an instruction is explicit only with at least one option column, no
        // Response column, no repeated option label and no unspecified comment; e.g. options "A",
        // "B", "A" fail the distinct test.
        std::set<std::string_view> option_labels;
        bool options_distinct = true;
        bool has_single = false;
        bool has_unspecified_comment = false;
        std::size_t options = 0;
        for (std::size_t i : indices) {
            if (facts[i].role == "matrix_or_multiselect") {
                ++options;
                // The insert runs for every option, even after a duplicate was found.
                options_distinct = option_labels.insert(labels[i]).second && options_distinct;
            }
            has_single = has_single || facts[i].role == "single_select";
            has_unspecified_comment = has_unspecified_comment || facts[i].comment == "unspecified";
        }
        const bool explicit_group =
            options >= 1 && !has_single && options_distinct && !has_unspecified_comment;
        group.kind = explicit_group ? "explicit_multiselect" : "unsupported_ambiguous_group";
        if (!explicit_group) continue;
        // Option columns of an explicit group become multiselect_option; comment columns keep
        // free_text so that their kind still decides their contribution.
        for (std::size_t i : indices) {
            if (facts[i].role != "free_text") facts[i].role = "multiselect_option";
        }
    }

    for (std::size_t i = 0; i < width; ++i) {
        const ExportGroup& group = schema.groups[group_of[i]];
        ExportColumn column;
        column.index = i;
        column.column = column_name(i + 1);
        // Question codes come from position: column index 0 becomes Q1.
        column.question = "Q" + std::to_string(i + 1);
        column.group_id = group.group_id;
        column.question_text = group.question_text;
        column.column_label = labels[i];
        column.role = facts[i].role;
        column.free_text_kind = facts[i].comment;
        // Only explicit multiselect groups get a contribution: options and other_selection
        // comments count when nonblank, explanation comments are none, and the field stays unset
        // in other groups.
        if (group.kind == "explicit_multiselect") {
            const bool counts =
                facts[i].role == "multiselect_option" || facts[i].comment == "other_selection";
            column.selection_contribution = counts ? "nonblank_presence" : "none";
        }
        schema.columns.push_back(std::move(column));
    }
    return schema;
}

// Reads only the first three rows, each an array of at most MAX_COLUMNS strings; later rows need
// only be arrays.
std::optional<SurveyExportSchema> parse_export_header_json(const ordered_json& rows) {
    if (!rows.is_array() || rows.size() < 3) return std::nullopt;
    if (!std::all_of(rows.begin(), rows.end(),
                     [](const ordered_json& row) { return row.is_array(); })) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> first(3);
    for (std::size_t r = 0; r < 3; ++r) {
        if (rows[r].size() > MAX_COLUMNS) return std::nullopt;
        for (const auto& cell : rows[r]) {
            if (!cell.is_string()) return std::nullopt;
            first[r].push_back(cell.get<std::string>());
        }
    }
    return parse_export_header(first);
}

std::optional<SurveyExportSchema> preview_export_header(const ordered_json& blocks) {
    if (!blocks.is_array()) return std::nullopt;
    std::vector<detail::BlockView> views;
    // Examines at most one block past the preview cap, and view_of is given each block's position.
    const std::size_t n = std::min(blocks.size(), MAX_PREVIEW_EXAMINED);
    for (std::size_t i = 0; i < n; ++i) views.push_back(detail::view_of(blocks[i], i));
    return preview_views(views);
}

std::optional<SurveyExportSchema> preview_export_header(
    std::span<const sources::SourceBlock> blocks) {
    // Wraps the blocks as a capped pointer span so that both block forms share one path.
    std::vector<const sources::SourceBlock*> pointers;
    const std::size_t n = std::min(blocks.size(), MAX_PREVIEW_EXAMINED);
    for (std::size_t i = 0; i < n; ++i) pointers.push_back(&blocks[i]);
    return preview_export_header(std::span<const sources::SourceBlock* const>(pointers));
}

std::optional<SurveyExportSchema> preview_export_header(
    std::span<const sources::SourceBlock* const> blocks) {
    std::vector<detail::BlockView> views;
    const std::size_t n = std::min(blocks.size(), MAX_PREVIEW_EXAMINED);
    for (std::size_t i = 0; i < n; ++i) views.push_back(detail::view_of(*blocks[i], i));
    return preview_views(views);
}

// Writes fixed layout facts, then groups and columns; selection_instruction, free_text_kind and
// selection_contribution are left out when absent rather than written as null.
ordered_json to_json(const SurveyExportSchema& schema) {
    ordered_json out = ordered_json::object();
    out["layout"] = LAYOUT;
    // Two header rows, then data from row 3, the same rows parse_export_header reads.
    out["header_rows"] = 2;
    out["data_start_row"] = 3;
    out["unit"] = "response_records";
    out["deduplication_policy"] = "none; record rows not unique people";
    ordered_json groups = ordered_json::array();
    for (const auto& group : schema.groups) {
        ordered_json g = ordered_json::object();
        g["group_id"] = group.group_id;
        g["question_text"] = group.question_text;
        g["question_column"] = group.question_column;
        g["column_indices"] = group.column_indices;
        g["kind"] = group.kind;
        if (group.selection_instruction) g["selection_instruction"] = *group.selection_instruction;
        groups.push_back(std::move(g));
    }
    out["groups"] = std::move(groups);
    ordered_json columns = ordered_json::array();
    for (const auto& column : schema.columns) {
        ordered_json c = ordered_json::object();
        c["index"] = column.index;
        c["column"] = column.column;
        c["question"] = column.question;
        c["question_code_origin"] = "generated-from-column";
        c["group_id"] = column.group_id;
        c["question_text"] = column.question_text;
        c["column_label"] = column.column_label;
        c["role"] = column.role;
        if (column.free_text_kind) c["free_text_kind"] = *column.free_text_kind;
        if (column.selection_contribution)
            c["selection_contribution"] = *column.selection_contribution;
        columns.push_back(std::move(c));
    }
    out["columns"] = std::move(columns);
    return out;
}

}  // namespace veltrani::calculations
