// The survey-export path of compute_statistics: group privacy, scale
// pooling, multiselect selection shares with the counts subtraction would
// reveal, free text kept back, and the exact result records.
#include "calculations/statistics/survey_exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculations/statistics/statistics_corpus.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using testing::Corpus;
using testing::Rows;
using testing::values;

// Two header rows, then the records built column by column.
Rows export_rows(std::vector<std::string> stems, std::vector<std::string> labels,
                 const std::vector<std::vector<std::string>>& columns) {
    // Column vectors must be at least as long as the first, which sets the record count; row r
    // takes the r-th cell of each column.
    Rows rows{std::move(stems), std::move(labels)};
    for (std::size_t r = 0; r < columns.front().size(); ++r) {
        std::vector<std::string> row;
        for (const auto& column : columns) row.push_back(column[r]);
        rows.push_back(row);
    }
    return rows;
}

// Multiselect records from (selected columns, how many) with `width` columns.
std::vector<std::vector<std::string>> selections(std::size_t width,
                                                 std::vector<std::pair<std::string, int>> design,
                                                 std::vector<std::string> literals) {
    // For each (letters, count) pair, appends `count` records. Column c holds literals[c] when the
    // letter 'A'+c is in the string and a blank otherwise. For example,
    // {{"A",8},{"B",10},{"AB",2}} gives 20 records, with column A filled in 10 and column B in 12.
    // A count of 0 adds nothing.
    std::vector<std::vector<std::string>> columns(width);
    for (const auto& [chosen, count] : design) {
        for (int i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < width; ++c)
                columns[c].push_back(chosen.find(static_cast<char>('A' + c)) != std::string::npos
                                         ? literals[c]
                                         : "");
        }
    }
    return columns;
}

// One export table in the survey folder, selected, computed on its own.
ordered_json compute(const Rows& rows) {
    Corpus corpus;
    const std::string id = corpus.add_table("Kyselyt/vienti.csv", rows);
    return corpus.compute({id});
}

// One "status:reason" string per result in result order, with "-" where there is no reason.
std::vector<std::string> statuses(const ordered_json& envelope) {
    std::vector<std::string> out;
    for (const auto& result : envelope["results"]) {
        out.push_back(result["status"].get<std::string>() + ":" +
                      result.value("reason", std::string("-")));
    }
    return out;
}

using Statuses = std::vector<std::string>;

TEST(SurveyExports, ASmallCountSuppressesTheWholeGroup) {
    // Kyllä 12, Ei 7, three blanks: the missing count 3 suppresses both columns.
    const auto answers = values({{"Kyllä", 12}, {"Ei", 7}, {"", 3}});
    const auto comments = values({{"perustelu", 10}, {"", 12}});
    // The comment column is free text, so it is reported as unsupported whatever happens to the
    // answer column.
    EXPECT_EQ(statuses(compute(export_rows({"Oliko hyödyllinen?", ""},
                                           {"Response", "Voit halutessasi perustella vastaustasi:"},
                                           {answers, comments}))),
              (Statuses{"suppressed:small_group", "unsupported:free_text_qualitative_pending"}));
    // Two comments among forty records suppress the answers though they are large.
    const auto large = values({{"Kyllä", 20}, {"Ei", 20}});
    // Forty records with "x" in only two, so the comment column holds a count of 2.
    const auto two = values({{"x", 2}, {"", 38}});
    const ordered_json envelope = compute(export_rows(
        {"Oliko hyödyllinen?", "", "Muuta?"},
        {"Response", "Voit halutessasi perustella vastaustasi:", "Response"}, {large, two, large}));
    EXPECT_EQ(statuses(envelope),
              (Statuses{"suppressed:small_group", "unsupported:free_text_qualitative_pending",
                        "computed:-"}));
    // The suppression covers the whole question group, and its result carries no counts.
    EXPECT_EQ(envelope["results"][0]["suppression_scope"], "entire_question_group");
    EXPECT_FALSE(envelope["results"][0].contains("counts"));
    EXPECT_EQ(envelope["status"], "partial");
    EXPECT_EQ(envelope["warnings"][0]["message"],
              "Survey column/group omitted; no numeric result released.");
    // The warning names the group by its generated question code, not by its stem text.
    EXPECT_EQ(envelope["warnings"][0]["question"], "Q1");
}

