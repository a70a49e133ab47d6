/*
 * Checks select_planning_documents, which takes a JSON array of text blocks (source id, file name,
 * content hash, kind, locator, text, id) and an optional list of source ids, and returns mode,
 * chosen documents with excerpts, warnings and candidates. Helpers build blocks from BlockSpec
 * defaults and run a selection, returning ids, warnings or the SourceError message. The tests
 * cover unsafe sources (respondent data, spreadsheets, tables), exclusions, automatic choice by
 * role and theme words, dropping repeated sources and paragraphs, input validation and size
 * limits. They also cover excerpt_window's windowing, and a seeded random run rechecks the safety
 * and size bounds.
 */
#include "introduction/planning_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "common/text.h"
#include "introduction/planning_vocabulary.h"
#include "sources/source_error.h"

namespace veltrani::introduction {
namespace {

using common::ordered_json;

// An empty name, hash or locator means "use the default"; hash "-" leaves content_hash out
// entirely, which differs from an empty string.
struct BlockSpec {
    std::string source;
    std::string text;
    std::string kind = "paragraph";
    std::string locator = "";
    std::string name = "";  // defaults to "<source>.docx"
    std::string hash = "";  // defaults to "hash-<source>"; "-" for none
};

// Ordinal 0 gives id "<source>-b0" and locator "paragraph 1", as RecordsHaveTheirMembersInOrder
// shows.
ordered_json block(const BlockSpec& spec, int ordinal = 0) {
    ordered_json b = ordered_json::object();
    b["source_id"] = spec.source;
    b["name"] = spec.name.empty() ? spec.source + ".docx" : spec.name;
    if (spec.hash != "-") b["content_hash"] = spec.hash.empty() ? "hash-" + spec.source : spec.hash;
    b["kind"] = spec.kind;
    b["locator"] = spec.locator.empty() ? "paragraph " + std::to_string(ordinal + 1) : spec.locator;
    b["text"] = spec.text;
    b["id"] = spec.source + "-b" + std::to_string(ordinal);
    return b;
}

// Ordinals count across the whole library rather than per source, so the second spec gets "-b1"
// whatever its source.
ordered_json library(const std::vector<BlockSpec>& specs) {
    ordered_json blocks = ordered_json::array();
    int ordinal = 0;
    for (const BlockSpec& spec : specs) blocks.push_back(block(spec, ordinal++));
    return blocks;
}

// Returns the SourceError message, or "(accepted)" when the call returns; other exception types
// escape. A null selection means automatic mode.
std::string refusal_of(const ordered_json& blocks, const ordered_json& selection = nullptr) {
    try {
        (void)select_planning_documents(blocks, selection);
    } catch (const sources::SourceError& e) {
        return e.what();
    }
    return "(accepted)";
}

std::vector<std::string> ids_of(const ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"].get<std::string>());
    return out;
}

// Expects "warnings" to be an array of strings; the tests compare whole lists, so warning order
// matters.
std::vector<std::string> warnings_of(const ordered_json& selection) {
    return selection["warnings"].get<std::vector<std::string>>();
}

// Two paragraphs split by a blank line; each becomes its own excerpt with the same block id and
// locator.
const char* const PLAN =
    "Tarjous: arvioinnin tavoitteena on selvittää ohjelman vaikutukset.\n\nAineisto kerätään "
    "haastatteluin.";

// The warning and refusal texts below are compared by exact string equality, so any wording change
// must be made here as well.
const char* const DUPLICATE_WARNING = "Sisällöltään toistuva suunnitelmalähde jätettiin pois.";
const char* const SHARED_WARNING =
    "Lähteiden yhteisiä tekstikappaleita jätettiin pois toiston välttämiseksi.";
const char* const AUTO_WARNING =
    "Lähteet valittiin tekstin perusteella. Voit korjata valintaa kohdasta Muuta toimeksiannon "
    "lähteitä.";
const char* const LIMIT_WARNING =
    "Suunnitelmalähteitä jätettiin pois: enimmäismäärä on 8; järjestys ei osoita ajantasaisuutta.";
const char* const CUT_WARNING =
    "Suunnitelmaotteita jätettiin pois tai lyhennettiin merkkirajan vuoksi; otteet eivät kata koko "
    "asiakirjaa.";
const char* const SEVERAL_WARNING =
    "Mukana on useita suunnitelmia. Jos niissä on ristiriitoja tai vanhentuneita versioita, rajaa "
    "voimassa olevat "
    "dokumentit kohdasta Muuta toimeksiannon lähteitä.";
// Matches MAX_CANDIDATES, which MoreThanThreeHundredSafeSourcesCapsOnlyTheCandidateList checks
// against a 300-entry list.
const char* const CAP_WARNING =
    "Suunnitelmalähteiden valintalistassa näytetään 300 ensimmäistä lähdettä.";
// One message is shared by a missing source, an excluded source and an unsafe source, so a refusal
// does not tell which applied.
const char* const UNKNOWN = "Tuntematon, poissuljettu tai soveltumaton suunnitelmalähde.";

// Each row is one source beside a plain safe source; the row's source is a
// candidate exactly when `safe` holds, and choosing it by hand fails otherwise.
TEST(PlanningDocuments, RespondentAndTableSignalsMakeTheWholeSourceUnsafe) {
    struct Case {
        const char* what;
        std::vector<BlockSpec> blocks;  // of source "x"
        bool safe;
    };
    // Makes a plain paragraph block of source "x" with default name, hash and locator.
    auto prose = [](const char* text) { return BlockSpec{"x", text}; };
    // A single signal anywhere marks the whole source, even beside prose. Signals are a
    // spreadsheet or delimited-file name (any case), a table kind, a row or sheet locator, a
    // survey or respondent kind, a labelled respondent line or id label, or an open-answer
    // heading. Prose that only mentions respondents stays safe. A source with no prose block (only
    // tab text, only blanks, or table kind) is no candidate either.
    const Case cases[] = {
        {"plain prose", {prose("Hankkeen taustaa ja tavoitteita.")}, true},
        {"upper-case spreadsheet name",
         {{"x", "Tekstiä", "paragraph", "", "Vastaukset.XLSX"}},
         false},
        {"csv name", {{"x", "Tekstiä", "text", "", "data.csv"}}, false},
        {"tsv name", {{"x", "Tekstiä", "text", "", "data.tsv"}}, false},
        {"ods name", {{"x", "Tekstiä", "text", "", "taulu.ods"}}, false},
        {"xlsm name", {{"x", "Tekstiä", "text", "", "taulu.xlsm"}}, false},
        {"xlsb name", {{"x", "Tekstiä", "text", "", "taulu.xlsb"}}, false},
        {"xls name", {{"x", "Tekstiä", "text", "", "taulu.xls"}}, false},
        {"a worksheet block beside prose",
         {prose("Suunnitelma."), {"x", "a\tb", "table", "sheet 'Data'!A1:B1"}},
         false},
        {"a row locator",
         {prose("Suunnitelma."), {"x", "1;2", "text", "row 3, columns A-B"}},
         false},
        {"survey rows kind", {prose("Suunnitelma."), {"x", "x", "survey_rows"}}, false},
        {"respondent row kind", {prose("Suunnitelma."), {"x", "x", "respondent_row"}}, false},
        {"respondent rows kind", {prose("Suunnitelma."), {"x", "x", "respondent_rows"}}, false},
        {"open survey kind", {prose("Suunnitelma."), {"x", "x", "survey_open"}}, false},
        {"respondent line", {prose("Yhteenveto.\nVastaaja 12: Yhteistyö toimi hyvin.")}, false},
        {"respondent line with letter", {prose("  vastaaja A12 : kyllä")}, false},
        {"respondent line in English", {prose("Respondent 3: fine")}, false},
        {"response line without number", {prose("Response: yes")}, false},
        {"open-answer heading with colon", {prose("Avoimet vastaukset: hyvä, huono")}, false},
        {"open-answer heading at a line break", {prose("AVOVASTAUKSET\nHyvä palvelu")}, false},
        {"open-answer heading at the end", {prose("Liite 3. Open-ended responses")}, false},
        {"genitive id label", {prose("Vastaajan ID 1234 antoi arvosanan 4.")}, false},
        {"genitive tunnus label", {prose("Vastaajan tunnus ja vastaus")}, false},
        {"numero label", {prose("Vastaajan numero 7")}, false},
        {"nro label", {prose("Vastaaja nro 7")}, false},
        {"id label in a non-prose block",
         {prose("Suunnitelma."), {"x", "Vastaaja_id\tQ1", "table", "table 1, row 1"}},
         false},
        {"plural tunnus form", {prose("Vastaajatunnukset poistettiin.")}, false},
        {"English number label", {prose("Respondent no. 5 said")}, false},
        {"respondents mentioned in prose",
         {prose("Vastaajat pitivät yhteistyötä hyvänä. Vastaajien määrä: 40.")},
         true},
        {"responses mentioned", {prose("Responses were positive overall.")}, true},
        {"only tab texts are no prose", {{"x", "a\tb", "paragraph"}}, false},
        {"only a blank text is no prose", {{"x", "   ", "paragraph"}}, false},
        {"table kind is no prose", {{"x", "Suunnitelma", "table"}}, false},
    };
    // A safe "plain" source always comes first, so the only question per case is whether "x"
    // follows it.
    for (const Case& c : cases) {
        std::vector<BlockSpec> specs{{"plain", "Tavallinen teksti."}};
        specs.insert(specs.end(), c.blocks.begin(), c.blocks.end());
        const ordered_json selection = select_planning_documents(library(specs), nullptr);
        const std::vector<std::string> expected =
            c.safe ? std::vector<std::string>{"plain", "x"} : std::vector<std::string>{"plain"};
        EXPECT_EQ(ids_of(selection["candidates"]), expected) << c.what;
        if (!c.safe) {
            // An unsafe source must also be refused when chosen by hand.
            EXPECT_EQ(refusal_of(library(specs), ordered_json{"x"}), UNKNOWN) << c.what;
        }
    }
}

TEST(PlanningDocuments, ExclusionsFollowIdsAndNonEmptyContentHashes) {
    ordered_json blocks = library({{"a", "Suunnitelma A."},
                                   {"b", "Suunnitelma B."},
                                   {"c", "Kopio A:sta."},
                                   {"d", "Ilman tunnistetta.", "paragraph", "", "", "-"},
                                   {"e", "Toinen ilman tunnistetta.", "paragraph", "", "", "-"}});
    // Giving c the same hash as a lets the excluded block of a remove c as well.
    blocks[2]["content_hash"] = "hash-a";
    ordered_json excluded_a = block({"a", "Poistettu lohko."}, 9);
    excluded_a["excluded"] = true;
    blocks.push_back(excluded_a);
    ordered_json excluded_b = block({"b", "Poistettu lohko."}, 10);
    excluded_b["status"] = "excluded";
    blocks.push_back(excluded_b);
    // An excluded block without a hash excludes its own source only.
    ordered_json excluded_f = block({"f", "Poistettu.", "paragraph", "", "", "-"}, 11);
    excluded_f["excluded"] = true;
    blocks.push_back(excluded_f);
    // Only boolean true excludes; the integer 1 is truthy in C++ but does not count.
    ordered_json truthy_but_not_true = block({"g", "Tekstiä."}, 12);
    truthy_but_not_true["excluded"] = 1;
    blocks.push_back(truthy_but_not_true);
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    // a and b are removed by their excluded blocks, c by sharing a's hash, f by its own block; d
    // and e have no hash, so nothing matches them.
    EXPECT_EQ(ids_of(selection["candidates"]), (std::vector<std::string>{"d", "e", "g"}));
}

// The role comes from a whole-word role term in the text, whatever the file name, and a proposal
// term outranks a work-plan term. A document is chosen only when the text also holds the
// evaluation stem and a theme word. Chosen ones get basis content_match and the automatic-choice
// warning; otherwise there are no warnings.
TEST(PlanningDocuments, AutomaticChoiceNeedsARoleTheEvaluationStemAndATheme) {
    struct Case {
        const char* what;
        const char* text;
        const char* name;
        const char* role;  // the candidate's role, "" for none
        bool chosen;
    };
    const Case cases[] = {
        {"proposal by its words, whatever the file name", PLAN, "muistio.pdf", "proposal", true},
        {"role word without the evaluation stem", "Tarjous koskee haastatteluja ja kyselyä.",
         "tarjous.pdf", "proposal", false},
        {"role and evaluation without a theme", "Tarjous arvioinnista.", "t.pdf", "proposal",
         false},
        {"work plan", "Työsuunnitelma\nArvioinnin menetelmät ovat kysely ja haastattelut.",
         "w.docx", "workplan", true},
        {"evaluation plan in English", "Evaluation plan. The evaluation questions are listed.",
         "w.docx", "workplan", true},
        {"terms of reference", "Terms of reference for the evaluation: scope and criteria.",
         "tor.docx", "assignment", true},
        {"assignment in Finnish", "TEHTÄVÄNANTO\nArvioinnin kohteena on ohjelma.", "t.docx",
         "assignment", true},
        {"hanke-esitys as a whole word", "Hanke-esitys: arvioinnin rajaus.", "h.docx", "proposal",
         true},
        {"hanke-esityksen is no whole word", "Hanke-esityksen arvioinnin rajaus.", "h.docx", "",
         false},
        {"proposal wins over work plan", "Työsuunnitelma ja tarjous: arvioinnin menetelmät.",
         "x.docx", "proposal", true},
        {"role word inside a word", "Kokonaistarjous: arvioinnin menetelmät.", "x.docx", "", false},
        {"evaluation without a role", "Arvioinnin menetelmät ja kysymykset.", "x.docx", "", false},
    };
    // One source per case, so it is always the single candidate; only its role and whether it is
    // chosen vary.
    for (const Case& c : cases) {
        const ordered_json selection =
            select_planning_documents(library({{"s", c.text, "paragraph", "", c.name}}), nullptr);
        ASSERT_EQ(selection["candidates"].size(), 1u) << c.what;
        const ordered_json& candidate = selection["candidates"][0];
        EXPECT_EQ(candidate.contains("role") ? candidate["role"].get<std::string>() : "", c.role)
            << c.what;
        EXPECT_EQ(selection["documents"].size(), c.chosen ? 1u : 0u) << c.what;
        EXPECT_EQ(selection["mode"], "auto");
        if (c.chosen) {
            const ordered_json& document = selection["documents"][0];
            EXPECT_EQ(document["role"], c.role) << c.what;
            EXPECT_EQ(document["basis"], "content_match");
            EXPECT_EQ(warnings_of(selection), std::vector<std::string>{AUTO_WARNING}) << c.what;
        } else {
            EXPECT_TRUE(selection["warnings"].empty()) << c.what;
        }
    }
}

// compact_dump shows member order. The record is mode, documents, warnings, candidates. Each
// document is id, name, role, basis, excerpts; each excerpt is block_id, locator, text. Candidates
// carry only id, name and role. Reordering the members in the code fails this comparison.
TEST(PlanningDocuments, RecordsHaveTheirMembersInOrder) {
    const ordered_json selection = select_planning_documents(library({{"s", PLAN}}), nullptr);
    EXPECT_EQ(
        common::compact_dump(selection),
        R"({"mode":"auto","documents":[{"id":"s","name":"s.docx","role":"proposal","basis":"content_match",)"
        R"("excerpts":[{"block_id":"s-b0","locator":"paragraph 1","text":"Tarjous: arvioinnin tavoitteena on )"
        R"(selvittää ohjelman vaikutukset."},{"block_id":"s-b0","locator":"paragraph 1","text":"Aineisto )"
        R"(kerätään haastatteluin."}]}],"warnings":[")" +
            std::string(AUTO_WARNING) +
            R"("],"candidates":[{"id":"s","name":"s.docx","role":"proposal"}]})");
}

