/*
 * Exercises retrieve, query_rankings and kept_rankings over SourceBlock lists, plus the locator
 * helpers table_group_name and logical_row. The block helper fills fixed metadata from the source
 * id, and views pairs each block with its record_bytes cost, the form the ranking functions take.
 * Hand-built cases pin down the score formula, tie rules, bundles that keep table header rows and
 * chart categories together, pinned, preferred and family selection, fallbacks and the report
 * layout. Generated catalogs then check budget and bundle invariants, repeatable results,
 * agreement of shallow kept rankings with full ones, and equal results across threads.
 */
#include "sources/retrieval/retrieval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "sources/retrieval/record_bytes.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

// Kind defaults to paragraph and locator to "p". Name, path and content hash are built from the
// source id, so all blocks of one source share them.
SourceBlock block(const std::string& id, const std::string& source, const std::string& text,
                  const std::string& kind = "paragraph", const std::string& locator = "p") {
    SourceBlock b;
    b.id = id;
    b.source_id = source;
    b.text = text;
    b.kind = kind;
    b.locator = locator;
    b.name = source + ".docx";
    b.path = "/data/" + source + ".docx";
    b.content_hash = "h" + source;
    b.extraction_version = "1";
    return b;
}

std::vector<std::string> ids(const std::vector<SourceBlock>& blocks, const Retrieval& retrieval) {
    std::vector<std::string> out;
    // selected holds positions in the input vector, so ids reads the ids back in selection order.
    for (std::size_t i : retrieval.selected) out.push_back(blocks[i].id);
    return out;
}

std::vector<std::string> basis(const Retrieval& retrieval) {
    std::vector<std::string> out;
    // selection_basis is a list of (id, basis) pairs in selection order; only the basis texts are
    // kept.
    for (const auto& [id, text] : retrieval.report.selection_basis) out.push_back(text);
    return out;
}

std::vector<RetrievalQuery> plain(const std::vector<std::string>& texts) {
    std::vector<RetrievalQuery> out;
    for (const std::string& text : texts) out.push_back(RetrievalQuery::plain(text));
    return out;
}

std::vector<RetrievalBlock> views(const std::vector<SourceBlock>& blocks) {
    std::vector<RetrievalBlock> out;
    // Each view stores the address of an element of blocks, so that vector must outlive the views
    // and must not grow while they are used.
    for (const SourceBlock& b : blocks) out.push_back({&b, record_bytes(b)});
    return out;
}

TEST(Retrieval, ScoreFollowsTheFormulaSummedInTermOrder) {
    const std::vector<SourceBlock> blocks = {block("b1", "s1", "alpha beta beta beta beta"),
                                             block("b2", "s2", "gamma"), block("b3", "s3", "x")};
    // The query's terms are gamma, beta and alpha ("ja" yields none), each found in one of three
    // blocks, so each weighs w = 1 + ln(1 + 3/2). b1 holds beta four times but counts three, and
    // its 25 bytes divide by 1 + 25/6000: (w + 3w)/(1 + 25/6000). b2 gives w/(1 + 5/6000), and b3
    // matches nothing and is left out. The exact double compare requires alpha's share to be added
    // before beta's.
    const auto rankings = query_rankings(views(blocks), plain({"Gamma, beta ja alpha!"}));
    ASSERT_EQ(rankings.size(), 1u);
    ASSERT_EQ(rankings[0].size(), 2u);
    const double w = 1.0 + std::log(1.0 + 3.0 / (1.0 + 1.0));
    EXPECT_EQ(rankings[0][0].first, 0u);
    EXPECT_EQ(rankings[0][0].second, (w * 1.0 + w * 3.0) / (1.0 + 25.0 / 6000.0));
    EXPECT_EQ(rankings[0][1].first, 1u);
    EXPECT_EQ(rankings[0][1].second, w * 1.0 / (1.0 + 5.0 / 6000.0));
}

// A term's blocks lie at gaps of every size apart (short, at the edges of
// one, two and three bytes of length), each with its count up to the cap.
TEST(Retrieval, TermsFoundAtAnyDistanceScoreTheirBlocks) {
    // With 40001 blocks, the nine matching blocks lie at gaps from 1 up to tens of thousands
    // apart; block k repeats the word k % 4 + 1 times.
    const std::vector<std::size_t> at = {0, 1, 64, 128, 255, 383, 16767, 16768, 40000};
    std::vector<SourceBlock> blocks;
    for (std::size_t i = 0; i <= at.back(); ++i) {
        blocks.push_back(block("b" + std::to_string(i), "s", "muu"));
    }
    for (std::size_t k = 0; k < at.size(); ++k) {
        std::string text;
        for (std::size_t c = 0; c <= k % 4; ++c) text += "harvinainen ";
        blocks[at[k]].text = text;
    }
    const auto rankings = query_rankings(views(blocks), plain({"harvinainen"}));
    ASSERT_EQ(rankings.size(), 1u);
    ASSERT_EQ(rankings[0].size(), at.size());
    const double n = static_cast<double>(blocks.size());
    // Nine of 40001 blocks hold the term, so w = 1 + ln(1 + 40001/10). Counts run 1 to 4 but cap
    // at 3, and each length is the text size, e.g. four repeats of "harvinainen " make 48 bytes.
    const double w = 1.0 + std::log(1.0 + n / (1.0 + static_cast<double>(at.size())));
    std::map<std::size_t, double> expected;
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double count = static_cast<double>(std::min<std::size_t>(k % 4 + 1, 3));
        const double length = static_cast<double>(blocks[at[k]].text.size());
        expected[at[k]] = w * count / (1.0 + length / 6000.0);
    }
    for (const auto& [index, score] : rankings[0]) {
        ASSERT_EQ(expected.count(index), 1u) << index;
        EXPECT_EQ(score, expected[index]) << index;
    }
}

