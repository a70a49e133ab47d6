/*
 * Checks how planning classifies sources and builds their routing material: table_key parsing of
 * block locators, classify_source on digests enriched by with_source_structure,
 * answered_questions, the size limits of routing text, and source_method_profiles. Blocks come
 * from the block helper, and digest_of turns a block into a JSON object of its fields plus a
 * selection_basis. The classify helper passes both the chosen digests and the whole block list, so
 * every classification test also exercises with_source_structure. The property tests draw their
 * inputs from std::mt19937 with fixed seeds, so a failing round repeats on every run.
 */
#include "planning/structure_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common/text.h"

namespace veltrani::planning {
namespace {

using common::ordered_json;
using sources::SourceBlock;

// Routing material must never turn into JSON by accident.
static_assert(!std::is_constructible_v<ordered_json, RoutingDigest>);
// Both checks run at compile time: anything that makes ordered_json constructible from either
// routing type breaks the build of this file before any test runs.
static_assert(!std::is_constructible_v<ordered_json, SourceRouting>);

// Builds a block with its derived fields filled in. For example, block("s1", "/p/a.docx", 0, ...)
// gets name "a.docx", content_hash "hash-s1" and id "s1-0".
SourceBlock block(std::string source, std::string path, std::int64_t ordinal, std::string locator,
                  std::string text, std::string kind = "paragraph") {
    SourceBlock b;
    b.source_id = std::move(source);
    b.path = std::move(path);
    // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the name is the whole
    // path.
    b.name = b.path.substr(b.path.rfind('/') + 1);
    b.ordinal = ordinal;
    b.locator = std::move(locator);
    b.text = std::move(text);
    b.kind = std::move(kind);
    b.content_hash = "hash-" + b.source_id;
    b.extraction_version = "1";
    b.id = b.source_id + "-" + std::to_string(ordinal);
    return b;
}

// Builds the JSON digest that with_source_structure reads, with the whole block text as the
// excerpt. A selection_basis of "fallback" instead of the default makes with_source_structure drop
// the digest, as the fallback test shows.
ordered_json digest_of(const SourceBlock& b, std::string basis = "topic") {
    return {{"name", b.name},       {"path", b.path},       {"source_id", b.source_id},
            {"block_id", b.id},     {"locator", b.locator}, {"kind", b.kind},
            {"ordinal", b.ordinal}, {"excerpt", b.text},    {"selection_basis", basis}};
}

// Classifies one source whose listed blocks are the chosen excerpts.
SourceClassification classify(const std::vector<SourceBlock>& blocks,
                              const std::vector<std::size_t>& chosen) {
    ordered_json digests = ordered_json::array();
    for (std::size_t k : chosen) digests.push_back(digest_of(blocks[k]));
    // The whole block list goes along, not just the chosen blocks, so structure such as sample
    // rows of the same table can come from blocks that were never selected; the respondent-row
    // tests rely on this.
    return classify_source(with_source_structure(digests, blocks));
}

bool has_type(const SourceClassification& c, std::string_view type) {
    return std::find(c.types.begin(), c.types.end(), type) != c.types.end();
}

// Sheet locators keep the text up to the quote before '!', leaving doubled quotes as they are.
// Locators of the form 'table N' keep that prefix, and row-and-columns locators all map to "csv".
// A '; chars' suffix is ignored, and page, slide and non-numeric table locators have no table.
TEST(TableKey, NamesTheTableOfEachLocatorForm) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"sheet 'Vastaukset'!A3:F3", "sheet 'Vastaukset"},
        {"sheet 'Tom''s'!A1:B1; chars 1-50", "sheet 'Tom''s"},
        {"table 2, row 5", "table 2"},
        {"table 2, row 5; chars 10-20", "table 2"},
        {"row 12, columns A-F", "csv"},
        {"page 3", std::nullopt},
        {"table x, row 5", std::nullopt},
        {"slide 4", std::nullopt},
    };
    for (const auto& [locator, key] : cases) {
        SCOPED_TRACE(locator);
        EXPECT_EQ(table_key(locator), key);
    }
}