// p2 repeats p1's three shared paragraphs, so only its heading and new paragraph stay, which
// raises the shared-paragraph warning. Warnings come in the order duplicate, shared, automatic,
// several.
TEST(PlanningDocuments, RepeatedSourcesAndParagraphsAreDroppedInChosenOrder) {
    const std::string shared =
        "Arvioinnin tavoitteena on selvittää A.\n\nHaastattelut tehdään keväällä.\n\nKriteerit "
        "ovat B.";
    const std::string plan1 = "Työsuunnitelma\n\n" + shared;
    const std::string plan2 =
        "Työsuunnitelma, versio 2\n\n" + shared + "\n\nUusi kappale arvioinnista.";
    ordered_json blocks = library({{"p1", plan1}, {"copy", plan1}, {"p2", plan2}});
    // Copy now has p1's hash, so it counts as a duplicate of p1 and is dropped with the duplicate
    // warning.
    blocks[1]["content_hash"] = "hash-p1";
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    EXPECT_EQ(ids_of(selection["documents"]), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(warnings_of(selection), (std::vector<std::string>{DUPLICATE_WARNING, SHARED_WARNING,
                                                                AUTO_WARNING, SEVERAL_WARNING}));
    std::vector<std::string> second;
    for (const auto& e : selection["documents"][1]["excerpts"]) second.push_back(e["text"]);
    // Neither paragraph has a theme; the one with the role word ranks first.
    EXPECT_EQ(second,
              (std::vector<std::string>{"Työsuunnitelma, versio 2", "Uusi kappale arvioinnista."}));

    // By hand, the first selected of two identical sources stays.
    const ordered_json manual = select_planning_documents(blocks, ordered_json{"copy", "p1"});
    EXPECT_EQ(ids_of(manual["documents"]), std::vector<std::string>{"copy"});
    EXPECT_EQ(manual["documents"][0]["basis"], "user_selection");
    EXPECT_EQ(warnings_of(manual), std::vector<std::string>{DUPLICATE_WARNING});

    // A source whose every paragraph repeats earlier kept ones is a repeat too,
    // and paragraphs compare case-folded with white space collapsed.
    ordered_json echo = library(
        {{"p1", plan1}, {"echo", "TYÖSUUNNITELMA\n\n" + shared + "\n \n  kriteerit   ovat b."}});
    EXPECT_EQ(ids_of(select_planning_documents(echo, nullptr)["documents"]),
              std::vector<std::string>{"p1"});
}

// p1 has no hash and p2 and the excluded z have empty ones. If empty hashes were compared, z would
// exclude p2 or p2 would count as a copy; instead both are chosen and no duplicate warning
// appears.
TEST(PlanningDocuments, EmptyContentHashesAreNeverComparedOrRecorded) {
    ordered_json blocks =
        library({{"p1", "Työsuunnitelma: arvioinnin menetelmät A.", "paragraph", "", "", "-"},
                 {"p2", "Tarjous: arvioinnin menetelmät B.", "paragraph", "", "", "-"}});
    blocks[1]["content_hash"] = "";
    ordered_json excluded = block({"z", "Poistettu.", "paragraph", "", "", "-"}, 5);
    excluded["content_hash"] = "";
    excluded["excluded"] = true;
    blocks.push_back(excluded);
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    EXPECT_EQ(ids_of(selection["documents"]), (std::vector<std::string>{"p1", "p2"}));
    const std::vector<std::string> warnings = warnings_of(selection);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), DUPLICATE_WARNING), 0);
}