// Each tie rule: equal scores, and which of the two blocks a phase takes.
TEST(Retrieval, TieRules) {
    struct Case {
        const char* name;
        std::vector<SourceBlock> blocks;
        RetrievalOptions options;
        std::vector<std::string> expected;
    };
    // Only max_blocks = 1 is set, so each case shows which of two equally scored candidates wins
    // the single place.
    auto options = [](std::int64_t max_blocks) {
        RetrievalOptions o;
        o.max_blocks = max_blocks;
        return o;
    };
    RetrievalOptions pinned = options(1);
    pinned.pinned = {"s1"};
    RetrievalOptions family = options(1);
    family.profiles = std::map<std::string, std::vector<std::string>>{{"s1", {"interviews"}}};
    RetrievalOptions cases = options(1);
    cases.preferred_cases = {"s1"};
    RetrievalOptions case_order = options(1);
    case_order.preferred_cases = {"s2", "s1"};
    // As the case names state, plain query ranking puts the later of two equal blocks first, while
    // pinned-source and family phases take the earlier. Case ranking prefers non-headings. Equal
    // best scores across preferred case sources go to the smaller source id, even when that source
    // is listed second.
    const Case table[] = {
        {"query ranking: the later block first",
         {block("a", "s1", "yhteistyö"), block("b", "s2", "yhteistyö")},
         options(1),
         {"b"}},
        {"pinned source: the earlier block first",
         {block("a", "s1", "yhteistyö"), block("b", "s1", "yhteistyö")},
         pinned,
         {"a"}},
        {"family ranking: the earlier block first",
         {block("a", "s1", "yhteistyö"), block("b", "s1", "yhteistyö")},
         family,
         {"a"}},
        {"case ranking: non-headings before headings",
         {block("a", "s1", "yhteistyö", "heading"), block("b", "s1", "yhteistyö"),
          block("c", "s1", "yhteistyö")},
         cases,
         {"b"}},
        {"case sources: equal best scores by source id",
         {block("a", "s2", "yhteistyö"), block("b", "s1", "yhteistyö")},
         case_order,
         {"b"}},
    };
    for (const Case& c : table) {
        const Retrieval r = retrieve(c.blocks, plain({"yhteistyö"}), c.options);
        EXPECT_EQ(ids(c.blocks, r), c.expected) << c.name;
    }
}

TEST(Retrieval, TableGroupNames) {
    struct Case {
        const char* locator;
        const char* group;
    };
    // The group is the locator before its row part: "table N", a quoted sheet name before "!", or
    // a slide block. A CSV row becomes "csv", and a locator where no pattern fully matches stays
    // whole.
    const Case cases[] = {
        {"table 2, row 5", "table 2"},
        {"header1: table 1, row 3; chars 1-2500", "header1: table 1"},
        {"sheet 'Data'!A5:F5", "sheet 'Data'"},
        {"slide 3, block 4, table row 2", "slide 3, block 4"},
        {"row 7, columns A-F", "csv"},
        {"sheet 'Hi!'!A3:B3", "sheet 'Hi!'"},  // a "!" inside the name
        {"sheet 'Data row 5 x'!A1:B1", "sheet 'Data row 5 x'"},
        {"sheet 'It''s'!A1:B1", "sheet 'It''s'"},  // doubled quotes
        {"table 3", "table 3"},
        {"table 1,row 2", "table 1,row 2"},  // no blank: no match
        {"table 1, row x", "table 1, row x"},
        {"x!y, row 2", "x"},  // the leftmost match wins
    };
    for (const Case& c : cases) EXPECT_EQ(table_group_name(c.locator), c.group) << c.locator;
    // logical_row drops a complete "; chars a-b" suffix, so the chunks of one long row share a
    // row; an unfinished suffix is kept.
    EXPECT_EQ(logical_row("table 1, row 3; chars 1-2500"), "table 1, row 3");
    EXPECT_EQ(logical_row("table 1, row 3; chars 1-"), "table 1, row 3; chars 1-");
    EXPECT_EQ(logical_row("table 1, row 3"), "table 1, row 3");
}

std::vector<SourceBlock> worksheet() {
    std::vector<SourceBlock> blocks;
    for (int r = 1; r <= 8; ++r) {
        const std::string row = std::to_string(r);
        // Rows 1 to 8 of sheet 'Data', where only row 6 matches, plus one block of another sheet,
        // which does not join Data's bundle.
        blocks.push_back(block("r" + row, "xls", r == 6 ? "Kuntien rahoitus\t120" : "Muu\t" + row,
                               "table", "sheet 'Data'!A" + row + ":B" + row));
    }
    blocks.push_back(block("other", "xls", "Muu", "table", "sheet 'Muu'!A1:B1"));
    return blocks;
}

