/*
 * Tests for question-code headers and display wording. parse_header splits a header cell into an
 * upper-cased code and optional wording, contains_question_code decides whether a text holds a
 * standalone code token, and trusted_question_text builds the text shown for a result from its
 * stem and column label only when their recorded origins agree with the result. Each test is a
 * table of cases checked in a loop.
 */
#include "calculations/survey_questions.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrani::calculations {
namespace {

using common::ordered_json;

TEST(QuestionHeaders, CodesSeparatorsAndWording) {
    // Accepted separators are a colon, a pipe, hyphen, en dash, em dash or white space; cells are
    // refused when nothing follows the separator, the code is glued to text, the wording mentions
    // another code, the code is Q0 or has a leading zero, the cell starts with a space, a control
    // character appears, or the wording exceeds 500 characters.
    const struct {
        std::string cell;
        const char* code;     // nullptr: not a question header
        const char* wording;  // nullptr: bare code
    } cases[] = {
        {"Q1: Kuinka tyytyväinen olet?", "Q1", "Kuinka tyytyväinen olet?"},
        {"Q1", "Q1", nullptr},
        {"q12", "Q12", nullptr},
        {"Q1\n", "Q1", nullptr},  // "$" before a final line feed
        {"Q3 Mitä mieltä olet?  ", "Q3", "Mitä mieltä olet?"},
        {"Q4|Arvio", "Q4", "Arvio"},
        {"Q5 - Arvio", "Q5", "Arvio"},
        {"Q6\u2013Arvio", "Q6", "Arvio"},
        {"Q7 \u2014 Arvio", "Q7", "Arvio"},
        {"Q8:\n Monirivinen\nkysymys", "Q8", "Monirivinen\nkysymys"},
        {"Q9 :", "Q9", ":"},  // white space alone separates; the colon opens the wording
        {"Q10: - lista", "Q10", "- lista"},
        {"Q11: Q&A-istunto", "Q11", "Q&A-istunto"},
        {"Q12: Vertaa Q2a ja XQ3", "Q12", "Vertaa Q2a ja XQ3"},
        {"Q1:", nullptr, nullptr},
        {"Q1: ", nullptr, nullptr},
        {"Q1 ", nullptr, nullptr},
        {"Q3text", nullptr, nullptr},
        {"Q1: see Q2", nullptr, nullptr},
        {"Q1: katso (q2)", nullptr, nullptr},
        {"Q0: nolla", nullptr, nullptr},
        {"Q01: etunolla", nullptr, nullptr},
        {" Q1: edessä tyhjää", nullptr, nullptr},
        {"Kysymys 1", nullptr, nullptr},
        {"Q1: rivi\x01merkki", nullptr, nullptr},
        {"Q1: " + std::string(500, 'k'), "Q1", nullptr},
        {"Q1: " + std::string(501, 'k'), nullptr, nullptr},
        {"Q1: " + std::string(200000, 'k'), nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.substr(0, 40));
        const auto header = parse_header(c.cell);
        ASSERT_EQ(header.has_value(), c.code != nullptr);
        if (!header) continue;
        EXPECT_EQ(header->code, c.code);
        // Only the three long cases are over 400 bytes, and only the 500-character one is
        // accepted, so its wording is the only one to check.
        if (c.cell.size() > 400) {
            EXPECT_EQ(header->wording, std::string(500, 'k'));
        } else if (c.wording == nullptr) {
            EXPECT_FALSE(header->wording.has_value());
        } else {
            EXPECT_EQ(header->wording, c.wording);
        }
    }
}

TEST(QuestionHeaders, CodeTokensStandAlone) {
    // A code counts only when no letter, digit or underscore touches it on either side, non-ASCII
    // letters included; Q0, a bare Q and Q-1 are never codes.
    const struct {
        const char* text;
        bool code;
    } cases[] = {
        {"see Q2", true}, {"(q12)", true}, {"Q2.", true},    {"Q2a", false}, {"XQ2", false},
        {"Q0", false},    {"Q", false},    {"Q_1", false},   {"_Q1", false}, {"äQ1", false},
        {"Q1ä", false},   {"Q-1", false},  {"x Q9\n", true}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_question_code(c.text), c.code) << c.text;
}

// A result for column C whose stem and label each carry a table_header origin with the same text,
// source, hash and column, plus a locator; the code is generated from the column.
ordered_json traced_result() {
    return ordered_json::parse(R"({
      "source_id": "s1", "content_hash": "h1.csv", "question": "Q3", "column": "C",
      "question_text": "Kuinka tyytyväinen olet?",
      "question_text_origin": {"kind": "table_header", "text": "Kuinka tyytyväinen olet?", "source_id": "s1",
                               "content_hash": "h1.csv", "question_code": "Q3", "locator": "row 1, columns A-E",
                               "column": "C"},
      "question_code_origin": "generated-from-column",
      "column_label": "Opetus",
      "column_label_origin": {"kind": "table_header", "text": "Opetus", "source_id": "s1", "content_hash": "h1.csv",
                              "locator": "row 2, columns A-E", "column": "C"}})");
}