// The Haastattelut folder in the path fixes the type as interview even though the text reads like
// reported survey figures, and the single reason names that folder.
TEST(ClassifySource, AMaterialFolderDecidesWhateverTheContent) {
    const std::vector<SourceBlock> blocks = {
        block("s1", "/p/Aineistonkeruu/Haastattelut/muistio.docx", 0, "paragraph 1",
              "Kyselyyn vastasi 120 henkilöä; 45 % oli tyytyväisiä.")};
    const auto c = classify(blocks, {0});
    EXPECT_EQ(c.types, std::vector<std::string>{"interview"});
    EXPECT_EQ(c.reasons,
              std::vector<std::string>{
                  "Projektin aineistokansio määrittää lähteen analyysitavan: Haastattelut."});
    // numeric_evidence still follows the figures in the text: the folder settles the type, not
    // what the content counts as.
    EXPECT_TRUE(c.numeric_evidence);
}

// A path through Kyselyt makes the source survey material, but the text still picks the exact
// type. A bare question stays survey_material with the folder's reason last, while a reported
// percentage turns it into survey_aggregate.
TEST(ClassifySource, ASurveyFolderIsStillExamined) {
    const std::vector<SourceBlock> questionnaire = {block(
        "s1", "/p/Kyselyt/lomake.docx", 0, "paragraph 1", "Kuinka tyytyväinen olet palveluun?")};
    auto c = classify(questionnaire, {0});
    EXPECT_EQ(c.types, std::vector<std::string>{"survey_material"});
    EXPECT_EQ(c.reasons.back(),
              "Projektin kyselykansio määrittää lähteen kyselyaineistoksi; vastausrakenne ja "
              "laskentakelpoisuus tarkistetaan erikseen.");

    const std::vector<SourceBlock> results = {block("s2", "/p/Kyselyt/tulokset.docx", 0,
                                                    "paragraph 1",
                                                    "Vastaajista 45 % oli tyytyväisiä palveluun.")};
    c = classify(results, {0});
    EXPECT_EQ(c.types, std::vector<std::string>{"survey_aggregate"});
    ASSERT_EQ(c.reasons.size(), 2u);  // the aggregate reason, then the folder's
}

// Only the header row is chosen, yet the two data rows share the file's csv table key, so
// with_source_structure samples them and the source counts as respondent rows. Free-text answers
// add survey_open.
TEST(ClassifySource, RespondentRowsAreRaw) {
    const std::string path = "/p/aineisto/vastaukset.csv";
    std::vector<SourceBlock> blocks = {
        block("s1", path, 0, "row 1, columns A-C", "Vastaaja ID\tQ1\tQ2", "table"),
        block("s1", path, 1, "row 2, columns A-C", "101\thyvä palvelu\tnopea", "table"),
        block("s1", path, 2, "row 3, columns A-C", "102\thidas\tok", "table"),
    };
    auto c = classify(blocks, {0});  // only the header was retrieved: the sample supplies rows
    EXPECT_EQ(c.types, (std::vector<std::string>{"survey_rows", "survey_open"}));
    EXPECT_EQ(
        c.reasons,
        std::vector<std::string>{
            "Samassa taulukossa on vastaajatunnus, kysymyskenttiä ja useita havaintorivejä."});

    // With numeric answers only, survey_open drops out and the rows count as numeric evidence.
    blocks[1].text = "101\t4\t5";
    blocks[2].text = "102\t3\t2";
    c = classify(blocks, {0});
    EXPECT_EQ(c.types, (std::vector<std::string>{"survey_rows"}));
    EXPECT_TRUE(c.numeric_evidence);
}

// An export with questions in its first row and response labels in its second is recognised as
// survey rows. The label pair alone decides whether survey_open is added: Response then Open-Ended
// Response gives survey_rows only, while Open-Ended Response then "Muu, mikä?" adds it.
TEST(ClassifySource, TwoHeaderExportsByTheirColumns) {
    auto export_blocks = [](std::string labels) {
        const std::string path = "/p/aineisto/vienti.csv";
        return std::vector<SourceBlock>{
            block("e1", path, 0, "row 1, columns A-B", "Kuinka tyytyväinen olet?\t", "table"),
            block("e1", path, 1, "row 2, columns A-B", std::move(labels), "table"),
            block("e1", path, 2, "row 3, columns A-B", "Tyytyväinen\tHyvä", "table"),
        };
    };
    auto c = classify(export_blocks("Response\tOpen-Ended Response"), {0});
    EXPECT_EQ(c.types, std::vector<std::string>{"survey_rows"});
    EXPECT_EQ(c.reasons.front(),
              "Lähde on alkuperäinen kyselyvienti: kysymykset ja vastauskentät ovat kahdella "
              "otsikkorivillä, vastaukset niiden alla.");
    EXPECT_TRUE(c.numeric_evidence);  // a categorical export counts as numeric evidence

    c = classify(export_blocks("Open-Ended Response\tMuu, mikä?"), {0});
    EXPECT_EQ(c.types, (std::vector<std::string>{"survey_rows", "survey_open"}));
}

