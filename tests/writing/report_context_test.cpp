/*
 * Tests normalize_report_context and report_context_guidance. normalize_report_context checks a
 * chapter context record and rebuilds it in a fixed shape with a revision digest.
 * report_context_guidance picks guidance pieces according to whether the current chapter is the
 * record's chapter. Refusals are SourceError values whose messages are exported constants, raised
 * in a fixed check order. An input with nothing usable gives no record instead of an error.
 */
#include "writing/report_context.h"

#include <gtest/gtest.h>

#include "sources/source_error.h"

namespace veltrani::writing {
namespace {

using common::ordered_json;

ordered_json parse(const std::string& text) { return common::parse_ordered_json(text).value(); }

// Returns the SourceError message, or "accepted" when normalising returns, including when it
// returns no record.
std::string message_of(const ordered_json& value) {
    try {
        normalize_report_context(value);
    } catch (const sources::SourceError& e) {
        return e.what();
    }
    return "accepted";
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(ReportContext, RevisionUsesSortedSpacedRawUtf8) {
    // The rebuilt record keeps version, chapter, trimmed text, origin (analysis_id defaulting to
    // ""), a fixed basis and the revision, in that order. The unknown "extra" member is dropped.
    const auto record = normalize_report_context(parse(
        R"({"chapter":{"id":"2.1","title":"Aineistot ja menetelmät"},"text":"  Kysely toteutettiin keväällä 2024 (n=212).  ","origin":{"kind":"user_description"},"extra":1})"));
    ASSERT_TRUE(record);
    EXPECT_EQ(
        common::spaced_dump(*record),
        R"({"version": 1, "chapter": {"id": "2.1", "title": "Aineistot ja menetelmät"}, "text": "Kysely toteutettiin keväällä 2024 (n=212).", "origin": {"kind": "user_description", "analysis_id": ""}, "basis": "user_report_context", "revision": "6a26d48284b305eba4ac8e4574968028f38b9977c997459efc4c1f5c6054db95"})");

    const auto spaced_id = normalize_report_context(parse(
        R"({"chapter":{"id":" 2.1 ","title":"T"},"text":"x","origin":{"kind":"chapter_analysis","analysis_id":"run_1700000000"}})"));
    ASSERT_TRUE(spaced_id);
    // The chapter id keeps its surrounding blanks, so it also changes the revision.
    EXPECT_EQ((*spaced_id)["chapter"]["id"], " 2.1 ");
    EXPECT_EQ((*spaced_id)["revision"],
              "894640631058060c5bbd271fe6ea25f7b0800ce0395ca32a0460ad9dad6851bd");

    // Normalising a record again gives it back byte for byte, whatever it carried.
    ordered_json tampered = *record;
    // The revision, version and basis of the input are ignored and rebuilt from the content.
    // Changing them makes no difference.
    tampered["revision"] = "0";
    tampered["version"] = 7;
    tampered["basis"] = "x";
    EXPECT_EQ(common::spaced_dump(*normalize_report_context(tampered)),
              common::spaced_dump(*record));

    // No normalisation of the text: NFC and NFD give different revisions.
    const auto nfc = normalize_report_context(parse(
        R"({"chapter":{"id":"a","title":"b"},"text":"\u00e4","origin":{"kind":"user_description"}})"));
    const auto nfd = normalize_report_context(parse(
        R"({"chapter":{"id":"a","title":"b"},"text":"a\u0308","origin":{"kind":"user_description"}})"));
    EXPECT_NE((*nfc)["revision"], (*nfd)["revision"]);
}

TEST(ReportContext, RefusalsInCheckOrder) {
    const std::string ok_chapter = R"("chapter":{"id":"2","title":"T"})";
    const std::string astral300 = repeat("😀", 300);
    struct Case {
        std::string json;
        std::string expected;
    };
    // The checks run in order: chapter, text, origin, analysis id. The chapter id limit is 300
    // characters counted as code points, since 300 four-byte emoji pass while 301 ASCII letters do
    // not. The text limit is 20000 code points, measured before trimming, so 30000 blanks are too
    // long. A missing or null text also gives REPORT_CONTEXT_TOO_LONG. The origin kind is compared
    // with its case.
    const Case cases[] = {
        {R"("")", REPORT_CONTEXT_INVALID},
        {"[]", REPORT_CONTEXT_INVALID},
        {"5", REPORT_CONTEXT_INVALID},
        {R"({"chapter":null})", REPORT_CONTEXT_INVALID},
        {R"({"chapter":"2.1"})", REPORT_CONTEXT_INVALID},
        {R"({"chapter":{}})", REPORT_CONTEXT_CHAPTER_MISSING},
        {R"({"chapter":{"id":"   ","title":"T"}})", REPORT_CONTEXT_CHAPTER_MISSING},
        {R"({"chapter":{"id":2.1,"title":"T"}})", REPORT_CONTEXT_CHAPTER_MISSING},
        {R"({"chapter":{"id":")" + repeat("a", 301) + R"(","title":"T"}})",
         REPORT_CONTEXT_CHAPTER_MISSING},
        {R"({"chapter":{"id":")" + astral300 +
             R"(","title":"T"},"text":"x","origin":{"kind":"user_description"}})",
         "accepted"},
        {"{" + ok_chapter + "}", REPORT_CONTEXT_TOO_LONG},
        {"{" + ok_chapter + R"(,"text":null})", REPORT_CONTEXT_TOO_LONG},
        {"{" + ok_chapter + R"(,"text":")" + repeat("a", 20000) +
             R"(","origin":{"kind":"user_description"}})",
         "accepted"},
        {"{" + ok_chapter + R"(,"text":")" + repeat("a", 19999) +
             R"(😀","origin":{"kind":"user_description"}})",
         "accepted"},
        {"{" + ok_chapter + R"(,"text":")" + repeat("a", 20001) + R"("})", REPORT_CONTEXT_TOO_LONG},
        {"{" + ok_chapter + R"(,"text":")" + repeat(" ", 30000) + R"("})", REPORT_CONTEXT_TOO_LONG},
        {"{" + ok_chapter + R"(,"text":"x"})", REPORT_CONTEXT_ORIGIN_MISSING},
        {"{" + ok_chapter + R"(,"text":"x","origin":"x"})", REPORT_CONTEXT_ORIGIN_MISSING},
        {"{" + ok_chapter + R"(,"text":"x","origin":0})", REPORT_CONTEXT_ORIGIN_MISSING},
        {"{" + ok_chapter + R"(,"text":"x","origin":{"kind":"USER_DESCRIPTION"}})",
         REPORT_CONTEXT_ORIGIN_MISSING},
        {"{" + ok_chapter +
             R"(,"text":"x","origin":{"kind":"user_description","analysis_id":null}})",
         REPORT_CONTEXT_ANALYSIS_INVALID},
        {"{" + ok_chapter + R"(,"text":"x","origin":{"kind":"user_description","analysis_id":5}})",
         REPORT_CONTEXT_ANALYSIS_INVALID},
        {"{" + ok_chapter + R"(,"text":"x","origin":{"kind":"user_description","analysis_id":")" +
             repeat("a", 301) + R"("}})",
         REPORT_CONTEXT_ANALYSIS_INVALID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_of(parse(c.json)), c.expected) << c.json.substr(0, 120);

    // Nothing usable: null, or a blank text whatever the origin says.
    EXPECT_FALSE(normalize_report_context(ordered_json(nullptr)));
    EXPECT_FALSE(
        normalize_report_context(parse("{" + ok_chapter + R"(,"text":"  \n ","origin":"junk"})")));
}

