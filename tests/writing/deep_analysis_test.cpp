/*
 * Tests the deep-analysis helpers. question_plan turns question and criterion strings into plans
 * with stable ids. citation_schema narrows a schema's evidence lists. checked_json calls a model
 * stage and retries once. The check_* functions refuse a bad answer with an AnswerRejected
 * message. Small wrappers turn a thrown error into its message, or into "accepted", so each case
 * compares one string. ScriptedCall stands in for the model: it hands back prepared replies in
 * order and records each call, so a test can inspect the retry. Refusals arrive as
 * sources::SourceError, and their what() text is compared with exported constants.
 */
#include "writing/deep_analysis.h"

#include <gtest/gtest.h>

#include "sources/source_error.h"

namespace veltrani::writing {
namespace {

using common::ordered_json;

// value() is taken without a check, so every literal passed here must be valid JSON.
ordered_json parse(const std::string& text) { return common::parse_ordered_json(text).value(); }

// Only SourceError is caught here. Any other exception leaves the helper and fails the test, which
// is what RefusalsNeverEscapeAsOtherErrors relies on.
std::string plan_error(const std::vector<std::string>& questions,
                       const std::vector<std::string>& criteria) {
    try {
        (void)question_plan(questions, criteria);
    } catch (const sources::SourceError& e) {
        return e.what();
    }
    return "accepted";
}

// Expected ids come from tests/fixtures/writing/expected_ids.py (hashlib).
TEST(QuestionPlan, StableIdsLinkNumberedAndSharedCriteria) {
    const auto plan =
        question_plan(std::vector<std::string>{" Miten hanke onnistui? ", "Mitä opittiin?",
                                               "Miten hanke onnistui?"},
                      std::vector<std::string>{"Vastuiden selkeys",
                                               "kysymys 2 - Kriteeri : Tavoitteiden saavutus",
                                               "Kysymys\u00a02 – ", "", "  "});
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].id, "Q-61df304b5f6f1288");
    EXPECT_EQ(plan[0].text, "Miten hanke onnistui?");
    EXPECT_EQ(plan[1].id, "Q-e9472a4c07f4357f");
    EXPECT_EQ(plan[2].id, "Q-d0445b1bd605f0db");  // a repeated question gets its own id
    // Question 1 holds only the shared criterion, because the numbered one names question 2.
    ASSERT_EQ(plan[0].criteria.size(), 1u);
    EXPECT_EQ(plan[0].criteria[0].id, "C-84abde722dab803d");
    EXPECT_EQ(plan[0].criteria[0].scope, "shared");
    // Question 2 lists the shared criterion first and its own numbered one second. The shared text
    // has a different id here than under question 1, so the same criterion text gets a separate id
    // under each question.
    ASSERT_EQ(plan[1].criteria.size(), 2u);
    EXPECT_EQ(plan[1].criteria[0].id, "C-47104cf383cbf331");
    EXPECT_EQ(plan[1].criteria[1].id, "C-1f1608d32742ee97");
    EXPECT_EQ(plan[1].criteria[1].text, "Tavoitteiden saavutus");
    EXPECT_EQ(plan[1].criteria[1].scope, "question");
    // The plan of "A" alone gives A the same id as the plan of A, B.
    EXPECT_EQ(question_plan(std::vector<std::string>{"Miten hanke onnistui?"},
                            std::vector<std::string>{})[0]
                  .id,
              plan[0].id);
    // to_json writes the fields in the order id, text, scope, and spaced_dump puts a blank after
    // each comma and colon.
    EXPECT_EQ(
        common::spaced_dump(to_json(plan[1]).at("criteria").at(1)),
        R"({"id": "C-1f1608d32742ee97", "text": "Tavoitteiden saavutus", "scope": "question"})");
}

