// compute_statistics over respondent tables: the envelope, the strict
// schema, the category families, suppression, identifiers, limits, every
// bad input of the review table, and the decisions that only exclude or
// suppress more (overlapping versions, duplicate representatives).
#include "calculations/quantitative_analysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calculations/statistics/statistics_corpus.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using testing::Corpus;
using testing::respondent_rows;
using testing::Rows;
using testing::values;

// Linear search on each result's "question" member; results without one read as null and never
// match. On a miss it records a non-fatal failure and returns a static null, so the caller's
// checks fail instead of indexing a missing result.
const ordered_json& result_for(const ordered_json& envelope, const std::string& question) {
    for (const auto& result : envelope["results"]) {
        if (result.value("question", ordered_json()) == question) return result;
    }
    static const ordered_json NONE;
    ADD_FAILURE() << "no result for " << question << " in " << common::spaced_dump(envelope);
    return NONE;
}

// ordered_json keeps insertion order, so comparing this vector also checks the order of the
// members, not just their presence.
std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

// Even with nothing selected, the table appears among the candidates while the text note does not,
// and the envelope's seven members come in a fixed order.
TEST(ComputeStatistics, EmptySelectionStillScansTheWholeCorpus) {
    Corpus corpus;
    const std::string table =
        corpus.add_table("Kyselyt/a.csv", respondent_rows({"Q1"}, {values({{"1", 5}})}));
    corpus.add_text("Muistiot/m.txt", "Ei mitään erityistä.");
    const ordered_json envelope = corpus.compute({});
    EXPECT_EQ(envelope["status"], "no_results");
    EXPECT_EQ(envelope["results"], ordered_json::array());
    EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array({table}));
    EXPECT_EQ(envelope["raw_context_safe"], true);
    EXPECT_EQ(keys(envelope),
              (std::vector<std::string>{"version", "status", "results", "tables", "warnings",
                                        "candidate_source_ids", "raw_context_safe"}));
}

TEST(ComputeStatistics, ComputedQuestionHasEveryMemberInOrderAndTheReferenceIds) {
    // Ten rows in column B of source "a"x64 with hash "b"x64.csv: the
    // calculation id of the reference vector.
    Rows rows = respondent_rows({"Q1: Tyytyväisyys"}, {values({{"1", 5}, {"2", 5}})});
    Corpus corpus;
    corpus.add_table("Kyselyt/kysely.csv", rows);
    ordered_json request = corpus.request({});
    // The fixed source id and hash are written into every block and into the inventory entry
    // alike; the "other hash" rejection case shows that blocks disagreeing on the hash are not
    // calculated.
    const std::string source(64, 'a');
    const std::string hash = std::string(64, 'b') + ".csv";
    for (auto& block : request["blocks"]) {
        block["source_id"] = source;
        block["content_hash"] = hash;
    }
    auto& entry = request["inventories"][0]["files"][0];
    entry["id"] = source;
    entry["content_hash"] = hash;
    const ordered_json envelope = compute_statistics(request["blocks"], request["inventories"],
                                                     ordered_json::array({source}));
    ASSERT_EQ(envelope["status"], "computed") << common::spaced_dump(envelope);
    const ordered_json& result = envelope["results"][0];
    EXPECT_EQ(keys(result), (std::vector<std::string>{"scope",         "source_id",
                                                      "name",          "content_hash",
                                                      "question",      "id",
                                                      "question_text", "question_text_origin",
                                                      "status",        "calculation_id",
                                                      "calculation",   "locator",
                                                      "table_locator", "counts",
                                                      "distribution",  "valid",
                                                      "missing",       "observation_count",
                                                      "denominator",   "formula",
                                                      "unit",          "category_scheme",
                                                      "population",    "missing_policy"}));
    // A fixed expected value: any change to how the id is derived, or to the fixed inputs above,
    // shows up here.
    EXPECT_EQ(result["id"], "94fc2f4f06385a48c842fefcd1db743f769da7fdf57e51643e7bd819564c6f7b");
    EXPECT_EQ(result["calculation_id"], result["id"]);
    // Row 1 is the header, so ten answers sit in rows 2-11; column A holds the respondent
    // identifier, which puts Q1 in column B.
    EXPECT_EQ(result["locator"], "rows 2-11, column B");
    // The "Q1: " code prefix is split off, leaving only the wording, while the origin below keeps
    // the code and the header cell's location.
    EXPECT_EQ(result["question_text"], "Tyytyväisyys");
    EXPECT_EQ(
        common::spaced_dump(result["question_text_origin"]),
        R"({"kind": "table_header", "source_id": ")" + source + R"(", "content_hash": ")" + hash +
            R"(", "locator": "row 1, columns A-B", "column": "B", "question_code": "Q1", "text": "Tyytyväisyys"})");
    EXPECT_EQ(common::spaced_dump(result["table_locator"]),
              R"({"first": "row 1, columns A-B", "last": "row 11, columns A-B"})");
    EXPECT_EQ(
        common::spaced_dump(result["distribution"]),
        R"([{"category": "1", "count": 5, "percentage": 50.0}, {"category": "2", "count": 5, "percentage": 50.0}])");
    EXPECT_EQ(result["category_scheme"], "observed_integer_codes_1_7");
    const ordered_json& table = envelope["tables"][0];
    // Table cells are strings: 50.0 is shown as "50", and the summary rows carry the valid and
    // missing counts with an empty percentage.
    EXPECT_EQ(
        common::spaced_dump(table),
        R"({"title": "kysely.csv: Q1", "columns": ["Response", "Count", "% of valid responses"], )"
        R"("rows": [["1", "5", "50"], ["2", "5", "50"], ["Valid responses", "10", ""], ["Missing responses", "0", ""]], )"
        R"("placement": {"position": "end", "after_question_index": null, "after_point_index": null}, )"
        R"("calculation_id": "94fc2f4f06385a48c842fefcd1db743f769da7fdf57e51643e7bd819564c6f7b"})");
    EXPECT_EQ(envelope["warnings"], ordered_json::array());
}

