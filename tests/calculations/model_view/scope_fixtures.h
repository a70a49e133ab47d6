// Result records as the statistics and the registry recipe write them,
// with complete header traces, for the scope and view tests.
#pragma once

#include <string>

#include "common/json.h"

namespace veltrani::calculations::fixtures {

using common::ordered_json;

// Appending a fixed suffix ties each fixture hash to its source id. The suffix also puts ".csv"
// into every content_hash, so the view tests that search the dumped view for ".csv" fail as well
// if a content_hash reaches a view.
inline std::string hash_of(const std::string& source) { return source + "-hash.csv"; }

// A respondent-table question; `wording` empty for a bare code.
inline ordered_json table_result(const std::string& source, const std::string& code,
                                 const std::string& wording,
                                 const std::string& status = "computed") {
    // ordered_json keeps insertion order, so key iteration and dumps of this record follow the
    // order of the assignments below.
    ordered_json r = ordered_json::object();
    r["scope"] = "question";
    r["source_id"] = source;
    r["name"] = source + ".csv";
    r["content_hash"] = hash_of(source);
    r["question"] = code;
    // The id joins source and code, so source "A" with code "Q1" gives "CALC-A-Q1", the id the
    // scope and view tests look for. The same source and code always give the same id.
    r["id"] = "CALC-" + source + "-" + code;
    // With empty wording the record carries neither question_text nor its origin, and only the
    // bare code identifies the question.
    if (!wording.empty()) {
        r["question_text"] = wording;
        r["question_text_origin"] = {{"kind", "table_header"},
                                     {"source_id", source},
                                     {"content_hash", hash_of(source)},
                                     {"locator", "row 1, columns A-D"},
                                     {"column", "B"},
                                     {"question_code", code},
                                     {"text", wording}};
    }
    r["status"] = status;
    // Any status other than "computed" ends the record here with a fixed reason. Suppressed
    // records therefore hold identity and status fields but no counts, distribution or policy
    // texts.
    if (status != "computed") {
        r["reason"] = "small_group";
        return r;
    }
    r["calculation_id"] = source + "-" + code;
    r["calculation"] = "response_distribution";
    r["locator"] = "rows 2-41, column B";
    r["table_locator"] = {{"first", "row 1, columns A-D"}, {"last", "row 41, columns A-D"}};
    // The two category counts, 12 and 28, sum to the 40 valid responses. Following the formula
    // text below, 100 * 12 / 40 = 30.0 and 100 * 28 / 40 = 70.0.
    r["counts"] = {{"1", 12}, {"2", 28}};
    r["distribution"] =
        ordered_json::array({{{"category", "1"}, {"count", 12}, {"percentage", 30.0}},
                             {{"category", "2"}, {"count", 28}, {"percentage", 70.0}}});
    // valid equals observation_count minus missing (40 - 0) and also serves as the denominator.
    r["valid"] = 40;
    r["missing"] = 0;
    r["observation_count"] = 40;
    r["denominator"] = 40;
    // The formula, category scheme, population and missing policy texts are identical for every
    // computed table_result, which lets a view share them under one policy reference.
    r["formula"] = "percentage = 100 * category_count / valid; valid = observation_count - missing";
    r["unit"] = {{"count", "respondents"}, {"percentage", "%"}};
    r["category_scheme"] = "binary_0_1";
    r["population"] = "complete selected source table; no population inference";
    r["missing_policy"] =
        "Only blank/whitespace cells are missing; EOS is valid. Missing is excluded from the "
        "denominator.";
    return r;
}

// The scale has six entries: five levels numbered 1 to 5 in order, then one unnumbered entry last.
// The Likert grouping tests rely on this order and numbering, and they alter single entries of it
// to see what stops grouping.
inline ordered_json agreement_scale() {
    return {{"kind", "likert"},
            {"id", "agreement"},
            {"version", 1},
            {"ordered_categories",
             {"1 Täysin eri mieltä", "2 Jokseenkin eri mieltä", "3 Ei samaa eikä eri mieltä",
              "4 Jokseenkin samaa mieltä", "5 Täysin samaa mieltä", "En osaa sanoa"}},
            {"basis", "source_endpoint_labels"}};
}

// Describes one column of a two-header survey export. Tests fill it positionally, so the member
// order is source, code, group_id, stem, label, role, status.
struct ExportColumn {
    std::string source;
    std::string code;      // "Q4"
    std::string group_id;  // "column_C"
    std::string stem;
    std::string label;
    // Only "multiselect_option" changes the calculation; every other role, "matrix_statement"
    // included, produces a Likert distribution.
    std::string role = "single_select";  // "multiselect_option", "matrix_statement"
    std::string status = "computed";
};

inline ordered_json export_result(const ExportColumn& c) {
    const bool multiselect = c.role == "multiselect_option";
    ordered_json r = ordered_json::object();
    r["scope"] = "question";
    r["source_id"] = c.source;
    r["name"] = c.source + ".csv";
    r["content_hash"] = hash_of(c.source);
    r["question"] = c.code;
    r["id"] = "CALC-" + c.source + "-" + c.code;
    r["layout"] = "survey_two_header_v1";
    r["group_id"] = c.group_id;
    r["question_code_origin"] = "generated-from-column";
    r["column"] = "D";
    r["column_label"] = c.label;
    r["column_role"] = c.role;
    // question_text holds only the stem, and the option or statement label goes separately into
    // column_label. The view test expects the two joined in the view's question_text.
    r["question_text"] = c.stem;
    r["question_text_origin"] = {{"kind", "table_header"},
                                 {"source_id", c.source},
                                 {"content_hash", hash_of(c.source)},
                                 {"locator", "row 1, columns A-H"},
                                 {"column", "C"},
                                 {"question_code", c.code},
                                 {"text", c.stem},
                                 {"question_code_origin", "generated-from-column"}};
    r["column_label_origin"] = {{"kind", "table_header"},
                                {"source_id", c.source},
                                {"content_hash", hash_of(c.source)},
                                {"locator", "row 2, columns A-H"},
                                {"column", "D"},
                                {"text", c.label}};
    r["unit"] = {{"count", "response_records"}, {"percentage", "%"}};
    r["deduplication_policy"] = "none; record rows not unique people";
    r["status"] = c.status;
    // Suppressed export records also state that the whole question group was suppressed, matching
    // the privacy policy text that any small count suppresses the group.
    if (c.status != "computed") {
        r["reason"] = "small_group";
        r["suppression_scope"] = "entire_question_group";
        return r;
    }
    r["calculation_id"] = c.source + "-" + c.code;
    r["calculation"] = multiselect ? "multiselect_selection_distribution" : "response_distribution";
    r["locator"] = "rows 3-42, column D";
    r["table_locator"] = {{"first", "row 1, columns A-H"}, {"last", "row 42, columns A-H"}};
    if (multiselect) {
        r["option_label"] = c.label;
        // One option is selected in 10 of the 40 records that have any selection in the group, so
        // its percentage is 100 * 10 / 40 = 25.0.
        r["counts"] = {{c.label, 10}};
        r["distribution"] =
            ordered_json::array({{{"category", c.label}, {"count", 10}, {"percentage", 25.0}}});
        r["valid"] = 40;
        r["missing"] = 0;
        r["observation_count"] = 40;
        r["denominator"] = 40;
        r["formula"] =
            "percentage = 100 * option_selected_records / records_with_any_group_selection; each "
            "record contributes at most once to the denominator";
        r["category_scheme"] = "source_option_selection";
        r["selection_policy"] = "Each nonblank literal option cell indicates selection.";
        r["denominator_policy"] = "Records with at least one selected option.";
        r["denominator_columns"] = {"D", "E"};
        r["percentage_policy"] = "Multiple options may be selected.";
    } else {
        // Counts follow the scale order and sum to 5 + 7 + 8 + 10 + 5 + 5 = 40, the valid count
        // below.
        r["counts"] = {{"1 Täysin eri mieltä", 5},        {"2 Jokseenkin eri mieltä", 7},
                       {"3 Ei samaa eikä eri mieltä", 8}, {"4 Jokseenkin samaa mieltä", 10},
                       {"5 Täysin samaa mieltä", 5},      {"En osaa sanoa", 5}};
        r["distribution"] = ordered_json::array();
        // items() walks counts in insertion order, so the distribution follows the scale. Each
        // percentage is count * 2.5 because 100 / 40 = 2.5, giving 12.5 for a count of 5 and 25.0
        // for a count of 10.
        for (const auto& [category, count] : r["counts"].items()) {
            r["distribution"].push_back(
                {{"category", category}, {"count", count}, {"percentage", count.get<int>() * 2.5}});
        }
        r["valid"] = 40;
        r["missing"] = 0;
        r["observation_count"] = 40;
        r["denominator"] = 40;
        r["formula"] =
            "percentage = 100 * category_count / valid; valid = observation_count - missing";
        r["category_scheme"] = "source_numbered_likert_v1";
        r["response_scale"] = agreement_scale();
        r["category_mapping_policy"] = "Equivalent numbered variants are combined.";
    }
    r["population"] =
        "complete selected source response records; not unique people; no population inference";
    r["missing_policy"] = "Only blank/whitespace cells are missing.";
    r["privacy_policy"] = "Any positive category or missing count below 5 suppresses the group.";
    return r;
}

// Builds a registry distribution with a fixed id and source. Every call yields the id
// "CALC-registry", so an envelope holding several registry results has duplicate ids.
inline ordered_json registry_result(const std::string& status = "computed") {
    ordered_json r = ordered_json::object();
    r["id"] = "CALC-registry";
    r["calculation_id"] = "registry";
    r["source_id"] = "registry-source";
    r["content_hash"] = "registry-hash";
    r["source_hash"] = "registry-hash";
    r["scope"] = "registry";
    r["calculation"] = "distinct_project_distribution";
    r["locator"] = "worksheet index 1; header row 1; columns Hanketunnus/Rahoitus/Y-tunnus";
    r["observation_unit"] = "distinct_projects";
    r["title"] = "Distinct projects by funding category";
    r["population"] = "complete selected source worksheet; no population inference";
    r["deduplication_policy"] = "Each case-sensitive trimmed Hanketunnus counts once.";
    r["status"] = status;
    // A non-computed registry result keeps its descriptive fields and reason but gets no counts,
    // distribution or privacy block.
    if (status != "computed") {
        r["reason"] = "small_group";
        return r;
    }
    // 6 + 9 = 15 distinct projects, which is the denominator; 100 * 6 / 15 = 40.0 and 100 * 9 / 15
    // = 60.0.
    r["counts"] = {{"Hankerahoitus", 6}, {"Yritystuki", 9}};
    r["distribution"] =
        ordered_json::array({{{"category", "Hankerahoitus"}, {"count", 6}, {"percentage", 40.0}},
                             {{"category", "Yritystuki"}, {"count", 9}, {"percentage", 60.0}}});
    r["denominator"] = 15;
    r["observation_count"] = 15;
    r["valid"] = 15;
    r["missing"] = 0;
    r["unit"] = {{"count", "distinct_projects"}, {"percentage", "%"}};
    // The privacy block and the privacy policy text must be dropped from views: the view tests
    // require that the word "privacy" never appears.
    r["privacy"] = {{"status", "passed"},
                    {"min_distinct_projects", 5},
                    {"min_distinct_known_applicants", 5},
                    {"suppression", "whole_distribution"}};
    // These policy texts differ from the table_result ones, so the registry result never shares a
    // policy reference with table results.
    r["category_scheme"] = "funding_registry_exact_labels_v1";
    r["formula"] = "percentage = 100 * distinct_category_projects / all_distinct_projects";
    r["denominator_policy"] = "All distinct projects in the complete selected worksheet.";
    r["missing_policy"] = "Missing project/category rejects the source.";
    r["privacy_policy"] = "Every positive category must meet both thresholds.";
    return r;
}

// Wraps the results in a full envelope. It adds a table whose title names a .csv file and holds a
// data row, an empty warnings list and one candidate source id. The view tests expect tables to
// come back empty and that title never to show. Results are taken by value and moved in.
inline ordered_json envelope_of(ordered_json results) {
    return {
        {"version", "1.0.0"},
        {"status", "partial"},
        {"results", std::move(results)},
        {"tables", ordered_json::array({{{"title", "secret.csv: Q1"}, {"rows", {{"a", "1"}}}}})},
        {"warnings", ordered_json::array()},
        {"candidate_source_ids", ordered_json::array({"A"})},
        {"raw_context_safe", true}};
}

// Builds a plan question from an id, its text and one {"text": ...} object per criterion; with no
// criteria the list is empty. The scope tests put question codes such as "Q1" into these texts.
inline ordered_json question(const std::string& id, const std::string& text,
                             std::initializer_list<const char*> criteria = {}) {
    ordered_json item = {{"id", id}, {"text", text}, {"criteria", ordered_json::array()}};
    for (const char* c : criteria) item["criteria"].push_back({{"text", c}});
    return item;
}

}  // namespace veltrani::calculations::fixtures