// Each case plans two questions with a single criterion and counts what lands under each. A shared
// criterion lands under both questions (1, 1) and keeps its whole trimmed text. A numbered one
// lands only under its own question, with the mark removed.
TEST(QuestionPlan, CriterionForms) {
    struct Case {
        const char* criterion;
        std::size_t q1_count;  // criteria under question 1 of 2
        std::size_t q2_count;
        const char* q1_text;  // text of the first criterion under question 1, if any
    };
    // Rules read off these rows: the number needs white space after "Kysymys" and may carry
    // leading zeros. A hyphen or colon ends the mark, but an em dash does not. A number whose text
    // is empty drops the criterion entirely. A multi-line text after a mark becomes shared, while
    // a single trailing line break or CRLF is ignored. A text starting with "Kriteerit" keeps that
    // word.
    const Case cases[] = {
        {"Kysymys 1 -\nX", 1, 0, "X"},                   // white space may hold a line break
        {"Kysymys 1 - A\nB", 1, 1, "Kysymys 1 - A\nB"},  // several lines: shared, whole text
        {"Kysymys 1: A\n", 1, 0, "A"},
        {"Kysymys 01: A", 1, 0, "A"},
        {"Kysymys 1 -", 0, 0, nullptr},
        {"Kysymys2: x", 1, 1, "Kysymys2: x"},
        {"Kysymys 2 — x", 1, 1, "Kysymys 2 — x"},  // em dash is no mark
        {"Kysymys -1 - x", 1, 1, "Kysymys -1 - x"},
        {" Kysymys 2: x", 1, 1, "Kysymys 2: x"},  // leading blank: not numbered
        {"Kysymys 1 - Kriteerit ovat", 1, 0, "Kriteerit ovat"},
        {"Kysymys 1 -A\r\n", 1, 0, "A"},
    };
    for (const Case& c : cases) {
        const auto plan = question_plan(std::vector<std::string>{"Q1", "Q2"},
                                        std::vector<std::string>{c.criterion});
        EXPECT_EQ(plan[0].criteria.size(), c.q1_count) << c.criterion;
        EXPECT_EQ(plan[1].criteria.size(), c.q2_count) << c.criterion;
        // A null q1_text skips the text check, and the emptiness guard keeps the index in range
        // when a row expects no criterion.
        if (c.q1_text && !plan[0].criteria.empty()) {
            EXPECT_EQ(plan[0].criteria[0].text, c.q1_text) << c.criterion;
        }
    }
}

TEST(QuestionPlan, RefusalsNeverEscapeAsOtherErrors) {
    const std::vector<std::string> two{"A", "B"};
    // A plan needs 1 to 12 questions. Both zero and thirteen give the same TOO_MANY_QUESTIONS
    // message, and twelve passes.
    EXPECT_EQ(plan_error({}, {}), TOO_MANY_QUESTIONS);
    EXPECT_EQ(plan_error(std::vector<std::string>(13, "q"), {}), TOO_MANY_QUESTIONS);
    EXPECT_EQ(plan_error(std::vector<std::string>(12, "q"), {}), "accepted");
    // Each of these names a question the plan lacks: 3 of 2, 0, a number too large for any integer
    // type (with the word in capitals), and a multi-line text. Each refuses with SourceError
    // instead of an overflow or parse exception. The multi-line form refuses here even though
    // "Kysymys 1 - A\nB" is taken as shared.
    for (const char* bad : {"Kysymys 3: x", "Kysymys 0 - x", "KYSYMYS 99999999999999999999999: x",
                            "Kysymys 3 - A\nB"}) {
        EXPECT_EQ(plan_error(two, {bad}), CRITERION_NAMES_MISSING_QUESTION) << bad;
    }
}

TEST(QuestionPlan, SameCriterionKeepsFirstPlaceAndLastFields) {
    // "X" first arrives as shared, and "Kysymys 1: X" repeats it as numbered. The result keeps one
    // X in its first position with scope "question", taken from the later entry, and Y stays
    // second.
    const auto plan = question_plan(std::vector<std::string>{"Q"},
                                    std::vector<std::string>{"X", "Y", "Kysymys 1: X"});
    ASSERT_EQ(plan[0].criteria.size(), 2u);
    EXPECT_EQ(plan[0].criteria[0].text, "X");
    EXPECT_EQ(plan[0].criteria[0].scope, "question");
    EXPECT_EQ(plan[0].criteria[1].text, "Y");
}