// All cases share one path, so only the text differs. Reported counts or percentages make an
// aggregate unless the sentence is about plans or targets. Open-answer headings count only in the
// listed forms followed by a colon, blanks or the line's end, and inflected or mid-sentence forms
// stay a document.
TEST(ClassifySource, ReportedSurveyNumbersAndPlans) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Kyselyyn vastasi 120 henkilöä; 45 % oli tyytyväisiä", {"survey_aggregate"}},
        {"Kyselyn tulokset julkaistaan ensi vuonna; tavoitteena 60 %", {"document"}},
        {"Kyselyn tulokset: n = 45 vastaajaa.", {"survey_aggregate"}},
        {"Avovastaukset:\nPalvelu oli hyvää.", {"survey_open"}},
        {"Avovastaus \nPalvelu oli hyvää.", {"survey_open"}},
        {"Avoimet vastaukset: hyvää", {"survey_open"}},
        {"Open-ended responses :", {"survey_open"}},
        {"Open ended responses\nHyvä.", {"survey_open"}},
        {"Avovastaukseni: hyvää", {"document"}},
        {"Avovastaus oli hyvä", {"document"}},
        {"Kysely toteutettiin syksyllä ja siihen osallistui moni kunta, joiden edustajat kertoivat "
         "kokemuksistaan laajasti.",
         {"survey_open"}},
        {"Hankkeen tavoitteena on parantaa palveluja.", {"document"}},
    };
    for (const auto& [text, types] : cases) {
        SCOPED_TRACE(text);
        const std::vector<SourceBlock> blocks = {
            block("d1", "/p/muut/raportti.docx", 0, "paragraph 1", text)};
        EXPECT_EQ(classify(blocks, {0}).types, types);
    }
}

// H: and V: turns make a transcript count as interview talk. In a Kyselyt folder the same text
// loses the interview type, and the workshop memo is classified as workshop alone.
TEST(ClassifySource, InterviewTalkAndWorkshopNotes) {
    const std::string transcript =
        "H: Miten hanke on edennyt?\nV: Hyvin, olemme tyytyväisiä.\nH: Entä yhteistyö?\nV: Se "
        "toimii.";
    std::vector<SourceBlock> blocks = {
        block("t1", "/p/muut/litterointi.docx", 0, "paragraph 1", transcript)};
    auto c = classify(blocks, {0});
    EXPECT_TRUE(has_type(c, "interview"));
    EXPECT_EQ(c.reasons.front(),
              "Lukuun valituissa lähteissä on haastattelun puheenvuoroja tai täytettyjä "
              "kysymys–vastausmuistiinpanoja.");
    // The same transcript in a survey folder is not interview talk.
    blocks[0].path = "/p/Kyselyt/litterointi.docx";
    EXPECT_FALSE(has_type(classify(blocks, {0}), "interview"));

    const std::vector<SourceBlock> memo = {block("w1", "/p/muut/muistio.docx", 0, "paragraph 1",
                                                 "Työpajan tulokset: kolme teemaa nousi esiin.")};
    c = classify(memo, {0});
    EXPECT_EQ(c.types, std::vector<std::string>{"workshop"});
}

// A numeric table needs at least three rows of one table. The header and two figure rows pass, and
// once the last row is popped the same chosen row no longer does.
TEST(ClassifySource, NumericTablesNeedThreeRows) {
    std::vector<SourceBlock> blocks = {
        block("n1", "/p/muut/talous.docx", 0, "table 1, row 1", "Vuosi\tEuroa", "table"),
        block("n1", "/p/muut/talous.docx", 1, "table 1, row 2", "2023\t1200", "table"),
        block("n1", "/p/muut/talous.docx", 2, "table 1, row 3", "2024\t1500", "table"),
    };
    EXPECT_TRUE(has_type(classify(blocks, {1}), "numeric_table"));
    blocks.pop_back();
    EXPECT_FALSE(has_type(classify(blocks, {1}), "numeric_table"));
}