TEST(Retrieval, AWorksheetRowBringsTheSheetsFirstTwoRows) {
    const std::vector<SourceBlock> blocks = worksheet();
    // By default the match r6 comes with rows 1 and 2 of its sheet, listed in block order, and the
    // first of them also has basis topic.
    const Retrieval wide = retrieve(blocks, plain({"Kuntien rahoitus"}), RetrievalOptions{});
    EXPECT_EQ(ids(blocks, wide), (std::vector<std::string>{"r1", "r2", "r6"}));
    EXPECT_EQ(basis(wide)[0], "topic");

    RetrievalOptions narrow;
    // Two places cannot hold the three-block bundle, so the query counts as unmatched within the
    // selection and the limit is reported.
    narrow.max_blocks = 2;
    const Retrieval r = retrieve(blocks, plain({"Kuntien rahoitus"}), narrow);
    EXPECT_TRUE(r.report.budget_limited);
    EXPECT_EQ(r.report.queries_without_selected_matches,
              std::vector<std::string>{"Kuntien rahoitus"});
    // Nothing topical fitted, so the fallback takes the sheet's first row with its header.
    EXPECT_EQ(ids(blocks, r), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(basis(r), (std::vector<std::string>{"fallback", "fallback"}));
}

TEST(Retrieval, AChartPointBringsItsCategoryFromEverySeries) {
    // Each point's text is the JSON dump of its category, series name and value; the locator names
    // slide, chart, series and point.
    auto point = [](int series, int p, const std::string& category, const std::string& name) {
        ordered_json text = {{"category", category}, {"series", name}, {"value", p}};
        return block(
            "s" + std::to_string(series) + "p" + std::to_string(p), "deck",
            common::spaced_dump(text), "chart",
            "slide 2, chart 1, series " + std::to_string(series) + ", point " + std::to_string(p));
    };
    std::vector<SourceBlock> blocks = {
        point(1, 1, "2023", "miehet"), point(1, 2, "2024", "miehet"), point(2, 1, "2023", "naiset"),
        point(2, 2, "2024", "naiset"),
        block("odd", "deck", "naiset {", "chart", "slide 2, chart 1, series 3, point 1")};
    RetrievalOptions options;
    options.max_blocks = 3;
    const Retrieval r = retrieve(blocks, plain({"naiset 2023"}), options);
    const std::vector<std::string> got = ids(blocks, r);
    // s2p1 holds both query words, yet its 2023 category brings s1p1 from the other series, and
    // the bundle lists them in block order.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "s1p1");
    EXPECT_EQ(got[1], "s2p1");
}

TEST(Retrieval, APinnedSourceWithoutMatchesGivesItsFirstBlockExplicitly) {
    const std::vector<SourceBlock> blocks = {block("p1", "pin", "ei mitään"),
                                             block("p2", "pin", "muuta"),
                                             block("t1", "other", "rahoitus kasvoi")};
    RetrievalOptions options;
    // The source "missing" has no blocks; retrieve still runs.
    options.pinned = {"pin", "missing"};
    const Retrieval r = retrieve(blocks, plain({"rahoitus"}), options);
    ASSERT_GE(r.selected.size(), 2u);
    // p1 matches nothing, yet as the first block of a pinned source it leads with basis explicit;
    // the topical match t1 follows.
    EXPECT_EQ(ids(blocks, r)[0], "p1");
    EXPECT_EQ(r.report.selection_basis[0], (std::pair<std::string, std::string>{"p1", "explicit"}));
    EXPECT_EQ(ids(blocks, r)[1], "t1");
    EXPECT_EQ(r.report.selection_basis[1].second, "topic");
}

TEST(Retrieval, PreferredPublicationsFillAtMostTwoThirdsInTheirRounds) {
    std::vector<SourceBlock> blocks;
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 20; ++i) {
            blocks.push_back(block("pub" + std::to_string(s) + "-" + std::to_string(i),
                                   "pub" + std::to_string(s),
                                   "kysely teksti " + std::to_string(i)));
        }
    }
    for (int i = 0; i < 3; ++i) blocks.push_back(block("q" + std::to_string(i), "q", "yhteistyö"));
    RetrievalOptions options;
    // The list repeats pub0 and starts with pub3, but the expected order runs by source id, so
    // neither list order nor repeats change the rounds.
    options.preferred = {"pub3", "pub0", "pub1", "pub2", "pub0"};
    const Retrieval r = retrieve(blocks, plain({"kysely", "yhteistyö"}), options);
    const std::vector<std::string> got = ids(blocks, r);
    // The default options stop at 36 blocks here, and 24, two thirds, go to the preferred sources.
    // Three each fill the first 12 places, then rounds of one per source add three more each,
    // until every source has six.
    ASSERT_EQ(got.size(), 36u);
    // Three each (best first), then one per source per round up to 24.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              (std::vector<std::string>{"pub0-0", "pub0-1", "pub0-2", "pub1-0"}));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 12, got.begin() + 16),
              (std::vector<std::string>{"pub0-3", "pub1-3", "pub2-3", "pub3-3"}));
    for (int k = 0; k < 24; ++k) EXPECT_EQ(got[k].substr(0, 3), "pub") << k;
    // Then the queries: the best unselected "kysely" block (the later first), then "yhteistyö".
    EXPECT_EQ(got[24], "pub3-9");
    EXPECT_EQ(got[25], "q2");
}

