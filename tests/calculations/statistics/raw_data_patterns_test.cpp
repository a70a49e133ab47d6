// The exclusion scan's text tests and the scan itself over whole corpora:
// what makes a source a raw-data candidate, the survey-folder rule by
// folded tokens, and candidacy spreading over identical content.
#include "calculations/statistics/raw_data_patterns.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <set>
#include <string>
#include <vector>

#include "calculations/statistics/statistics_corpus.h"
#include "common/text.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;
using testing::Corpus;

// One input text with the expected verdict of each of the three separate text tests. The combined
// test is expected to be their disjunction.
struct TextCase {
    const char* text;
    bool identifier;
    bool question;
    bool header;
};

TEST(RawDataPatterns, EachTestFindsItsShapeAndNothingLooser) {
    // Paired cases mark the boundary of each shape. "vastaajaid" matches but "vastaajaidea" does
    // not. "Q1" matches, but "Q0", "Q01", "Q1a", "Q1:" and a space-separated "see Q1 below" do
    // not. A bare or bolded "Response" cell matches, while "Responses", "No response" and
    // "***Response" do not. "Vastaaja_ID\tQ1" is the one text that sets two flags.
    const std::vector<TextCase> cases{
        {"Vastaaja_ID\tQ1", true, true, false},
        {"respondent id", true, false, false},
        {"RESPONSE-ID", true, false, false},
        {"participant__--id", true, false, false},
        {"vastaajaid", true, false, false},
        {"vastaajatunnus", true, false, false},
        {"Vastaajantunnus: 4", true, false, false},
        {"Vastaajan ID", true, false, false},
        {"Vastaajanumero 17", true, false, false},
        {"Vastaaja nro", true, false, false},
        {"vastaaja numero", true, false, false},
        {"respondent no", true, false, false},
        {"Respondent number 5", true, false, false},
        {"response nro", true, false, false},
        {"kyselyvastaaja id", false, false, false},  // no word start before "vastaaja"
        {"respondent identity", false, false, false},
        {"vastaajaidea", false, false, false},
        {"participant no", false, false, false},
        {"reſpondent id", true, false, false},  // long s folds to s
        {"respondent İd", true, false, false},
        {"Q1", false, true, false},
        {"q12;x", false, true, false},
        {"a;  \"Q3\" ;b", false, true, false},
        {"a\t Q4 \tb", false, true, false},
        {"Q5\n", false, true, false},
        {"x, Q10", false, true, false},
        {"Q0", false, false, false},
        {"Q01", false, false, false},
        {"Q1a", false, false, false},
        {"see Q1 below", false, false, false},
        {"a\nQ1", false, false, false},
        {"Q1:", false, false, false},
        {"Response", false, false, true},
        {"Response | %", false, false, true},
        {"x|**Response**|y", false, false, true},
        {"a\r\n \"Open-Ended Response\"\t", false, false, true},
        {"open-ended response", false, false, true},
        {"Response rate 45 %", false, false, false},
        {"***Response", false, false, false},
        {"Responses", false, false, false},
        {"No response", false, false, false},
        {"", false, false, false},
    };
    // Every case is run through all four functions, and the text is streamed on failure so the
    // failing input is named.
    for (const TextCase& c : cases) {
        EXPECT_EQ(has_respondent_identifier(c.text), c.identifier) << c.text;
        EXPECT_EQ(has_delimited_question_code(c.text), c.question) << c.text;
        EXPECT_EQ(has_export_header_cell(c.text), c.header) << c.text;
        // has_raw_data_pattern must be true exactly when at least one of the three narrower tests
        // is true, never on its own.
        EXPECT_EQ(has_raw_data_pattern(c.text), c.identifier || c.question || c.header) << c.text;
    }
}

TEST(RawDataPatterns, OnlyFourNonAsciiCodePointsMatchAsciiLettersIgnoringCase) {
    // The scanners replace exactly these before comparing bytes; any other
    // code point whose case mapping reached an ASCII letter would be missed.
    std::set<char32_t> found;
    // Walks every code point above ASCII. The surrogate range is skipped because those values are
    // not characters.
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const auto c = static_cast<UChar32>(cp);
        // A code point is recorded if its lowercase, uppercase or default case fold lands on an
        // ASCII letter.
        for (UChar32 mapped : {u_tolower(c), u_toupper(c), u_foldCase(c, U_FOLD_CASE_DEFAULT)}) {
            if ((mapped >= 'a' && mapped <= 'z') || (mapped >= 'A' && mapped <= 'Z'))
                found.insert(cp);
        }
    }
    EXPECT_EQ(found, (std::set<char32_t>{0x130, 0x131, 0x17F, 0x212A}));
}