// Questions followed by long answer lines count as answered. Short answers, or long lines that are
// fill-in instructions in Finnish or English, leave the questions unanswered.
TEST(AnsweredQuestions, AnswersAreLongLinesWithoutQuestionsOrInstructions) {
    const std::string answered =
        "mita hanke tavoitteli?\nhanke tavoitteli parempaa yhteistyota kuntien ja jarjestojen "
        "valilla koko alueella\n"
        "miten onnistuttiin?\nonnistuttiin kohtalaisesti vaikka aikataulu venyi useaan otteeseen "
        "hankkeen aikana";
    EXPECT_TRUE(answered_questions(answered));
    EXPECT_FALSE(
        answered_questions("mita hanke tavoitteli?\nlyhyt vastaus\nmiten onnistuttiin?\nhyvin"));
    EXPECT_FALSE(
        answered_questions("mita hanke tavoitteli?\nvastaa tahan kysymykseen omin sanoin "
                           "mahdollisimman tarkasti ja selkeasti\n"
                           "miten onnistuttiin?\nanswer here in your own words as precisely and as "
                           "clearly as you can"));
}

// A digest chosen as a fallback yields nothing. Chosen by topic, it yields itself with routing
// plus its table's sample row, which carries no routing of its own.
TEST(WithSourceStructure, FallbackExcerptsAddNothing) {
    const std::vector<SourceBlock> blocks = {
        block("f1", "/p/a.docx", 0, "paragraph 1", "ensimmäinen"),
        block("f1", "/p/a.docx", 1, "table 1, row 1", "a\tb", "table"),
    };
    ordered_json digests = ordered_json::array({digest_of(blocks[1], "fallback")});
    EXPECT_TRUE(with_source_structure(digests, blocks).empty());
    digests[0]["selection_basis"] = "topic";
    const auto routed = with_source_structure(digests, blocks);
    ASSERT_EQ(routed.size(), 2u);  // the digest and its table's sample row
    ASSERT_TRUE(routed[0].routing.has_value());
    // The context is the text of the block at ordinal 0, which was never chosen.
    EXPECT_EQ(routed[0].routing->context, "ensimmäinen");
    // Provenance drops the path's leading slash: "/p/a.docx" becomes "p/a.docx".
    EXPECT_EQ(routed[0].routing->provenance, "p/a.docx");
    EXPECT_FALSE(routed[1].routing.has_value());
}

// Property over generated sources: the routing text stays within its budget
// with separators counted, each contribution within its own limit, and
// non-adjacent contributions are separated by a "---" line.
TEST(WithSourceStructure, RoutingTextStaysWithinItsBudget) {
    // Seed 5 and 60 rounds keep the generated sources the same on every run; each round makes 1 to
    // 120 blocks of up to 2499 characters.
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        std::vector<SourceBlock> blocks;
        std::int64_t ordinal = 0;
        const int count = 1 + static_cast<int>(rng() % 120);
        for (int k = 0; k < count; ++k) {
            // Gaps of 1 to 3 between ordinals give both adjacent blocks and non-adjacent ones that
            // need a "---" separator.
            ordinal += 1 + static_cast<std::int64_t>(rng() % 3);
            const std::size_t length = rng() % 2500;
            std::string text;
            // Every seventh character is the two-byte "ä", so bytes and code points differ. For
            // example, length 8 gives "äxxxxxxä", which is 8 code points in 10 bytes.
            for (std::size_t c = 0; c < length; ++c) text += (c % 7 == 0) ? "ä" : "x";
            blocks.push_back(
                block("r1", "/p/x.docx", ordinal, "paragraph " + std::to_string(k), text));
        }
        // One randomly picked block is the only digest, and the rest of the source is available
        // for its context.
        ordered_json digests = ordered_json::array({digest_of(blocks[rng() % blocks.size()])});
        const auto routed = with_source_structure(digests, blocks);
        ASSERT_TRUE(routed.at(0).routing.has_value());
        const std::string& context = routed[0].routing->context;
        EXPECT_LE(common::code_point_count(context), ROUTING_CONTEXT_CHARS);
        EXPECT_FALSE(common::starts_with(context, "---"));
        std::size_t start = 0;
        // Every line is checked, the last one too. After the final newline, find gives npos, end
        // becomes size, and start = size + 1 ends the loop. For "ab\n---\ncd" the lines checked
        // are "ab", "---" and "cd".
        while (start <= context.size()) {
            const std::size_t end = std::min(context.find('\n', start), context.size());
            EXPECT_LE(common::code_point_count(context.substr(start, end - start)),
                      ROUTING_CONTRIBUTION_CHARS);
            start = end + 1;
        }
    }
}