TEST(Retrieval, FamilyLookAheadLeavesRoomForTheOtherFamilies) {
    // i1 scores best but brings its two header rows; i2 is a single block.
    std::vector<SourceBlock> blocks = {
        block("h1", "i1", "Kunta\tVastaus", "table", "table 1, row 1"),
        block("h2", "i1", "a\tb", "table", "table 1, row 2"),
        block("row", "i1", "yhteistyö kumppanit verkosto", "table", "table 1, row 3"),
        block("i2", "i2", "yhteistyö toimi"),
        block("s", "s", "yhteistyö kyselyssä"),
        block("t", "t", "yhteistyö tilastoissa")};
    RetrievalOptions options;
    options.profiles = std::map<std::string, std::vector<std::string>>{
        {"i1", {"interviews"}}, {"i2", {"interviews"}}, {"s", {"survey"}}, {"t", {"statistics"}}};
    // Three places would fit the i1 bundle but leave the survey and statistics families with
    // nothing, so the interviews place goes to the single block i2.
    options.max_blocks = 3;
    const std::vector<RetrievalQuery> queries = plain({"yhteistyö kumppanit verkosto"});
    const Retrieval tight = retrieve(blocks, queries, options);
    EXPECT_EQ(ids(blocks, tight), (std::vector<std::string>{"i2", "s", "t"}));
    // Coverage lists follow family order interviews, survey, statistics, workshop. i1 and i2
    // matched interviews but only i2 was selected, statistics had t available, and no source is
    // workshop.
    EXPECT_EQ(tight.report.coverage_selected[0], std::vector<std::string>{"i2"});
    EXPECT_EQ(tight.report.coverage_matched[0], (std::vector<std::string>{"i1", "i2"}));
    EXPECT_EQ(tight.report.coverage_available[2], std::vector<std::string>{"t"});
    EXPECT_TRUE(tight.report.coverage_selected[3].empty());

    // With six places the best-scoring row comes first, after its two header rows.
    options.max_blocks = 6;
    const std::vector<std::string> wide = ids(blocks, retrieve(blocks, queries, options));
    ASSERT_GE(wide.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(wide.begin(), wide.begin() + 3),
              (std::vector<std::string>{"h1", "h2", "row"}));
}

TEST(Retrieval, ATitleLikeItsSectionFindsNothing) {
    const common::json request = {{"project", {{"name", "Kasvu"}}},
                                  {"section", {{"title", "Yhteistyö"}}},
                                  {"subsection", {{"id", "3"}, {"title", "Yhteistyö"}}}};
    const std::vector<RetrievalQuery> queries = chapter_queries(request);
    const std::vector<SourceBlock> blocks = {block("a", "s", "Yhteistyö kasvoi")};
    const Retrieval r = retrieve(blocks, queries, RetrievalOptions{});
    // The section title's terms are excluded from the title query and here they are its only
    // terms, so even a block holding the word gives no match. The reported text is section title,
    // subsection title and empty notes.
    EXPECT_EQ(r.report.queries_without_matches, std::vector<std::string>{"Yhteistyö Yhteistyö "});
}

TEST(Retrieval, TheTitleQueryIgnoresHeadingsAndLinesOfTitleWordsAndNumbers) {
    const common::json request = {
        {"project", {{"name", "Kasvu"}}},
        {"section", {{"title", "Tulokset"}}},
        {"subsection", {{"id", "3"}, {"title", "Yhteistyö ja verkostot"}}}};
    const std::vector<RetrievalQuery> queries = chapter_queries(request);
    ASSERT_EQ(queries.size(), 1u);
    const std::vector<SourceBlock> blocks = {
        block("head", "s", "Yhteistyö ja verkostot", "heading"),
        block("only", "s", "Yhteistyö ja verkostot\n2024"),
        block("body", "s", "Yhteistyö ja verkostot\nVerkostot laajenivat maakuntaan"),
        block("tab", "s", "Yhteistyö\t2024", "table", "table 1, row 1")};
    const auto rankings = query_rankings(views(blocks), queries);
    // The heading, and the block whose lines hold only title words and numbers, get no score. A
    // plain query on the same topic has no such filter and ranks all four.
    ASSERT_EQ(rankings[0].size(), 2u);
    EXPECT_EQ(rankings[0][0].first, 2u);  // scored on its second line only
    EXPECT_EQ(rankings[0][1].first, 3u);  // tables keep all their words
    const auto plain_rankings = query_rankings(views(blocks), plain({queries[0].topic}));
    EXPECT_EQ(plain_rankings[0].size(), 4u);
}