// One column of a respondent table and what its question gives.
struct QuestionCase {
    const char* name;
    std::vector<std::string> column;
    const char* status;
    // Holds the expected category_scheme for computed questions and the expected reason for every
    // other status.
    const char* reason;  // or the category scheme when computed
    const char* counts;  // spaced JSON of the counts when computed
};

// Cases pin the thresholds: a count of 4 ("six and four") or 3 blanks suppresses while 5 and 5 is
// released; "only ones" reads as codes 1-7 but "only zeros" as binary with a zero count for "1";
// "small unsupported stays unsupported" shows that the coding check wins over suppression even
// with a count of 2.
TEST(ComputeStatistics, CategoryFamiliesAndSuppressionPerQuestion) {
    const std::vector<QuestionCase> cases{
        {"six and four", values({{"1", 6}, {"2", 4}}), "suppressed", "small_group", ""},
        {"five and five", values({{"1", 5}, {"2", 5}}), "computed", "observed_integer_codes_1_7",
         R"({"1": 5, "2": 5})"},
        {"three blanks", values({{"1", 10}, {"2", 10}, {" ", 3}}), "suppressed", "small_group", ""},
        {"no blanks", values({{"1", 10}, {"2", 10}}), "computed", "observed_integer_codes_1_7",
         R"({"1": 10, "2": 10})"},
        {"finnish any case", values({{"Kyllä", 5}, {"EI", 6}, {"eos", 5}}), "computed",
         "finnish_yes_no_eos", R"({"kyllä": 5, "ei": 6, "eos": 5})"},
        {"kylla without umlaut", values({{"kylla", 5}, {"ei", 6}}), "unsupported",
         "unsupported_codes", ""},
        {"zeros and ones", values({{"0", 7}, {"1", 5}}), "computed", "binary_0_1",
         R"({"0": 7, "1": 5})"},
        {"only ones", values({{"1", 9}}), "computed", "observed_integer_codes_1_7", R"({"1": 9})"},
        {"only zeros", values({{"0", 9}}), "computed", "binary_0_1", R"({"0": 9, "1": 0})"},
        {"booleans", values({{"TRUE", 5}, {"false", 5}}), "computed", "boolean_literals",
         R"({"false": 5, "true": 5})"},
        {"unobserved yes", values({{"ei", 5}, {"EOS", 5}}), "computed", "finnish_yes_no_eos",
         R"({"kyllä": 0, "ei": 5, "eos": 5})"},
        {"floats", values({{"1.0", 5}, {"2.0", 5}}), "unsupported", "unsupported_codes", ""},
        {"plus sign", values({{"+1", 5}, {"2", 5}}), "unsupported", "unsupported_codes", ""},
        {"eight", values({{"8", 5}, {"2", 5}}), "unsupported", "unsupported_codes", ""},
        {"all blank", values({{"", 10}}), "unsupported", "no_valid_responses", ""},
        {"small unsupported stays unsupported", values({{"x", 2}, {"1", 8}}), "unsupported",
         "unsupported_codes", ""},
    };
    // Each case gets its own corpus, so one case's table cannot become an overlapping version or
    // duplicate of another's.
    for (const QuestionCase& c : cases) {
        Corpus corpus;
        const std::string id =
            corpus.add_table("Kyselyt/t.csv", respondent_rows({"Q1"}, {c.column}));
        const ordered_json envelope = corpus.compute({id});
        const ordered_json& result = result_for(envelope, "Q1");
        EXPECT_EQ(result["status"], c.status) << c.name;
        // A released question has counts and makes the envelope computed; any other status must
        // have no counts, a no_results envelope and exactly one warning with the fixed omission
        // message.
        if (std::string(c.status) == "computed") {
            EXPECT_EQ(result["category_scheme"], c.reason) << c.name;
            EXPECT_EQ(common::spaced_dump(result["counts"]), c.counts) << c.name;
            EXPECT_EQ(envelope["status"], "computed") << c.name;
        } else {
            EXPECT_EQ(result["reason"], c.reason) << c.name;
            EXPECT_FALSE(result.contains("counts")) << c.name;
            EXPECT_EQ(envelope["status"], "no_results") << c.name;
            ASSERT_EQ(envelope["warnings"].size(), 1u) << c.name;
            EXPECT_EQ(
                common::spaced_dump(envelope["warnings"][0]),
                R"({"code": ")" + std::string(c.reason) +
                    R"(", "message": "Question omitted: small groups, no valid responses, or unsupported categorical coding; no numeric result released.", "source_id": ")" +
                    id + R"(", "question": "Q1"})")
                << c.name;
        }
    }
}