TEST(ReportContext, GuidanceDiffersOnlyInItsSecondBlock) {
    const auto record = normalize_report_context(parse(
        R"({"chapter":{"id":"2","title":"Aineistot"},"text":"x","origin":{"kind":"user_description"}})"));
    // Without a record there is no guidance text.
    EXPECT_TRUE(report_context_guidance(std::nullopt, ordered_json("2")).text.empty());

    const Guidance shared =
        report_context_guidance(record, ordered_json(2));  // number 2 matches "2"
    const Guidance other = report_context_guidance(record, ordered_json("3"));
    // Both lists share "report_context.common" and differ only in the second piece, which is
    // chosen by comparing chapter ids.
    EXPECT_EQ(shared.pieces,
              (std::vector<std::string>{"report_context.common", "report_context.shared"}));
    EXPECT_EQ(other.pieces,
              (std::vector<std::string>{"report_context.common", "report_context.other"}));
    for (const Guidance* g : {&shared, &other}) {
        EXPECT_EQ(g->text.back(), ' ');
        EXPECT_NE(g->text.front(), ' ');
        EXPECT_EQ(g->text.find("  "), std::string::npos);
        EXPECT_NE(g->text.find("report_context"), std::string::npos);
        // The guidance names the record's fields but copies none of the user's chapter title or
        // text.
        EXPECT_EQ(g->text.find("Aineistot"), std::string::npos);  // no user text in the guidance
    }
    EXPECT_NE(other.text.find("report_context.chapter"), std::string::npos);
    const std::size_t common_end = shared.text.find("Tämä on raportin");
    ASSERT_NE(common_end, std::string::npos);
    // Everything before the second block's text is identical, so only the chosen second piece
    // differs between the two.
    EXPECT_EQ(shared.text.substr(0, common_end), other.text.substr(0, common_end));

    // A chapter without an id is never the shared chapter, even when the
    // shared chapter's id is the text form of null.
    const auto none = normalize_report_context(parse(
        R"({"chapter":{"id":"None","title":"T"},"text":"x","origin":{"kind":"user_description"}})"));
    // A null current chapter never matches, even an id of "None", while the string "None" does.
    EXPECT_EQ(report_context_guidance(none, ordered_json(nullptr)).pieces.back(),
              "report_context.other");
    EXPECT_EQ(report_context_guidance(none, ordered_json("None")).pieces.back(),
              "report_context.shared");
    // Surrounding spaces are kept, so the trimmed id is another chapter.
    const auto spaced = normalize_report_context(parse(
        R"({"chapter":{"id":" 2 ","title":"T"},"text":"x","origin":{"kind":"user_description"}})"));
    EXPECT_EQ(report_context_guidance(spaced, ordered_json("2")).pieces.back(),
              "report_context.other");
}

}  // namespace
}  // namespace veltrani::writing
