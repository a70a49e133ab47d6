/*
 * Turns a parsed table with one row per respondent into one response distribution for each
 * question. respondent_schema reads the header row (row 0) and the data rows. It returns the ID
 * column and the question columns, or a Rejection with a reason code and a message for the first
 * check that fails, and the order of those checks decides which reason a table gets.
 * respondent_results takes that schema with the same table. For each question it counts the
 * trimmed cells and folds their case. It then matches the values to a category family and emits a
 * JSON result marked computed, suppressed or unsupported. A computed result also carries a display
 * table.
 */
#include "calculations/statistics/respondent_tables.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "calculations/calculation_ids.h"
#include "calculations/percentages.h"
#include "calculations/survey_questions.h"
#include "common/text.h"

namespace veltrani::calculations::statistics {

using common::ordered_json;

namespace {

// Compared whole against normalize_header output, so "Response ID" and "vastaaja-tunnus" both
// match.
constexpr std::array<std::string_view, 6> ID_HEADERS{"responseid",     "vastaajaid",
                                                     "respondentid",   "participantid",
                                                     "vastaajatunnus", "vastaajantunnus"};
// Matched as substrings of normalized headers, so any header containing a word matches, for
// example "Painokerroin" through "paino".
constexpr std::array<std::string_view, 7> WEIGHT_WORDS{
    "weight", "paino", "painotus", "ponder", "multiselect", "monivalinta", "checkbox"};
// Also substrings, so a stem matches every longer word containing it.
constexpr std::array<std::string_view, 11> AGGREGATE_WORDS{
    "count", "frequency", "percent", "proportion", "average", "mean",
    "lukum", "frekvens",  "osuus",   "keskiarvo",  "prosent"};

Rejection reject(const char* reason, const char* message) { return Rejection{reason, message}; }

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// Case folding with an ASCII fast path (the common case of codes).
std::string fold_value(std::string_view value) {
    // Pure ASCII is lowered byte by byte; anything else goes through common::casefold.
    bool ascii = true;
    for (char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return common::casefold(value);
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// A null scheme means no family fits. `categories` sets the output order.
struct Family {
    const char* scheme = nullptr;
    std::vector<std::string> categories;
};

// The first family that fits the folded non-empty values (none: no scheme).
Family family_of(const std::vector<std::pair<std::string, std::int64_t>>& values) {
    auto only = [&](std::initializer_list<std::string_view> allowed) {
        for (const auto& [value, count] : values) {
            bool found = false;
            for (std::string_view a : allowed) found = found || value == a;
            if (!found) return false;
        }
        return true;
    };
    auto has = [&](std::string_view v) {
        for (const auto& entry : values) {
            if (entry.first == v) return true;
        }
        return false;
    };
    Family out;
    if (values.empty()) return out;
    if (only({"0", "1"}) && has("0")) return Family{"binary_0_1", {"0", "1"}};
    if (only({"1", "2", "3", "4", "5", "6", "7"})) {
        out.scheme = "observed_integer_codes_1_7";
        // Only the codes actually observed are listed, unlike the fixed families, which list every
        // category even at zero.
        for (const char* code : {"1", "2", "3", "4", "5", "6", "7"}) {
            if (has(code)) out.categories.emplace_back(code);
        }
        return out;
    }
    if (only({"kyllä", "ei", "eos"})) return Family{"finnish_yes_no_eos", {"kyllä", "ei", "eos"}};
    if (only({"true", "false"})) return Family{"boolean_literals", {"false", "true"}};
    return out;
}

}  // namespace

std::string normalize_header(std::string_view cell) {
    // Casefolds, then drops '_', '-' and white space, so "Vastaaja_ID" becomes "vastaajaid".
    const std::u32string folded = common::utf8_to_u32_dropping_invalid(common::casefold(cell));
    std::u32string kept;
    kept.reserve(folded.size());
    for (char32_t cp : folded) {
        if (cp == U'_' || cp == U'-' || common::is_space(cp)) continue;
        kept.push_back(cp);
    }
    return common::u32_to_utf8(kept);
}

common::Result<RespondentSchema, Rejection> respondent_schema(const ParsedTable& table) {
    const std::size_t width = table.width;
    std::vector<std::string> normalized;
    std::unordered_set<std::string> seen;
    for (std::size_t c = 0; c < width; ++c) {
        normalized.push_back(normalize_header(common::trim_view(table.cell(0, c))));
        // Duplicates are judged after normalizing, so "Q1" and "q 1" both give "q1" and are
        // rejected together.
        if (normalized.back().empty() || !seen.insert(normalized.back()).second) {
            return reject("ambiguous_headers",
                          "Empty or duplicate column names are not calculable.");
        }
    }
    std::vector<std::optional<QuestionHeader>> headers;
    for (std::size_t c = 0; c < width; ++c)
        headers.push_back(parse_header(common::trim_view(table.cell(0, c))));
    for (std::size_t c = 0; c < width; ++c) {
        // Only non-question columns are tested, so wording that mentions a weight or a percentage
        // does not reject a question. Every column is checked for weights before any for
        // aggregates, so a table with both is reported as weighted.
        if (!headers[c] && contains_any(normalized[c], WEIGHT_WORDS)) {
            return reject("unsupported_weights_or_multiselect",
                          "Weighted and multiselect tables require an explicit, separate "
                          "calculation contract.");
        }
    }
    for (std::size_t c = 0; c < width; ++c) {
        // "n" and "total" must match exactly, because as substrings they would hit ordinary
        // headers.
        if (!headers[c] && (contains_any(normalized[c], AGGREGATE_WORDS) || normalized[c] == "n" ||
                            normalized[c] == "total")) {
            return reject("aggregate_table",
                          "Already aggregated values are not respondent observations.");
        }
    }
    std::optional<std::size_t> id_column;
    std::size_t id_headers = 0;
    // Question columns are skipped, so none can serve as the ID. Two ID-named columns give
    // id_headers = 2, and the table is rejected.
    for (std::size_t c = 0; c < width; ++c) {
        if (headers[c]) continue;
        for (std::string_view id : ID_HEADERS) {
            if (normalized[c] == id) {
                ++id_headers;
                id_column = c;
            }
        }
    }
    if (id_headers != 1) {
        return reject("respondent_id_required",
                      "Exactly one explicit respondent-ID column is required; aggregate rows are "
                      "not observations.");
    }
    RespondentSchema schema;
    schema.id_column = *id_column;
    std::unordered_set<std::string> codes;
    // Every column other than the ID must parse as a question.
    for (std::size_t c = 0; c < width; ++c) {
        if (c == schema.id_column) continue;
        if (!headers[c]) {
            return reject("unsupported_columns",
                          "Only respondent-ID and Q1, Q2, etc. columns with optional source "
                          "question wording are supported.");
        }
        schema.questions.push_back(RespondentQuestion{c, headers[c]->code, headers[c]->wording});
    }
    if (schema.questions.empty()) {
        return reject("unsupported_columns",
                      "Only respondent-ID and Q1, Q2, etc. columns with optional source question "
                      "wording are supported.");
    }
    // Two headers such as "Q1 wording a" and "Q1 wording b" normalize differently yet share code
    // Q1, so codes are checked separately.
    for (const auto& question : schema.questions) {
        if (!codes.insert(question.code).second)
            return reject("ambiguous_headers",
                          "A question code identifies multiple source columns.");
    }
    // The views point into the table's cells, which outlive this set.
    std::unordered_set<std::string_view> ids;
    ids.reserve(table.row_count());
    // Row 0 is the header. A table holding only a header passes these checks with no observations.
    for (std::size_t r = 1; r < table.row_count(); ++r) {
        const std::string_view id = common::trim_view(table.cell(r, schema.id_column));
        if (id.empty()) {
            return reject("empty_respondent_id",
                          "An observation has no respondent ID; no rows were dropped.");
        }
        if (!ids.insert(id).second) {
            return reject("duplicate_respondent_id",
                          "Respondent IDs must be unique; duplicates were not deduplicated.");
        }
        // front() is safe here because empty IDs were rejected just above.
        if (id.front() == '=')
            return reject("formula_respondent_id", "Formula respondent IDs are not supported.");
    }
    return schema;
}

std::vector<QuestionOutcome> respondent_results(const ParsedTable& table,
                                                const RespondentSchema& schema,
                                                const SourceIdentity& identity) {
    std::vector<QuestionOutcome> out;
    const std::string hash = identity.content_hash.value_or("");
    // Data rows only, without the header; a table holding only a header gives 0.
    const std::int64_t rows = static_cast<std::int64_t>(table.row_count()) - 1;
    // Reused across questions and cleared for each. Its keys are exact trimmed cell texts.
    std::unordered_map<std::string_view, std::int64_t> raw;
    for (const RespondentQuestion& question : schema.questions) {
        raw.clear();
        std::int64_t missing = 0;
        for (std::size_t r = 1; r < table.row_count(); ++r) {
            const std::string_view value = common::trim_view(table.cell(r, question.column));
            if (value.empty()) {
                ++missing;
            } else {
                ++raw[value];
            }
        }
        std::vector<std::pair<std::string, std::int64_t>> folded;
        // Case variants merge: "Kyllä" ×12 and "kyllä" ×3 give one entry with 15. The order of
        // entries follows map iteration, but output order comes only from the family's categories.
        for (const auto& [value, count] : raw) {
            std::string key = fold_value(value);
            bool merged = false;
            for (auto& entry : folded) {
                if (entry.first == key) {
                    entry.second += count;
                    merged = true;
                    break;
                }
            }
            if (!merged) folded.emplace_back(std::move(key), count);
            // After this break `folded` is incomplete, so it is not passed to family_of; the
            // unsupported branch below is taken first and its counts are never printed.
            if (folded.size() > 8) break;  // more literals than any family has
        }
        const Family family = folded.size() > 8 ? Family{} : family_of(folded);

        QuestionOutcome outcome;
        ordered_json& result = outcome.result = ordered_json::object();
        result["scope"] = "question";
        result["source_id"] = identity.source_id;
        add_identity(result, identity);
        result["question"] = question.code;
        // The ID of an uncomputed result: version, source, hash and question code. A computed
        // result replaces it below.
        const std::string id =
            calculation_id(ordered_json::array({VERSION, identity.source_id, hash, question.code}));
        result["id"] = id;
        if (question.wording) {
            result["question_text"] = *question.wording;
            ordered_json origin = ordered_json::object();
            origin["kind"] = "table_header";
            origin["source_id"] = identity.source_id;
            origin["content_hash"] = hash;
            origin["locator"] = table.rows.front().locator;
            // Zero-based column index plus one.
            origin["column"] = column_name(question.column + 1);
            origin["question_code"] = question.code;
            origin["text"] = *question.wording;
            result["question_text_origin"] = std::move(origin);
        }
        auto omit = [&](const char* status, const char* reason) {
            result["status"] = status;
            result["reason"] = reason;
        };
        auto count_of = [&](const std::string& category) -> std::int64_t {
            for (const auto& entry : folded) {
                if (entry.first == category) return entry.second;
            }
            return 0;
        };
        // One small count, missing included, suppresses the whole question. A missing scheme is
        // checked before suppression.
        bool small = small_count(missing);
        for (const auto& entry : folded) small = small || small_count(entry.second);
        if (family.scheme == nullptr) {
            // missing == rows means every cell was blank; this includes a table holding only a
            // header, where both are 0.
            omit("unsupported", missing == rows ? "no_valid_responses" : "unsupported_codes");
        } else if (small) {
            omit("suppressed", "small_group");
        } else {
            // Every folded value passed the family's `only` test, so the category counts add up to
            // valid. With 10 observations and 2 blank cells, valid is 8, and each share is
            // percentage(count, 8).
            const std::int64_t valid = rows - missing;
            const std::string locator = data_locator(table, question.column, 2);
            const std::string calc = calculation_id(
                ordered_json::array({VERSION, identity.source_id, hash, locator, question.code}));
            result["id"] = calc;  // a computed result is named by its calculation
            result["status"] = "computed";
            result["calculation_id"] = calc;
            result["calculation"] = "response_distribution";
            result["locator"] = locator;
            result["table_locator"] = table_locator(table);
            ordered_json counts = ordered_json::object();
            ordered_json distribution = ordered_json::array();
            ordered_json table_rows = ordered_json::array();
            // Fixed families list zero-count categories too, so the binary, yes/no and boolean
            // results always show every category.
            for (const std::string& category : family.categories) {
                const std::int64_t count = count_of(category);
                const double share = percentage(count, valid);
                counts[category] = count;
                ordered_json item = ordered_json::object();
                item["category"] = category;
                item["count"] = count;
                item["percentage"] = share;
                distribution.push_back(std::move(item));
                table_rows.push_back(
                    ordered_json::array({category, std::to_string(count), percent_text(share)}));
            }
            result["counts"] = std::move(counts);
            result["distribution"] = std::move(distribution);
            result["valid"] = valid;
            result["missing"] = missing;
            result["observation_count"] = rows;
            result["denominator"] = valid;
            result["formula"] =
                "percentage = 100 * category_count / valid; valid = observation_count - missing";
            ordered_json unit = ordered_json::object();
            unit["count"] = "respondents";
            unit["percentage"] = "%";
            result["unit"] = std::move(unit);
            result["category_scheme"] = family.scheme;
            result["population"] = "complete selected source table; no population inference";
            result["missing_policy"] =
                "Only blank/whitespace cells are missing; EOS is valid. Missing is excluded from "
                "the denominator.";
            // The summary rows follow the category rows and leave the percentage cell empty.
            table_rows.push_back(
                ordered_json::array({"Valid responses", std::to_string(valid), ""}));
            table_rows.push_back(
                ordered_json::array({"Missing responses", std::to_string(missing), ""}));
            static const char* const COLUMNS[3] = {"Response", "Count", "% of valid responses"};
            outcome.table = table_record(title_of(identity, question.code), COLUMNS,
                                         std::move(table_rows), calc);
        }
        out.push_back(std::move(outcome));
    }
    return out;
}

}  // namespace veltrani::calculations::statistics