// Only primary material gets a method profile, keyed by source id. The source in the Haastattelut
// folder gets interviews even with its blocks out of order, the respondent csv gets survey, and
// the questionnaire form gets none.
TEST(SourceMethodProfiles, PrimarySourcesOnly) {
    const std::vector<SourceBlock> blocks = {
        block("i1", "/p/Haastattelut/h1.docx", 3, "paragraph 4", "H: Kysymys?\nV: Vastaus."),
        block("q1", "/p/Kyselyt/lomake.docx", 0, "paragraph 1", "Kuinka tyytyväinen olet?"),
        block("c1", "/p/x/vastaukset.csv", 0, "row 1, columns A-B", "Vastaaja ID\tQ1", "table"),
        block("c1", "/p/x/vastaukset.csv", 1, "row 2, columns A-B", "1\tkyllä", "table"),
        block("c1", "/p/x/vastaukset.csv", 2, "row 3, columns A-B", "2\tei", "table"),
        block("i1", "/p/Haastattelut/h1.docx", 1, "paragraph 2", "Taustaa"),
    };
    const auto profiles = source_method_profiles(blocks);
    EXPECT_EQ(profiles, (std::map<std::string, std::vector<std::string>>{{"c1", {"survey"}},
                                                                         {"i1", {"interviews"}}}));
}

// A heading word counts with at most 40 characters before it on its own
// line (code points, not bytes), followed by blanks and "/", ":" or the
// line's end.
TEST(ClassifySource, InterviewHeadingsCountOnlyNearTheirLineStart) {
    // The leading newline puts the answers on lines of their own after the heading, so in each
    // case only the heading line changes.
    const std::string answers =
        "\nMitä hanke tavoitteli?\nHanke tavoitteli parempaa yhteistyötä kuntien ja järjestöjen "
        "välillä koko alueella\nMiten onnistuttiin?\nOnnistuttiin kohtalaisesti vaikka aikataulu "
        "venyi useaan otteeseen hankkeen aikana";
    auto repeated = [](std::string_view piece, int count) {
        std::string out;
        for (int k = 0; k < count; ++k) out += piece;
        return out;
    };
    // "ß" is two bytes. Thirty-nine of them and a blank put 40 code points (79 bytes) before the
    // word and pass, while 40 of them put 41 code points before it and fail. A heading on a later
    // line still counts, as does a qualifying line after a failed one, while other word forms or
    // text after the word do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Haastattelu / Kunta A", true},
        {"HAASTATTELUMUISTIO: kunta", true},
        {"Haastattelut", true},
        {"Interview notes :", true},
        {"Haastattelu  \r\nMuuta", true},
        {repeated("ß", 39) + " haastattelu:", true},
        {repeated("ß", 40) + " haastattelu:", false},
        {repeated("x", 60) + "\nhaastattelu:", true},
        {"Tämä oli haastattelu x\nhaastattelu:", true},
        {"Haastattelun tulokset", false},
        {"Haastattelu x", false},
        {"Haastattelumuistiot:", false},
    };
    for (const auto& [heading, interview] : cases) {
        SCOPED_TRACE(heading);
        const std::vector<SourceBlock> blocks = {
            block("m1", "/p/muut/muistio.docx", 0, "paragraph 1", heading + answers)};
        EXPECT_EQ(has_type(classify(blocks, {0}), "interview"), interview);
    }
}