// 5 of 15 is 33.333..., rounded to six decimals once; the table cell shows the same digits, not a
// second rounding of the rounded value.
TEST(ComputeStatistics, PercentagesAreRoundedOnceFromIntegers) {
    Corpus corpus;
    const std::string id = corpus.add_table(
        "Kyselyt/t.csv", respondent_rows({"Q1"}, {values({{"1", 5}, {"2", 5}, {"3", 5}})}));
    const ordered_json envelope = corpus.compute({id});
    EXPECT_EQ(common::spaced_dump(envelope["results"][0]["distribution"][0]),
              R"({"category": "1", "count": 5, "percentage": 33.333333})");
    EXPECT_EQ(envelope["tables"][0]["rows"][0], ordered_json::array({"1", "5", "33.333333"}));
}

TEST(ComputeStatistics, AWholeCategoryOfOneHundredPercentIsReleased) {
    // Zero counts never suppress: a unanimous answer is released as it stands.
    Corpus corpus;
    const std::string id =
        corpus.add_table("Kyselyt/t.csv", respondent_rows({"Q1"}, {values({{"0", 12}})}));
    const ordered_json result = corpus.compute({id})["results"][0];
    EXPECT_EQ(result["status"], "computed");
    EXPECT_EQ(
        common::spaced_dump(result["distribution"]),
        R"([{"category": "0", "count": 12, "percentage": 100.0}, {"category": "1", "count": 0, "percentage": 0.0}])");
}

// The sheet name is quoted and its apostrophe doubled in both locators; 11 answers (5 + 6) under a
// header in row 1 put the column at B2:B12.
TEST(ComputeStatistics, WorksheetLocatorsKeepTheSheetAsWritten) {
    Corpus corpus;
    const std::string id = corpus.add_table(
        "Kyselyt/t.xlsx", respondent_rows({"Q1"}, {values({{"1", 5}, {"2", 6}})}), "Ville's");
    const ordered_json result = corpus.compute({id})["results"][0];
    EXPECT_EQ(result["locator"], "sheet 'Ville''s'!B2:B12");
    EXPECT_EQ(result["table_locator"]["last"], "sheet 'Ville''s'!A12:B12");
}

// One source that is rejected, and the reason.
struct RejectionCase {
    const char* name;
    std::function<void(Corpus&, std::string&)> make;  // builds the corpus, sets the selected id
    const char* reason;
};

// Two questions over twelve respondents, every count 6, so the table passes unless a case breaks
// it; the locators used in the cases put block i at row i + 1.
Rows good_rows() {
    return respondent_rows({"Q1", "Q2"},
                           {values({{"1", 6}, {"2", 6}}), values({{"0", 6}, {"1", 6}})});
}