// These cases show the rule. A folder token such as "Kyselyt", "Avovastaukset", "kyselyaineisto"
// or "KYSELYDATA" counts even with a numeric prefix, a year or a suffix after an underscore or
// space. "Kyselytutkimus" does not count. Only the .txt and .md extensions qualify, in any case.
TEST(RawDataPatterns, SurveyFoldersAreFoundByTheirTokens) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"/p/Kyselyt/a.txt", true},
        {"/p/2_Kyselyt/a.txt", true},
        {"/p/10 Kyselyt/a.md", true},
        {"/p/Kyselyt 2023/a.txt", true},
        {"/p/Kyselyt_raaka/sub/a.TXT", true},
        {"C:\\p\\Avovastaukset\\a.txt", true},
        {"/p/b) kyselyaineisto/a.txt", true},
        {"/p/KYSELYDATA/a.md", true},
        {"/p/Haastattelut/a.txt", false},
        {"/p/Kyselytutkimus/a.txt", false},
        {"/p/Kyselyt/a.docx", false},
        {"/p/kysely.txt", false},  // the file name is no folder
        {"kysely/a.txt", true},
    };
    for (const auto& [path, expected] : cases) {
        const std::string p = path;
        // Takes the text after the last slash or backslash. With neither present, npos + 1 wraps
        // to 0 and the whole string is the name.
        const std::string name = p.substr(p.find_last_of("/\\") + 1);
        EXPECT_EQ(is_survey_folder_text(p, name), expected) << path;
    }
    // The extension is matched ignoring case and may follow other dots. A bare "csv" has no dot,
    // and .xls is not a table extension here.
    EXPECT_TRUE(is_table_file_name("A.CSV"));
    EXPECT_TRUE(is_table_file_name("x.y.xlsx"));
    EXPECT_FALSE(is_table_file_name("csv"));
    EXPECT_FALSE(is_table_file_name("a.xls"));
}

// Asserts the scan declared the context safe before trusting its list, and dumps the warnings if
// it did not.
std::vector<std::string> candidates(const ordered_json& envelope) {
    EXPECT_EQ(envelope["raw_context_safe"], true) << common::spaced_dump(envelope["warnings"]);
    return envelope["candidate_source_ids"].get<std::vector<std::string>>();
}

