/*
 * Exercises the literature-source role functions on small hand-built SourceBlock corpora and on
 * one extracted document. The helpers derive every id and locator from a source name and ordinal,
 * and `pointers` turns a vector into the non-owning view that most of the checks take. The tests
 * check publication profiling, draft detection, outline-only blocks, reference-list flags,
 * duplicate collapsing and pinning, the report JSON and its model view, body anchors and the
 * guidance text. One test checks the selection invariants over seeded random corpora.
 */
#include "sources/roles/literature_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/normalized_text.h"
#include "common/text.h"
#include "sources/extraction/source_extraction.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

// Derives id as "source#ordinal" and locator as "page ordinal+1", so block("s", 3, …) gets id
// "s#3" and locator "page 4". The expected ids and the "page 1" locators in the duplicate JSON
// below depend on this scheme.
SourceBlock block(const std::string& source, std::int64_t ordinal, std::string text,
                  std::string kind = "paragraph") {
    SourceBlock b;
    b.source_id = source;
    b.name = source + ".pdf";
    b.path = "/p/" + b.name;
    b.ordinal = ordinal;
    b.id = source + "#" + std::to_string(ordinal);
    b.locator = "page " + std::to_string(ordinal + 1);
    b.kind = std::move(kind);
    b.text = std::move(text);
    return b;
}

// Stores the address of each element of the given vector, so the returned view is valid only while
// that vector lives unchanged. Call sites that pass a temporary use the view within the same full
// expression.
SourceBlocks pointers(const std::vector<SourceBlock>& blocks) {
    SourceBlocks out;
    for (const SourceBlock& b : blocks) out.push_back(&b);
    return out;
}

// Joins count copies with single spaces and no trailing space: words(3, "x") is "x x x", and
// words(0) is empty.
std::string words(std::size_t count, std::string_view word = "tulos") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += word;
    }
    return out;
}

// A review manuscript: title line, body with five years and 600 words, and
// (optionally) a "Lähteet" heading line.
std::vector<SourceBlock> review(const std::string& id, bool with_bibliography) {
    // The first block has two lines, and the profile title is taken from its first line only, as
    // the assertion further down shows.
    std::vector<SourceBlock> blocks = {
        block(id, 0, "Kirjallisuuskatsaus: etätyön vaikutukset\nTekijä: Tutkimusryhmä"),
        block(id, 1, "Tutkimukset vuosilta 2015, 2017 ja 2019 osoittavat " + words(300, "etätyö")),
        block(id, 2, "Myöhemmät tutkimukset (2020a, 2021) tarkentavat " + words(300, "havainto")),
    };
    // Without this heading the profile check fails for the same body, so this fixture is
    // recognised as a review only with its bibliography heading.
    if (with_bibliography) blocks.push_back(block(id, 3, "Lähteet"));
    return blocks;
}

// The review and research cases differ by their signals: review wording with years and a
// bibliography, or an abstract keyword or DOI together with a references line.
TEST(Literature, ReviewIsRecognisedByItsContent) {
    const auto with = review("a", true);
    const auto profile = publication_profile(pointers(with));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->kind, "secondary_review");
    EXPECT_EQ(profile->title, "Kirjallisuuskatsaus: etätyön vaikutukset");
    EXPECT_FALSE(publication_profile(pointers(review("a", false))));

    // A research publication: abstract of twenty words, bibliography, years.
    std::vector<SourceBlock> paper = {
        block("p", 0, "Etätyön vaikutukset kuntatyössä"),
        block("p", 1, "Abstract"),
        block("p", 2, words(20, "body") + " 2018 2019 2020"),
        block("p", 3, words(200, "teksti")),
        block("p", 4, "References:"),
    };
    auto research = publication_profile(pointers(paper));
    ASSERT_TRUE(research);
    EXPECT_EQ(*research, (PublicationProfile{"research_publication_candidate",
                                             "Etätyön vaikutukset kuntatyössä"}));
    // Once the abstract keyword is gone and there is no DOI, the research profile is lost, so one
    // of the two is required.
    paper[1].text = "Abstraction";  // not an abstract keyword
    EXPECT_FALSE(publication_profile(pointers(paper)));
    paper[1].text = "Abstraction doi 10.1234/abc.5";  // a DOI alone is enough
    EXPECT_TRUE(publication_profile(pointers(paper)));
    // The same DOI shape glued to a preceding letter is not accepted, so the DOI must start at a
    // word boundary.
    paper[1].text = "x10.1234/abc";  // not at a word boundary
    EXPECT_FALSE(publication_profile(pointers(paper)));

    // Titles are cut at 240 code points.
    auto long_title = review("t", true);
    // The title is 17 + 300 + 1 = 318 code points, and the cut keeps 240. The check counts code
    // points rather than bytes because "ä" takes two bytes.
    long_title[0].text = "Literature review " + std::string(300, 'x') + "ä";
    EXPECT_EQ(common::code_point_count(publication_profile(pointers(long_title))->title), 240u);
}