// An empty array means manual mode with nothing chosen, yet all candidates are listed; "role"
// appears only on candidates with a recognised role.
TEST(PlanningDocuments, AnEmptyManualSelectionChoosesNothingAndListsCandidates) {
    const ordered_json blocks = library({{"a", PLAN}, {"b", "Muuta tekstiä."}});
    const ordered_json selection = select_planning_documents(blocks, ordered_json::array());
    EXPECT_EQ(
        common::compact_dump(selection),
        R"({"mode":"manual","documents":[],"warnings":[],"candidates":[{"id":"a","name":"a.docx",)"
        R"("role":"proposal"},{"id":"b","name":"b.docx"}]})");
    // Entries are trimmed and their order is kept. A source with no recognised role becomes
    // "assignment" as a document, and two documents raise only the several-plans warning.
    const ordered_json by_hand = select_planning_documents(blocks, ordered_json{" b ", "a"});
    EXPECT_EQ(ids_of(by_hand["documents"]), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(by_hand["documents"][0]["role"], "assignment");  // no role recognised
    EXPECT_EQ(warnings_of(by_hand), std::vector<std::string>{SEVERAL_WARNING});
}

// The list must be an array of at most 300 entries, and each entry a non-blank string of at most
// 100 characters. Entries that are equal after trimming ("a" and " a") are refused as duplicates.
// An unknown source and an unsafe csv source get the same message.
TEST(PlanningDocuments, RefusesBadSelections) {
    const ordered_json blocks =
        library({{"a", PLAN}, {"b", "Muuta."}, {"t", "x", "paragraph", "", "t.csv"}});
    // 301 entries, one over the list limit, so the length check fires before any duplicate check.
    std::vector<std::string> many(301, "a");
    struct Case {
        ordered_json selection;
        const char* message;
    };
    const Case cases[] = {
        {ordered_json("a"), "Virheellinen tai liian pitkä selection-lista (raja 300)."},
        {ordered_json::object(), "Virheellinen tai liian pitkä selection-lista (raja 300)."},
        {ordered_json(many), "Virheellinen tai liian pitkä selection-lista (raja 300)."},
        {ordered_json{" "}, "Virheellinen tai liian pitkä selection (raja 100)."},
        {ordered_json{std::string(101, 'a')}, "Virheellinen tai liian pitkä selection (raja 100)."},
        {ordered_json{1}, "Virheellinen tai liian pitkä selection (raja 100)."},
        {ordered_json{"a", " a"}, "Päällekkäinen tunniste tai arvo: selection."},
        {ordered_json{"a", "missing"}, UNKNOWN},
        {ordered_json{"t"}, UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal_of(blocks, c.selection), c.message) << c.selection.dump();
}

TEST(PlanningDocuments, RefusesMalformedBlocksWithTheFieldsName) {
    using Edit = std::function<void(ordered_json&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* message;
    };
    const Case cases[] = {
        {"blocks an object", [](ordered_json& b) { b = ordered_json::object(); },
         "Virheellinen tai liian pitkä blocks-lista (raja 100000)."},
        {"a block that is a text", [](ordered_json& b) { b[1] = "x"; },
         "Virheellinen block: tarvitaan objekti."},
        {"no source id", [](ordered_json& b) { b[1].erase("source_id"); },
         "Virheellinen tai liian pitkä source_id (raja 100)."},
        {"source id of 101", [](ordered_json& b) { b[1]["source_id"] = std::string(101, 's'); },
         "Virheellinen tai liian pitkä source_id (raja 100)."},
        {"blank name", [](ordered_json& b) { b[1]["name"] = " "; },
         "Virheellinen tai liian pitkä name (raja 300)."},
        {"hash of 129", [](ordered_json& b) { b[1]["content_hash"] = std::string(129, 'h'); },
         "Virheellinen tai liian pitkä content_hash (raja 128)."},
        {"locator of 1001", [](ordered_json& b) { b[1]["locator"] = std::string(1001, 'l'); },
         "Virheellinen tai liian pitkä locator (raja 1000)."},
        {"control character in a locator", [](ordered_json& b) { b[1]["locator"] = "page\f2"; },
         "Virheellinen tai liian pitkä locator (raja 1000)."},
        {"prose without a block id", [](ordered_json& b) { b[1].erase("id"); },
         "Virheellinen tai liian pitkä block.id (raja 100)."},
        {"text that is a number", [](ordered_json& b) { b[2]["text"] = 5; },
         "Virheellinen tai liian pitkä block.text (raja 100000)."},
        {"prose text of 100001", [](ordered_json& b) { b[1]["text"] = std::string(100001, 't'); },
         "Virheellinen tai liian pitkä block.text (raja 100000)."},
        {"form feed in prose", [](ordered_json& b) { b[1]["text"] = "Sivu 1\fSivu 2"; },
         "Virheellinen tai liian pitkä block.text (raja 100000)."},
        {"one source, two names", [](ordered_json& b) { b[2]["source_id"] = "a"; },
         "Ristiriitainen lähdenimi samalla source_id-tunnisteella."},
    };
    // Each case edits one block of a fresh three-source library and expects the message naming
    // that field.
    for (const Case& c : cases) {
        ordered_json blocks = library({{"a", PLAN}, {"b", "Muuta."}, {"c", "Kolmas."}});
        c.edit(blocks);
        EXPECT_EQ(refusal_of(blocks), c.message) << c.what;
    }
    // The block id may come as block_id; names compare after trimming.
    ordered_json blocks = library({{"a", PLAN}, {"a", "Toinen kappale."}});
    blocks[0]["block_id"] = blocks[0]["id"];
    blocks[0].erase("id");
    blocks[1]["name"] = " a.docx ";
    EXPECT_EQ(refusal_of(blocks), "(accepted)");
}

// A page's trailing blank lines and final form feed are stripped from the excerpt, while a form
// feed inside the text is refused.
TEST(PlanningDocuments, PdfPagesEndingInAFormFeedArePlainProse) {
    // As the PDF reader gives a page: lines, a blank line and a form feed.
    const ordered_json blocks = library(
        {{"t", "TARJOUS\nArvioinnin menetelmät: kysely.\n\n\f", "page", "page 1", "t.pdf"}});
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    ASSERT_EQ(ids_of(selection["documents"]), std::vector<std::string>{"t"});
    EXPECT_EQ(selection["documents"][0]["excerpts"][0]["text"],
              "TARJOUS\nArvioinnin menetelmät: kysely.");
    // A form feed inside the text is still refused.
    EXPECT_EQ(refusal_of(library({{"t", "Sivu 1\fSivu 2", "page", "page 1", "t.pdf"}})),
              "Virheellinen tai liian pitkä block.text (raja 100000).");
}

// Unsafe sources skip the control-character check: t (csv), u (tab in a page) and r (respondent
// id) all carry form feeds, yet nothing is refused and only a remains.
TEST(PlanningDocuments, ControlCharactersAndLimitsConcernOnlyProseOfSafeSources) {
    // A table row, a tab-separated text and a PDF page of respondent data may carry form feeds.
    const ordered_json blocks = library({{"a", PLAN},
                                         {"t", "x\f;y", "text", "row 1, columns A-B", "t.csv"},
                                         {"u", "Sivu\f1\tsarake", "page"},
                                         {"r", "Vastaajan ID 5\fSivu 2", "page", "", "r.pdf"}});
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    EXPECT_EQ(ids_of(selection["documents"]), std::vector<std::string>{"a"});
    EXPECT_EQ(ids_of(selection["candidates"]), std::vector<std::string>{"a"});
}

// MAX_BLOCKS + 1 table rows of an unsafe source do not count towards the block limit, so the plan
// is still chosen.
TEST(PlanningDocuments, LargeLibrariesOfTableRowsStillGiveAnIntroduction) {
    ordered_json blocks = library({{"plan", PLAN}});
    ordered_json row = block({"rows", "1\t2\t3", "text", "row 2, columns A-C", "rows.csv"});
    for (std::size_t i = 0; i < MAX_BLOCKS + 1; ++i) blocks.push_back(row);
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    EXPECT_EQ(ids_of(selection["documents"]), std::vector<std::string>{"plan"});

    // The same number of prose blocks of a safe source is over the limit.
    ordered_json prose = library({{"plan", PLAN}});
    ordered_json paragraph = block({"notes", "Muistio."});
    // One plan block plus MAX_BLOCKS prose blocks is one too many; removing one leaves exactly
    // MAX_BLOCKS, which is accepted, so the limit is inclusive.
    for (std::size_t i = 0; i < MAX_BLOCKS; ++i) prose.push_back(paragraph);
    EXPECT_EQ(refusal_of(prose), "Virheellinen tai liian pitkä blocks-lista (raja 100000).");
    prose.erase(prose.size() - 1);
    EXPECT_EQ(refusal_of(prose), "(accepted)");
}

TEST(PlanningDocuments, CharacterTotalCountsSafeProseOnly) {
    const std::string big(MAX_BLOCK_CHARS, 'a');
    // Builds a library whose prose totals exactly total code points: the plan block plus pages of
    // up to MAX_BLOCK_CHARS letters each.
    auto with_total = [&](std::size_t total, const std::string& name) {
        ordered_json blocks = library({{"plan", "Tarjous: arvioinnin menetelmät."}});
        std::size_t used = common::code_point_count(blocks[0]["text"].get<std::string>());
        ordered_json b = block({"big", big, "page", "page 1", name});
        while (used < total) {
            // The last page takes only the remainder, for example 7 letters when 7 are left, so
            // the total lands exactly on its target.
            const std::size_t n = std::min(MAX_BLOCK_CHARS, total - used);
            b["text"] = n == MAX_BLOCK_CHARS ? big : std::string(n, 'a');
            blocks.push_back(b);
            used += n;
        }
        return blocks;
    };
    EXPECT_EQ(refusal_of(with_total(MAX_INPUT_CHARS, "big.pdf")), "(accepted)");
    EXPECT_EQ(refusal_of(with_total(MAX_INPUT_CHARS + 1, "big.pdf")),
              "Suunnitelmalohkojen kokonaismerkkiraja ylittyy.");
    // The same oversized total under a spreadsheet name is accepted, because that source is unsafe
    // and its text is not counted.
    EXPECT_EQ(refusal_of(with_total(MAX_INPUT_CHARS + 1, "big.xlsx")), "(accepted)");
}

// 300 memo sources fill the candidate list, so the later plan is left off the list yet is still
// chosen both automatically and by hand. The cap warning comes before the automatic-choice
// warning.
TEST(PlanningDocuments, MoreThanThreeHundredSafeSourcesCapsOnlyTheCandidateList) {
    std::vector<BlockSpec> specs;
    for (int i = 0; i < 300; ++i)
        specs.push_back({"n" + std::to_string(i), "Muistio " + std::to_string(i) + "."});
    specs.push_back({"late-plan", PLAN});
    const ordered_json blocks = library(specs);
    const ordered_json automatic = select_planning_documents(blocks, nullptr);
    EXPECT_EQ(automatic["candidates"].size(), MAX_CANDIDATES);
    EXPECT_EQ(automatic["candidates"][299]["id"], "n299");
    EXPECT_EQ(ids_of(automatic["documents"]), std::vector<std::string>{"late-plan"});
    EXPECT_EQ(warnings_of(automatic), (std::vector<std::string>{CAP_WARNING, AUTO_WARNING}));
    const ordered_json manual = select_planning_documents(blocks, ordered_json{"late-plan"});
    EXPECT_EQ(ids_of(manual["documents"]), std::vector<std::string>{"late-plan"});
    // Exactly 300 sources raise no cap warning, and without a plan nothing is chosen, so no
    // warnings are left.
    specs.pop_back();
    EXPECT_TRUE(select_planning_documents(library(specs), nullptr)["warnings"].empty());
}

// Nine plans of twelve themed paragraphs each: eight documents sharing 24,000
// characters, 3,000 each and 250 per excerpt.
TEST(PlanningDocuments, NinePlansGiveEightDocumentsWithEvenShares) {
    std::vector<BlockSpec> specs;
    for (int p = 0; p < 9; ++p) {
        std::string text = "Työsuunnitelma " + std::to_string(p);
        // Every added paragraph carries a methods word and over 400 characters, so every excerpt
        // is cut to its share.
        for (int i = 0; i < 13; ++i) {
            text += "\n\nArvioinnin menetelmät, kappale " + std::to_string(p) + "." +
                    std::to_string(i) + ": " + std::string(400, 'x');
        }
        specs.push_back({"plan" + std::to_string(p), text});
    }
    const ordered_json selection = select_planning_documents(library(specs), nullptr);
    ASSERT_EQ(selection["documents"].size(), MAX_DOCUMENTS);
    // The eight kept documents are the first eight in input order, so plan8 is the one left out.
    EXPECT_EQ(selection["documents"][7]["id"], "plan7");
    EXPECT_EQ(warnings_of(selection), (std::vector<std::string>{AUTO_WARNING, LIMIT_WARNING,
                                                                CUT_WARNING, SEVERAL_WARNING}));
    std::size_t total = 0;
    for (const auto& document : selection["documents"]) {
        ASSERT_EQ(document["excerpts"].size(), MAX_PASSAGES);
        for (const auto& excerpt : document["excerpts"]) {
            const std::size_t length = common::code_point_count(excerpt["text"].get<std::string>());
            EXPECT_EQ(length, 250u);
            total += length;
        }
    }
    EXPECT_LE(total, MAX_EXCERPT_CHARS);
}

// The expected order is the scope paragraph, the first methods paragraph, the criteria paragraph,
// then the second methods paragraph, then the paragraph with a role word, then the two theme-free
// paragraphs in text order.
TEST(PlanningDocuments, ExcerptsFollowTheRankOfThemesRolesAndTheRest) {
    const std::string text =
        "Johdanto ilman teemaa.\n\n"
        "Kriteerit ja kysymykset.\n\n"
        "Tarjous ja hinta.\n\n"
        "Menetelminä ovat haastattelut.\n\n"
        "Arvioinnin tavoitteena on rajaus.\n\n"
        "Toinen menetelmäkappale.\n\n"
        "Loppu.";
    const ordered_json selection =
        select_planning_documents(library({{"s", text}}), ordered_json{"s"});
    std::vector<std::string> order;
    for (const auto& e : selection["documents"][0]["excerpts"]) order.push_back(e["text"]);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Arvioinnin tavoitteena on rajaus.", "Menetelminä ovat haastattelut.",
                         "Kriteerit ja kysymykset.", "Toinen menetelmäkappale.",
                         "Tarjous ja hinta.", "Johdanto ilman teemaa.", "Loppu."}));
}