TEST(CitationSchema, NarrowsEvidenceListsOnACopy) {
    const ordered_json before = theme_schema();
    // The evidence ids come out sorted in both evidence_ids lists, the top-level one and the one
    // inside each criterion. The counterevidence and limitations lists stay plain strings.
    const auto narrowed = citation_schema(theme_schema(), CitationSet{"E-b", "CALC-1", "E-a"});
    EXPECT_EQ(
        common::compact_dump(narrowed),
        R"({"type":"object","additionalProperties":false,"properties":{"question_id":{"type":"string"},"status":{"type":"string","enum":["answered","partial","insufficient"]},"analysis":{"type":"string"},"evidence_ids":{"type":"array","items":{"type":"string","enum":["CALC-1","E-a","E-b"]}},"criteria":{"type":"array","items":{"type":"object","additionalProperties":false,"properties":{"criterion_id":{"type":"string"},"status":{"type":"string","enum":["answered","partial","insufficient"]},"finding":{"type":"string"},"evidence_ids":{"type":"array","items":{"type":"string","enum":["CALC-1","E-a","E-b"]}}},"required":["criterion_id","status","finding","evidence_ids"]}},"counterevidence":{"type":"array","items":{"type":"string"}},"limitations":{"type":"array","items":{"type":"string"}}},"required":["question_id","status","analysis","evidence_ids","criteria","counterevidence","limitations"]})");
    // citation_schema works on a copy, so a later theme_schema() call still gives the unnarrowed
    // schema.
    EXPECT_EQ(theme_schema(), before);
    // With no citations allowed, the list gets maxItems 0 instead of an enum.
    const auto empty = citation_schema(theme_schema(), {});
    EXPECT_EQ(common::compact_dump(empty["properties"]["evidence_ids"]),
              R"({"type":"array","items":{"type":"string"},"maxItems":0})");
}

// A scripted model: replies in order, and every call recorded.
struct ScriptedCall {
    std::vector<CallResult> replies;
    // Each tuple holds the system text, the data and the token limit of one call. The stage name
    // and schema arguments are not recorded.
    std::vector<std::tuple<std::string, ordered_json, std::int64_t>> calls;
    StageCall fn() {
        return [this](const std::string&, const std::string& system, const ordered_json& data,
                      const ordered_json&, std::int64_t tokens) {
            calls.emplace_back(system, data, tokens);
            // A call beyond the prepared replies throws runtime_error, which the tests never
            // catch, so an extra retry fails the test outright.
            if (calls.size() > replies.size()) throw std::runtime_error("unexpected call");
            // The call has already been recorded, so the reply for it sits at calls.size() - 1.
            return replies[calls.size() - 1];
        };
    }
};

// Rejects any answer without an "ok" member. checked_json treats such a rejection as a reason for
// its one retry.
const AnswerCheck needs_ok = [](const ordered_json& answer) {
    if (!answer.contains("ok")) throw AnswerRejected("Missing ok");
};