TEST(Literature, DraftOfTheReportIsNeverEligible) {
    auto draft = review("d", true);
    // The draft marker sits on the second line of the first block, which is enough for
    // draft_report to flag the whole source.
    draft[0].text = "Hankkeen arviointi\nRaporttiluonnos";
    EXPECT_TRUE(draft_report(pointers(draft)));
    EXPECT_FALSE(publication_profile(pointers(draft)));
    // literature_scope returns the selected blocks and the report; all four blocks of the draft
    // are counted as context only.
    const auto [selected, report] = literature_scope(draft);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(report.context_only_blocks, 4);
    EXPECT_FALSE(draft_report(pointers(review("r", true))));
    // Twelve plain blocks put the marker at index 12, and it is not detected, so the search covers
    // only a leading run of blocks.
    std::vector<SourceBlock> thirteenth;
    for (int i = 0; i < 12; ++i) thirteenth.push_back(block("x", i, "rivi " + std::to_string(i)));
    thirteenth.push_back(block("x", 12, "Draft report"));
    EXPECT_FALSE(draft_report(pointers(thirteenth)));
}

// The cases show the rules: numbered lines with or without dot leaders count, 2 of 4 numbered rows
// is too few but 4 of 5 is enough, and a number glued to the word fails. A lone review heading,
// optionally numbered or followed by a colon subtitle, counts; a sentence, an inflected form or a
// preceding word does not.
TEST(Literature, OutlineOnlyBlocks) {
    const std::pair<const char*, bool> cases[] = {
        {"1. Johdanto ........ 3\n2. Havainnot ........ 7\n3. Johtopäätökset ........ 12", true},
        {"1 Johdanto\n2.1 Havainnot\n3. Suositukset", true},
        {"1 Johdanto\n2 Havainnot\nTämä luku kertoo tuloksista.\nJa tämä toinen.",
         false},  // 2 of 4 rows
        {"1 Johdanto\n2 Havainnot\n3 Suositukset\n4 Kirjallisuuskatsaus\nMuu rivi",
         true},  // 4 of 5
        {"12Johdanto\n13Havainnot\n14Suositukset", false},
        {"2 Kirjallisuuskatsaus", true},
        {"Kirjallisuuskatsaus: etätyön vaikutukset", true},
        {"3.2. Literature review", true},
        {"Kirjallisuuskatsaus perustuu 24 tutkimukseen.", false},
        {"Literature review shows mixed results!", false},
        {"Kirjallisuuskatsauksen tulokset", false},
        {"Tämä kirjallisuuskatsaus", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(outline_only(block("s", 0, text)), expected) << text;
    // A block of kind "heading" is outline-only whatever its text.
    EXPECT_TRUE(outline_only(block("s", 0, "Mitä tahansa", "heading")));
    // The heading word plus 130 more characters makes 150, which is too long to be a bare heading.
    EXPECT_FALSE(outline_only(block("s", 0, "Kirjallisuuskatsaus " + std::string(130, 'x'))));
}

// The list opens at s#1 and takes s#2 to s#4, whose forms differ: a parenthesised year, a URL, and
// a DOI with spaces around the colon. "Appendix 1" ends it, so s#6 is left out. The heading at s#7
// opens a new list, and the heading-kind s#9 ends it, so s#10 is left out.
TEST(Literature, ReferenceListRunsUntilAHeadingAnAppendixOrABodyBlock) {
    const std::vector<SourceBlock> source = {
        block("s", 0, "Johdanto ja tulokset."),
        block("s", 1, "References"),
        block("s", 2, "Virtanen, A. (2019). Etätyö ja hyvinvointi."),
        block("s", 3, "Korhonen, 2020. Tiimit etänä. https://example.org/x"),
        block("s", 4, "Salo K. Tiedonkulku. doi : 10.1000/182"),
        block("s", 5, "Appendix 1"),
        block("s", 6, "Mäkinen, A. (2021). Liitteen lähde."),
        block("s", 7, "Lähteet"),
        block("s", 8, "Niemi, P. (2018). Toinen lista."),
        block("s", 9, "Luku 5", "heading"),
        block("s", 10, "Lehto, R. (2017). Otsikon jälkeen."),
    };
    const std::set<std::string> expected = {"s#1", "s#2", "s#3", "s#4", "s#7", "s#8"};
    EXPECT_EQ(bibliography_blocks(pointers(source)), expected);

    // Blocks are taken by ordinal whatever the order given.
    std::vector<SourceBlock> shuffled = source;
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(bibliography_blocks(pointers(shuffled)), expected);
}

// A stray "Lähteet:" line on a slide or page must not swallow the body that
// follows: the first block that is not a reference ends the list.
TEST(Literature, StrayReferencesLineEndsAtTheFirstBodyBlock) {
    // The heading is the last line of s#0, and s#0 itself is not flagged; only s#1 is. s#2 has
    // years but no author pattern, so the list ends there.
    const std::vector<SourceBlock> slides = {
        block("s", 0, "Kuvio 2. Osallistujat alueittain\nLähteet:"),
        block("s", 1, "Tilastokeskus, 2021"),
        block("s", 2, "Etätyö lisääntyi vuosina 2019-2021 selvästi kaikilla alueilla."),
        block("s", 3,
              "Virtanen (2020) havaitsi, että tiimit hyötyivät yhteisistä tapaamisista. "
              "https://example.org/v"),
        block("s", 4, "Johtopäätös: vaikutukset riippuvat tehtävästä (2021)."),
    };
    EXPECT_EQ(bibliography_blocks(pointers(slides)), (std::set<std::string>{"s#1"}));
    const auto [selected, report] = literature_scope(slides);
    // Only the single reference is dropped from the five blocks; the block holding the heading
    // line stays selected.
    EXPECT_EQ(selected.size(), 4u);
    EXPECT_EQ(report.bibliography_blocks, 1);
}

TEST(Literature, ReferenceTestsAreBoundedOnLongLines) {
    // 2,500 characters of capitals and commas with no initial or year
    // after any comma: no author pattern, so the list ends there.
    std::string noise;
    while (noise.size() < 2500) noise += "ABCDEFGHIJ,";
    const std::vector<SourceBlock> source = {
        block("s", 0, "References"),
        block("s", 1, noise + " vuonna 1999"),
        block("s", 2, std::string(2500, 'A') + ", 2019"),
    };
    EXPECT_EQ(bibliography_blocks(pointers(source)), (std::set<std::string>{"s#0"}));
    // s#1 fails the author pattern and ends the list, so s#2 is not flagged even though its own
    // text matches the pattern.
    EXPECT_EQ(reference_list_flags(pointers(source)), (std::vector<bool>{true, false, false}));
    // The author pattern: a capital, one to sixty characters without commas
    // or line breaks, a comma, white space, an initial or a year.
    const std::pair<std::string, bool> authors[] = {
        {std::string(2500, 'A') + ", 2019", true},
        {"A" + std::string(60, 'x') + ", 2019", true},
        {"A" + std::string(61, 'x') + ", 2019", false},
        {"Virtanen, A. 2019", true},
        {"Ärölä,\nÖ. 2019", true},
        {"virtanen, a. 2019", false},
        {"Virtanen\n, A. 2019", false},
        {"Virtanen, A. 19999", false},  // no year as a whole word
        {"Virtanen (2019)", true},
        {"Virtanen (2019b)", false},  // a lettered year in parentheses, but no plain year
    };
    for (const auto& [text, expected] : authors) {
        // Each text is placed directly under a heading so that its flag depends only on the author
        // pattern.
        const std::vector<SourceBlock> list = {block("s", 0, "References"), block("s", 1, text)};
        EXPECT_EQ(reference_list_flags(pointers(list))[1], expected) << text.substr(0, 40);
    }
}

// Which lines open a reference list: the heading word with an optional
// number, colon and white space of any kind, in any case, and nothing more.
TEST(Literature, ReferencesHeadingLines) {
    // Numbers, spaces, no-break spaces, tabs and upper case are all tolerated. Decomposed "a" plus
    // a combining mark matches after composition, while any trailing letter or extra words make
    // the line not a heading.
    const std::pair<std::string, bool> lines[] = {
        {"Lähteet", true},
        {"LÄHTEET :", true},
        {"7. Lähdeluettelo:", true},
        {"12 .  Bibliography", true},
        {"Kirjallisuus\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0:", true},
        {"Ka\u0308yte\u0308tyt la\u0308hteet", false},  // two words: not a heading
        {"La\u0308hteet", true},                        // composes to "Lähteet"
        {"REFERENCES\t:\t", true},
        {"Bibliographyx", false},
        {"References: ks. liite", false},
        {"Lähteet ovat liitteessä 2.", false},
        {"1. Johdanto", false},
    };
    for (const auto& [line, expected] : lines) {
        // The second block is a valid reference, so the only thing varied is whether the first
        // line opens the list.
        const std::vector<SourceBlock> list = {block("s", 0, line),
                                               block("s", 1, "Virtanen, A. (2019). Otsikko.")};
        EXPECT_EQ(reference_list_flags(pointers(list))[0], expected) << line;
    }
}

TEST(Literature, RepeatedTextsAreCollapsedWithThePinnedCopyKept) {
    const std::string paragraph = "Etätyön vaikutukset vaihtelivat " + words(40, "toimiala") + ".";
    // Guards the length assumption: the collapsing only applies to long texts, so the paragraph
    // must stay long.
    ASSERT_GE(paragraph.size(), 300u);
    const std::vector<SourceBlock> blocks = {
        block("b", 0, paragraph),
        block("a", 0, paragraph),
        block("c", 0, "  " + paragraph + "\n"),  // the same after normalising
        block("a", 1, "Lyhyt kappale."),
        block("b", 1, "Lyhyt kappale."),  // short texts are never duplicates
    };
    // "b" is pinned and sorts first, so its copy is the one kept. "a#0" and "c#0" are recorded as
    // its duplicates, and "c" differs only in surrounding white space. The short pair is kept from
    // both sources. The pinned id "zz" has no blocks but is still listed.
    const LiteratureSelection selection = literature_selection(blocks, {"b", "zz"});
    std::vector<std::string> ids;
    for (std::size_t i : selection.positions) ids.push_back(blocks[i].id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b#0", "b#1", "a#1"}));
    const auto json = to_json(selection.report);
    EXPECT_EQ(common::spaced_dump(json["duplicate_excerpts"]),
              "[{\"kept_block_id\": \"b#0\", \"duplicate_block_id\": \"a#0\", \"source_id\": "
              "\"a\", \"locator\": \"page 1\"}, "
              "{\"kept_block_id\": \"b#0\", \"duplicate_block_id\": \"c#0\", \"source_id\": \"c\", "
              "\"locator\": \"page 1\"}]");
    EXPECT_EQ(json["manual_source_ids"], ordered_json::array({"b", "zz"}));
    // The asserted counts are 3 sources present (a, b, c) and 2 eligible; the only block of c is a
    // duplicate.
    EXPECT_EQ(json["eligible_sources"], 2);
    EXPECT_EQ(json["available_sources"], 3);
    EXPECT_EQ(json["context_only_blocks"], 0);

    const ordered_json context = {{"source_context_version", 1}, {"literature_selection", json}};
    // The view replaces the duplicate list with a count added as the last key, while the input
    // document stays unchanged.
    const ordered_json view = model_source_context(context);
    EXPECT_FALSE(view["literature_selection"].contains("duplicate_excerpts"));
    EXPECT_EQ(std::prev(view["literature_selection"].end()).key(), "duplicate_excerpt_count");
    EXPECT_EQ(view["literature_selection"]["duplicate_excerpt_count"], 2);
    EXPECT_EQ(context["literature_selection"]["duplicate_excerpts"].size(),
              2u);  // the input is unchanged
    // Inputs that are null, lack the key, hold an empty object or hold null come back equal to
    // themselves.
    for (const ordered_json& unchanged :
         {ordered_json(), ordered_json{{"x", 1}},
          ordered_json{{"literature_selection", ordered_json::object()}},
          ordered_json{{"literature_selection", nullptr}}}) {
        EXPECT_EQ(model_source_context(unchanged), unchanged);
    }
}

TEST(Literature, ReportAndWarningByMode) {
    // With no recognised publication the mode falls back, and the single readable block is still
    // selected.
    const auto [none_selected, fallback] =
        literature_scope({block("x", 0, "Kunnat osallistuivat hankkeeseen.")});
    EXPECT_EQ(none_selected.size(), 1u);
    EXPECT_EQ(selection_warning(fallback),
              "Kirjallisuuskatsauksen julkaisuja ei tunnistettu varmasti sisällöstä. Haku käyttää "
              "muita luettavia "
              "lähteitä; tarkista katsauksen lähdepohja.");
    // spaced_dump compares strings, so this fixes both the key order and the defaults of an empty
    // report.
    EXPECT_EQ(common::spaced_dump(to_json(literature_scope({}).second)),
              "{\"version\": 1, \"basis\": \"local_content_signals_not_scientific_validation\", "
              "\"mode\": "
              "\"unclassified_fallback\", \"sources\": [], \"manual_source_ids\": [], "
              "\"available_sources\": 0, "
              "\"eligible_sources\": 0, \"bibliography_blocks\": 0, \"context_only_blocks\": 0, "
              "\"duplicate_excerpts\": []}");

    // Adds an unrelated source next to a recognised review, which switches the mode to publication
    // priority.
    std::vector<SourceBlock> blocks = review("r", true);
    blocks.push_back(block("o", 0, "Muistio kokouksesta."));
    const auto [selected, report] = literature_scope(blocks);
    EXPECT_EQ(report.mode, "publication_priority");
    ASSERT_EQ(report.sources.size(), 1u);
    EXPECT_EQ(report.sources[0].id, "r");
    EXPECT_EQ(report.bibliography_blocks, 1);
    // The "Lähteet" block is counted both as a bibliography block and as context only.
    EXPECT_EQ(report.context_only_blocks,
              2);  // the title block is a bare heading; the "Lähteet" block a reference
    EXPECT_EQ(selection_warning(report),
              "Kirjallisuuskatsauksen haku painottaa 1 sisällöstä tunnistettua julkaisua ja käsin "
              "liitettyjä lähteitä. "
              "Myös tunnistamattomat sisältölähteet säilyvät hakuehdokkaina. Katsausasiakirjan "
              "viiteluettelo ei "
              "tarkoita, että alkuperäistutkimukset olisi luettu.");
    EXPECT_TRUE(std::any_of(selected.begin(), selected.end(), [](const SourceBlock& b) {
        return b.id == "o#0";
    }));  // an unrecognised readable source stays

    // Context-only material (an interview guide) is left out by its role.
    std::vector<SourceBlock> guide = {block("g", 0, "Miten hanke alkoi?")};
    // Only the path changes, so the role here is read from the directory part of the path and not
    // from the text.
    guide[0].path = "/p/B. Haastattelurungot/runko.docx";
    EXPECT_TRUE(literature_scope(guide).first.empty());
}

TEST(Literature, BodyAnchorsPreferConclusionsThenResults) {
    // The output holds only blocks with an anchor, ranked conclusions first (2, 5, 7), then
    // results (1, 4), then abstract (0) and discussion (3), each group in position order. Block 5
    // matches on its short second line because its 95-character first line is too long. Block 6 is
    // over 90 characters and is dropped.
    const std::vector<SourceBlock> blocks = {
        block("p", 0, "Abstract\nTiivis kuvaus."),
        block("p", 1, "4. Results\nTaulukko 1."),
        block("p", 2, "5 Conclusions: vaikutukset"),
        block("p", 3, "Discussion"),
        block("p", 4,
              "Johdanto\nResults"),  // the second line is the first short line with a table word
        block("p", 5, std::string(95, 'x') + "\nConclusions"),
        block("p", 6, "Conclusion " + std::string(85, 'x')),  // over 90 characters
        block("p", 7, "  2.1. Johtopäätökset"),
    };
    // Position 2 appears twice but is reported once.
    const std::vector<std::size_t> positions = {0, 1, 2, 3, 4, 5, 6, 7, 2};
    EXPECT_EQ(publication_body_anchors(blocks, positions),
              (std::vector<std::size_t>{2, 5, 7, 1, 4, 0, 3}));
    // The out-of-range position 99 is ignored, and the result is ranked rather than kept in input
    // order.
    EXPECT_EQ(publication_body_anchors(blocks, {3, 0, 99}), (std::vector<std::size_t>{0, 3}));
}

TEST(Literature, GuidanceNamesTheFieldsItRefersTo) {
    const std::string& g = LITERATURE_SOURCE_GUIDANCE;
    // The leading and trailing spaces let the guidance be joined to other prompt text without
    // extra separators.
    EXPECT_EQ(g.front(), ' ');
    EXPECT_EQ(g.back(), ' ');
    std::size_t last = 0;
    for (const char* name :
         {"source_context.literature_selection", "secondary_review", "analysis", "evidence"}) {
        const std::size_t at = g.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        // Each name must appear at or after the previous one, so the field names occur in this
        // order.
        EXPECT_GE(at, last) << name;  // in the order the rules give them
        last = at;
    }
    EXPECT_NE(g.find("systemaattiseksi"), std::string::npos);
}

// Invariants over generated corpora: every input block is selected,
// recorded as a duplicate or counted as context only; the selection is in
// (pinned, source id, ordinal) order; no two selected texts of 100+
// characters are equal; a source without drafts, references or context
// markers always keeps a block.
TEST(Literature, SelectionInvariantsOverGeneratedCorpora) {
    const std::vector<std::string> pieces = {"References",
                                             "Virtanen, A. (2019). Nimi.",
                                             "1. Johdanto ........ 3",
                                             "Raporttiluonnos",
                                             "Hanke eteni " + words(30, "hyvin") + ".",
                                             "Kirjallisuuskatsaus",
                                             "Keskustelu? Mitä? Miksi?",
                                             "https://example.org",
                                             "Appendix A",
                                             "Tulokset: 2019 2020 2021"};
    // The fixed seed makes every round reproducible. Each round builds 20 to 79 blocks spread over
    // six sources with ordinals 0 to 9, so ids can repeat.
    std::mt19937 random(13);
    for (int round = 0; round < 30; ++round) {
        std::vector<SourceBlock> blocks;
        for (int i = 0, n = 20 + static_cast<int>(random() % 60); i < n; ++i) {
            std::string text = pieces[random() % pieces.size()];
            if (random() % 3 == 0) text += "\n" + pieces[random() % pieces.size()];
            blocks.push_back(block("s" + std::to_string(random() % 6),
                                   static_cast<std::int64_t>(random() % 10), text));
        }
        const std::vector<std::string> pinned = {"s" + std::to_string(random() % 6)};
        const LiteratureSelection selection = literature_selection(blocks, pinned);
        const LiteratureReport& report = selection.report;
        // Every block is accounted for exactly once: selected, recorded as a duplicate, or counted
        // as context only.
        EXPECT_EQ(selection.positions.size() + report.duplicate_excerpts.size() +
                      static_cast<std::size_t>(report.context_only_blocks),
                  blocks.size());
        std::set<std::string> texts;
        for (std::size_t k = 0; k < selection.positions.size(); ++k) {
            const SourceBlock& b = blocks[selection.positions[k]];
            const std::string text = common::normalized_text(b.text);
            // Uniqueness is checked only for normalised texts of at least 100 bytes, because
            // shorter texts are never collapsed.
            if (text.size() >= 100) {
                EXPECT_TRUE(texts.insert(text).second);
            }
            if (k == 0) continue;
            const SourceBlock& a = blocks[selection.positions[k - 1]];
            const auto key = [&](const SourceBlock& x) {
                // false sorts before true, so blocks of the pinned source come first, then source
                // id, then ordinal.
                return std::make_tuple(x.source_id != pinned[0], x.source_id, x.ordinal);
            };
            EXPECT_LE(key(a), key(b));
        }
        // The mode is publication priority exactly when at least one source is recognised.
        EXPECT_EQ(report.mode == "publication_priority", !report.sources.empty());
    }
}

TEST(Literature, ManyCopiesOfOneParagraphKeepOne) {
    const std::string paragraph = "Sama kappale toistuu " + words(60, "sana") + ".";
    std::vector<SourceBlock> blocks;
    // 20,000 identical paragraphs across 50 sources check that collapsing scales and that the
    // model view reports 19,999 as a count.
    for (int i = 0; i < 20000; ++i)
        blocks.push_back(block("s" + std::to_string(i % 50), i, paragraph));
    const LiteratureSelection selection = literature_selection(blocks);
    EXPECT_EQ(selection.positions.size(), 1u);
    EXPECT_EQ(selection.report.duplicate_excerpts.size(), 19999u);
    EXPECT_EQ(model_source_context(
                  {{"literature_selection",
                    to_json(selection.report)}})["literature_selection"]["duplicate_excerpt_count"],
              19999);
}

// A review manuscript written by python-docx: heading styles, a reference
// list under a "Lähteet" heading, and an appendix line that ends the list.
TEST(Literature, DocxReviewWithReferencesAndAppendix) {
    const ExtractionResult result =
        extract_document(VELTRANI_FIXTURES_DIR "/roles/python_docx_literature_review.docx");
    ASSERT_EQ(result.status, "read");
    std::vector<SourceBlock> blocks;
    for (std::size_t i = 0; i < result.blocks.size(); ++i) {
        // Blank blocks are skipped but i is still used as the ordinal, so ordinals keep the gaps
        // left by the extraction.
        if (common::is_blank(result.blocks[i].text)) continue;  // as the catalog skips them
        SourceBlock b = block("review", static_cast<std::int64_t>(i), result.blocks[i].text,
                              result.blocks[i].kind);
        // The extracted locator replaces the "page" one that block derives.
        b.locator = result.blocks[i].locator;
        b.name = "katsaus.docx";
        b.path = "/p/Kirjallisuus/katsaus.docx";
        blocks.push_back(std::move(b));
    }
    const LiteratureSelection selection = literature_selection(blocks);
    std::vector<std::string> texts;
    for (std::size_t i : selection.positions) texts.push_back(blocks[i].text.substr(0, 30));
    ASSERT_EQ(selection.report.sources.size(), 1u);
    EXPECT_EQ(selection.report.sources[0].profile,
              (PublicationProfile{"secondary_review", "Kirjallisuuskatsaus: etätyön vaikutukset"}));
    EXPECT_EQ(selection.report.bibliography_blocks, 4);  // the heading and three references
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Kirjallisuuskatsaus perustuu 2"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Liite 1. Katsaukseen valitut t"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Liitteen taulukossa tutkimukse"), texts.end());
    // No selected text starts with the reference author, so the listed references are left out of
    // the selection.
    for (const std::string& t : texts) EXPECT_EQ(t.find("Korhonen, M."), std::string::npos) << t;
    EXPECT_EQ(selection.positions.size(),
              8u);  // six body paragraphs and the two appendix paragraphs
}

}  // namespace
}  // namespace veltrani::sources