TEST(PlanningDocuments, ExcerptWindowsCentreOnTheFirstMatchOfEachTheme) {
    // Scope at 600, methods at 300 in a 1,000-character passage; allowance 250.
    std::string text(1000, '.');
    text.replace(300, 8, "menetelm");
    text.replace(600, 6, "rajaus");
    const std::string windows = excerpt_window(text, 250, THEME_SCOPE | THEME_METHODS);
    const std::u32string wide = common::utf8_to_u32_dropping_invalid(windows);
    // Two themes split the allowance of 250 around the 5-code-point joiner: (250 - 5) / 2 = 122.5
    // rounds down to 122 per window, 249 in all.
    ASSERT_EQ(wide.size(), 122u + 5u + 122u);
    const std::u32string joiner = common::utf8_to_u32_dropping_invalid(" […] ");
    EXPECT_EQ(wide.substr(122, 5), joiner);
    // Each window starts a third of its width before its anchor: 300 - 40 and 600 - 40.
    EXPECT_EQ(common::u32_to_utf8(wide.substr(0, 122)), text.substr(260, 122));
    EXPECT_EQ(common::u32_to_utf8(wide.substr(127)), text.substr(560, 122));
    // No theme: one window from the start.
    EXPECT_EQ(excerpt_window(text, 250, 0), text.substr(0, 250));
    // A window near the end is pulled back to fit; a fitting text is whole.
    EXPECT_EQ(excerpt_window(std::string(990, '.') + "kysely", 100, THEME_METHODS),
              std::string(94, '.') + "kysely");
    EXPECT_EQ(excerpt_window("Lyhyt teksti.", 250, THEME_SCOPE), "Lyhyt teksti.");
    // Positions are code points: accented text keeps its characters whole.
    const std::string accented = std::string(300, 'a') + "Määrä: kysely" + std::string(300, 'a');
    // Lengths and positions count code points, so the multibyte letters still give a 90-character
    // window.
    EXPECT_EQ(common::code_point_count(excerpt_window(accented, 90, THEME_METHODS)), 90u);
}

