/*
 * Checks the heuristic that sorts source blocks into method-context, synthesis-context or
 * evidence-candidate roles, each with a reason string. The local block helper builds a SourceBlock
 * whose name, locator and id are derived from the path, source id and ordinal, so each case states
 * only a path and a text. A table of cases pins which rule decides and which reason it reports.
 * Further tests cover the code-point window for the method heading, future framing,
 * partition_evidence with its JSON report, agreement of the cached classify_blocks with
 * source_role, and blocks of pathological text.
 */
#include "sources/roles/source_roles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veltrani::sources {
namespace {

// The name is everything after the last slash; for a path with no slash, rfind gives npos and npos
// + 1 wraps to zero, so the name is the whole path. The locator counts from one while the id
// counts from zero: ordinal 3 of source r gives locator "paragraph 4" and id "r:3", which the
// partition test's JSON check relies on.
SourceBlock block(std::string path, std::string text, std::string source_id = "s1",
                  std::int64_t ordinal = 0) {
    SourceBlock b;
    b.path = std::move(path);
    b.name = b.path.substr(b.path.rfind('/') + 1);
    b.text = std::move(text);
    b.kind = "paragraph";
    b.source_id = std::move(source_id);
    b.locator = "paragraph " + std::to_string(ordinal + 1);
    b.id = b.source_id + ":" + std::to_string(ordinal);
    b.ordinal = ordinal;
    return b;
}

// Joins piece `times` times; repeat("ä", 480) is 960 bytes but only 480 code points, and the
// heading-window test depends on that difference.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// One row of the role table: label names the row in failure output, and role and reason are the
// expected members of the resulting SourceRole.
struct RoleCase {
    const char* label;
    std::string path;
    std::string text;
    std::string_view role;
    std::string_view reason;
};

// Each row is classified on its own with the default source id and ordinal. Because the reason is
// checked as well as the role, a row that keeps its role but now matches a different rule still
// fails.
TEST(SourceRoles, FirstMatchingRowDecidesTheRole) {
    const std::string guides = "/p/Hanke/B. Haastattelurungot/";
    const std::string answer =
        "Vastaus: Hankkeen käynnistys viivästyi kolmella kuukaudella, koska rahoituspäätös saatiin "
        "myöhässä";
    // The rows come in near-miss pairs. The guide folder alone gives method context, but an answer
    // line, or a long answer-like line under a notes-like name, keeps the block a candidate, while
    // a notes marker followed by an instruction does not. A numbered folder prefix is not taken
    // for a lettered one. Invitation and working-draft rows fail when only the folder or only the
    // name matches. The empty path and text fall through to no_context_only_marker.
    const RoleCase cases[] = {
        {"guide folder", guides + "runko.docx", "Miten hanke alkoi?", ROLE_METHOD_CONTEXT,
         "interview_guide_directory"},
        {"filled notes by an answer line", guides + "haastattelu_muistiinpanot.docx", answer,
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"answer marker keeps a block of an unnamed file", guides + "runko.docx",
         "Kysymys 1\n" + answer, ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"instruction after a notes marker proves nothing", guides + "runko.docx",
         "Notes:\nKerro, miten hanke on edistänyt yhteistyötä alueen toimijoiden kesken tähän "
         "mennessä",
         ROLE_METHOD_CONTEXT, "interview_guide_directory"},
        {"notes name but only questions", guides + "muistio.docx",
         "Miten yhteistyö sujui?\nMitä opitte?", ROLE_METHOD_CONTEXT, "interview_guide_directory"},
        {"notes name and a long answer line", guides + "täytetty_runko.docx",
         "- Yhteistyö kuntien kanssa sujui hyvin koko hankkeen ajan ilman suurempia ongelmia",
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"numbered folder is not a lettered prefix", "/p/01_Haastattelurungot/runko.docx",
         "Miten hanke alkoi?", ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"english guide folder with underscore prefix", "/p/a._Interview Guides/guide.docx",
         "How did it start?", ROLE_METHOD_CONTEXT, "interview_guide_directory"},
        {"invitation folder and name", "/p/Kutsut/kutsu_haastatteluun.docx",
         "Tervetuloa haastatteluun 3.5.", ROLE_METHOD_CONTEXT, "collection_invitation"},
        {"invitation folder, other name", "/p/Kutsut/aikataulu.docx", "Aikataulu",
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"working draft of the final report", "/p/Työversiot/Master_loppuraportti_v3.docx",
         "Luku 1", ROLE_SYNTHESIS_CONTEXT, "working_draft_directory_and_report_name"},
        {"working draft with a lettered folder", "/p/C. Työversiot/draft-report.docx", "x",
         ROLE_SYNTHESIS_CONTEXT, "working_draft_directory_and_report_name"},
        {"synthesis chapter draft", "/p/Working drafts/Johtopäätökset ja suositukset.docx", "x",
         ROLE_SYNTHESIS_CONTEXT, "working_draft_directory_and_report_name"},
        {"synthesis with underscores", "/p/työversiot/johtopäätökset_kehittämissuositukset.docx",
         "x", ROLE_SYNTHESIS_CONTEXT, "working_draft_directory_and_report_name"},
        {"report name outside a draft folder", "/p/Master_loppuraportti_v3.docx", "Luku 1",
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"draft folder without a report name", "/p/Työversiot/muistio.docx", "x",
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"question framework page", "/p/runko.docx",
         "Arviointikysymykset\n1. Kysymykset ja tarkentavia näkökulmia: miten hanke toimi?",
         ROLE_METHOD_CONTEXT, "question_framework_page"},
        {"workshop sheet without results", "/p/tyopaja.docx",
         "Keskustelu\nMitä opimme? Mitä jatkossa? Kuka vastaa?", ROLE_METHOD_CONTEXT,
         "discussion_questions_without_results"},
        {"workshop sheet with a result line", "/p/tyopaja.docx",
         "Keskustelu\nMitä opimme? Mitä jatkossa?\nTulos: 60 % piti mallia hyvänä",
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"keskustelu inside a compound is no whole word", "/p/tyopaja.docx",
         "Ryhmäkeskustelu: mitä opimme? Mitä jatkossa?", ROLE_EVIDENCE_CANDIDATE,
         "no_context_only_marker"},
        {"one question mark is no discussion sheet", "/p/tyopaja.docx", "Keskustelu: mitä opimme?",
         ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
        {"empty block", "", "", ROLE_EVIDENCE_CANDIDATE, "no_context_only_marker"},
    };
    // The label is streamed into both expectations so that a failing row is named in the output.
    for (const RoleCase& c : cases) {
        const SourceRole role = source_role(block(c.path, c.text));
        EXPECT_EQ(role.role, c.role) << c.label;
        EXPECT_EQ(role.reason, c.reason) << c.label;
    }
}

// The tail carries both the method heading and the framework phrase, so only where the heading
// starts decides between the two outcomes.
TEST(SourceRoles, MethodHeadingWindowCountsCodePoints) {
    // 480 two-byte letters put the heading beyond byte 500 but within the
    // first 500 code points; 495 put its end past code point 500.
    const std::string tail = "arviointikysymykset\nkokonaisanalyysi toteutetaan kolmessa vaiheessa";
    // 480 letters, one space and the 19-letter heading make 500 code points, so the heading's last
    // letter is code point 500 and lies inside the window, although it ends near byte 980.
    EXPECT_EQ(source_role(block("/p/a.docx", repeat("ä", 480) + " " + tail)).reason,
              "question_framework_page");
    // 495 + 1 + 19 = 515 code points, so the heading ends past the window and the default reason
    // is expected.
    EXPECT_EQ(source_role(block("/p/a.docx", repeat("ä", 495) + " " + tail)).reason,
              "no_context_only_marker");
    // The framework phrase itself may stand anywhere in the text.
    EXPECT_EQ(
        source_role(block("/p/a.docx", "Arviointikysymykset\n" + repeat("x ", 2000) + tail)).reason,
        "question_framework_page");
}

// The rows expect matches regardless of case and across runs of several blanks, but only for whole
// words: "futures" and the Tulevaisuus row do not match. The flag is carried on the role without
// withholding the block, as the candidate check shows. The guide-folder check shows that a block
// outside the candidate role can carry it too.
TEST(SourceRoles, FutureFramingMarksProjectionsWithoutChangingEligibility) {
    const std::pair<const char*, bool> cases[] = {
        {"Hankkeen vaikutusten odotetaan näkyvän tulevina vuosina", true},
        {"TULEVIEN   VUOSIEN kehitys", true},
        {"Tulokset ovat odotettavissa", true},
        {"Arvioidut tulevat säästöt", true},
        {"The expected impact is small", true},
        {"expected future\u00a0gains", true},  // no-break space normalises to a blank
        {"In coming years", true},
        {"expected futures", false},
        {"Tulevaisuus on avoin", false},
        {"", false},
    };
    // The empty row expects false.
    for (const auto& [text, expected] : cases) EXPECT_EQ(future_framed(text), expected) << text;
    const SourceRole role =
        source_role(block("/p/a.docx", "Hankkeen vaikutusten odotetaan näkyvän tulevina vuosina"));
    EXPECT_TRUE(role.future_framed);
    EXPECT_TRUE(role.is_evidence_candidate());
    // A block in a guide folder, which takes the method role, still reports the flag, so the flag
    // is expected regardless of the role chosen.
    EXPECT_TRUE(
        source_role(block("/p/B. Haastattelurungot/r.docx", "Mitä odotetaan?")).future_framed);
}

// Candidates are expected as eligible entries, in input order, that point back at the input
// blocks. Every other block is expected in the report's excluded list with its role. The counts
// cover all roles, including the candidate role.
TEST(SourceRoles, PartitionKeepsCandidatesAndDescribesTheRest) {
    // Five blocks: a question in a guide folder, a plain report line, a discussion sheet with two
    // questions and no result, a working-draft report, and a future-framed report line. Ordinals
    // 0, 3 and 4 of source r give the ids r:0, r:3 and r:4.
    const std::vector<SourceBlock> blocks = {
        block("/p/B. Haastattelurungot/runko.docx", "Miten hanke alkoi?", "g", 0),
        block("/p/raportti.docx", "Kunnat osallistuivat.", "r", 0),
        block("/p/raportti.docx", "Keskustelu\nMitä? Miksi?", "r", 3),
        block("/p/Työversiot/luonnos_raportti.docx", "x", "w", 0),
        block("/p/raportti.docx", "Odotetaan kasvua.", "r", 4),
    };
    // The copy is compared at the end to show that partitioning leaves every block's text
    // unchanged.
    const std::vector<SourceBlock> before = blocks;
    const EvidencePartition partition = partition_evidence(blocks);
    ASSERT_EQ(partition.eligible.size(), 2u);
    EXPECT_EQ(partition.eligible[0].block->id, "r:0");
    EXPECT_EQ(partition.eligible[1].block->id, "r:4");
    EXPECT_TRUE(partition.eligible[1].source_role.future_framed);

    const auto json = to_json(partition.report);
    // The expected key order follows each role's first appearance in the input (method, then
    // candidate, then synthesis), not alphabetical order.
    EXPECT_EQ(common::spaced_dump(json["counts"]),
              "{\"method_context\": 2, \"evidence_candidate\": 2, \"synthesis_context\": 1}");
    // Entry 1 of excluded_blocks is the discussion sheet: the guide block is entry 0, candidates
    // are skipped, and the working draft follows as entry 2.
    EXPECT_EQ(common::spaced_dump(json["excluded_blocks"][1]),
              "{\"source_id\": \"r\", \"name\": \"raportti.docx\", \"locator\": \"paragraph 4\", "
              "\"ordinal\": 3, "
              "\"version\": 2, \"role\": \"method_context\", \"reason\": "
              "\"discussion_questions_without_results\", "
              "\"basis\": \"heuristic_not_verified_authorship\", \"future_framed\": false}");
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["basis"], "conservative_heuristic");

    // The first eligible entry's role is expected to serialise exactly like a default-constructed
    // SourceRole, so the default role equals a plain candidate's role that is not future framed.
    const auto eligible = to_json(partition.eligible[0]);
    EXPECT_EQ(eligible.back(), to_json(SourceRole{}));
    EXPECT_EQ(std::prev(eligible.end()).key(), "source_role");
    EXPECT_EQ(eligible.size(), 11u);  // the ten block members, then the role

    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].text, before[i].text);
    // Empty input is expected to give a report that keeps the version and basis, with empty counts
    // and an empty excluded list.
    const std::vector<SourceBlock> none;
    const EvidencePartition empty = partition_evidence(none);
    EXPECT_EQ(common::spaced_dump(to_json(empty.report)),
              "{\"version\": 2, \"basis\": \"conservative_heuristic\", \"counts\": {}, "
              "\"excluded_blocks\": []}");
}