bool listed(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Each source is a candidate for a different reason. The .csv and .XLSX files qualify by extension
// whatever their text. The Kyselyt .txt qualifies by folder. Of the .docx and .pdf files,
// liite.docx has an identifier on its second line, b.pdf has Q7 between semicolons, and c.pdf has
// a "Response | %" header cell.
TEST(ExclusionScan, CoversTheWholeCorpusWhateverIsSelected) {
    Corpus corpus;
    const std::string csv = corpus.add_text("Muut/luvut.csv", "1;2;3");
    const std::string xlsx = corpus.add_text("Muut/kirja.XLSX", "a\tb");
    const std::string folder = corpus.add_text("2_Kyselyt/vapaat.txt", "Kiitos hyvästä kurssista.");
    const std::string ids = corpus.add_text("Muistiot/liite.docx", "Taulukko\nVastaaja_ID\tArvio");
    const std::string codes = corpus.add_text("Muistiot/b.pdf", "Kysymys\n1;Q7;3");
    const std::string header = corpus.add_text("Raportit/c.pdf", "Response | %\n45 | 10");
    const std::string clean = corpus.add_text("Raportit/d.pdf", "Response rate 45 %");
    const std::string docx = corpus.add_text("Kyselyt/e.docx", "Tulokset esitetään myöhemmin.");
    // An excluded or failed entry is a candidate by its name alone.
    sources::InventoryEntry failed;
    failed.id = "failed-entry";
    failed.name = "rikki.xlsx";
    failed.path = "/projekti/rikki.xlsx";
    // With status "error" and no blocks, the xlsx name is the only evidence the scan has.
    failed.status = "error";
    corpus.inventory.files.push_back(failed);
    // An empty selection still scans every inventory entry.
    const auto list = candidates(corpus.compute({}));
    for (const std::string& id :
         {csv, xlsx, folder, ids, codes, header, std::string("failed-entry")})
        EXPECT_TRUE(listed(list, id)) << id;
    EXPECT_FALSE(listed(list, clean));
    EXPECT_FALSE(listed(list, docx));  // only text files make a survey folder's content a candidate
    // The candidate ids are expected in sorted order.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST(ExclusionScan, IdenticalContentFiledElsewhereIsExcludedWithItsSurveyCopy) {
    // The catalog hands out the blocks of one copy only, here the interview
    // folder's; the survey folder's entry has no blocks at all.
    Corpus corpus;
    // The survey and interview copies share text and extension, so their content hashes are equal.
    const std::string survey = corpus.add_text("Kyselyt/avovastaukset.txt", "Liian lyhyt kurssi.");
    const std::string interview =
        corpus.add_text("Haastattelut/avovastaukset.txt", "Liian lyhyt kurssi.");
    // Dropping the survey copy's blocks leaves only its inventory entry, so it can be found only
    // through its folder and hash.
    std::erase_if(corpus.blocks,
                  [&](const sources::SourceBlock& b) { return b.source_id == survey; });
    // Its hash differs from the others only in the trailing ".md", yet it is still expected to be
    // a candidate.
    const std::string renamed = corpus.add_text("Muut/kopio.md", "Liian lyhyt kurssi.");
    const std::string other = corpus.add_text("Muut/toinen.txt", "Eri teksti.");
    auto list = candidates(corpus.compute({}));
    EXPECT_TRUE(listed(list, survey));
    EXPECT_TRUE(listed(list, interview));
    EXPECT_TRUE(listed(list, renamed));  // same bytes under another extension
    EXPECT_FALSE(listed(list, other));
    // A duplicate link without a matching hash spreads candidacy as well.
    Corpus linked;
    // Different texts give different hashes, so only the duplicate_of link ties b to the survey
    // file a.
    const std::string a = linked.add_text("Kyselyt/a.txt", "yksi");
    const std::string b = linked.add_text("Muut/b.txt", "kaksi");
    linked.find(b)->duplicate_of = a;
    list = candidates(linked.compute({}));
    EXPECT_TRUE(listed(list, b));
}

TEST(ExclusionScan, UnclassifiedTextLimitsMakeTheWholeCorpusUnsafe) {
    Corpus corpus;
    // 560 files × 60000 characters is 33,600,000 characters of text outside survey folders, all of
    // which must be read.
    const std::string big(60000, 'x');
    for (int i = 0; i < 560; ++i) corpus.add_text("Muut/t" + std::to_string(i) + ".txt", big);
    const ordered_json envelope = corpus.compute({});
    // On overflow nothing partial is returned: the status is set, the safe flag is false, the list
    // is empty, and two warnings appear in a fixed order.
    EXPECT_EQ(envelope["status"], "limit_exceeded");
    EXPECT_EQ(envelope["raw_context_safe"], false);
    EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array());
    EXPECT_EQ(envelope["warnings"][0]["message"],
              "Raw-data exclusion scan exceeds MAX_INPUT_CHARS. No calculations returned; revise "
              "the documented "
              "limit or use a smaller complete corpus.");
    EXPECT_EQ(envelope["warnings"][1]["code"], "raw_context_unsafe");
    // Survey-folder text is excluded whole without being read, so it does not count.
    Corpus folders;
    // The same volume inside Kyselyt is expected to stay safe.
    for (int i = 0; i < 560; ++i) folders.add_text("Kyselyt/t" + std::to_string(i) + ".txt", big);
    EXPECT_EQ(folders.compute({})["raw_context_safe"], true);
}

TEST(ExclusionScan, AnOversizedExclusionListIsNeverTruncated) {
    Corpus corpus;
    // Each of the 8200 one-character survey files is a candidate. The test expects an empty list
    // and an unsafe status rather than a shortened list.
    for (int i = 0; i < 8200; ++i) corpus.add_text("Kyselyt/t" + std::to_string(i) + ".txt", "x");
    const ordered_json envelope = corpus.compute({});
    EXPECT_EQ(envelope["status"], "limit_exceeded");
    EXPECT_EQ(envelope["raw_context_safe"], false);
    EXPECT_EQ(envelope["candidate_source_ids"], ordered_json::array());
}

}  // namespace
}  // namespace veltrani::calculations