// Each five-row block of the first statement writes "1" three ways, plus one 5 and one 3. Six
// blocks give 18, 6 and 6.
TEST(SurveyExports, NumberedScaleVariantsArePooledPerStatement) {
    std::vector<std::string> first, second;
    for (int i = 0; i < 6; ++i) {
        first.insert(first.end(), {"1 Täysin eri mieltä", "1. täysin eri mieltä", "1",
                                   "5 Täysin samaa mieltä", "3"});
        second.insert(second.end(), {"1 strongly disagree", "5 strongly agree", "EOS", "4", "4"});
    }
    // A separate "Muuta?" group with 30 identical answers; it stays computed in both cases below.
    const auto marker = values({{"a", 30}});
    const ordered_json envelope = compute(export_rows(
        {"Arvioi", "", "Muuta?"}, {"Opetus", "Tilat", "Response"}, {first, second, marker}));
    const ordered_json& a = envelope["results"][0];
    ASSERT_EQ(a["status"], "computed") << common::spaced_dump(a);
    EXPECT_EQ(common::spaced_dump(a["counts"]),
              R"({"1 Täysin eri mieltä": 18, "3": 6, "5 Täysin samaa mieltä": 6})");
    EXPECT_EQ(a["category_scheme"], "source_numbered_likert_v1");
    EXPECT_EQ(a["response_scale"]["id"], "agreement");
    // In the second statement, "4" is answered twice per block, giving 12, and EOS is counted as
    // "En osaa sanoa".
    const ordered_json& b = envelope["results"][1];
    EXPECT_EQ(common::spaced_dump(b["counts"]),
              R"({"1 strongly disagree": 6, "4": 12, "5 strongly agree": 6, "En osaa sanoa": 6})");
    // Privacy is judged on the pooled categories: each variant alone is 6, pooled 18.
    EXPECT_EQ(common::spaced_dump(envelope["tables"][0]["rows"][0]),
              R"(["1 Täysin eri mieltä", "18", "60"])");
    // A cell holding a label of its own group makes every answer column unsupported.
    first[0] = "Tilat";
    // The first statement's first cell now holds "Tilat", the label of its sibling column, so both
    // statement columns are refused while the separate group still computes.
    EXPECT_EQ(
        statuses(compute(export_rows({"Arvioi", "", "Muuta?"}, {"Opetus", "Tilat", "Response"},
                                     {first, second, marker}))),
        (Statuses{"unsupported:unsupported_multiselect_or_ambiguous_group",
                  "unsupported:unsupported_multiselect_or_ambiguous_group", "computed:-"}));
}

// Trailing space is kept, so "Hyvä" and "Hyvä " stay two categories of 6 each.
TEST(SurveyExports, LiteralsStayAsWrittenAndUnsafeOnesRefuseTheGroup) {
    const auto spaced = values({{"Hyvä", 6}, {"Hyvä ", 6}});
    const ordered_json envelope = compute(export_rows({"Arvio"}, {"Response"}, {spaced}));
    EXPECT_EQ(envelope["results"][0]["counts"].size(), 2u);
    EXPECT_EQ(envelope["results"][0]["category_scheme"], "exact_observed_literals");
    // Each value is refused in turn: 201 characters, an embedded newline, a control character, and
    // text starting with a space before "=". Any one of them refuses the column.
    for (const std::string& bad : {std::string(201, 'x'), std::string("rivi\nrivi"),
                                   std::string("a\x01"), std::string(" =1+1")}) {
        auto column = values({{"Hyvä", 6}});
        column[0] = bad;
        EXPECT_EQ(statuses(compute(export_rows({"Arvio"}, {"Response"}, {column}))),
                  (Statuses{"unsupported:unsupported_nonliteral_or_free_text_values"}))
            << bad.substr(0, 20);
    }
    // 200 characters is still a literal, but replacing one cell leaves counts of 1 and 5, and the
    // 1 suppresses the group.
    auto ok = values({{"x", 6}});
    ok[0] = std::string(200, 'y');
    EXPECT_EQ(statuses(compute(export_rows({"Arvio"}, {"Response"}, {ok}))),
              (Statuses{"suppressed:small_group"}));
}

