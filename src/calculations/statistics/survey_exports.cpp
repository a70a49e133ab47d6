/*
 * Turns the groups of a survey export schema into one QuestionOutcome per column. Data rows start
 * after two header rows. Each group goes to single_group, which handles per-question
 * distributions, or to multiselect_group, which counts option presence. Both read each column once
 * into ColumnValues (distinct cells with counts) and settle any group-wide unsupported or
 * small-group decision before building any result, so a suppression covers every counted column of
 * the group. Free-text columns always come out as qualitative_pending. Computed results take ids
 * and locators from begin_computed and rows from table_rows; schema_entry reports the schema with
 * its header-row locators.
 */
#include "calculations/statistics/survey_exports.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "calculations/calculation_ids.h"
#include "calculations/percentages.h"
#include "calculations/survey_scales.h"
#include "common/text.h"

namespace veltrani::calculations::statistics {

using common::ordered_json;

namespace {

// The limit is measured in code points by safe_literal.
constexpr std::size_t MAX_LITERAL_CHARS = 200;
constexpr const char* POPULATION =
    "complete selected source response records; not unique people; no population inference";
constexpr const char* FORMULA =
    "percentage = 100 * category_count / valid; valid = observation_count - missing";
constexpr const char* DISTRIBUTION_MISSING_POLICY =
    "Only blank/whitespace cells are missing; literal unknown answers remain categories. Missing "
    "is excluded from the denominator.";
constexpr const char* DISTRIBUTION_PRIVACY_POLICY =
    "Any positive category or missing count below 5 suppresses the entire question group; no "
    "coarser subset is released.";
constexpr const char* MAPPING_POLICY =
    "Equivalent numbered language/format variants within this column are combined only when both "
    "named endpoints and every literal agree with a known scale. Bare numbers alone are never "
    "interpreted. Counts and privacy checks use semantic categories; no variant-specific counts "
    "are released.";
constexpr const char* SELECTION_FORMULA =
    "percentage = 100 * option_selected_records / records_with_any_group_selection; each record "
    "contributes at most once to the denominator";
constexpr const char* SELECTION_POLICY =
    "Each nonblank literal option cell indicates selection of its exact source column label; no "
    "numerical or translated value meanings are inferred. Explicit other-comment presence also "
    "contributes a selection; its text is never released. Explanation comments do not indicate "
    "selection.";
constexpr const char* DENOMINATOR_POLICY =
    "Records with at least one selected option or explicit other comment in this group; a record "
    "is counted once regardless of how many cells are selected.";
constexpr const char* PERCENTAGE_POLICY =
    "Multiple options may be selected; percentages across options may sum to more than 100%.";
constexpr const char* SELECTION_MISSING_POLICY =
    "All selection cells blank means group missing with unknown skip/filter/nonresponse reason, "
    "never a negative answer; these records are excluded from the denominator. Whitespace-only "
    "cells are blank. Nonblank literal unknown-answer options remain selected.";
constexpr const char* SELECTION_PRIVACY_POLICY =
    "Any positive selected, derivable complement, comment presence/missing, or group-missing "
    "count below 5 suppresses the entire group; no coarser subset is released.";
// Headers for every table_record built here.
constexpr const char* const TABLE_COLUMNS[3] = {"Response", "Response records",
                                                "% of valid response records"};

// Whitespace-only cells count as blank and therefore as missing.
bool is_blank(std::string_view cell) { return common::trim_view(cell).empty(); }

bool formula_cell(std::string_view cell) {
    // Leading blanks are skipped, so "  =A1" is still a formula.
    const std::string_view rest = common::trim_view(cell);
    // trim_view also drops trailing blanks, which cannot matter for the first character.
    return !rest.empty() && rest.front() == '=';
}

// At most 200 code points, no formula, no control character.
bool safe_literal(std::string_view cell) {
    // Any byte below 0x20 refuses the cell, tab and line breaks included; UTF-8 continuation bytes
    // are 0x80 or above and pass.
    for (char c : cell) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (formula_cell(cell)) return false;
    // A byte length of 200 or less already bounds the code points, so only longer cells are
    // counted. Example: 300 bytes of two-byte letters is 150 code points and passes.
    return cell.size() <= MAX_LITERAL_CHARS || common::code_point_count(cell) <= MAX_LITERAL_CHARS;
}

// Option literals that read as "not selected": such a column cannot be
// counted by presence.
bool negative_literal(std::string_view literal) {
    // The literal is trimmed and case-folded before comparison, so " False " matches "false".
    const std::string folded = common::casefold(common::trim_view(literal));
    for (const char* word : {"0", "false", "ei", "no", "epätosi"}) {
        if (folded == word) return true;
    }
    return false;
}

// References to the caller's table, schema and identity. hash is the content hash or "". records
// is the data-row count, zero when fewer than two rows exist.
struct Context {
    const ParsedTable& table;
    const SurveyExportSchema& schema;
    const SourceIdentity& identity;
    std::string hash;
    std::size_t records = 0;
};

// Points at the header row's locator and the column, tying a text back to where it was read.
ordered_json origin(const Context& ctx, std::size_t header_row, const std::string& column,
                    const std::string& text) {
    ordered_json out = ordered_json::object();
    out["kind"] = "table_header";
    out["source_id"] = ctx.identity.source_id;
    out["content_hash"] = ctx.hash;
    out["locator"] = ctx.table.rows[header_row].locator;
    out["column"] = column;
    return out;
}

// The members shared by every result of a column. Its id depends only on the version, source,
// hash, layout and question, and begin_computed overwrites it for computed results.
ordered_json prefix(const Context& ctx, const ExportColumn& column, const ExportGroup& group) {
    ordered_json out = ordered_json::object();
    out["scope"] = "question";
    out["source_id"] = ctx.identity.source_id;
    add_identity(out, ctx.identity);
    out["question"] = column.question;
    out["id"] =
        calculation_id(ordered_json::array({VERSION, ctx.identity.source_id, ctx.hash,
                                            ordered_json::array({LAYOUT, column.question})}));
    out["layout"] = LAYOUT;
    out["group_id"] = column.group_id;
    out["question_code_origin"] = "generated-from-column";
    out["column"] = column.column;
    out["column_label"] = column.column_label;
    out["column_role"] = column.role;
    out["question_text"] = column.question_text;
    // Header row 0 holds the question text and row 1 holds the column labels.
    ordered_json stem = origin(ctx, 0, group.question_column, column.question_text);
    stem["question_code"] = column.question;
    stem["text"] = column.question_text;
    stem["question_code_origin"] = "generated-from-column";
    out["question_text_origin"] = std::move(stem);
    ordered_json label = origin(ctx, 1, column.column, column.column_label);
    label["text"] = column.column_label;
    out["column_label_origin"] = std::move(label);
    ordered_json unit = ordered_json::object();
    unit["count"] = "response_records";
    unit["percentage"] = "%";
    out["unit"] = std::move(unit);
    out["deduplication_policy"] = "none; record rows not unique people";
    return out;
}

// An omitted result carries no table.
QuestionOutcome omitted(ordered_json result, const char* status, const char* reason) {
    result["status"] = status;
    result["reason"] = reason;
    return QuestionOutcome{std::move(result), std::nullopt};
}

// Free text is never counted or released; only its selection contribution, when set, is echoed.
QuestionOutcome pending(ordered_json result, const ExportColumn& column) {
    QuestionOutcome out =
        omitted(std::move(result), "unsupported", "free_text_qualitative_pending");
    out.result["analysis_status"] = "qualitative_pending";
    if (column.selection_contribution)
        out.result["selection_contribution"] = *column.selection_contribution;
    return out;
}

QuestionOutcome suppressed(ordered_json result) {
    QuestionOutcome out = omitted(std::move(result), "suppressed", "small_group");
    out.result["suppression_scope"] = "entire_question_group";
    return out;
}

// The computed members every export column starts with.
std::string begin_computed(const Context& ctx, ordered_json& result, const ExportColumn& column,
                           const char* calculation, ordered_json id_parts) {
    // The locator starts at row 3, the first data row after the two header rows. Extra id_parts
    // are appended, so a change of scale changes the calculation id.
    const std::string locator = data_locator(ctx.table, column.index, 3);
    ordered_json parts = ordered_json::array(
        {VERSION, LAYOUT, ctx.identity.source_id, ctx.hash, locator, column.question});
    for (auto& part : id_parts) parts.push_back(std::move(part));
    const std::string id = calculation_id(parts);
    result["id"] = id;  // a computed result is named by its calculation
    result["status"] = "computed";
    result["calculation_id"] = id;
    result["calculation"] = calculation;
    result["locator"] = locator;
    result["table_locator"] = table_locator(ctx.table);
    return id;
}

// std::map orders categories by bytes, which is code-point order for UTF-8. Each category adds a
// counts_json member, a distribution item and a table row. Two closing rows give the valid and
// missing totals with an empty percentage cell.
ordered_json table_rows(const std::map<std::string, std::int64_t>& counts, std::int64_t valid,
                        std::int64_t missing, ordered_json& distribution,
                        ordered_json& counts_json) {
    ordered_json rows = ordered_json::array();
    for (const auto& [category, count] : counts) {
        const double share = percentage(count, valid);
        counts_json[category] = count;
        ordered_json item = ordered_json::object();
        item["category"] = category;
        item["count"] = count;
        item["percentage"] = share;
        distribution.push_back(std::move(item));
        rows.push_back(ordered_json::array({category, std::to_string(count), percent_text(share)}));
    }
    rows.push_back(ordered_json::array({"Valid response records", std::to_string(valid), ""}));
    rows.push_back(ordered_json::array({"Missing response records", std::to_string(missing), ""}));
    return rows;
}

// The distinct cells of one column and which of them each record holds:
// every later check reads the few distinct literals instead of every cell.
struct ColumnValues {
    // Each distinct cell once, as a view into the table, in first-seen order.
    std::vector<std::string_view> distinct;
    // Records per distinct cell, parallel to distinct.
    std::vector<std::int64_t> counts;
    std::vector<char> blank;
    // Per record, the index of its distinct cell; filled only when per_record was asked for, and
    // blank_at needs it.
    std::vector<std::uint32_t> of_record;
    std::int64_t written = 0;  // records with a non-blank cell
    bool blank_at(std::size_t record) const { return blank[of_record[record]] != 0; }
};

// `per_record` keeps which value each record holds (multiselect groups need it).
ColumnValues column_values(const Context& ctx, std::size_t column, bool per_record) {
    ColumnValues out;
    std::unordered_map<std::string_view, std::uint32_t> index;
    if (per_record) out.of_record.reserve(ctx.records);
    // Row indices 0 and 1 are the header rows, so data starts at 2.
    for (std::size_t r = 2; r < ctx.table.row_count(); ++r) {
        const std::string_view cell = ctx.table.cell(r, column);
        // try_emplace builds no node for a cell already seen.
        const auto [it, inserted] =
            index.try_emplace(cell, static_cast<std::uint32_t>(out.distinct.size()));
        if (inserted) {
            out.distinct.push_back(cell);
            out.counts.push_back(0);
            out.blank.push_back(is_blank(cell) ? 1 : 0);
        }
        ++out.counts[it->second];
        if (per_record) out.of_record.push_back(it->second);
    }
    for (std::size_t i = 0; i < out.distinct.size(); ++i) {
        // written is summed after the loop so each distinct cell adds its total once.
        if (!out.blank[i]) out.written += out.counts[i];
    }
    return out;
}

struct ColumnCount {
    std::map<std::string, std::int64_t> counts;  // code-point order
    std::int64_t missing = 0;
    std::optional<ScaleDescriptor> scale;
};

// Blank distinct cells add to missing. The other literals are recoded through numbered_likert when
// it returns a recoding, and otherwise kept as written. Several literals may map to one value, so
// += merges their counts into one category.
ColumnCount count_column(const ColumnValues& values) {
    ColumnCount out;
    std::vector<std::string> literals;
    std::vector<std::int64_t> counts;
    for (std::size_t i = 0; i < values.distinct.size(); ++i) {
        if (values.blank[i]) {
            out.missing += values.counts[i];
            continue;
        }
        literals.emplace_back(values.distinct[i]);
        counts.push_back(values.counts[i]);
    }
    std::optional<LikertRecoding> recoding;
    // numbered_likert is called only when at least one non-blank literal exists.
    if (!literals.empty()) recoding = numbered_likert(literals);
    for (std::size_t i = 0; i < literals.size(); ++i)
        out.counts[recoding ? recoding->values[i] : literals[i]] += counts[i];
    if (recoding) out.scale = recoding->scale;
    return out;
}

void single_group(const Context& ctx, const ExportGroup& group, std::vector<QuestionOutcome>& out) {
    std::vector<std::size_t> answers;
    std::vector<std::size_t> comments;
    std::map<std::size_t, ColumnValues> values;
    for (std::size_t index : group.column_indices) {
        (ctx.schema.columns[index].role == "free_text" ? comments : answers).push_back(index);
        values.emplace(index, column_values(ctx, index, false));
    }
    const char* reason = nullptr;
    // A reason set here wins. The literal check below runs only when no reason was set.
    if (group.kind == "unsupported_ambiguous_group") {
        reason = "unsupported_ambiguous_group";
    } else if (group.kind == "matrix_or_multiselect") {
        // A matrix or multiselect group is counted only with at least two answer columns and no
        // cell equal to any answer column's label.
        if (answers.size() < 2) {
            reason = "unsupported_multiselect_or_ambiguous_group";
        } else {
            std::unordered_set<std::string_view> labels;
            for (std::size_t index : answers) labels.insert(ctx.schema.columns[index].column_label);
            for (std::size_t index : answers) {
                for (std::string_view cell : values.at(index).distinct) {
                    if (labels.contains(cell))
                        reason = "unsupported_multiselect_or_ambiguous_group";
                }
            }
        }
    }
    if (reason == nullptr) {
        for (std::size_t index : answers) {
            const ColumnValues& column = values.at(index);
            for (std::size_t i = 0; i < column.distinct.size(); ++i) {
                // Any non-blank literal that fails safe_literal marks the whole group unsupported.
                if (!column.blank[i] && !safe_literal(column.distinct[i]))
                    reason = "unsupported_nonliteral_or_free_text_values";
            }
        }
    }
    std::map<std::size_t, ColumnCount> counted;
    bool small = false;
    if (reason == nullptr) {
        for (std::size_t index : answers) {
            ColumnCount count = count_column(values.at(index));
            // A count of 1 to 4 sets small, while zero does not. Example: counts {a: 12, b: 3}
            // suppress every counted column of the group.
            small = small || small_count(count.missing);
            for (const auto& entry : count.counts) small = small || small_count(entry.second);
            counted.emplace(index, std::move(count));
        }
        for (std::size_t index : comments) {
            const std::int64_t written = values.at(index).written;
            const auto blank = static_cast<std::int64_t>(ctx.records) - written;
            // Both the written comments and the blank ones are checked, since either count can be
            // read from the other.
            small = small || small_count(written) || small_count(blank);
        }
    }
    // Branch order is the precedence: free text, then an unsupported reason, then suppression,
    // then no valid answers, then computation.
    for (std::size_t index : group.column_indices) {
        const ExportColumn& column = ctx.schema.columns[index];
        ordered_json result = prefix(ctx, column, group);
        if (column.role == "free_text") {
            out.push_back(pending(std::move(result), column));
        } else if (reason != nullptr) {
            out.push_back(omitted(std::move(result), "unsupported", reason));
        } else if (small) {
            out.push_back(suppressed(std::move(result)));
        } else if (counted.at(index).counts.empty()) {
            out.push_back(omitted(std::move(result), "unsupported", "no_valid_responses"));
        } else {
            const ColumnCount& count = counted.at(index);
            std::int64_t valid = 0;
            // The sum of the non-blank counts, which equals records minus missing.
            for (const auto& entry : count.counts) valid += entry.second;
            ordered_json extra = ordered_json::array();
            // A recoded scale enters the id parts, so a recoded distribution and a literal one of
            // the same column get different ids.
            if (count.scale) {
                extra.push_back(SCHEME);
                extra.push_back(to_json(*count.scale));
            }
            const std::string id =
                begin_computed(ctx, result, column, "response_distribution", std::move(extra));
            ordered_json counts_json = ordered_json::object();
            ordered_json distribution = ordered_json::array();
            ordered_json rows =
                table_rows(count.counts, valid, count.missing, distribution, counts_json);
            result["counts"] = std::move(counts_json);
            result["distribution"] = std::move(distribution);
            result["valid"] = valid;
            result["missing"] = count.missing;
            result["observation_count"] = static_cast<std::int64_t>(ctx.records);
            result["denominator"] = valid;
            result["formula"] = FORMULA;
            result["category_scheme"] = count.scale ? SCHEME : "exact_observed_literals";
            result["population"] = POPULATION;
            result["missing_policy"] = DISTRIBUTION_MISSING_POLICY;
            result["privacy_policy"] = DISTRIBUTION_PRIVACY_POLICY;
            if (count.scale) {
                result["response_scale"] = to_json(*count.scale);
                result["category_mapping_policy"] = MAPPING_POLICY;
            }
            out.push_back(QuestionOutcome{std::move(result),
                                          table_record(title_of(ctx.identity, column.question),
                                                       TABLE_COLUMNS, std::move(rows), id)});
        }
    }
}

void multiselect_group(const Context& ctx, const ExportGroup& group,
                       std::vector<QuestionOutcome>& out) {
    std::vector<std::size_t> contributing;
    std::vector<std::size_t> comments;
    std::vector<std::size_t> others;  // other-selection comments that contribute
    for (std::size_t index : group.column_indices) {
        const ExportColumn& column = ctx.schema.columns[index];
        // Only "nonblank_presence" contributes. A free-text column can contribute as an
        // other-comment, but it is still reported as pending.
        const bool contributes = column.selection_contribution == "nonblank_presence";
        if (contributes) contributing.push_back(index);
        if (column.role == "free_text") {
            comments.push_back(index);
            if (contributes) others.push_back(index);
        }
    }
    std::map<std::size_t, ColumnValues> values;
    // per_record is needed because the record loop below reads blank_at.
    for (std::size_t index : group.column_indices)
        values.emplace(index, column_values(ctx, index, true));
    std::map<std::size_t, std::int64_t> selected;
    // Each contributing column's selection count is its number of non-blank cells.
    for (std::size_t index : contributing) selected[index] = values.at(index).written;
    bool formula = false;
    // A formula in any contributing column makes every non-free-text column of the group
    // unsupported.
    for (std::size_t index : contributing) {
        const ColumnValues& column = values.at(index);
        for (std::size_t i = 0; i < column.distinct.size(); ++i)
            formula = formula || (!column.blank[i] && formula_cell(column.distinct[i]));
    }
    std::int64_t valid = 0;
    std::int64_t other_only = 0;
    // Each record counts once toward valid when any contributing cell is non-blank. Example: a
    // record filled only in the other-comment column adds 1 to valid and 1 to other_only.
    for (std::size_t r = 0; r < ctx.records; ++r) {
        bool any = false;
        bool option = false;
        for (std::size_t index : contributing) {
            if (values.at(index).blank_at(r)) continue;
            any = true;
            option = option || ctx.schema.columns[index].role != "free_text";
        }
        valid += any ? 1 : 0;
        other_only += any && !option ? 1 : 0;
    }
    const std::int64_t records = static_cast<std::int64_t>(ctx.records);
    // Records with no contributing cell filled; they are kept out of the denominator.
    const std::int64_t missing = records - valid;
    // An option counted by presence must hold one literal that cannot read as "not chosen".
    bool literals_unsupported = false;
    // Each option column may hold at most one distinct non-blank literal, and it must not read as
    // negative. Example: "x" and "X" in one column are two literals, so the group is unsupported.
    for (std::size_t index : contributing) {
        if (ctx.schema.columns[index].role == "free_text") continue;
        const ColumnValues& column = values.at(index);
        std::size_t literals = 0;
        for (std::size_t i = 0; i < column.distinct.size(); ++i) {
            if (column.blank[i]) continue;
            ++literals;
            if (negative_literal(column.distinct[i])) literals_unsupported = true;
        }
        if (literals > 1) literals_unsupported = true;
    }
    // Checks missing, each selection count and its complement within valid, and each comment
    // column's written and blank counts. Example for the pair check below: with valid 20,
    // selections 15 and 12 give an overlap of 7 and are released, while 13 and 10 give 3 and
    // suppress the group.
    bool small = small_count(missing);
    for (std::size_t index : contributing) {
        const std::int64_t count = selected[index];
        small = small || small_count(count) || small_count(valid - count);
    }
    for (std::size_t index : comments) {
        const std::int64_t written = values.at(index).written;
        small = small || small_count(written) || small_count(records - written);
    }
    // What subtraction of released counts reveals: the overlap of exactly two
    // contributing columns, and the records that answered only through an
    // other-comment.
    if (contributing.size() == 2)
        small = small || small_count(selected[contributing[0]] + selected[contributing[1]] - valid);
    if (!others.empty()) small = small || small_count(other_only);
    // Lists every contributing column, other-comment columns included.
    ordered_json denominator_columns = ordered_json::array();
    for (std::size_t index : contributing)
        denominator_columns.push_back(ctx.schema.columns[index].column);

    // Precedence is free text, then formula, then unsupported literals, then suppression, then no
    // valid records, then computation.
    for (std::size_t index : group.column_indices) {
        const ExportColumn& column = ctx.schema.columns[index];
        ordered_json result = prefix(ctx, column, group);
        if (column.role == "free_text") {
            out.push_back(pending(std::move(result), column));
        } else if (formula) {
            out.push_back(
                omitted(std::move(result), "unsupported", "unsupported_formula_selection"));
        } else if (literals_unsupported) {
            out.push_back(omitted(std::move(result), "unsupported",
                                  "unsupported_multiselect_or_ambiguous_group"));
        } else if (small) {
            out.push_back(suppressed(std::move(result)));
        } else if (valid == 0) {
            out.push_back(omitted(std::move(result), "unsupported", "no_valid_responses"));
        } else {
            const std::string id =
                begin_computed(ctx, result, column, "multiselect_selection_distribution",
                               ordered_json::array({"multiselect_selection_distribution"}));
            const std::int64_t count = selected[index];
            // A single-category map, so the table holds one option row plus the valid and missing
            // rows.
            std::map<std::string, std::int64_t> counts{{column.column_label, count}};
            ordered_json counts_json = ordered_json::object();
            ordered_json distribution = ordered_json::array();
            ordered_json rows = table_rows(counts, valid, missing, distribution, counts_json);
            result["option_label"] = column.column_label;
            result["counts"] = std::move(counts_json);
            result["distribution"] = std::move(distribution);
            result["valid"] = valid;
            result["missing"] = missing;
            result["observation_count"] = records;
            result["denominator"] = valid;
            result["formula"] = SELECTION_FORMULA;
            result["category_scheme"] = "source_option_selection";
            result["selection_policy"] = SELECTION_POLICY;
            result["denominator_policy"] = DENOMINATOR_POLICY;
            result["denominator_columns"] = denominator_columns;
            result["percentage_policy"] = PERCENTAGE_POLICY;
            result["population"] = POPULATION;
            result["missing_policy"] = SELECTION_MISSING_POLICY;
            result["privacy_policy"] = SELECTION_PRIVACY_POLICY;
            out.push_back(QuestionOutcome{std::move(result),
                                          table_record(title_of(ctx.identity, column.question),
                                                       TABLE_COLUMNS, std::move(rows), id)});
        }
    }
}

}  // namespace

std::vector<QuestionOutcome> export_results(const ParsedTable& table,
                                            const SurveyExportSchema& schema,
                                            const SourceIdentity& identity) {
    // Every group is handled in schema order, and its outcomes are appended in column order.
    Context ctx{table, schema, identity, identity.content_hash.value_or(""),
                table.row_count() >= 2 ? table.row_count() - 2 : 0};
    std::vector<QuestionOutcome> out;
    for (const ExportGroup& group : schema.groups) {
        // Only this exact kind is counted by presence; matrix_or_multiselect and the other kinds
        // go through single_group.
        if (group.kind == "explicit_multiselect") {
            multiselect_group(ctx, group, out);
        } else {
            single_group(ctx, group, out);
        }
    }
    return out;
}

ordered_json schema_entry(const ParsedTable& table, const SurveyExportSchema& schema,
                          const SourceIdentity& identity) {
    ordered_json out = to_json(schema);
    out["source_id"] = identity.source_id;
    out["content_hash"] = identity.content_hash.value_or("");
    // Locators of the two header rows; the second is empty when the table has only one row, and
    // the first needs at least one row.
    out["header_locators"] = ordered_json::array(
        {table.rows[0].source_locators,
         table.rows.size() > 1 ? table.rows[1].source_locators : std::vector<std::string>{}});
    return out;
}

}  // namespace veltrani::calculations::statistics