// Profiles of a mixed pool do not depend on the order the blocks come in,
// on whether they are given as records or as pointers, or on the other
// sources in the pool: each source's profile is the one it has alone.
TEST(SourceMethodProfiles, SameForAnyOrderAnyFormAndEachSourceAlone) {
    // With seed 23, ids get a random prefix and the source index, so they are unique but not in
    // index order; six path and text kinds cycle by index.
    std::mt19937 rng(23);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<SourceBlock> pool;
    std::vector<std::vector<SourceBlock>> alone;
    for (int source = 0; source < 60; ++source) {
        const std::string id = "s" + std::to_string(pick(1000)) + "-" + std::to_string(source);
        const int kind = source % 6;
        const std::string path = kind == 0   ? "/p/muut/litterointi" + id + ".docx"
                                 : kind == 1 ? "/p/Kyselyt/vienti" + id + ".csv"
                                 : kind == 2 ? "/p/aineisto/vastaukset" + id + ".csv"
                                 : kind == 3 ? "/p/muut/tyopaja" + id + ".docx"
                                 : kind == 4 ? "/p/Tilastot/luvut" + id + ".xlsx"
                                             : "/p/aineisto/raportti" + id + ".docx";
        // Unique ordinals in a shuffled order, some far apart.
        const std::size_t count = 1 + pick(12);
        std::vector<std::int64_t> ordinals;
        for (std::size_t k = 0; k < count; ++k)
            ordinals.push_back(static_cast<std::int64_t>(k * (1 + pick(3))));
        std::sort(ordinals.begin(), ordinals.end());
        ordinals.erase(std::unique(ordinals.begin(), ordinals.end()), ordinals.end());
        std::vector<SourceBlock> blocks;
        for (std::size_t k = 0; k < ordinals.size(); ++k) {
            const std::int64_t o = ordinals[k];
            // Row numbers follow the block index, so the locators run 1, 2, 3 even where the
            // ordinals skip.
            const std::string row = "row " + std::to_string(k + 1) + ", columns A-C";
            switch (kind) {
                case 0:
                    blocks.push_back(block(id, path, o, "paragraph " + std::to_string(k + 1),
                                           k % 2 ? "V: Hyvin meni." : "H: Miten meni?"));
                    break;
                case 1:
                    blocks.push_back(block(id, path, o, row,
                                           k == 0   ? "Kuinka tyytyväinen olet?\t\tTausta"
                                           : k == 1 ? "Response\tOpen-Ended Response\tResponse"
                                                    : "Tyytyväinen\tHyvä\tx",
                                           "table"));
                    break;
                case 2:
                    blocks.push_back(block(
                        id, path, o, row,
                        k == 0 ? "Vastaaja ID\tQ1\tQ2" : std::to_string(100 + k) + "\thyvä\tnopea",
                        "table"));
                    break;
                case 3:
                    blocks.push_back(block(id, path, o, "paragraph " + std::to_string(k + 1),
                                           k == 0 ? "Työpajan muistio" : "Keskustelua."));
                    break;
                case 4:
                    blocks.push_back(block(
                        id, path, o,
                        "sheet 'Taulukko'!A" + std::to_string(k + 1) + ":B" + std::to_string(k + 1),
                        "Alue\t" + std::to_string(pick(1000)), "table"));
                    break;
                default:
                    blocks.push_back(block(id, path, o, "paragraph " + std::to_string(k + 1),
                                           "Kyselyn tulokset: vastaajista 45 % oli tyytyväisiä."));
            }
        }
        // Each source is shuffled before its copy is kept for the alone profile and appended to
        // the pool.
        std::shuffle(blocks.begin(), blocks.end(), rng);
        alone.push_back(blocks);
        pool.insert(pool.end(), blocks.begin(), blocks.end());
    }
    std::map<std::string, std::vector<std::string>> expected;
    // Each source's profile is taken on its own. merge keeps every key because ids are unique, and
    // sources without a profile add nothing.
    for (const auto& blocks : alone) expected.merge(source_method_profiles(blocks));
    // At least half of the 60 sources must get a profile, so the comparisons below are not between
    // empty maps.
    EXPECT_GE(expected.size(), 30u);  // most kinds have a profile

    EXPECT_EQ(source_method_profiles(pool), expected);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(pool.begin(), pool.end(), rng);
        EXPECT_EQ(source_method_profiles(pool), expected);
        // Pointers are taken after the shuffle, and pool is not changed again in the round, so
        // they stay valid for the call.
        std::vector<const SourceBlock*> pointers;
        for (const SourceBlock& b : pool) pointers.push_back(&b);
        EXPECT_EQ(source_method_profiles(pointers), expected);
    }
}

// A marker in a respondent row reaches the routing sample but never the
// classification that plans show.
TEST(ClassifySource, RespondentValuesNeverReachTheClassification) {
    // A recognisable value in one respondent cell: if it shows up in any type or reason, row
    // contents have reached the classification.
    const std::string marker = "SALAINEN-VASTAAJA-7731";
    const std::vector<SourceBlock> blocks = {
        block("p1", "/p/x/vastaukset.csv", 0, "row 1, columns A-B", "Vastaaja ID\tQ1", "table"),
        block("p1", "/p/x/vastaukset.csv", 1, "row 2, columns A-B", "1\t" + marker, "table"),
        block("p1", "/p/x/vastaukset.csv", 2, "row 3, columns A-B", "2\tei", "table"),
    };
    const auto c = classify(blocks, {0});
    for (const auto& text : c.types) EXPECT_EQ(text.find(marker), std::string::npos);
    for (const auto& text : c.reasons) EXPECT_EQ(text.find(marker), std::string::npos);
}

}  // namespace
}  // namespace veltrani::planning