TEST(SurveyExports, AmbiguousGroupsAreLeftUnsupported) {
    const auto v = values({{"a", 6}});
    // Two "Response" columns under one stem, and a label that repeats its stem, are both refused
    // as ambiguous.
    EXPECT_EQ(statuses(compute(export_rows({"Kaksi", ""}, {"Response", "Response"}, {v, v}))),
              (Statuses{"unsupported:unsupported_ambiguous_group",
                        "unsupported:unsupported_ambiguous_group"}));
    EXPECT_EQ(
        statuses(compute(export_rows({"Arvosana", "Muuta?"}, {"Arvosana", "Response"}, {v, v}))),
        (Statuses{"unsupported:unsupported_ambiguous_group", "computed:-"}));
    // An unspecified comment inside an instruction group makes it ambiguous.
    EXPECT_EQ(statuses(compute(export_rows({"Valitse. Voit valita useita.", ""},
                                           {"A", "Open-Ended Response"}, {v, v}))),
              (Statuses{"unsupported:unsupported_ambiguous_group",
                        "unsupported:free_text_qualitative_pending"}));
    // Two comment columns under one stem have no answer column at all.
    EXPECT_EQ(
        statuses(compute(export_rows(
            {"Kerro", "", "Muuta?"},
            {"Voit halutessasi perustella vastaustasi:", "Muu, mikä?", "Response"}, {v, v, v}))),
        (Statuses{"unsupported:free_text_qualitative_pending",
                  "unsupported:free_text_qualitative_pending", "computed:-"}));
}

TEST(SurveyExports, MultiselectSharesCountRecordsThatAnsweredTheGroup) {
    // A only 8, B only 7, other comment only 5; nobody left the group blank.
    const auto columns =
        selections(3, {{"A", 8}, {"B", 7}, {"C", 5}}, {"Kurssi A", "Kurssi B", "Työpaikka"});
    // Twenty records in total: 8 chose only A, 7 only B, and 5 answered only the comment. All of
    // them count as having answered the group.
    const Rows rows = export_rows({"Mitä kävit? Voit valita useita.", "", ""},
                                  {"Kurssi A", "Kurssi B", "Muu, mikä?"}, columns);
    const ordered_json envelope = compute(rows);
    ASSERT_EQ(statuses(envelope),
              (Statuses{"computed:-", "computed:-", "unsupported:free_text_qualitative_pending"}));
    const ordered_json& a = envelope["results"][0];
    // The denominator is all 20 answering records. So A is 8/20 = 40.0 and B is 7/20 = 35.0, and
    // the comment column counts toward the denominator.
    EXPECT_EQ(a["valid"], 20);
    EXPECT_EQ(a["missing"], 0);
    EXPECT_EQ(common::spaced_dump(a["distribution"]),
              R"([{"category": "Kurssi A", "count": 8, "percentage": 40.0}])");
    EXPECT_EQ(envelope["results"][1]["distribution"][0]["percentage"], 35.0);
    EXPECT_EQ(a["denominator_columns"], ordered_json::array({"A", "B", "C"}));
    EXPECT_EQ(envelope["results"][2]["selection_contribution"], "nonblank_presence");
    EXPECT_EQ(envelope["results"][2]["analysis_status"], "qualitative_pending");
    // No result or table carries the comment text.
    EXPECT_EQ(common::spaced_dump(envelope).find("Työpaikka"), std::string::npos);
    // A 21st record that leaves the group blank makes the missing count 1.
    Rows more = rows;
    // With the blank record, valid is 20 and missing is 1, so both option columns are suppressed.
    more.push_back({"", "", ""});
    EXPECT_EQ(statuses(compute(more)), (Statuses{"suppressed:small_group", "suppressed:small_group",
                                                 "unsupported:free_text_qualitative_pending"}));
}