TEST(Retrieval, QueriesWithoutTermsAreReportedTwice) {
    const std::vector<SourceBlock> blocks = {block("a", "s", "miten ja on")};
    // After stop words and the three-character rule neither query has a term, so each is listed as
    // unmatched and as unmatched within the selection.
    const Retrieval r = retrieve(blocks, plain({"Miten ja on?", "ab cd"}), RetrievalOptions{});
    EXPECT_EQ(r.report.queries_without_matches,
              (std::vector<std::string>{"Miten ja on?", "ab cd"}));
    EXPECT_EQ(r.report.queries_without_selected_matches, r.report.queries_without_matches);
}

TEST(Retrieval, WithoutMatchesEachSourceGivesFirstMiddleAndLast) {
    std::vector<SourceBlock> blocks;
    // Source a has five blocks and b two, none matching. The fallback takes positions 0, 2 and 4
    // of a and both blocks of b, whose first and last are its only ones.
    for (int i = 0; i < 5; ++i) blocks.push_back(block("a" + std::to_string(i), "a", "x"));
    for (int i = 0; i < 2; ++i) blocks.push_back(block("b" + std::to_string(i), "b", "y"));
    const Retrieval r = retrieve(blocks, plain({"kysely"}), RetrievalOptions{});
    EXPECT_EQ(ids(blocks, r), (std::vector<std::string>{"a0", "a2", "a4", "b0", "b1"}));
    for (const std::string& b : basis(r)) EXPECT_EQ(b, "fallback");
    EXPECT_TRUE(r.report.budget_limited);  // fewer selected than available
}

TEST(Retrieval, ReportMembersInOrder) {
    const std::vector<SourceBlock> blocks = {block("a", "s", "rahoitus")};
    const Retrieval r = retrieve(blocks, plain({"rahoitus"}), RetrievalOptions{});
    // cost is the record_bytes of the single block and must equal context_bytes. The dump also
    // fixes member order and lists all four method families even when empty.
    const std::uint64_t cost = record_bytes(blocks[0]);
    EXPECT_EQ(
        common::spaced_dump(to_json(r.report)),
        R"({"available_blocks": 1, "selected_blocks": 1, "selected_sources": 1, )"
        R"("context_bytes": )" +
            std::to_string(cost) +
            R"(, "selection_basis": {"a": "topic"}, "method_coverage": {"available": )"
            R"({"interviews": [], "survey": [], "statistics": [], "workshop": []}, )"
            R"("matched": {"interviews": [], "survey": [], "statistics": [], "workshop": []}, )"
            R"("selected": {"interviews": [], "survey": [], "statistics": [], "workshop": []}}, )"
            R"("budget_limited": false, "queries_without_matches": [], )"
            R"("queries_without_selected_matches": []})");
}

TEST(Retrieval, BadInputGivesDefinedResults) {
    // Empty input.
    const Retrieval empty = retrieve(std::vector<SourceBlock>{}, {}, RetrievalOptions{});
    EXPECT_TRUE(empty.selected.empty());
    EXPECT_EQ(empty.report.available_blocks, 0);
    EXPECT_FALSE(empty.report.budget_limited);

    // Repeated ids: the first position stays.
    const std::vector<SourceBlock> repeated = {
        block("a", "s1", "muu"), block("a", "s2", "rahoitus"), block("b", "s2", "rahoitus")};
    const Retrieval r = retrieve(repeated, plain({"rahoitus"}), RetrievalOptions{});
    EXPECT_EQ(r.report.available_blocks, 2);
    EXPECT_EQ(r.selected, (std::vector<std::size_t>{2}));

    // Budgets at or below zero.
    for (const auto& [bytes, count] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 36}, {48000, 0}, {-5, -5}}) {
        RetrievalOptions options;
        options.max_bytes = bytes;
        options.max_blocks = count;
        options.pinned = {"s2"};
        const Retrieval none = retrieve(repeated, plain({"rahoitus"}), options);
        EXPECT_TRUE(none.selected.empty());
        EXPECT_TRUE(none.report.budget_limited);
    }

    // A header of 30 chunks is larger than the whole byte budget.
    std::vector<SourceBlock> wide;
    // The 30 chunks hold 400 bytes of text each, 12000 in all before record overhead, three times
    // the 4000-byte limit. Rows 2 and 3 both need that header row, so nothing is selected.
    for (int c = 0; c < 30; ++c) {
        wide.push_back(block("h" + std::to_string(c), "t", std::string(400, 'x'), "table",
                             "table 1, row 1; chars " + std::to_string(c * 400 + 1) + "-" +
                                 std::to_string(c * 400 + 400)));
    }
    wide.push_back(block("r", "t", "rahoitus", "table", "table 1, row 2"));
    wide.push_back(block("r3", "t", "rahoitus", "table", "table 1, row 3"));
    RetrievalOptions small;
    small.max_bytes = 4000;
    const Retrieval refused = retrieve(wide, plain({"rahoitus"}), small);
    EXPECT_TRUE(refused.selected.empty());
    EXPECT_TRUE(refused.report.budget_limited);
    EXPECT_EQ(refused.report.queries_without_selected_matches,
              std::vector<std::string>{"rahoitus"});

    // Blocks without kind or locator form no bundles.
    std::vector<SourceBlock> bare = {block("x", "s", "rahoitus", "", ""),
                                     block("y", "s", "rahoitus", "table", "")};
    const Retrieval loose = retrieve(bare, plain({"rahoitus"}), RetrievalOptions{});
    EXPECT_EQ(loose.selected.size(), 2u);
}