TEST(CheckedJson, RetriesOnceWithDoubledTokensOrTheRepairTurn) {
    const ordered_json good = parse(R"({"ok":true})");
    const ordered_json bad = parse(R"({"nope":1})");
    // A reply with no answer and the "output_length" reason counts as hitting the length limit.
    const CallResult cut{std::nullopt, std::string("output_length")};
    struct Case {
        std::int64_t tokens;
        std::vector<CallResult> replies;
        std::string outcome;  // "ok" or the exception message
        std::int64_t second_tokens;
    };
    const std::string length_msg =
        "Syventävän analyysin vaihe question_analysis ylitti vastauksen pituusrajan myös toisella "
        "yrityksellä. "
        "Aiempi analyysi säilyy. Rajaa luvun kysymyksiä tai kriteerejä ennen uutta yritystä.";
    const std::string failed_msg =
        "Syventävän analyysin vaihe question_analysis epäonnistui. Aiempi analyysi säilyy.";
    // In order: after a cut, the retry doubles the limit (8000 to 16000, 6000 to 12000). A limit
    // of 20000 stays 20000, since doubling is capped. Two cuts give length_msg, and a cut followed
    // by a bad answer gives failed_msg. A rejected answer is retried once at the same limit. A
    // reply carrying an error string fails even when it has a good answer. A reply with neither an
    // answer nor a reason is retried like a rejected answer.
    const Case cases[] = {
        {8000, {cut, {good, std::nullopt}}, "ok", 16000},
        {6000, {cut, {good, std::nullopt}}, "ok", 12000},
        {20000, {cut, {good, std::nullopt}}, "ok", 20000},  // the cap never lowers a limit
        {6000, {cut, cut}, length_msg, 12000},
        {6000, {cut, {bad, std::nullopt}}, failed_msg, 12000},
        {6000, {{bad, std::nullopt}, {good, std::nullopt}}, "ok", 6000},
        {6000, {{bad, std::nullopt}, cut}, length_msg, 6000},
        {6000, {{good, std::string("transport failed")}, {bad, std::nullopt}}, failed_msg, 6000},
        {6000, {{std::nullopt, std::nullopt}, {good, std::nullopt}}, "ok", 6000},
    };
    for (const Case& c : cases) {
        ScriptedCall script{c.replies, {}};
        std::string outcome;
        try {
            outcome = checked_json(script.fn(), "question_analysis", "SYS", parse(R"({"d":1})"),
                                   ordered_json::object(), c.tokens, needs_ok) == good
                          ? "ok"
                          : "wrong answer";
        } catch (const sources::SourceError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        // The first reply in every row fails, so each run takes exactly two calls. The second
        // call's limit then shows which retry was chosen.
        ASSERT_EQ(script.calls.size(), 2u);
        EXPECT_EQ(std::get<2>(script.calls[1]), c.second_tokens);
    }
}

TEST(CheckedJson, RepairTurnCarriesTheRejectedAnswerAndMessage) {
    // "[1]" is not an object. The repair data records "Tyhjä vastaus" rather than "Missing ok", so
    // checked_json refuses a non-object answer with its own message before needs_ok runs.
    ScriptedCall script{{{parse("[1]"), std::nullopt}, {parse(R"({"ok":1})"), std::nullopt}}, {}};
    checked_json(script.fn(), "case_analysis", "SYS", parse(R"({"d":1})"), ordered_json::object(),
                 6500, needs_ok);
    // The repair turn appends one blank and REPAIR_INSTRUCTION to the caller's system text.
    EXPECT_EQ(std::get<0>(script.calls[1]), std::string("SYS ") + REPAIR_INSTRUCTION);
    EXPECT_EQ(
        common::spaced_dump(std::get<1>(script.calls[1])),
        R"({"d": 1, "_repair": {"previous_response": [1], "validation_errors": "Tyhjä vastaus"}})");
    // The "_repair" member goes on a separate copy, so the first call still saw the caller's data
    // unchanged.
    EXPECT_EQ(std::get<1>(script.calls[0]),
              parse(R"({"d":1})"));  // the caller's data is not changed

    // A failing call (a budget refusal, say) passes through after one call.
    int calls = 0;
    const StageCall throwing = [&](const std::string&, const std::string&, const ordered_json&,
                                   const ordered_json&, std::int64_t) -> CallResult {
        ++calls;
        throw std::invalid_argument("budget refused");
    };
    EXPECT_THROW(checked_json(throwing, "s", "", ordered_json::object(), ordered_json::object(),
                              100, needs_ok),
                 std::invalid_argument);
    // An exception thrown by the call itself is not retried and leaves checked_json unchanged
    // after one call.
    EXPECT_EQ(calls, 1);

    // A check that reads a missing member with at() rejects instead of failing the request.
    ScriptedCall typed{{{parse(R"({"x":1})"), std::nullopt}, {parse(R"({"x":1})"), std::nullopt}},
                       {}};
    // at() on a missing member throws a JSON exception on both replies. checked_json counts this
    // as a rejection and, after the repair turn, ends the stage with SourceError.
    const AnswerCheck careless = [](const ordered_json& a) { (void)a.at("missing"); };
    EXPECT_THROW(checked_json(typed.fn(), "s", "", ordered_json::object(), ordered_json::object(),
                              100, careless),
                 sources::SourceError);
}

PlannedQuestion sample_question() {
    // One shared and one question-scoped criterion, so the theme check must see an answer for both
    // ids.
    return PlannedQuestion{"Q-1", "Miten?", {{"C-1", "A", "shared"}, {"C-2", "B", "question"}}};
}

std::string theme_verdict(const std::string& answer_json) {
    try {
        // The allowed citations are only E-a and CALC-x. Any other id in an answer's text or lists
        // is unknown.
        check_theme(parse(answer_json), sample_question(), CitationSet{"E-a", "CALC-x"});
    } catch (const AnswerRejected& e) {
        return e.what();
    }
    return "accepted";
}

// Each case breaks one rule, and the expected message shows which check catches it first. The
// first case is the well-formed answer the others are built from.
TEST(AnswerChecks, ThemeChecksRunInOrder) {
    const std::string crit =
        R"("criteria":[{"criterion_id":"C-1","status":"partial","finding":"f [E-a]","evidence_ids":["E-a"]},{"criterion_id":"C-2","status":"insufficient","finding":"g","evidence_ids":[]}])";
    const std::string tail = R"(,"counterevidence":[],"limitations":["raja"]})";
    const std::string head =
        R"({"question_id":"Q-1","status":"answered","analysis":"Hyvä [E-a].","evidence_ids":["E-a"],)";
    struct Case {
        std::string answer;
        const char* verdict;
    };
    // Notes on the rows: a criteria object, or a criterion without status, is malformed. A status
    // outside the enum is an invalid question. A missing C-2 gives "Missing criteria". Citations
    // are found across a line break, inside counterevidence (even the bare form "E99") and
    // unbracketed in findings. A string in place of an evidence list is "Invalid evidence", but an
    // "answered" criterion with no evidence is reported as unsupported before that.
    const Case cases[] = {
        {head + crit + tail, "accepted"},
        {R"({"question_id":"Q-1","criteria":{}})", "Malformed theme fields"},
        {head + R"("criteria":[{"criterion_id":"C-1","finding":1}])" + tail,
         "Malformed theme fields"},
        {R"({"question_id":"Q-9","status":"answered","analysis":"x","evidence_ids":[],)" + crit +
             tail,
         "Invalid question"},
        {R"({"question_id":"Q-1","status":"done","analysis":"x","evidence_ids":[],)" + crit + tail,
         "Invalid question"},
        {R"({"question_id":"Q-1","status":"partial","analysis":" ","evidence_ids":[],)" + crit +
             tail,
         "Missing analysis"},
        {head +
             R"("criteria":[{"criterion_id":"C-1","status":"partial","finding":"f","evidence_ids":[]}])" +
             tail,
         "Missing criteria"},
        {R"({"question_id":"Q-1","status":"answered","analysis":"Hyvä\n[E-fake].","evidence_ids":["E-a"],)" +
             crit + tail,
         "Unknown inline citation"},
        {head + crit + R"(,"counterevidence":["E99"],"limitations":[]})",
         "Unknown inline citation"},
        {head +
             R"("criteria":[{"criterion_id":"C-1","status":"partial","finding":"f E-b","evidence_ids":[]},{"criterion_id":"C-2","status":"partial","finding":"g","evidence_ids":[]}])" +
             tail,
         "Unknown criterion citation"},
        {R"({"question_id":"Q-1","status":"answered","analysis":"x","evidence_ids":["E-zz"],)" +
             crit + tail,
         "Invalid evidence"},
        {R"({"question_id":"Q-1","status":"answered","analysis":"x","evidence_ids":[],)" + crit +
             tail,
         "Unsupported answer"},
        {head +
             R"("criteria":[{"criterion_id":"C-1","status":"answered","finding":"f","evidence_ids":[]},{"criterion_id":"C-2","status":"partial","finding":"g","evidence_ids":"E-a"}])" +
             tail,
         "Unsupported answer"},
        {head +
             R"("criteria":[{"criterion_id":"C-1","status":"partial","finding":"f","evidence_ids":[]},{"criterion_id":"C-2","status":"partial","finding":"g","evidence_ids":"E-a"}])" +
             tail,
         "Invalid evidence"},
    };
    for (const Case& c : cases) EXPECT_EQ(theme_verdict(c.answer), c.verdict) << c.answer;
}

TEST(AnswerChecks, ReportCheckIgnoresEchoedQuestions) {
    const CitationSet allowed{"E-a"};
    auto verdict = [&](const std::string& json) -> std::string {
        try {
            check_report(parse(json), allowed);
        } catch (const AnswerRejected& e) {
            return e.what();
        }
        return "accepted";
    };
    // The "questions" and "criteria" members hold text that looks like ids ("E18", "E63"), yet the
    // answer passes, so echoed inputs are not scanned for citations.
    EXPECT_EQ(
        verdict(
            R"({"summary":"Tiivis [E-a].","questions":["Miten E18-hanke eteni?"],"criteria":["E63"],"points":[]})"),
        "accepted");
    EXPECT_EQ(verdict(R"({"summary":" "})"), "Empty summary");
    // The summary is scanned for unbracketed ids too, so the bare "E-b" counts as a citation
    // outside the allowed set.
    EXPECT_EQ(verdict(R"({"summary":"x E-b"})"), "Unknown summary citation");
    // Table cells are scanned as well, and the id is found after the line break inside the cell.
    EXPECT_EQ(verdict(R"({"summary":"x","tables":[{"rows":[["a\nE-fake"]]}]})"),
              "Unknown citation in report fields");
    EXPECT_EQ(
        verdict(
            R"({"summary":"x","points":[{"title":"t","rationale":"r","evidence_ids":["lähde 1"]}]})"),
        "Unknown source");
}

TEST(AnswerChecks, CaseInventoryAccountsForEverySource) {
    // The catalog maps each source id to the evidence ids that belong to it. A case's evidence
    // must come from its own sources.
    const std::vector<std::pair<std::string, std::vector<std::string>>> catalog{
        {"s1", {"E-1", "E-2"}}, {"s2", {"E-3"}}};
    const CitationSet allowed{"E-1", "E-2", "E-3"};
    auto verdict = [&](const std::string& json) -> std::string {
        try {
            check_case_inventory(parse(json), catalog, allowed);
        } catch (const AnswerRejected& e) {
            return e.what();
        }
        return "accepted";
    };
    const std::string case1 =
        R"({"name":"Pohjois","description":"d","source_ids":["s1"],"evidence_ids":["E-1"]})";
    EXPECT_EQ(verdict(R"({"cases":[)" + case1 +
                      R"(],"excluded_sources":[{"source_id":"s2","reason":"pohja"}]})"),
              "accepted");
    // A case list may hold 1 to 16 cases, so an empty list refuses.
    EXPECT_EQ(verdict(R"({"cases":[],"excluded_sources":[]})"), "Identify 1-16 actual cases");
    EXPECT_EQ(verdict(R"({"cases":[{"name":"","description":"d"}],"excluded_sources":[]})"),
              "Missing grounded case identity");
    // Names are compared after trimming and ignoring case, so " POHJOIS " repeats "Pohjois" even
    // though it has other sources.
    EXPECT_EQ(
        verdict(
            R"({"cases":[)" + case1 + "," +
            R"({"name":" POHJOIS ","description":"d","source_ids":["s2"],"evidence_ids":["E-3"]}],"excluded_sources":[]})"),
        "Duplicate case");
    EXPECT_EQ(
        verdict(
            R"({"cases":[{"name":"A","description":"d","source_ids":["s1"],"evidence_ids":["E-3"]}],"excluded_sources":[]})"),
        "Case identity has unknown or mismatched sources");
    // s2 is assigned, but none of its evidence (E-3) is cited, so the case lacks identification
    // for it.
    EXPECT_EQ(
        verdict(
            R"({"cases":[{"name":"A","description":"d","source_ids":["s1","s2"],"evidence_ids":["E-1"]}],"excluded_sources":[]})"),
        "Each assigned source requires identification evidence");
    EXPECT_EQ(verdict(R"({"cases":[)" + case1 +
                      R"(],"excluded_sources":[{"source_id":"s2","reason":" "}]})"),
              "Every excluded source requires a reason");
    EXPECT_EQ(verdict(R"({"cases":[)" + case1 + R"(],"excluded_sources":[]})"),
              "Every source must be assigned or explicitly excluded, not silently omitted");
    // A source may not be both assigned and excluded. s1 sits in a case and in the exclusions, and
    // this gets the same message as an omitted source.
    EXPECT_EQ(
        verdict(
            R"({"cases":[)" + case1 +
            R"(],"excluded_sources":[{"source_id":"s1","reason":"r"},{"source_id":"s2","reason":"r"}]})"),
        "Every source must be assigned or explicitly excluded, not silently omitted");
}

TEST(AnswerChecks, CaseAnswerStaysWithinItsOwnExcerpts) {
    const CitationSet own{"E-1"};
    auto verdict = [&](const std::string& json) -> std::string {
        try {
            // The case answer must keep the exact name it was given and cite only this case's own
            // evidence.
            check_case(parse(json), "Pohjois", own);
        } catch (const AnswerRejected& e) {
            return e.what();
        }
        return "accepted";
    };
    const std::string texts = R"("presentation":"p [E-1]","findings":"f","lessons":"l")";
    EXPECT_EQ(verdict(R"({"name":"Pohjois","evidence_ids":["E-1"],)" + texts + "}"), "accepted");
    // The name is compared without trimming, so a trailing blank counts as a changed identity.
    EXPECT_EQ(verdict(R"({"name":"Pohjois ","evidence_ids":["E-1"],)" + texts + "}"),
              "Case identity changed");
    EXPECT_EQ(verdict(R"({"name":"Pohjois","evidence_ids":["E-2"],)" + texts + "}"),
              "Missing or cross-case evidence");
    // A citation in the presentation text is checked against the case's own set, so E-2 from
    // another case refuses.
    EXPECT_EQ(
        verdict(
            R"({"name":"Pohjois","evidence_ids":["E-1"],"presentation":"p [E-2]","findings":"f","lessons":"l"})"),
        "Missing case content or unknown citations");
}

}  // namespace
}  // namespace veltrani::writing