TEST(SurveyExports, CountsRevealedBySubtractionSuppressTheGroup) {
    // A 10, B 12, 20 answered: every listed count is at least 5, yet
    // 10 + 12 - 20 = 2 records chose both.
    const auto pair = selections(2, {{"A", 8}, {"B", 10}, {"AB", 2}}, {"x", "x"});
    EXPECT_EQ(
        statuses(compute(export_rows({"Kurssit? Voit valita useita.", ""}, {"A", "B"}, pair))),
        (Statuses{"suppressed:small_group", "suppressed:small_group"}));
    // A is 13, B is 15 and 23 answered. Both chose 13 + 15 - 23 = 5, and the complements are 10
    // and 8, so every figure is at least 5.
    const auto wide = selections(2, {{"A", 8}, {"B", 10}, {"AB", 5}}, {"x", "x"});
    EXPECT_EQ(
        statuses(compute(export_rows({"Kurssit? Voit valita useita.", ""}, {"A", "B"}, wide))),
        (Statuses{"computed:-", "computed:-"}));
    // Options chosen exclusively plus three records answering only by an
    // other-comment: 20 - 10 - 7 = 3 would be revealed.
    const auto other =
        selections(3, {{"A", 8}, {"AC", 2}, {"B", 7}, {"C", 3}, {"AB", 0}}, {"x", "x", "muu"});
    // A is 10, B is 7 and C is 5 over 20 records. The {"AB", 0} entry adds no record.
    EXPECT_EQ(statuses(compute(export_rows({"Kurssit? Voit valita useita.", "", ""},
                                           {"A", "B", "Muu, mikä?"}, other))),
              (Statuses{"suppressed:small_group", "suppressed:small_group",
                        "unsupported:free_text_qualitative_pending"}));
}

TEST(SurveyExports, OptionColumnsMustHoldOnePositiveLiteral) {
    // Each case writes the first literal in column A and the second in column B. Both option
    // columns must get the same status.
    for (const auto& [literals, expected] :
         std::vector<std::pair<std::vector<std::string>, const char*>>{
             {{"x", "x"}, "computed:-"},
             {{"1", "1"}, "computed:-"},
             {{"0", "1"}, "unsupported:unsupported_multiselect_or_ambiguous_group"},
             {{"Ei", "Kyllä"}, "unsupported:unsupported_multiselect_or_ambiguous_group"},
             {{"FALSE", "x"}, "unsupported:unsupported_multiselect_or_ambiguous_group"},
             {{"epätosi", "x"}, "unsupported:unsupported_multiselect_or_ambiguous_group"},
         }) {
        const auto columns = selections(2, {{"A", 8}, {"B", 10}, {"AB", 6}}, literals);
        const auto s = statuses(
            compute(export_rows({"Kurssit? Voit valita useita.", ""}, {"A", "B"}, columns)));
        EXPECT_EQ(s[0], expected) << literals[0];
        EXPECT_EQ(s[1], expected) << literals[0];
    }
    // "1" in some selected cells and "x" in others: not one literal.
    auto columns = selections(2, {{"A", 8}, {"B", 10}, {"AB", 6}}, {"x", "x"});
    // Only the first option's status is checked, since column A is the one holding the mixed
    // literals.
    columns[0][0] = "1";
    EXPECT_EQ(statuses(compute(
                  export_rows({"Kurssit? Voit valita useita.", ""}, {"A", "B"}, columns)))[0],
              "unsupported:unsupported_multiselect_or_ambiguous_group");
    // A formula cell refuses every option of the group.
    columns = selections(2, {{"A", 8}, {"B", 10}, {"AB", 6}}, {"x", "x"});
    // The formula sits in column B, yet both options are refused.
    columns[1][0] = "=TRUE()";
    EXPECT_EQ(
        statuses(compute(export_rows({"Kurssit? Voit valita useita.", ""}, {"A", "B"}, columns))),
        (Statuses{"unsupported:unsupported_formula_selection",
                  "unsupported:unsupported_formula_selection"}));
}