TEST(Retrieval, HugeQueriesAndManyQueriesStayLinear) {
    std::vector<SourceBlock> blocks;
    for (int i = 0; i < 200; ++i) {
        blocks.push_back(block("b" + std::to_string(i), "s" + std::to_string(i % 7),
                               "sana" + std::to_string(i) + " yhteinen teksti"));
    }
    std::string huge;
    for (int i = 0; i < 10000; ++i) huge += "sana" + std::to_string(i) + " ";
    // A single query of 10000 words still yields a full selection of 36 blocks.
    const Retrieval big = retrieve(blocks, plain({huge}), RetrievalOptions{});
    EXPECT_EQ(big.selected.size(), 36u);

    std::vector<RetrievalQuery> many;
    for (int i = 0; i < 100000; ++i)
        many.push_back(RetrievalQuery::plain("sana" + std::to_string(i % 300)));
    const Retrieval r = retrieve(blocks, many, RetrievalOptions{});
    EXPECT_EQ(r.selected.size(), 36u);
    // The queries cycle through sana0 to sana299 while blocks hold only sana0 to sana199. Since
    // 100000 = 333 × 300 + 100, values 200 to 299 each occur 333 times, so 33300 entries are
    // unmatched, repeats counted.
    EXPECT_EQ(r.report.queries_without_matches.size(), 33300u);
}

// ---- properties over generated catalogs -----------------------------------

struct Catalog {
    std::vector<SourceBlock> blocks;
    std::vector<RetrievalQuery> queries;
    RetrievalOptions options;
};

Catalog generate(std::mt19937& rng) {
    static const std::vector<std::string> WORDS = {
        "yhteistyö", "rahoitus", "kunta", "verkosto", "päätös",   "työpaja", "kysely",    "2024",
        "tulos",     "hanke",    "ja",    "on",       "äänestys", "öljy",    "Kumppanit", "x"};
    // pick(n) draws uniformly from 0 to n - 1; n must be at least 1.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    // words(max) gives 1 to max words, each followed by a blank or, one time in five, a line
    // break.
    auto words = [&](std::size_t max) {
        std::string out;
        const std::size_t n = pick(max) + 1;
        for (std::size_t i = 0; i < n; ++i) {
            out += WORDS[pick(WORDS.size())];
            out += pick(5) == 0 ? "\n" : " ";
        }
        return out;
    };
    Catalog c;
    const std::size_t sources = pick(6) + 1;
    const std::size_t count = pick(60);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string source = "src" + std::to_string(pick(sources));
        // One id in fifteen copies an earlier block's id, so repeated ids are common.
        const std::string id =
            pick(15) == 0 && i > 0 ? c.blocks[pick(i)].id : "b" + std::to_string(i);
        SourceBlock b = block(id, source, words(12));
        switch (pick(5)) {
            case 0:
                b.kind = "table";
                // Two tables of six rows, one locator in three with a chars suffix, so header
                // bundles and chunked rows often arise.
                b.locator = "table " + std::to_string(pick(2)) + ", row " +
                            std::to_string(pick(6)) +
                            (pick(3) == 0 ? "; chars 1-" + std::to_string(pick(9) + 1) : "");
                break;
            case 1:
                b.kind = "chart";
                b.locator = "slide 1, chart " + std::to_string(pick(2)) + ", series " +
                            std::to_string(pick(3)) + ", point " + std::to_string(pick(3));
                // Chart text is JSON with a category of 0 to 2, the key check_invariants groups
                // points on.
                b.text = common::spaced_dump(
                    ordered_json{{"category", std::to_string(pick(3))}, {"label", words(3)}});
                break;
            case 2:
                b.kind = "heading";
                break;
            default:
                break;
        }
        c.blocks.push_back(std::move(b));
    }
    const std::size_t queries = pick(5);
    for (std::size_t q = 0; q < queries; ++q) {
        RetrievalQuery query = RetrievalQuery::plain(words(4));
        if (pick(4) == 0) query.heading_terms = std::vector<std::string>{"hanke", "kunta"};
        if (pick(4) == 0) query.excluded_terms = {"rahoitu"};
        c.queries.push_back(query);
    }
    // max_blocks runs from -1 to 12 and max_bytes from -100 to 4899, so negative and zero budgets
    // are drawn too.
    c.options.max_blocks = static_cast<std::int64_t>(pick(14)) - 1;
    c.options.max_bytes = static_cast<std::int64_t>(pick(5000)) - 100;
    // Each source joins a list with chance one in four, and the three lists are drawn
    // independently.
    auto some_sources = [&] {
        std::vector<std::string> out;
        for (std::size_t s = 0; s < sources; ++s) {
            if (pick(4) == 0) out.push_back("src" + std::to_string(s));
        }
        return out;
    };
    c.options.pinned = some_sources();
    c.options.preferred = some_sources();
    c.options.preferred_cases = some_sources();
    // Half the catalogs get profiles, each source having any subset of METHOD_FAMILIES, possibly
    // none.
    if (pick(2) == 0) {
        std::map<std::string, std::vector<std::string>> profiles;
        for (std::size_t s = 0; s < sources; ++s) {
            std::vector<std::string> codes;
            for (std::string_view family : METHOD_FAMILIES) {
                if (pick(3) == 0) codes.emplace_back(family);
            }
            profiles["src" + std::to_string(s)] = codes;
        }
        c.options.profiles = profiles;
    }
    return c;
}

