/*
 * Table-driven tests pin down the planning classifiers: text folding, folder-based source methods,
 * case detection, method selection from a subsection, section roles and kinds, introduction
 * purposes, and the fixed method vocabulary. Each table row is fed to the function under test and
 * its input is streamed on failure, so a broken row names itself. The folding tests also
 * cross-check the fast per-code-point functions against `detail::fold_text_whole`, both over a
 * range of single code points and over seeded random texts. Because the seeds are fixed, every run
 * exercises the same inputs.
 */
#include "planning/classification.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/text.h"

namespace veltrani::planning {
namespace {

using common::json;

TEST(Folding, LowercasesAndDropsAccentsWithFullFoldingOnlyInFoldKey) {
    // One row gives the input, the expected `folded()` result and the expected `fold_key()`
    // result.
    struct Case {
        const char* input;
        const char* folded;
        const char* key;
    };
    // "Straße" is the only row where the two results differ: `folded` keeps "ß" while `fold_key`,
    // with full case folding, turns it into "ss".
    const Case cases[] = {
        {"Työpajat", "tyopajat", "tyopajat"},
        {"Johtopäätökset", "johtopaatokset", "johtopaatokset"},
        {"Straße", "straße", "strasse"},
        {"ÅBO", "abo", "abo"},
        {"ﬁle ²", "file 2", "file 2"},  // compatibility forms decompose
        {"Ǆ", "dz", "dz"},              // the caron of the decomposed digraph goes
        {"plain", "plain", "plain"},
    };
    // Both functions are checked on every row, and `<< c.input` labels a failing expectation with
    // its row.
    for (const Case& c : cases) {
        EXPECT_EQ(folded(c.input), c.folded) << c.input;
        EXPECT_EQ(fold_key(c.input), c.key) << c.input;
    }
}

// `folded` also takes non-string JSON: integers and booleans give their text, 2.0 keeps its ".0",
// and null gives an empty string rather than "null".
TEST(Folding, ReadsAnyValueInItsTextForm) {
    EXPECT_EQ(folded(json(12)), "12");
    EXPECT_EQ(folded(json(true)), "true");
    EXPECT_EQ(folded(json(2.0)), "2.0");
    EXPECT_EQ(folded(json(nullptr)), "");
    EXPECT_EQ(folded(json("KYSELY")), "kysely");
}

// The per-code-point folding must give exactly what folding the whole text
// through ICU gives: every code point it handles on its own, alone and
// between letters, and generated texts mixing them with what it hands back
// to ICU (final sigma, ligatures, Hangul, emoji, broken UTF-8).
TEST(Folding, SameBytesAsFoldingTheWholeTextAtOnce) {
    // The reference is `fold_text_whole`, called with false to match `folded` and with true to
    // match `fold_key`.
    auto agree = [](const std::string& text) {
        EXPECT_EQ(folded(text), detail::fold_text_whole(text, false)) << text;
        EXPECT_EQ(fold_key(text), detail::fold_text_whole(text, true)) << text;
    };
    // Code point 0 is not tried, and the range 0x530 to 0x1DFF is skipped. Each remaining code
    // point is checked alone, between "A" and "b", and followed by a blank, so handling that
    // depends on neighbouring letters is exercised too.
    for (char32_t cp = 1; cp < 0x2400; ++cp) {
        if (cp >= 0x530 && cp < 0x1E00) continue;
        std::string one;
        common::append_utf8(one, cp);
        agree(one);
        agree("A" + one + "b");
        agree(one + " ");
    }
    // The pieces mix ASCII, accented and special letters, the Greek sigma forms, a lone combining
    // accent, Hangul, an emoji, compatibility forms and several truncated or invalid UTF-8 byte
    // sequences.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             " ",
                                             "\n",
                                             "\t",
                                             "ä",
                                             "Ö",
                                             "Å",
                                             "ß",
                                             "É",
                                             "ﬁ",
                                             "İ",
                                             "Σ",
                                             "ΟΔΟΣ",
                                             "σ",
                                             "ς",
                                             "\u00A0",
                                             "…",
                                             "–",
                                             "ǅ",
                                             "\u0301",
                                             "e\u0301",
                                             "한",
                                             "😀",
                                             "Ω",
                                             "K",
                                             "\xFF",
                                             "\x80",
                                             "\xC3",
                                             "\xE2\x80",
                                             "\xED\xA0\x80",
                                             "\xC0\x80",
                                             "\xF0\x9F",
                                             "1",
                                             "ﾊ",
                                             "²",
                                             "½",
                                             "Ǆ",
                                             "ẞ",
                                             "Ⅻ"};
    // The fixed seed makes the 4000 generated texts identical on every run. Each text joins
    // `random() % 12` pieces, so lengths run from 0 to 11 pieces and the empty text is included.
    std::mt19937 random(17);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const std::size_t count = random() % 12;
        for (std::size_t k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
        agree(text);
    }
}

// `folder_source_method(path, include_reports)` returns the method code of the deciding folder, or
// nullopt when no folder decides.
TEST(FolderSourceMethod, OutermostMaterialFolderBelowDataCollectionRootDecides) {
    struct Case {
        const char* path;
        bool include_reports;
        std::optional<std::string> method;
    };
    // Traces: in "Kyselyt/Aineistonkeruu/Tilastot" the folder below "Aineistonkeruu" decides,
    // giving statistics, while ".../Aineistonkeruu/Muut" gives nothing. "Raportit" counts only
    // with include_reports. The last segment is the file and is never read. Leading prefixes such
    // as "a) ", "2.1. ", "B. ", "3-" and "1.2.3_" are stripped along with surrounding blanks, but
    // "10 " and "ab) " are not. Empty and "." segments are skipped.
    const Case cases[] = {
        {"Aineistot/Haastattelut/Analyysit/x.docx", true, "interviews"},
        {"Analyysit/Kyselyt/x.csv", true, "document_analysis"},
        {"Kyselyt/Aineistonkeruu/Tilastot/x.xlsx", true, "statistics"},
        {"Kyselyt/Aineistonkeruu/Muut/x.xlsx", true, std::nullopt},
        {"Raportit/x.pdf", true, "document_analysis"},
        {"Raportit/x.pdf", false, std::nullopt},
        {"Esitykset/Kyselyt/x.pptx", false, "survey"},
        {"Muut/kysely.xlsx", true, std::nullopt},
        {"kyselyt", true, std::nullopt},  // a lone name is the file
        {"Caset/Kunta A/Kyselyt/vastaukset.xlsx", true, "survey"},
        {"/home/u/Projekti/Aineistonkeruu/01_Kyselyt/x.csv", true, "survey"},
        {"a) Haastattelut/x.docx", true, "interviews"},
        {"2.1. Kysely/x.csv", true, "survey"},
        {"B. Työpajat/x.docx", true, "workshop"},
        {"3-Työpaja-aineistot/x.docx", true, "workshop"},
        {"  Tilastot  /x.xlsx", true, "statistics"},
        {"10 Kyselyt/x.csv", true, std::nullopt},  // a number and a blank is no prefix
        {"2.1 Kysely/x.csv", true, std::nullopt},  // the prefix taken is "2."
        {"1.2.3_Rekisteriaineisto/x.csv", true, "statistics"},
        {"ab) Kyselyt/x.csv", true, std::nullopt},
        {"Aineistonkeruu/x.csv", true, std::nullopt},
        {"Dokumentit//./Haastattelut/x", true, "document_analysis"},
    };
    // The flag is streamed with the path because the "Raportit" path appears twice with different
    // expectations.
    for (const Case& c : cases) {
        EXPECT_EQ(folder_source_method(c.path, c.include_reports), c.method)
            << c.path << " reports=" << c.include_reports;
    }
}

// `is_case_source` is true when any folder segment names a case folder, even one above
// "Aineistonkeruu". Prefixes are stripped as in `folder_source_method`, so "1_Caset" counts, and
// "Case-aineistot" counts. "Casetutkimus" and a file named "caset.docx" do not count.
TEST(IsCaseSource, AnyCaseFolderCountsEvenAboveTheDataCollectionRoot) {
    struct Case {
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"Caset/Kyselyt/x.xlsx", true},
        {"1_Caset/x.docx", true},
        {"Cases/Aineistonkeruu/Kyselyt/x.xlsx", true},
        {"Projekti/Case-aineistot/x.pdf", true},
        {"Projekti/Casetutkimus/x.pdf", false},
        {"Projekti/caset.docx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_case_source(c.path), c.expected) << c.path;
    // A case folder does not hide the method folder beneath it: "Caset/Kyselyt" still gives
    // survey. The call uses the default for include_reports.
    EXPECT_EQ(folder_source_method("Caset/Kyselyt/x.xlsx"), "survey");
}

// Headings checked are the subsection title, the section title and `chapter_context.parent.title`.
// A word match needs a non-word character after "case", so "Case-tarkastelu" matches but
// "Casetutkimus", "Showcase" and "case_1" do not. The stem "tapaus" matches as a prefix in any
// case. A string `chapter_context`, a string subsection or a non-object request gives false.
TEST(IsCaseChapter, WholeWordsOrFinnishStemsInAnyHeading) {
    struct Case {
        json request;
        bool expected;
    };
    const Case cases[] = {
        {{{"subsection", {{"title", "Case-tarkastelu"}}}}, true},
        {{{"subsection", {{"title", "Casetutkimus"}}}}, false},
        {{{"subsection", {{"title", "Kunnat"}}}, {"section", {{"title", "Caset"}}}}, true},
        {{{"subsection", {{"title", "Tapaustutkimukset"}}}}, true},
        {{{"subsection", {{"title", "TAPAUSTARKASTELU: Oulu"}}}}, true},
        {{{"subsection",
           {{"title", "Oulu"}, {"chapter_context", {{"parent", {{"title", "Cases"}}}}}}}},
         true},
        {{{"subsection", {{"title", "Oulu"}, {"chapter_context", "Case"}}}}, false},
        {{{"subsection", {{"title", "Showcase"}}}}, false},
        {{{"subsection", {{"title", "case_1"}}}}, false},  // "_" is a word character
        {{{"subsection", "Case"}}, false},
        {json::array(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_case_chapter(c.request), c.expected) << c.request;
}

using Codes = std::vector<std::string>;

TEST(MethodSelection, TypesWinOverLabelsAndManualChoicesFollowLabels) {
    struct Case {
        json subsection;
        Codes types;
        std::string mode;
        Codes manual;
    };
    // Traces: types are trimmed, lowercased, stripped of blanks and deduplicated, so {"Survey","
    // ","survey"} becomes {"survey"}. An empty `method_types` falls back to labels, and "Kyselyt
    // ja tilastot" gives only survey. When both are present, `normalize_method_types` takes the
    // types while `manual_methods` reads the labels. Labels fold accents and case ("TYÖPAJAT" and
    // "Tyopajat" are one), unknown labels and the "custom" type are left out of manual choices,
    // and a string `methods` is ignored.
    const Case cases[] = {
        {{{"method_types", {"Survey", " ", "survey"}}}, {"survey"}, "manual", {"survey"}},
        {{{"method_types", json::array()}, {"methods", {"Kyselyt ja tilastot"}}},
         {"survey"},
         "manual",
         {"survey"}},
        {{{"methods", {"Haastattelut"}}, {"method_types", {"survey"}}},
         {"survey"},
         "manual",
         {"interviews"}},
        {{{"methods", {"Haastattelut"}}, {"analysis_method_mode", "auto"}},
         {"interviews"},
         "auto",
         {"interviews"}},
        {{{"methods", {"Haastattelut"}}, {"analysis_method_mode", "Manual"}},
         {"interviews"},
         "manual",
         {"interviews"}},
        {{{"methods", {"TYÖPAJAT", "Tyopajat", "Muu", "Dokumenttianalyysi"}}},
         {"workshop", "document_analysis"},
         "manual",
         {"workshop", "document_analysis"}},
        {{{"method_types", {"custom", "statistics"}}},
         {"custom", "statistics"},
         "manual",
         {"statistics"}},
        {{{"methods", json::array()}, {"method_types", {"survey"}}}, {"survey"}, "manual", Codes{}},
        {{{"methods", "Kysely"}}, Codes{}, "auto", Codes{}},
        {json::object(), Codes{}, "auto", Codes{}},
        {{{"analysis_method_mode", "manual"}}, Codes{}, "manual", Codes{}},
    };
    // All three functions are checked on the same subsection, which shows how types, mode and
    // manual choices relate for one input.
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_method_types(c.subsection), c.types) << c.subsection;
        EXPECT_EQ(selection_mode(c.subsection), c.mode) << c.subsection;
        EXPECT_EQ(manual_methods(c.subsection), c.manual) << c.subsection;
    }
}

TEST(SectionRole, FirstApplicableRuleDecides) {
    struct Case {
        json subsection;
        json section;
        std::string role;
    };
    // Traces: a title naming both recommendations and conclusions gives recommendation, and
    // `is_appendix` beats a recommendation title. The override "conclusion" is honoured but
    // "summary" is not, so the title decides. The "Kirjallisuuskatsaus" label makes a literature
    // review only in manual mode; with mode "auto" it is a finding. A parent section such as "1
    // Johdanto" or "Arvioinnin toteutus" makes an introduction, and a "Kysymykset" subsection is a
    // finding under "Tulokset" but an introduction under "Arviointi".
    const Case cases[] = {
        {{{"title", "Johtopäätökset ja suositukset"}}, {}, "recommendation"},
        {{{"title", "Johtopäätökset"}}, {}, "conclusion"},
        {{{"title", "Tulokset"}, {"section_kind_override", "conclusion"}}, {}, "conclusion"},
        {{{"title", "Suositukset"}, {"section_kind_override", "summary"}}, {}, "recommendation"},
        {{{"title", "Suositukset"}, {"is_appendix", true}}, {}, "appendix"},
        {{{"title", "Tulokset aiemman tutkimuksen valossa"}}, {}, "literature_review"},
        {{{"title", "Previous research"}}, {}, "literature_review"},
        {{{"title", "Tulokset"}, {"methods", {"Kirjallisuuskatsaus"}}}, {}, "literature_review"},
        {{{"title", "Tulokset"},
          {"methods", {"Kirjallisuuskatsaus"}},
          {"analysis_method_mode", "auto"}},
         {},
         "finding"},
        {{{"title", "Taustaa"}}, {{"title", "1 Johdanto"}}, "introduction"},
        {{{"title", "Menetelmät"}}, {{"title", "Arvioinnin toteutus"}}, "introduction"},
        {{{"title", "Kysymykset"}}, {{"title", "Tulokset"}}, "finding"},
        {{{"title", "Kysymykset"}}, {{"title", "Arviointi"}}, "introduction"},
        {{{"title", "Hankkeen tulokset"}}, {{"title", "Tulokset"}}, "finding"},
    };
    for (const Case& c : cases) {
        // `section_role` reads both parts from one request object, as the planner's own requests
        // carry them.
        const json request = {{"subsection", c.subsection}, {"section", c.section}};
        EXPECT_EQ(section_role(request), c.role) << request;
    }
}

TEST(InferSectionKind, StoredKindWinsUncheckedAndTitlesNeverGiveIntroduction) {
    struct Case {
        json subsection;
        std::string kind;
    };
    // Traces: a stored `section_kind` is trimmed and lowercased, then returned even when it is no
    // known kind ("whatever" beats a "Suositukset" title). A blank override falls through to
    // `section_kind`. Unlike `section_role`, `is_appendix` alone gives finding. The two mode flags
    // and a `literature_review` method type each decide the kind.
    const Case cases[] = {
        {{{"title", "Johtopäätökset ja suositukset"}}, "recommendation"},
        {{{"section_kind", "Introduction "}}, "introduction"},
        {{{"section_kind", "whatever"}, {"title", "Suositukset"}}, "whatever"},
        {{{"section_kind_override", " "}, {"section_kind", "appendix"}}, "appendix"},
        {{{"title", "Johdanto"}}, "finding"},
        {{{"title", "JOHTOPÄÄTÖKSET"}}, "conclusion"},
        {{{"title", "Johtopaatokset"}}, "conclusion"},
        {{{"title", "Tulokset"}, {"analysis_recommendation_mode", true}}, "recommendation"},
        {{{"title", "Tulokset"}, {"analysis_conclusion_mode", true}}, "conclusion"},
        {{{"title", "Tulokset"}, {"method_types", {"literature_review"}}}, "literature_review"},
        {{{"title", "Liite 1"}, {"is_appendix", true}}, "finding"},
    };
    for (const Case& c : cases) EXPECT_EQ(infer_section_kind(c.subsection), c.kind) << c.subsection;
}

TEST(IntroductionPurpose, OnlyWholeNormalisedHeadingsCount) {
    struct Case {
        json heading;
        json parent;
        std::string purpose;
    };
    // Traces: the numeric prefix and the trailing colon are dropped from "2.1 Arvioinnin tausta:",
    // leaving a heading that maps to background. "Tausta" alone maps to nothing, and neither does
    // "Johdanto ja tausta". Runs of blanks collapse. "2.1Johdanto" keeps its number because no
    // white space follows it. Question headings give assignment only under an introduction-like
    // parent such as "Johdanto" or "1 Evaluation". A non-string heading gives "", and a null
    // parent behaves like no parent.
    const Case cases[] = {
        {"2.1 Arvioinnin tausta:", "", "background"},
        {"Tausta", "", ""},
        {"1. Johdanto", "", "overview"},
        {"1) YLEISJOHDANTO.", "", "overview"},
        {"  Johdanto  ", "", "overview"},
        {"Aineistot,   menetelmät ja käsitteet", "", "methods"},
        {"Arviointitehtävä ja -kysymykset", "", "assignment"},
        {"Arviointiasetelma: kysymykset ja arviointimatriisi", "", "assignment"},
        {"Johdanto ja tausta", "", ""},
        {"2.1Johdanto", "", ""},  // a number without white space after it is no prefix
        {"Kysymykset", "Johdanto", "assignment"},
        {"Design", "1 Evaluation", "assignment"},
        {"Kysymykset", "Tulokset", ""},
        {"Tausta", "Johdanto", ""},
        {json(3), "", ""},
        {"Questions", json(nullptr), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(introduction_purpose(c.heading, c.parent), c.purpose) << c.heading;
    }
}

TEST(Vocabularies, MethodsKeepTheirListingOrderAndLabels) {
    // Six methods in a fixed listing order, from document_analysis first to literature_review
    // last. Unknown codes get an empty label, and role names are compared case-sensitively.
    ASSERT_EQ(METHODS.size(), 6u);
    EXPECT_EQ(METHODS.front().code, "document_analysis");
    EXPECT_EQ(METHODS.back().code, "literature_review");
    EXPECT_EQ(method_label("workshop"), "Työpajat");
    EXPECT_EQ(method_label("unknown"), "");
    EXPECT_TRUE(is_role("finding"));
    EXPECT_FALSE(is_role("Finding"));
}

}  // namespace
}  // namespace veltrani::planning