// The per-source cache must never change a role: generated blocks whose
// sources share ids but differ in text, and sources whose name changes
// under the same id, classify as the uncached rule does.
TEST(SourceRoles, CachedClassificationEqualsTheUncachedRule) {
    // Five folders and six names let the guide, invitation and draft rules fire or narrowly miss.
    // The lines mix a discussion word, a question, a result, an answer marker, a long answer line,
    // the framework heading and phrase, and a future word.
    const std::vector<std::string> folders = {"/p/B. Haastattelurungot/", "/p/Kutsut/",
                                              "/p/Työversiot/", "/p/aineisto/",
                                              "/p/C._interview guides/"};
    const std::vector<std::string> names = {
        "runko.docx",         "kutsu.docx", "master_raportti.docx",
        "muistiinpanot.docx", "notes.txt",  "raportti.pdf"};
    const std::vector<std::string> lines = {
        "Keskustelu",
        "Mitä opimme?",
        "Tulos: 40 %",
        "Vastaus:",
        "Hanke eteni suunnitellusti kaikissa kunnissa koko vuoden ajan hyvin",
        "Arviointikysymykset",
        "kokonaisanalyysi toteutetaan",
        "odotetaan"};
    // The fixed seed makes the 400 generated blocks identical on every run, so a failure
    // reproduces.
    std::mt19937 random(11);
    std::vector<SourceBlock> blocks;
    for (int i = 0; i < 400; ++i) {
        // Twelve source ids over six names: the name index is normally source mod 6, so for
        // example ids 0 and 6 share a name.
        const int source = static_cast<int>(random() % 12);
        std::string text;
        // n ranges from 0 to 3 and the loop is inclusive, so each text has one to four lines, each
        // ending in a newline.
        for (int k = 0, n = static_cast<int>(random() % 4); k <= n; ++k)
            text += lines[random() % lines.size()] + "\n";
        // Source ids are reused with other names now and then.
        const std::string path = folders[random() % folders.size()] +
                                 names[(source + (random() % 8 == 0)) % names.size()];
        // In the path above, random() % 8 == 0 adds one to the name index about one time in eight.
        // A source id then appears under a second name, which is the case a per-source cache must
        // not get wrong.
        blocks.push_back(block(path, text, "s" + std::to_string(source), i));
    }
    // classify_blocks returns one role per block in input order, and each is compared with the
    // uncached source_role of the same block.
    const std::vector<SourceRole> cached = classify_blocks(blocks);
    std::size_t withheld = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(cached[i], source_role(blocks[i])) << blocks[i].path << " | " << blocks[i].text;
        withheld += cached[i].is_evidence_candidate() ? 0 : 1;
    }
    const EvidencePartition partition = partition_evidence(blocks);
    // Eligible and excluded entries together account for every block, and the per-role counts sum
    // to the block count.
    EXPECT_EQ(partition.eligible.size() + partition.report.excluded_blocks.size(), blocks.size());
    EXPECT_EQ(partition.report.excluded_blocks.size(), withheld);
    std::int64_t counted = 0;
    for (const auto& entry : partition.report.counts) counted += entry.second;
    EXPECT_EQ(counted, static_cast<std::int64_t>(blocks.size()));
    // Both bounds guard against input that yields only one role, which would make the equality
    // check above say little.
    EXPECT_GT(withheld, 0u);
    EXPECT_LT(withheld, blocks.size());
}

// Covers long runs of question marks with and without the discussion word, hundreds of repeated
// notes markers, bytes that are not UTF-8, and a path of only slashes with newline-only text. Each
// block is expected to receive a role.
TEST(SourceRoles, HostileBlocksAreClassifiedInOnePass) {
    std::vector<SourceBlock> blocks = {
        block("/p/a.docx", repeat("?", 2500)),
        block("/p/a.docx", "keskustelu " + repeat("?", 2000)),
        block("/p/B. Haastattelurungot/x.docx", repeat("notes:\n", 400)),
        block("/p/B. Haastattelurungot/x.docx", repeat("\xff\xfe", 1000)),  // not UTF-8
        block("//////", std::string(2500, '\n')),
    };
    const EvidencePartition partition = partition_evidence(blocks);
    // Two of the five stay eligible. The excluded list follows input order, so the discussion
    // reason at entry 0 means block 0, whose question marks lack the discussion word, was kept.
    EXPECT_EQ(partition.eligible.size(), 2u);
    EXPECT_EQ(partition.report.excluded_blocks[0].role.reason,
              "discussion_questions_without_results");
}

}  // namespace
}  // namespace veltrani::sources