// Checks what any selection must satisfy. Counts and bytes must match the report and stay within
// the limits, with negative limits taken as zero. No index may repeat, and only the first position
// of an id may be chosen. The basis list follows the selection and is explicit exactly for pinned
// sources. Fewer selected than available means budget_limited, and bundles must be whole.
void check_invariants(const Catalog& c, const Retrieval& r) {
    const RetrievalReport& report = r.report;
    std::set<std::string> distinct;
    std::map<std::string, std::size_t> first_position;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        // first_position maps each id to the index where it first occurs; later copies are
        // ignored.
        if (distinct.insert(c.blocks[i].id).second) first_position[c.blocks[i].id] = i;
    }
    ASSERT_EQ(report.available_blocks, static_cast<std::int64_t>(distinct.size()));
    ASSERT_EQ(report.selected_blocks, static_cast<std::int64_t>(r.selected.size()));
    ASSERT_LE(static_cast<std::int64_t>(r.selected.size()),
              std::max<std::int64_t>(0, c.options.max_blocks));
    std::uint64_t bytes = 0;
    std::set<std::size_t> seen;
    std::set<std::string> sources;
    for (std::size_t i : r.selected) {
        ASSERT_TRUE(seen.insert(i).second) << "a block repeats";
        ASSERT_EQ(first_position[c.blocks[i].id], i) << "a repeated id was selected";
        bytes += record_bytes(c.blocks[i]);
        sources.insert(c.blocks[i].source_id);
    }
    ASSERT_EQ(report.context_bytes, static_cast<std::int64_t>(bytes));
    ASSERT_LE(static_cast<std::int64_t>(bytes), std::max<std::int64_t>(0, c.options.max_bytes));
    ASSERT_EQ(report.selected_sources, static_cast<std::int64_t>(sources.size()));
    ASSERT_EQ(report.selection_basis.size(), r.selected.size());
    const std::set<std::string> pinned(c.options.pinned.begin(), c.options.pinned.end());
    for (std::size_t k = 0; k < r.selected.size(); ++k) {
        const SourceBlock& b = c.blocks[r.selected[k]];
        ASSERT_EQ(report.selection_basis[k].first, b.id);
        const std::string& basis = report.selection_basis[k].second;
        ASSERT_TRUE(basis == "topic" || basis == "explicit" || basis == "fallback");
        ASSERT_EQ(basis == "explicit", pinned.count(b.source_id) == 1) << b.id;
    }
    if (r.selected.size() < distinct.size()) {
        ASSERT_TRUE(report.budget_limited);
    }
    // Bundles are whole: a table row's first two logical rows, a chart category's points.
    std::set<std::string> chosen;
    for (std::size_t i : r.selected) chosen.insert(c.blocks[i].id);
    // start_rows gives, for each source and table group, the first two distinct logical rows in
    // block order; they form the header every chosen row of that group needs.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> start_rows;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        if (first_position[c.blocks[i].id] == i) positions.push_back(i);
    }
    for (std::size_t i : positions) {
        const SourceBlock& b = c.blocks[i];
        if (b.kind != "table") continue;
        auto& rows = start_rows[{b.source_id, table_group_name(b.locator)}];
        const std::string row(logical_row(b.locator));
        if (rows.size() < 2 && std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    }
    for (std::size_t i : positions) {
        const SourceBlock& b = c.blocks[i];
        if (!chosen.count(b.id)) continue;
        if (b.kind == "table") {
            const auto& rows = start_rows[{b.source_id, table_group_name(b.locator)}];
            // Every block of the same source and group whose logical row is one of those header
            // rows must also be chosen, chunks included.
            for (std::size_t j : positions) {
                const SourceBlock& other = c.blocks[j];
                if (other.kind == "table" && other.source_id == b.source_id &&
                    table_group_name(other.locator) == table_group_name(b.locator) &&
                    std::find(rows.begin(), rows.end(), std::string(logical_row(other.locator))) !=
                        rows.end()) {
                    ASSERT_TRUE(chosen.count(other.id))
                        << b.id << " without its header " << other.id;
                }
            }
        }
        if (b.kind == "chart") {
            // Generated chart texts come from spaced_dump, so they parse and are read without a
            // check.
            const auto text = common::parse_json(b.text);
            for (std::size_t j : positions) {
                const SourceBlock& other = c.blocks[j];
                if (other.kind != "chart" || other.source_id != b.source_id) continue;
                const auto other_text = common::parse_json(other.text);
                // chart() cuts the locator at ", series", so the points of every series in one
                // chart share a key.
                const auto chart = [](const std::string& locator) {
                    return locator.substr(0, locator.find(", series"));
                };
                // Same chart and same category means the same bundle, so the whole category must
                // be chosen.
                if (chart(other.locator) == chart(b.locator) &&
                    (*text)["category"] == (*other_text)["category"]) {
                    ASSERT_TRUE(chosen.count(other.id)) << b.id << " without " << other.id;
                }
            }
        }
    }
}