// Over generated libraries: nothing unsafe, excluded or repeated becomes a
// document or a candidate, and every bound holds.
TEST(PlanningDocuments, GeneratedLibrariesKeepTheSafetyAndSizeBounds) {
    // A fixed seed makes every round the same on each run.
    std::mt19937 rng(7);
    const std::vector<std::string> clean{"Tarjous: arvioinnin tavoitteena on X.",
                                         "Työsuunnitelma. Arvioinnin menetelmät: kysely.",
                                         "Tehtävänanto ja arviointikysymykset.",
                                         "Muistio kokouksesta.", "Evaluation plan and scope."};
    const std::vector<std::string> leaks{"Vastaajan ID 4: kyllä", "Vastaaja 3: hyvä",
                                         "Avoimet vastaukset:\nok", "respondent_id;q1"};
    for (int round = 0; round < 40; ++round) {
        ordered_json blocks = ordered_json::array();
        std::set<std::string> unsafe;
        std::set<std::string> all;
        const int sources = 1 + static_cast<int>(rng() % 40);
        for (int s = 0; s < sources; ++s) {
            const std::string id = "s" + std::to_string(s);
            all.insert(id);
            // Kinds 0 to 2 are unsafe (a leak line as the last block, a spreadsheet name, a sheet
            // locator on the first block). Kind 3 randomly shares one hash, and kinds 4 and 5 are
            // plain.
            const int kind = static_cast<int>(rng() % 6);
            const int count = 1 + static_cast<int>(rng() % 4);
            for (int b = 0; b < count; ++b) {
                // The " 0" to " 2" suffix makes exact paragraph repeats across sources likely,
                // which exercises paragraph dropping.
                BlockSpec spec{id, clean[rng() % clean.size()] + " " + std::to_string(rng() % 3)};
                if (kind == 0 && b == count - 1) spec.text = leaks[rng() % leaks.size()];
                if (kind == 1) spec.name = id + ".xlsx";
                if (kind == 2 && b == 0) spec.locator = "sheet 'A'!A1:C1";
                if (kind == 3 && rng() % 2 == 0) spec.hash = "hash-shared";
                blocks.push_back(block(spec, b));
            }
            if (kind <= 2) unsafe.insert(id);
        }
        const ordered_json selection = select_planning_documents(blocks, nullptr);
        std::size_t chars = 0;
        std::set<std::string> seen;
        for (const auto& document : selection["documents"]) {
            const std::string id = document["id"];
            EXPECT_EQ(unsafe.count(id), 0u) << id;
            EXPECT_TRUE(seen.insert(id).second);
            EXPECT_LE(document["excerpts"].size(), MAX_PASSAGES);
            for (const auto& e : document["excerpts"])
                chars += common::code_point_count(e["text"].get<std::string>());
        }
        EXPECT_LE(selection["documents"].size(), MAX_DOCUMENTS);
        EXPECT_LE(chars, MAX_EXCERPT_CHARS);
        std::vector<std::string> candidates = ids_of(selection["candidates"]);
        for (const auto& id : candidates) EXPECT_EQ(unsafe.count(id), 0u) << id;
        // Candidates keep input order, and all safe sources are listed.
        std::vector<std::string> expected;
        for (int s = 0; s < sources; ++s) {
            if (unsafe.count("s" + std::to_string(s)) == 0)
                expected.push_back("s" + std::to_string(s));
        }
        EXPECT_EQ(candidates, expected);
        // Every candidate can be chosen by hand; every unsafe source cannot.
        std::vector<std::string> reversed(candidates.rbegin(), candidates.rend());
        // Choosing the candidates in reverse order by hand must still yield only safe documents,
        // and each unsafe source alone is refused.
        const ordered_json manual = select_planning_documents(blocks, ordered_json(reversed));
        for (const auto& document : manual["documents"])
            EXPECT_EQ(unsafe.count(document["id"]), 0u);
        for (const auto& id : unsafe) EXPECT_EQ(refusal_of(blocks, ordered_json{id}), UNKNOWN);
    }
}

}  // namespace
}  // namespace veltrani::introduction