TEST(DisplayWording, StemAndLabelOnlyWithACompleteTrace) {
    // with sets the value at a JSON pointer; without erases the pointer's last member from its
    // parent object.
    auto with = [](const char* pointer, ordered_json value) {
        ordered_json r = traced_result();
        r[ordered_json::json_pointer(pointer)] = std::move(value);
        return r;
    };
    auto without = [](const char* pointer) {
        ordered_json r = traced_result();
        const ordered_json::json_pointer p(pointer);
        r[p.parent_pointer()].erase(p.back());
        return r;
    };
    const std::string stem = "Kuinka tyytyväinen olet?";
    // The full display is the stem, an em dash and the column label.
    const std::string both = stem + " \u2014 Opetus";
    // A broken stem trace, or a stem that is empty or over 500 characters, yields nothing; a
    // broken or missing label trace, a generic label such as Response, a code taken from a header,
    // or a result without column falls back to the stem alone.
    const struct {
        const char* name;
        ordered_json result;
        std::optional<std::string> shown;
    } cases[] = {
        {"complete", traced_result(), both},
        {"stem of 500 characters",
         [] {
             ordered_json r = traced_result();
             r["question_text"] = r["question_text_origin"]["text"] = std::string(500, 's');
             return r;
         }(),
         std::string(500, 's') + " \u2014 Opetus"},
        {"stem of 501 characters",
         [] {
             ordered_json r = traced_result();
             r["question_text"] = r["question_text_origin"]["text"] = std::string(501, 's');
             return r;
         }(),
         std::nullopt},
        {"empty stem",
         [] {
             ordered_json r = traced_result();
             r["question_text"] = r["question_text_origin"]["text"] = "";
             return r;
         }(),
         std::nullopt},
        {"stem not a text", with("/question_text", 3), std::nullopt},
        {"origin text differs", with("/question_text_origin/text", "Muu"), std::nullopt},
        {"origin of another kind", with("/question_text_origin/kind", "model"), std::nullopt},
        {"origin from another source", with("/question_text_origin/source_id", "s2"), std::nullopt},
        {"origin from other content", with("/question_text_origin/content_hash", "h2.csv"),
         std::nullopt},
        {"empty content hashes",
         [] {
             ordered_json r = traced_result();
             r["content_hash"] = r["question_text_origin"]["content_hash"] =
                 r["column_label_origin"]["content_hash"] = "";
             return r;
         }(),
         std::nullopt},
        {"no source ids anywhere",
         [] {
             ordered_json r = traced_result();
             r.erase("source_id");
             r["question_text_origin"].erase("source_id");
             return r;
         }(),
         std::nullopt},
        {"origin names another code", with("/question_text_origin/question_code", "Q4"),
         std::nullopt},
        {"origin without locator", without("/question_text_origin/locator"), std::nullopt},
        {"origin with empty column", with("/question_text_origin/column", ""), std::nullopt},
        {"origin not an object", with("/question_text_origin", "table_header"), std::nullopt},
        {"code from the questionnaire", with("/question_code_origin", "header"), stem},
        {"label Response",
         [] {
             ordered_json r = traced_result();
             r["column_label"] = r["column_label_origin"]["text"] = "Response";
             return r;
         }(),
         stem},
        {"label Open-Ended Response",
         [] {
             ordered_json r = traced_result();
             r["column_label"] = r["column_label_origin"]["text"] = "Open-Ended Response";
             return r;
         }(),
         stem},
        {"label too long",
         [] {
             ordered_json r = traced_result();
             r["column_label"] = r["column_label_origin"]["text"] = std::string(501, 'l');
             return r;
         }(),
         stem},
        {"label origin text differs", with("/column_label_origin/text", "Ohjaus"), stem},
        {"label origin in another column", with("/column_label_origin/column", "D"), stem},
        {"label origin from another source", with("/column_label_origin/source_id", "s2"), stem},
        {"label origin without locator", without("/column_label_origin/locator"), stem},
        {"label origin missing", without("/column_label_origin"), stem},
        {"result without column", without("/column"), stem},
        {"not an object", ordered_json::array({1, 2}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trusted_question_text(c.result), c.shown);
    }
}

}  // namespace
}  // namespace veltrani::calculations