// Every source-level reason is exercised with otherwise valid data, so each case's single change
// is the only cause.
TEST(ComputeStatistics, RejectedSourcesGiveOneResultAndWarningEach) {
    const std::vector<RejectionCase> cases{
        {"no entry",
         [](Corpus& c, std::string& id) {
             c.add_table("a.csv", good_rows());
             // The table exists but the selected id has no inventory entry, so its completeness is
             // unknown.
             id = "unknown";
         },
         "unknown_completeness"},
        {"partial",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             c.find(id)->status = "partial";
         },
         "source_not_complete"},
        {"needs_ocr",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             c.find(id)->status = "needs_ocr";
         },
         "source_not_complete"},
        {"duplicate without original",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             c.find(id)->status = "duplicate";
             // A duplicate whose original is not in the inventory counts as incomplete.
             c.find(id)->duplicate_of = "missing";
         },
         "source_not_complete"},
        {"text file selected",
         [](Corpus& c, std::string& id) { id = c.add_text("a.txt", "Q1\tQ2\n1\t2"); },
         "unsupported_format"},
        {"merged cells",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.xlsx", good_rows(), "S");
             // These extraction warnings on the inventory entry are enough to reject the source,
             // even though the rows are intact.
             c.find(id)->warnings = {"Sheet 'S' has Merged cells"};
         },
         "uncertain_extraction"},
        {"delimiter fallback",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             c.find(id)->warnings = {"CSV delimiter fallback: ','"};
         },
         "uncertain_extraction"},
        {"encoding",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             c.find(id)->warnings = {"cp1252; verify source encoding"};
         },
         "uncertain_extraction"},
        {"retrieval subset",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // Removing one row block leaves the blocks short of the full table.
             c.blocks.erase(c.blocks.begin() + 3);
         },
         "incomplete_blocks"},
        {"other hash",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // Block 2 (row 3) now claims a different content hash from the rest of the table.
             c.blocks[2].content_hash = "other";
         },
         "source_version_mismatch"},
        {"two sheets",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.xlsx", good_rows(), "S");
             // Block 5 (row 6) points at another sheet, so the blocks no longer form one table.
             c.blocks[5].locator = "sheet 'T'!A6:C6";
         },
         "multiple_tables"},
        {"row beyond the sheet",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.xlsx", good_rows(), "S");
             // Block 1 (row 2) claims rows 2 to 3, beyond the single row a table block may cover.
             c.blocks[1].locator = "sheet 'S'!A2:C3";
         },
         "invalid_coordinates"},
        {"csv locator in a workbook",
         [](Corpus& c, std::string& id) { id = c.add_table("a.xlsx", good_rows()); },
         "unsupported_locator"},
        {"gap in row numbers",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // From block 4 on, each row number is shifted up by one, so row 5 is skipped.
             for (std::size_t i = 4; i < c.blocks.size(); ++i)
                 c.blocks[i].locator = "row " + std::to_string(i + 2) + ", columns A-C";
         },
         "noncontiguous_rows"},
        {"bad quoting",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // Characters after a closing quote within a field make the row malformed.
             c.blocks[3].text = "R1\t\"1\"x\t2";
         },
         "malformed_tsv"},
        {"width mismatch",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // Two cells where the header has three.
             c.blocks[3].text = "R1\t1";
         },
         "inconsistent_width"},
        {"rows of two widths",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // The locator agrees with the four cells, yet the table then holds rows of two
             // widths.
             c.blocks[3].text = "R1\t1\t0\t1";
             c.blocks[3].locator = "row 4, columns A-D";
         },
         "inconsistent_width"},
        {"not a table block",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", good_rows());
             // A block that is not of table kind inside the table's blocks.
             c.blocks[2].kind = "paragraph";
         },
         "unsupported_layout"},
        {"weights",
         [](Corpus& c, std::string& id) {
             // This header and "Monivalinta" below are treated as weight or multiselect columns,
             // and the whole source is refused rather than just the column.
             id = c.add_table("a.csv", respondent_rows({"Q1", "Paino"},
                                                       {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "unsupported_weights_or_multiselect"},
        {"multiselect",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", respondent_rows({"Q1", "Monivalinta"},
                                                       {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "unsupported_weights_or_multiselect"},
        {"n column",
         [](Corpus& c, std::string& id) {
             // Headers such as "N" and "Keskiarvo" mark a table of aggregates instead of one row
             // per respondent.
             id = c.add_table(
                 "a.csv", respondent_rows({"Q1", "N"}, {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "aggregate_table"},
        {"average column",
         [](Corpus& c, std::string& id) {
             id = c.add_table("a.csv", respondent_rows({"Q1", "Keskiarvo"},
                                                       {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "aggregate_table"},
        {"no id column",
         [](Corpus& c, std::string& id) {
             // Without an identifier column there is no respondent table, even with valid codes.
             id = c.add_table("a.csv", Rows{{"Q1", "Q2"}, {"1", "2"}});
         },
         "respondent_id_required"},
        {"two id columns",
         [](Corpus& c, std::string& id) {
             // Two recognised identifier headers are as unusable as none.
             id = c.add_table("a.csv",
                              Rows{{"Vastaaja ID", "respondent_id", "Q1"}, {"1", "2", "3"}});
         },
         "respondent_id_required"},
        {"extra column",
         [](Corpus& c, std::string& id) {
             // A column that is neither the identifier nor a question rejects the whole source,
             // not just that column.
             id = c.add_table("a.csv", respondent_rows({"Q1", "Kunta"},
                                                       {values({{"1", 6}}), values({{"x", 6}})}));
         },
         "unsupported_columns"},
        {"only the id",
         [](Corpus& c, std::string& id) {
             // An identifier with no question column is rejected by the column check.
             id = c.add_table("a.csv", Rows{{"Vastaaja ID"}, {"1"}});
         },
         "unsupported_columns"},
        {"code twice",
         [](Corpus& c, std::string& id) {
             // Q1 appears twice, once with wording; "q 1" and a blank header below are ambiguous
             // in the same way.
             id = c.add_table("a.csv", respondent_rows({"Q1", "Q1: toinen"},
                                                       {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "ambiguous_headers"},
        {"empty header",
         [](Corpus& c, std::string& id) {
             id = c.add_table(
                 "a.csv", respondent_rows({"Q1", " "}, {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "ambiguous_headers"},
        {"repeated header",
         [](Corpus& c, std::string& id) {
             id = c.add_table(
                 "a.csv", respondent_rows({"Q1", "q 1"}, {values({{"1", 6}}), values({{"1", 6}})}));
         },
         "ambiguous_headers"},
        {"empty respondent id",
         [](Corpus& c, std::string& id) {
             Rows rows = good_rows();
             // Row index 4 is a respondent row; an identifier of only spaces counts as empty.
             rows[4][0] = "  ";
             id = c.add_table("a.csv", rows);
         },
         "empty_respondent_id"},
        {"repeated respondent id",
         [](Corpus& c, std::string& id) {
             Rows rows = good_rows();
             // Copies another respondent's identifier, so two rows share one id.
             rows[4][0] = rows[2][0];
             id = c.add_table("a.csv", rows);
         },
         "duplicate_respondent_id"},
        {"formula respondent id",
         [](Corpus& c, std::string& id) {
             Rows rows = good_rows();
             // An identifier that starts with "=" is rejected as a formula.
             rows[4][0] = "=ROW()";
             id = c.add_table("a.csv", rows);
         },
         "formula_respondent_id"},
    };
    // Each rejection must give exactly one source-scope result and a warning carrying the same
    // reason and source id, while the raw-data scan still completes.
    for (const RejectionCase& c : cases) {
        Corpus corpus;
        std::string id;
        c.make(corpus, id);
        const ordered_json envelope = corpus.compute({id});
        ASSERT_EQ(envelope["results"].size(), 1u) << c.name << common::spaced_dump(envelope);
        const ordered_json& result = envelope["results"][0];
        EXPECT_EQ(result["scope"], "source") << c.name;
        EXPECT_EQ(result["status"], "rejected") << c.name;
        EXPECT_EQ(result["reason"], c.reason)
            << c.name << " " << common::spaced_dump(envelope["warnings"]);
        EXPECT_EQ(envelope["status"], "no_results") << c.name;
        EXPECT_EQ(envelope["warnings"][0]["code"], c.reason) << c.name;
        EXPECT_EQ(envelope["warnings"][0]["source_id"], id) << c.name;
        EXPECT_EQ(envelope["raw_context_safe"], true) << c.name;
    }
}

// No blocks and one partial inventory entry: the rejected result has the seven source-level
// members with no question member, and its id is a fixed expected value.
TEST(ComputeStatistics, RejectedSourceIdUsesNullForTheQuestion) {
    ordered_json request = ordered_json::object();
    ordered_json entry = ordered_json::object();
    entry["id"] = std::string(64, 'a');
    entry["name"] = "kysely.csv";
    entry["path"] = "/p/kysely.csv";
    entry["status"] = "partial";
    entry["content_hash"] = std::string(64, 'b') + ".csv";
    const ordered_json inventories =
        ordered_json::array({ordered_json{{"files", ordered_json::array({entry})}}});
    const ordered_json envelope = compute_statistics(ordered_json::array(), inventories,
                                                     ordered_json::array({std::string(64, 'a')}));
    EXPECT_EQ(envelope["results"][0]["id"],
              "ac867ecbaede59f691737845f7abdee2dc39b714e6f166d733dd24c9926c8903");
    EXPECT_EQ(keys(envelope["results"][0]),
              (std::vector<std::string>{"scope", "source_id", "name", "content_hash", "id",
                                        "status", "reason"}));
}

// The good id selected twice still yields its two questions once: one rejected result plus Q1 and
// Q2 make 3 results and 2 tables, and the rejection makes the envelope partial.
TEST(ComputeStatistics, ARejectedSourceKeepsTheOthers) {
    Corpus corpus;
    const std::string good = corpus.add_table("a.csv", good_rows());
    const std::string bad = corpus.add_text("b.txt", "tekstiä");
    const ordered_json envelope = corpus.compute({bad, good, good});
    EXPECT_EQ(envelope["status"], "partial");
    EXPECT_EQ(envelope["results"].size(), 3u);
    EXPECT_EQ(envelope["tables"].size(), 2u);
}

TEST(ComputeStatistics, IdenticalContentIsCalculatedOnce) {
    Corpus corpus;
    const std::string first = corpus.add_table("a.csv", good_rows());
    const std::string second = corpus.add_table("kopio/a.csv", good_rows());
    const ordered_json envelope = corpus.compute({first, second});
    // std::max compares the ids as strings, so the one marked as duplicate content is the
    // lexicographically greater id, not the one added later.
    const std::string later = std::max(first, second);
    EXPECT_EQ(envelope["status"], "partial");
    bool found = false;
    for (const auto& result : envelope["results"]) {
        if (result["source_id"] == later) {
            EXPECT_EQ(result["reason"], "duplicate_content");
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(ComputeStatistics, OverlappingVersionsOfOneTableAreNotCalculatedTogether) {
    // 42 rows and the first 40 of them: subtracting the counts would show the
    // two newest respondents' answers.
    Rows later = respondent_rows({"Q1"}, {values({{"1", 20}, {"2", 22}})});
    // The header plus the first 40 respondents: a strict subset of the 42-respondent table.
    Rows earlier(later.begin(), later.begin() + 41);
    earlier[0][1] = " q1 ";  // header spelling differs only by normalisation
    Corpus corpus;
    const std::string big = corpus.add_table("uusi.csv", later);
    const std::string small = corpus.add_table("vanha.csv", earlier);
    const ordered_json envelope = corpus.compute({big, small});
    // Only the smaller version is excluded; every result of the larger one is still computed.
    for (const auto& result : envelope["results"]) {
        if (result["source_id"] == small) {
            EXPECT_EQ(result["reason"], "overlapping_source_version");
        } else {
            EXPECT_EQ(result["status"], "computed");
        }
    }
    for (const auto& warning : envelope["warnings"]) {
        if (warning["source_id"] == small) {
            EXPECT_EQ(warning["message"],
                      "Overlapping versions of one table are not calculated together.");
        }
    }
    // A table that is not a subset is calculated beside the other.
    Rows other = later;
    other[5][1] = "2";
    other[6][1] = "1";
    other[5][0] = "X1";
    Corpus apart;
    const std::string a = apart.add_table("a.csv", later);
    const std::string b = apart.add_table("b.csv", Rows(other.begin(), other.begin() + 41));
    EXPECT_EQ(apart.compute({a, b})["status"], "computed");
}

TEST(ComputeStatistics, DuplicateRepresentativeIsCalculatedWhenItsOriginalIsRead) {
    Corpus corpus;
    const std::string original = corpus.add_table("Kyselyt/a.csv", good_rows());
    const std::string copy = corpus.add_table("Kysely/a.csv", good_rows());
    corpus.find(copy)->status = "duplicate";
    corpus.find(copy)->duplicate_of = original;
    // The catalog hands out one copy of the content: only the duplicate's blocks.
    std::erase_if(corpus.blocks,
                  [&](const sources::SourceBlock& b) { return b.source_id == original; });
    // The duplicate is calculated from its own blocks because its original is complete and has the
    // same block count.
    EXPECT_EQ(corpus.compute({copy})["status"], "computed");
    // Once the original's block count differs, the duplicate is no longer accepted in its place.
    corpus.find(original)->block_count = 99;  // no longer the same complete content
    EXPECT_EQ(corpus.compute({copy})["results"][0]["reason"], "source_not_complete");
    // The count is restored, but an original that is only partial also blocks its duplicate.
    corpus.find(original)->block_count = corpus.find(copy)->block_count;
    corpus.find(original)->status = "partial";
    EXPECT_EQ(corpus.compute({copy})["results"][0]["reason"], "source_not_complete");
}

TEST(ComputeStatistics, TooManySourcesReturnNothingButKeepTheExclusions) {
    Corpus corpus;
    const std::string table = corpus.add_table("a.csv", good_rows());
    std::vector<std::string> ids;
    for (int i = 0; i < 101; ++i) ids.push_back("id-" + std::to_string(i));
    ids.push_back("id-0");  // duplicates collapse before counting
    ordered_json envelope =
        corpus.compute(std::vector<std::string>(ids.begin(), ids.begin() + 101));
    EXPECT_EQ(envelope["status"], "limit_exceeded");
    EXPECT_EQ(envelope["results"], ordered_json::array());
    EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array({table}));
    EXPECT_EQ(envelope["raw_context_safe"], true);
    EXPECT_EQ(envelope["warnings"][0]["message"],
              "Input exceeds MAX_SOURCES, MAX_BLOCKS or MAX_INVENTORY_FILES. No calculations "
              "returned; revise "
              "the documented limit or use a smaller complete corpus.");
    // Dropping "id-100" leaves 101 entries but only 100 distinct ids, since "id-0" appears twice,
    // and that is within the limit.
    ids.erase(ids.begin() + 100);
    EXPECT_NE(corpus.compute(ids)["status"], "limit_exceeded");
}

// 256 question columns plus the identifier column exceed the column limit; the table is refused
// with a limit status, not rejected as a source.
TEST(ComputeStatistics, TooWideTableIsALimit) {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> columns;
    for (int i = 1; i <= 256; ++i) {
        headers.push_back("Q" + std::to_string(i));
        columns.push_back(values({{"1", 5}}));
    }
    Corpus corpus;
    const std::string id = corpus.add_table("a.csv", respondent_rows(headers, columns));
    const ordered_json envelope = corpus.compute({id});
    EXPECT_EQ(envelope["status"], "limit_exceeded");
    EXPECT_EQ(envelope["warnings"][0]["message"].get<std::string>().substr(0, 26),
              "Table exceeds MAX_COLUMNS.");
    EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array({id}));
}

// One hostile request shape and the envelope's answer.
struct ShapeCase {
    const char* name;
    std::function<void(ordered_json&)>
        change;  // on {"blocks", "inventories", "selected_source_ids"}
    const char* status;
    const char* code;
    bool safe;
};

// The text note is added so that, where the scan completes, the candidates list only the table.
TEST(ComputeStatistics, HostileShapesAreAnsweredInsideTheEnvelope) {
    Corpus corpus;
    const std::string id = corpus.add_table("a.csv", good_rows());
    corpus.add_text("m.txt", "muistio");
    const ordered_json base = corpus.request({id});
    const std::vector<ShapeCase> cases{
        {"blocks not a list", [](ordered_json& r) { r["blocks"] = ordered_json::object(); },
         "invalid_input", "invalid_input", false},
        {"inventories not a list", [](ordered_json& r) { r["inventories"] = "x"; }, "invalid_input",
         "invalid_input", false},
        {"selection not a list", [](ordered_json& r) { r["selected_source_ids"] = "x"; },
         "invalid_input", "invalid_input", true},
        {"block not an object", [](ordered_json& r) { r["blocks"].push_back(7); }, "invalid_input",
         "invalid_input", false},
        {"file not an object", [](ordered_json& r) { r["inventories"][0]["files"].push_back("x"); },
         "invalid_input", "invalid_input", false},
        {"inventory without files", [](ordered_json& r) { r["inventories"][0].erase("files"); },
         "invalid_input", "unknown_completeness", false},
        {"empty id", [](ordered_json& r) { r["selected_source_ids"].push_back(""); },
         "invalid_input", "invalid_input", true},
        {"non-text id", [](ordered_json& r) { r["selected_source_ids"].push_back(3); },
         "invalid_input", "invalid_input", true},
        {"ordinal not an integer", [](ordered_json& r) { r["blocks"][1]["ordinal"] = 1.0; },
         "invalid_input", "invalid_input", true},
        {"non-text block name", [](ordered_json& r) { r["blocks"][1]["name"] = nullptr; },
         "invalid_input", "invalid_input", false},
        {"over-long block text",
         [](ordered_json& r) { r["blocks"].back()["text"] = std::string(65537, 'x'); },
         "limit_exceeded", "limit_exceeded", false},
        {"over-long source id",
         [](ordered_json& r) { r["selected_source_ids"].push_back(std::string(513, 'x')); },
         "limit_exceeded", "limit_exceeded", true},
    };
    // Each shape must give no results; where the scan did not complete, the candidates are empty
    // and the last warning is the fixed raw_context_unsafe message.
    for (const ShapeCase& c : cases) {
        ordered_json request = base;
        c.change(request);
        const ordered_json envelope = compute_statistics(request["blocks"], request["inventories"],
                                                         request["selected_source_ids"]);
        EXPECT_EQ(envelope["status"], c.status) << c.name;
        EXPECT_EQ(envelope["results"], ordered_json::array()) << c.name;
        EXPECT_EQ(envelope["warnings"][0]["code"], c.code) << c.name;
        EXPECT_EQ(envelope["raw_context_safe"], c.safe) << c.name;
        if (!c.safe) {
            EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array()) << c.name;
            EXPECT_EQ(envelope["warnings"].back()["code"], "raw_context_unsafe") << c.name;
            EXPECT_EQ(envelope["warnings"].back()["message"],
                      "Raw-data exclusion scan did not complete. Do not send ANY original corpus "
                      "blocks to an LLM.")
                << c.name;
        } else {
            EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array({id})) << c.name;
        }
    }
}

// Blocks passed as an object, an inventory with no files, and a non-object block each give their
// own fixed first warning.
TEST(ComputeStatistics, ScanMessagesAreTheFixedTexts) {
    EXPECT_EQ(compute_statistics(ordered_json::object(), ordered_json::array(),
                                 ordered_json::array())["warnings"][0]["message"],
              "Cannot establish raw-data exclusions without the full corpus and inventories.");
    EXPECT_EQ(
        compute_statistics(ordered_json::array(), ordered_json::array({ordered_json::object()}),
                           ordered_json::array())["warnings"][0]["message"],
        "Full inventories are required for raw-data exclusions.");
    EXPECT_EQ(compute_statistics(ordered_json::array({1}), ordered_json::array(),
                                 ordered_json::array())["warnings"][0]["message"],
              "Blocks must be objects.");
}

// Every count is 5, 6 or 7, so no question is suppressed and all 2000 results carry their long
// headers into the output.
TEST(ComputeStatistics, OversizedOutputIsALimitThatKeepsTheExclusions) {
    // 100 sources of 20 questions each with long wording: results well past 2 MiB.
    Corpus corpus;
    std::vector<std::string> ids;
    const std::string wording(450, 'k');
    for (int s = 0; s < 100; ++s) {
        std::vector<std::string> headers;
        std::vector<std::vector<std::string>> columns;
        for (int q = 1; q <= 20; ++q) {
            headers.push_back("Q" + std::to_string(q) + ": " + wording + std::to_string(s));
            columns.push_back(values({{"1", 5}, {"2", 5 + s % 3}}));
        }
        ids.push_back(
            corpus.add_table("t" + std::to_string(s) + ".csv", respondent_rows(headers, columns)));
    }
    const ordered_json envelope = corpus.compute(ids);
    EXPECT_EQ(envelope["status"], "limit_exceeded");
    EXPECT_EQ(envelope["warnings"][0]["message"],
              "Output exceeds MAX_OUTPUT_BYTES; no partial output was retained. No calculations "
              "returned; revise "
              "the documented limit or use a smaller complete corpus.");
    // The limit discards the results, but all 100 sources stay listed as candidates and the
    // raw-data scan still counts as complete.
    EXPECT_EQ(envelope["candidate_source_ids"].size(), 100u);
    EXPECT_EQ(envelope["raw_context_safe"], true);
}

}  // namespace
}  // namespace veltrani::calculations