// There are 11 records. Answers are Hyvä 6 and Huono 5, and each comment column holds 5 comments.
TEST(SurveyExports, ResultRecordsCarryTheirOriginsInOrder) {
    const auto answers = values({{"Hyvä", 6}, {"Huono", 5}});
    const auto comments = values({{"perustelu", 5}, {"", 6}});
    Corpus corpus;
    corpus.add_table(
        "Kyselyt/vienti.csv",
        export_rows({"Arvio?", "", "Muuta"},
                    {"Response", "Voit halutessasi perustella vastaustasi:", "Open-Ended Response"},
                    {answers, comments, comments}));
    // Built with an empty selection so the ids can be replaced. Source id and content hash are
    // then set to fixed strings in every block and in the inventory entry, which makes the whole
    // record, derived id included, repeatable.
    ordered_json request = corpus.request({});
    const std::string source(64, 'a');
    const std::string hash = std::string(64, 'c') + ".csv";
    for (auto& block : request["blocks"]) {
        block["source_id"] = source;
        block["content_hash"] = hash;
    }
    request["inventories"][0]["files"][0]["id"] = source;
    request["inventories"][0]["files"][0]["content_hash"] = hash;
    const ordered_json envelope = compute_statistics(request["blocks"], request["inventories"],
                                                     ordered_json::array({source}));
    const ordered_json& free = envelope["results"][2];
    // The id is compared verbatim; any change in how it is derived fails here.
    EXPECT_EQ(free["id"], "dd2035fd3a65df9e2840e7045e282a7e476e1e9201bc3c91603f2651fcf3d125");
    // Compared as serialised text, so key order and every origin field must match exactly.
    EXPECT_EQ(
        common::spaced_dump(free),
        R"({"scope": "question", "source_id": ")" + source +
            R"(", "name": "vienti.csv", "content_hash": ")" + hash +
            R"(", "question": "Q3", "id": "dd2035fd3a65df9e2840e7045e282a7e476e1e9201bc3c91603f2651fcf3d125", )"
            R"("layout": "survey_two_header_v1", "group_id": "column_C", "question_code_origin": "generated-from-column", )"
            R"("column": "C", "column_label": "Open-Ended Response", "column_role": "free_text", "question_text": "Muuta", )"
            R"("question_text_origin": {"kind": "table_header", "source_id": ")" +
            source + R"(", "content_hash": ")" + hash +
            R"(", "locator": "row 1, columns A-C", "column": "C", "question_code": "Q3", "text": "Muuta", "question_code_origin": "generated-from-column"}, )"
            R"("column_label_origin": {"kind": "table_header", "source_id": ")" +
            source + R"(", "content_hash": ")" + hash +
            R"(", "locator": "row 2, columns A-C", "column": "C", "text": "Open-Ended Response"}, )"
            R"("unit": {"count": "response_records", "percentage": "%"}, "deduplication_policy": "none; record rows not unique people", )"
            R"("status": "unsupported", "reason": "free_text_qualitative_pending", "analysis_status": "qualitative_pending"})");
    const ordered_json& computed = envelope["results"][0];
    ASSERT_EQ(computed["status"], "computed");
    std::vector<std::string> tail;
    bool after = false;
    // Collects the keys from "status" to the end to pin down their order.
    for (const auto& item : computed.items()) {
        if (item.key() == "status") after = true;
        if (after) tail.push_back(item.key());
    }
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "status", "calculation_id", "calculation", "locator", "table_locator", "counts",
                  "distribution", "valid", "missing", "observation_count", "denominator", "formula",
                  "category_scheme", "population", "missing_policy", "privacy_policy"}));
    // Two header rows come before the data, so the 11 records occupy rows 3 to 13.
    EXPECT_EQ(computed["locator"], "rows 3-13, column A");
    EXPECT_EQ(computed["id"], computed["calculation_id"]);
    // Categories come out in sorted order here, Huono before Hyvä.
    EXPECT_EQ(common::spaced_dump(computed["counts"]), R"({"Huono": 5, "Hyvä": 6})");
    EXPECT_EQ(common::spaced_dump(envelope["tables"][0]["columns"]),
              R"(["Response", "Response records", "% of valid response records"])");
    // Percentages have six decimals: 5/11 gives 45.454545 and 6/11 gives 54.545455. The valid and
    // missing rows have an empty percentage cell.
    EXPECT_EQ(
        common::spaced_dump(envelope["tables"][0]["rows"]),
        R"([["Huono", "5", "45.454545"], ["Hyvä", "6", "54.545455"], ["Valid response records", "11", ""], ["Missing response records", "0", ""]])");
    const ordered_json& schema = envelope["survey_schemas"][0];
    EXPECT_EQ(schema["layout"], "survey_two_header_v1");
    EXPECT_EQ(schema["source_id"], source);
    EXPECT_EQ(common::spaced_dump(schema["header_locators"]),
              R"([["row 1, columns A-C"], ["row 2, columns A-C"]])");
    // survey_schemas must be the envelope's last key.
    std::vector<std::string> keys;
    for (const auto& item : envelope.items()) keys.push_back(item.key());
    EXPECT_EQ(keys.back(), "survey_schemas");
}

}  // namespace
}  // namespace veltrani::calculations
