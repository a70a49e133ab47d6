// The pure parts of the data-subject search: areas, search texts, dates,
// streamed content search, and the candidate walk over a small fixture.
#include "data_subject/dsar_matching.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace veltrani::data_subject {
namespace {
namespace fs = std::filesystem;
using common::ordered_json;

// Builds the same positional DataAreas layout the jobs tests use, rooted anywhere.
DataAreas layout(const fs::path& root) {
    return DataAreas{root,
                     root / "inputs",
                     root / "outputs",
                     root / "outputs" / "analysis_requests",
                     root / "outputs" / "analysis_results",
                     root / "outputs" / "gdpr_jobs",
                     root / "outputs" / "gdpr_exports"};
}

// An area needs a path below its folder: "inputs" alone and "inputsx" get none. Raw debug files
// are names starting with the lowercase "openai_raw_" and ending in .txt of any case, anywhere
// under outputs, even in deeper folders. Inside analysis_requests the folder's area wins.
// gdpr_jobs and gdpr_exports never count, folder names are case-sensitive, and other top folders
// have no area.
TEST(DsarMatching, PathAreaFollowsTheStoredLayout) {
    const AreaPrefixes prefixes = area_prefixes(layout("/srv/data"));
    const struct {
        const char* path;
        std::optional<Area> area;
    } cases[] = {
        {"inputs/p/c/report.pdf", Area::inputs},
        {"inputs/x", Area::inputs},
        {"inputs", std::nullopt},
        {"inputsx/a.txt", std::nullopt},
        {"outputs/analysis_requests/20250131_142501_3_2_ab.json", Area::analysis_requests},
        {"outputs/analysis_requests/openai_raw_x.txt", Area::analysis_requests},
        {"outputs/analysis_results/20250131_142501_3_2_tables.json", Area::analysis_results},
        {"outputs/openai_raw_analysis_jsondecode_20250131_142501.txt", Area::openai_raw_debug},
        {"outputs/openai_raw_x.TXT", Area::openai_raw_debug},
        {"outputs/deeper/folder/openai_raw_x.Txt", Area::openai_raw_debug},
        {"outputs/openai_raw_x.txt.bak", std::nullopt},
        {"outputs/Openai_raw_x.txt", std::nullopt},
        {"outputs/other.txt", std::nullopt},
        {"outputs/gdpr_jobs/gdpr_20250101000000_abcdef01.json", std::nullopt},
        {"outputs/gdpr_jobs/openai_raw_x.txt", std::nullopt},
        {"outputs/gdpr_exports/openai_raw_x.txt", std::nullopt},
        {"OUTPUTS/openai_raw_x.txt", std::nullopt},
        {"source_library/abc/catalog.sqlite", std::nullopt},
        {"analysis_budgets/ledger.sqlite3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_area(c.path, prefixes), c.area) << c.path;
}

// Tokens come in the fixed order email, user_id, session_id, run_id, query, whatever the JSON
// order. They are trimmed and lowercased beyond ASCII, and a later duplicate after lowering is
// dropped. Numbers become text, while null, booleans, objects, arrays, blanks, unknown keys and a
// non-object subject yield nothing.
TEST(DsarMatching, SubjectTokensAreTrimmedLoweredDedupedInKeyOrder) {
    const struct {
        const char* subject;
        std::vector<std::string> tokens;
    } cases[] = {
        {R"({})", {}},
        {R"([])", {}},
        {R"({"email": "  Alice@Example.COM "})", {"alice@example.com"}},
        {R"({"query": "Q", "run_id": "R", "session_id": "S", "user_id": "U", "email": "E"})",
         {"e", "u", "s", "r", "q"}},
        {R"({"email": "a@b.fi", "query": "A@B.FI"})", {"a@b.fi"}},
        {R"({"user_id": 4711, "run_id": 1.5})", {"4711", "1.5"}},
        {R"({"email": null, "user_id": true, "session_id": {"x": 1}, "run_id": ["r"], "query": "  "})",
         {}},
        {R"({"name": "bob", "query": "ÄLÄ"})", {"älä"}},
        {R"({"query": "İ"})", {"i\xcc\x87"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subject_tokens(ordered_json::parse(c.subject)), c.tokens) << c.subject;
    }
}

// Inputs without an offset are read as UTC, and a bare date means midnight. Offsets are
// subtracted: 09:00 at -05:30 is 14:30 UTC, 299 s after 14:25:01, hence 1738333800. Missing
// seconds read as zero, and fractions are cut to six digits. Leap days are validated (2024 yes,
// 2025 no). Hour 24, minute 60, a dangling '+', trailing text and one-digit months are refused.
TEST(DsarMatching, IsoDatesReadAsUtcInstants) {
    constexpr std::int64_t S = 1'000'000;
    const struct {
        const char* text;
        std::optional<std::int64_t> us;
    } cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"yesterday", std::nullopt},
        {"2025-01-31", 1738281600 * S},
        {" 2025-01-31T14:25:01 ", 1738333501 * S},
        {"2025-01-31T14:25:01Z", 1738333501 * S},
        {"2025-01-31 14:25:01+00:00", 1738333501 * S},
        {"2025-01-31T16:25:01+02:00", 1738333501 * S},
        {"2025-01-31T16:25:01+0200", 1738333501 * S},
        {"2025-01-31T09:00:00-05:30", 1738333800 * S},
        {"2025-01-31T14:25", (1738333501 - 1) * S},
        {"2025-01-31T14:25:01.5Z", 1738333501 * S + 500000},
        {"2025-01-31T14:25:01.1234567Z", 1738333501 * S + 123456},
        {"1969-12-31T23:59:59.5", -500000},
        {"2024-02-29", 1709164800 * S},
        {"2025-02-29", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-01-31T24:00:00", std::nullopt},
        {"2025-01-31T14:60", std::nullopt},
        {"2025-01-31T14:25:01+", std::nullopt},
        {"2025-01-31T14:25:01 trailing", std::nullopt},
        {"2025-1-31", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_iso_datetime(c.text), c.us) << c.text;
}

// The offset is always +00:00, and a six-digit fraction appears only when the microseconds are
// nonzero. -500000 lands on 23:59:59.500000 of the day before, so negative instants round down to
// the earlier second.
TEST(DsarMatching, IsoFormWritesTheOffsetAndMicrosecondsOnlyWhenPresent) {
    EXPECT_EQ(iso_from_microseconds(0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(iso_from_microseconds(1738333501LL * 1'000'000), "2025-01-31T14:25:01+00:00");
    EXPECT_EQ(iso_from_microseconds(1738333501LL * 1'000'000 + 5),
              "2025-01-31T14:25:01.000005+00:00");
    EXPECT_EQ(iso_from_microseconds(-500000), "1969-12-31T23:59:59.500000+00:00");
    // What the record writes reads back to the same instant.
    EXPECT_EQ(parse_iso_datetime(iso_from_microseconds(1738333501LL * 1'000'000 + 7)),
              1738333501LL * 1'000'000 + 7);
}

// Both bounds are inclusive, and a missing bound leaves that side open.
TEST(DsarMatching, DateRangeIncludesBothEnds) {
    const struct {
        std::int64_t t;
        std::optional<std::int64_t> from, to;
        bool in;
    } cases[] = {
        {10, 10, 20, true},
        {20, 10, 20, true},
        {9, 10, 20, false},
        {21, 10, 20, false},
        {5, std::nullopt, 5, true},
        {6, std::nullopt, 5, false},
        {5, 5, std::nullopt, true},
        {4, 5, std::nullopt, false},
        {0, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) EXPECT_EQ(in_date_range(c.t, c.from, c.to), c.in) << c.t;
}

// Only the last extension counts, case-insensitively, so a.txt.gz is skipped. A bare ".txt" or a
// name without a dot is not searched.
TEST(DsarMatching, OnlyTextLikeExtensionsAreSearchedInside) {
    const struct {
        const char* name;
        bool searched;
    } cases[] = {
        {"a.txt", true},  {"a.MD", true},    {"a.Csv", true},     {"a.log", true}, {"a.json", true},
        {"a.pdf", false}, {"a.docx", false}, {"a.txt.gz", false}, {".txt", false}, {"txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_searchable_text_file(c.name), c.searched) << c.name;
}

// Feeds the content in pieces of `chunk` bytes, as the file reader does with
// larger ones.
bool search_in_chunks(const std::vector<std::string>& texts, const std::string& content,
                      std::size_t chunk) {
    // The search keeps its state across feed calls. A true from feed ends early; otherwise finish
    // gives the answer after the last piece.
    TextSearch search(texts);
    // substr clamps at the end, so the last piece may be short: 10 bytes in chunks of 3 are fed as
    // 3, 3, 3 and 1.
    for (std::size_t at = 0; at < content.size(); at += chunk) {
        if (search.feed(std::string_view(content).substr(at, chunk))) return true;
    }
    return search.finish();
}

// Matching ignores case and must survive any split, including one through a multi-byte letter.
// Undecodable bytes are dropped so their neighbours join. The 5000-byte prefix checks that state
// persists over many pieces, and "U-471" checks that a partial match at the end is not reported.
TEST(DsarMatching, TextSearchFindsTextsAcrossChunkBoundaries) {
    const struct {
        std::vector<std::string> texts;
        std::string content;
        bool found;
    } cases[] = {
        {{"alice@example.com"}, "header\nContact: ALICE@Example.com\n", true},
        {{"alice@example.com"}, "header\nContact: alice@example.org\n", false},
        {{"bob", "alice"}, "x alIce y", true},
        {{"älä"}, "sano ÄLÄ nyt", true},  // a two-byte letter split by small chunks
        {{"alice"},
         "al\xff"
         "ice and more",
         true},  // undecodable bytes are dropped, joining the rest
        {{"alice"},
         "al\xe2\x82"
         "ice",
         true},  // a cut-off sequence is dropped too
        {{"u-4711"}, std::string(5000, 'x') + "U-4711", true},
        {{"u-4711"}, std::string(5000, 'x') + "U-471", false},
        {{"i\xcc\x87"}, "\xc4\xb0", true},  // İ lowercases to two code points
    };
    for (const auto& c : cases) {
        // 1 << 20 exceeds every content here, so that size feeds everything in one call.
        for (std::size_t chunk : {1, 2, 3, 7, 64, 1 << 20}) {
            EXPECT_EQ(search_in_chunks(c.texts, c.content, chunk), c.found)
                << c.content.substr(0, 40) << " chunk " << chunk;
        }
    }
}

// Two temporary folders: the data root and an outside folder that links point into.
class DsarCandidates : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    testing::TempDir outside;
    fs::path root() const { return tmp.path(); }
};

// Only real regular files in area folders are listed, once each, under their real path and area. A
// link out, a linked folder and the FIFO add nothing. res.json appears once, at the point its
// inputs link is met, with area analysis_results. Non-area files, job and export folders, and
// source_library are left out. The comparison is order-sensitive.
TEST_F(DsarCandidates, WalkKeepsAreaFilesByRealLocationOnly) {
    const fs::path r = root();
    for (const char* dir : {"inputs", "outputs/analysis_requests", "outputs/analysis_results",
                            "outputs/gdpr_jobs", "outputs/gdpr_exports"}) {
        fs::create_directories(r / dir);
    }
    testing::write_file(r / "inputs/p/c/a.txt", "a");
    testing::write_file(r / "outputs/analysis_requests/req.json", "{}");
    testing::write_file(r / "outputs/analysis_results/res.json", "{}");
    testing::write_file(r / "outputs/openai_raw_tables_jsondecode_20250131_142501.txt", "raw");
    testing::write_file(r / "outputs/notes.txt", "not an area");
    testing::write_file(r / "outputs/gdpr_jobs/job.json", "{}");
    testing::write_file(r / "outputs/gdpr_exports/openai_raw_x.txt", "manifest folder");
    testing::write_file(r / "source_library/c/catalog.sqlite", "db");
    const fs::path secret = testing::write_file(outside.path() / "secret.txt", "outside");
    testing::write_file(outside.path() / "dir/inner.txt", "outside dir");
    // A link out of the data directory, a link into another area, a linked
    // folder, and a FIFO: none may add anything but the real area file.
    fs::create_symlink(secret, r / "inputs/p/c/out.txt");
    fs::create_symlink(r / "outputs/analysis_results/res.json", r / "inputs/p/c/res_link.json");
    fs::create_directory_symlink(outside.path() / "dir", r / "inputs/p/linked_dir");
    // The named pipe carries a searchable .txt name but is not a regular file, so it must not be
    // listed.
    ASSERT_EQ(::mkfifo((r / "inputs/p/c/pipe.txt").c_str(), 0600), 0);

    std::vector<std::pair<std::string, Area>> got;
    for (const auto& c : candidate_files(layout(r))) got.emplace_back(c.relative_path, c.area);
    const std::vector<std::pair<std::string, Area>> expected = {
        {"inputs/p/c/a.txt", Area::inputs},
        {"outputs/analysis_results/res.json", Area::analysis_results},  // reached first by its link
        {"outputs/analysis_requests/req.json", Area::analysis_requests},
        {"outputs/openai_raw_tables_jsondecode_20250131_142501.txt", Area::openai_raw_debug},
    };
    EXPECT_EQ(got, expected);
}

// A null email and an unparsable date do not count as criteria. A lone valid date_to does. Equal
// bounds pass because a bare date_to means midnight, the same instant as date_from. A non-object
// filters value is tolerated when the subject gives a query.
TEST_F(DsarCandidates, MatchingRefusesMissingOrReversedCriteria) {
    const ordered_json none = ordered_json::object();
    const struct {
        const char* subject;
        const char* filters;
        const char* error;  // nullptr when the search runs
    } cases[] = {
        {R"({})", R"({})", NO_CRITERIA_ERROR},
        {R"({"email": null})", R"({"date_from": "not a date"})", NO_CRITERIA_ERROR},
        {R"({})", R"({"date_from": "2025-02-01", "date_to": "2025-01-01"})", REVERSED_DATES_ERROR},
        {R"({"email": "a@b"})", R"({"date_from": "2025-01-01T00:00:00Z", "date_to": "2025-01-01"})",
         nullptr},
        {R"({})", R"({"date_to": "2025-01-01"})", nullptr},
        {R"({"query": "x"})", R"("not an object")", nullptr},
    };
    for (const auto& c : cases) {
        // match_files yields either an error string or the list of matches; the cases check which
        // alternative comes back.
        const auto result = match_files(layout(root()), ordered_json::parse(c.subject),
                                        ordered_json::parse(c.filters));
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.subject << c.filters;
            EXPECT_EQ(std::get<std::string>(result), c.error);
        } else {
            EXPECT_TRUE(std::holds_alternative<std::vector<Match>>(result))
                << c.subject << c.filters;
        }
    }
}

}  // namespace
}  // namespace veltrani::data_subject