// A fixed seed gives 400 repeatable catalogs; each is retrieved twice and must give the same
// selection and the same report dump.
TEST(RetrievalProperties, BudgetsBundlesBasesAndDeterminismOnGeneratedCatalogs) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 400; ++round) {
        const Catalog c = generate(rng);
        const Retrieval r = retrieve(c.blocks, c.queries, c.options);
        SCOPED_TRACE("round " + std::to_string(round));
        check_invariants(c, r);
        const Retrieval again = retrieve(c.blocks, c.queries, c.options);
        ASSERT_EQ(again.selected, r.selected);
        ASSERT_EQ(common::spaced_dump(to_json(again.report)),
                  common::spaced_dump(to_json(r.report)));
    }
}

// Rankings keep only their best entries when first scored; a read past them
// scores the query again. Neither may change an order or a selection.
TEST(RetrievalProperties, KeptBestEntriesAreThePrefixOfTheFullRanking) {
    std::mt19937 rng(4711);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    // Few words and few lengths: many exact ties, and heading queries whose
    // filtered score is zero for blocks that hold their terms.
    const std::vector<std::string> words = {"hanke",     "kunta",    "rahoitus", "2024",
                                            "yhteistyö", "verkosto", "öljy",     "x"};
    for (int round = 0; round < 60; ++round) {
        std::vector<SourceBlock> blocks;
        const std::size_t count = pick(400) + 1;
        for (std::size_t i = 0; i < count; ++i) {
            std::string text;
            const std::size_t n = pick(4) + 1;
            for (std::size_t k = 0; k < n; ++k)
                text += words[pick(words.size())] + (pick(4) ? " " : "\n");
            blocks.push_back(block("b" + std::to_string(i), "s" + std::to_string(pick(30)), text,
                                   pick(8) == 0 ? "heading" : "paragraph"));
        }
        std::vector<RetrievalQuery> queries =
            plain({"hanke kunta", "rahoitus ja yhteistyö", "verkosto öljy 2024", "x y"});
        RetrievalQuery heading = RetrievalQuery::plain("hanke kunta verkosto");
        heading.heading_terms = std::vector<std::string>{"hanke", "kunta"};
        queries.push_back(heading);
        // full is the complete ranking per query; kept_rankings at each depth must equal its first
        // depth entries, ties included.
        const auto full = query_rankings(views(blocks), queries);
        for (std::size_t depth : {1u, 2u, 3u, 7u, 50u}) {
            const auto kept = kept_rankings(views(blocks), queries, depth);
            ASSERT_EQ(kept.size(), full.size());
            for (std::size_t q = 0; q < full.size(); ++q) {
                // When a ranking is shorter than depth, the whole ranking is the expected prefix.
                const QueryRanking prefix(
                    full[q].begin(),
                    full[q].begin() + static_cast<std::ptrdiff_t>(std::min(depth, full[q].size())));
                ASSERT_EQ(kept[q], prefix)
                    << "round " << round << ", depth " << depth << ", query " << q;
            }
        }
    }
    // Every selection read with shallow kept entries is the one read in full.
    std::mt19937 catalogs(777);
    for (int round = 0; round < 300; ++round) {
        const Catalog c = generate(catalogs);
        std::vector<RetrievalBlock> blocks;
        for (const SourceBlock& b : c.blocks) blocks.push_back({&b, record_bytes(b)});
        const Retrieval expected = retrieve(blocks, c.queries, c.options);
        for (std::size_t depth : {1u, 2u, 5u}) {
            // With kept_depth set to 1, 2 or 5, the selection and the report dump must match the
            // call without a profile.
            RetrievalProfile profile;
            profile.kept_depth = depth;
            const Retrieval got = retrieve(blocks, c.queries, c.options, &profile);
            ASSERT_EQ(got.selected, expected.selected) << "round " << round << ", depth " << depth;
            ASSERT_EQ(common::spaced_dump(to_json(got.report)),
                      common::spaced_dump(to_json(expected.report)))
                << "round " << round << ", depth " << depth;
        }
    }
}

// Forty catalogs are retrieved once serially. Then two and four threads each retrieve all of them,
// and every thread's report dumps must match the serial ones in order. Each thread writes only its
// own got[t], and all joins finish before the comparison.
TEST(RetrievalProperties, ConcurrentCallsGiveTheSameSelection) {
    std::mt19937 rng(99);
    std::vector<Catalog> catalogs;
    for (int i = 0; i < 40; ++i) catalogs.push_back(generate(rng));
    std::vector<std::string> expected;
    for (const Catalog& c : catalogs) {
        const Retrieval r = retrieve(c.blocks, c.queries, c.options);
        expected.push_back(common::spaced_dump(to_json(r.report)));
    }
    for (unsigned threads : {2u, 4u}) {
        std::vector<std::vector<std::string>> got(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                for (const Catalog& c : catalogs) {
                    got[t].push_back(common::spaced_dump(
                        to_json(retrieve(c.blocks, c.queries, c.options).report)));
                }
            });
        }
        for (std::thread& thread : pool) thread.join();
        for (const auto& list : got) EXPECT_EQ(list, expected);
    }
}

}  // namespace
}  // namespace veltrani::sources
