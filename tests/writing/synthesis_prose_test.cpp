// Applying synthesis prose corrections: all or nothing, placed exactly once.
#include "writing/synthesis_prose.h"

#include <gtest/gtest.h>

#include <string>

#include "sources/source_error.h"

namespace veltrani::writing {
namespace {

using common::ordered_json;

// Only the first entry gives a usable id; the empty id and the entry with no id let the "empty
// source id" case show that "" matches no source.
const ordered_json SOURCES =
    ordered_json::parse(R"([{"id": "luku-3"}, {"id": ""}, {"title": "x"}])");

// "alueilla" occurs twice in this draft, which the "before occurring twice" case relies on, while
// each full sentence occurs once.
const std::string DRAFT =
    "Menettelyn uudistus paransi vaikutuksia kaikilla alueilla. "
    "Hyöty ei toteudu tasaisesti alueilla vuonna 2024. Loppu jää ennalleen.";

// Builds an entry with exactly the four required fields; the defaults are a known source and an
// allowed reason, so each case breaks one thing.
ordered_json edit(std::string before, std::string after, std::string source = "luku-3",
                  std::string reason = "temporal_scope") {
    return ordered_json{
        {"before", before}, {"after", after}, {"source_id", source}, {"reason", reason}};
}

// True only when the call throws SourceError carrying PROSE_EDITS_REJECTED; a normal return gives
// false, and any other exception escapes and fails the test.
bool rejected(const std::string& draft, const ordered_json& edits,
              const ordered_json& sources = SOURCES) {
    try {
        (void)apply_prose_edits(draft, edits, sources);
        return false;
    } catch (const sources::SourceError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(PROSE_EDITS_REJECTED));
        return true;
    }
}

TEST(ProseEdits, AppliesNonOverlappingCorrectionsInPlace) {
    // An empty list returns the draft unchanged.
    EXPECT_EQ(apply_prose_edits(DRAFT, ordered_json::array(), SOURCES), DRAFT);
    // Two touching passages, the first replacement longer than its passage:
    // the second must still land on its own text.
    const std::string first = "Menettelyn uudistus paransi vaikutuksia kaikilla alueilla. ";
    const std::string second = "Hyöty ei toteudu tasaisesti alueilla vuonna 2024.";
    // The entries are listed in reverse draft order and the first passage grows, so the expected
    // text shows that each passage is placed at its own position in the original draft, unaffected
    // by list order or by the growth of an earlier replacement.
    const ordered_json edits = ordered_json::array(
        {edit(second, "Hyöty riippuu alueiden valmiuksista vuonna 2024.", "luku-3",
              "conditional_scope"),
         edit(first,
              "Menettelyn vahvistuminen on konkreettinen parannus, vaikutukset arvioidaan "
              "myöhemmin. ")});
    EXPECT_EQ(apply_prose_edits(DRAFT, edits, SOURCES),
              "Menettelyn vahvistuminen on konkreettinen parannus, vaikutukset arvioidaan "
              "myöhemmin. Hyöty riippuu alueiden valmiuksista vuonna 2024. Loppu jää ennalleen.");
}

TEST(ProseEdits, RejectsTheWholeListOnAnyFault) {
    const std::string good_before = "Hyöty ei toteudu tasaisesti alueilla";
    const std::string good_after = "Hyöty riippuu alueiden valmiuksista";
    ordered_json extra = edit(good_before, good_after);
    extra["comment"] = "x";
    ordered_json missing = edit(good_before, good_after);
    missing.erase("reason");
    ordered_json number_before = edit(good_before, good_after);
    number_before["before"] = 12345678901234567890.0;
    ordered_json thirteen = ordered_json::array();
    // Thirteen entries are one over the limit of twelve that the guidance states.
    for (int i = 0; i < 13; ++i) thirteen.push_back(edit(good_before, good_after));

    struct Case {
        const char* name;
        ordered_json edits;
    };
    // Every case is a whole list that must be refused entirely; each fault is placed in an
    // otherwise valid entry.
    const Case cases[] = {
        {"absent value", ordered_json()},
        {"object, not a list", ordered_json::object()},
        {"thirteen entries", thirteen},
        {"entry not an object", ordered_json::array({"x"})},
        {"extra field", ordered_json::array({extra})},
        {"missing field", ordered_json::array({missing})},
        {"before not a text", ordered_json::array({number_before})},
        {"before absent from the draft",
         ordered_json::array({edit("Tätä lausetta ei ole luonnoksessa.", good_after)})},
        {"before occurring twice", ordered_json::array({edit("alueilla", good_after)})},
        {"19 characters after trimming",
         ordered_json::array({edit("  Loppu jää ennalleen  ", good_after)})},
        {"after of 19 characters", ordered_json::array({edit(good_before, "Hyöty riippuu aluei")})},
        {"before equals after once trimmed",
         ordered_json::array({edit(good_before, "  " + good_before + "\n")})},
        {"unknown source", ordered_json::array({edit(good_before, good_after, "luku-9")})},
        {"empty source id matches no source",
         ordered_json::array({edit(good_before, good_after, "")})},
        {"reason outside the list",
         ordered_json::array({edit(good_before, good_after, "luku-3", "style")})},
        {"overlapping passages",
         ordered_json::array({edit("Hyöty ei toteudu tasaisesti", good_after),
                              edit("toteudu tasaisesti alueilla vuonna", good_after)})},
        {"the same passage twice",
         ordered_json::array({edit(good_before, good_after), edit(good_before, good_after)})},
    };
    for (const Case& c : cases) EXPECT_TRUE(rejected(DRAFT, c.edits)) << c.name;

    // Limits are inclusive and count code points after trimming.
    EXPECT_FALSE(rejected(DRAFT, ordered_json::array({edit(" Loppu jää ennalleen.", good_after)})));
    // The A and C bounds keep the 1800-character passage unique; 1800 is the upper limit for
    // before and 2400 for after, so 2401 is refused.
    const std::string long_draft = "A" + std::string(1800, 'b') + "C";
    EXPECT_FALSE(rejected(
        long_draft, ordered_json::array({edit(std::string(1800, 'b'), std::string(2400, 'x'))})));
    EXPECT_TRUE(rejected(
        long_draft, ordered_json::array({edit(std::string(1800, 'b'), std::string(2401, 'x'))})));
    std::string ae;
    for (int i = 0; i < 1801; ++i) ae += "ä";
    // 1801 two-byte characters give 1801 code points, one over the 1800 limit for before; the
    // angle brackets keep the passage unique in the draft.
    EXPECT_TRUE(rejected("<" + ae + ">", ordered_json::array({edit(ae, good_after)})));
}

TEST(ProseEdits, APeriodicPassageMatchingAtSeveralOffsetsIsNotPlaced) {
    // 20 dashes inside a run of 25 occur at six overlapping offsets.
    const std::string draft = "Alku " + std::string(25, '-') + " loppu.";
    EXPECT_TRUE(rejected(draft, ordered_json::array({edit(std::string(20, '-'),
                                                          "korvaava teksti, joka on riittävä")})));
    // With exactly 20 dashes the passage occurs once and is replaced, surrounding spaces included.
    const std::string exact = "Alku " + std::string(20, '-') + " loppu.";
    EXPECT_EQ(
        apply_prose_edits(
            exact,
            ordered_json::array({edit(std::string(20, '-'), "korvaava teksti, joka on riittävä")}),
            SOURCES),
        "Alku korvaava teksti, joka on riittävä loppu.");
}

TEST(ProseEdits, SchemaAndGuidanceNameTheFields) {
    // The compact dump is compared whole, so field order, the two-value reason enum and
    // additionalProperties false are all fixed.
    EXPECT_EQ(
        common::compact_dump(prose_edits_schema()),
        R"({"type":"array","items":{"type":"object","properties":{"before":{"type":"string"},"after":{"type":"string"},"source_id":{"type":"string"},"reason":{"type":"string","enum":["temporal_scope","conditional_scope"]}},"required":["before","after","source_id","reason"],"additionalProperties":false}})");
    const std::string_view guidance = prose_edits_guidance();
    // The guidance must name every field, both reasons, the limit 12 and the example sentences,
    // each checked separately.
    for (const char* word :
         {"LUONNOS", "prose_edits", "before", "after", "source_id", "reason", "analysis",
          "temporal_scope", "conditional_scope", "12",
          "Menettelyn vahvistuminen on konkreettinen parannus",
          "Vaikutusten paraneminen on todellinen saavutus", "Hyöty riippuu alueiden valmiuksista",
          "Hyöty ei toteudu tasaisesti alueilla"})
        EXPECT_NE(guidance.find(word), std::string_view::npos) << word;
}

}  // namespace
}  // namespace veltrani::writing
