// End-to-end: the built service with a seeded data directory, spoken to
// over loopback HTTP as the integration partner does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "common/files.h"
#include "common/json.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace veltrani::testing {
namespace {
namespace fs = std::filesystem;
using common::ordered_json;

// The service receives this token through its environment; the tests check that it never shows up
// in the service's output.
constexpr const char* TOKEN = "dsar-token-7f3a";
constexpr const char* DSAR = "/integration/gdpr/dsar";
const Headers AUTH = {{"Authorization", std::string("Bearer ") + TOKEN}};

ordered_json body_of(const HttpReply& reply) { return ordered_json::parse(reply.body); }

// A file that cannot be read yields a null value, which then fails checks such as is_object().
ordered_json read_json(const fs::path& path) {
    const auto text = common::read_file(path);
    return text ? common::parse_ordered_or_discarded(*text) : ordered_json();
}

// Sets both access and modification time to whole seconds; AT_SYMLINK_NOFOLLOW would change a link
// itself rather than its target. The date-range test selects files by these times.
void set_mtime(const fs::path& path, std::int64_t epoch_seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(epoch_seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Keeps the record's order, so comparing against subject_files also checks the order in which
// matches are listed.
std::vector<std::string> match_paths(const ordered_json& record) {
    std::vector<std::string> paths;
    for (const auto& m : record["matches"]) paths.push_back(m["relative_path"].get<std::string>());
    return paths;
}

// Each test gets a freshly started service whose data directory it can seed, and speaks to it with
// the fixed bearer token.
class DsarService : public ::testing::Test {
  protected:
    void SetUp() override {
        service_ = std::make_unique<ServiceProcess>(
            std::map<std::string, std::string>{{"QUINDORA_GDPR_SERVICE_TOKEN", TOKEN}});
        // A failed start ends the test and prints the service's error output.
        ASSERT_TRUE(service_->started()) << service_->stderr_text();
    }
    const fs::path& data() const { return service_->data_dir(); }
    HttpReply post(const std::string& body) {
        return http_request(service_->port(), "POST", DSAR, body, AUTH);
    }
    HttpReply get(const std::string& target) {
        return http_request(service_->port(), "GET", target, "", AUTH);
    }
    ordered_json job(const std::string& id) { return body_of(get(std::string(DSAR) + "/" + id)); }

    // Files that concern the subject (alice@example.com, user U-4711) and
    // files that do not, in every stored area and beside them.
    void seed() {
        const fs::path d = data();
        // The address differs from the subject's only in case, and the expectations still count
        // this file.
        write_file(d / "inputs/proj/ch1/notes.txt", "Yhteyshenkilö: Alice@Example.com\n");
        // The identifier appears only in the file name, and in a different case from the request.
        write_file(d / "inputs/proj/ch1/u-4711_haastattelu.pdf", "%PDF-1.4 binary");
        // The identifier sits inside this PDF's bytes, yet the expectations list it among
        // other_files, so a PDF's content produces no match here.
        write_file(d / "inputs/proj/ch1/mention.pdf", "%PDF-1.4 mentions u-4711 inside the text");
        write_file(d / "inputs/proj/ch2/other.csv", "name;email\nbob;bob@example.com\n");
        // The only file in ch3; deleting it empties the folder, which the erasure then removes.
        write_file(d / "inputs/proj/ch3/only.md", "# alice@example.com\n");
        write_file(d / "outputs/analysis_requests/20250131_142501_3_2_0123456789abcdef.json",
                   R"({"project_id": "p", "user": "u-4711"})");
        write_file(d / "outputs/analysis_results/20250131_142501_3_2_0123456789abcdef.json",
                   R"({"text": "ei mitään"})");
        // A raw debug file whose upper-case address still matches; the .TXT one beside it holds no
        // identifier and stays unmatched.
        write_file(d / "outputs/openai_raw_analysis_jsondecode_20250131_142501.txt",
                   "raw ALICE@EXAMPLE.COM");
        write_file(d / "outputs/openai_raw_tables_httperror_20250131_142502.TXT", "nothing here");
        // Holds the address but lies outside every searched area, so it is never matched.
        write_file(d / "outputs/notes.txt", "alice@example.com outside every area");
        // The service's own job records and export manifests mention the subject too, yet they
        // must be neither listed nor deleted.
        write_file(d / "outputs/gdpr_jobs/gdpr_20240101000000_aaaaaaaa.json",
                   R"({"email": "alice@example.com"})");
        write_file(d / "outputs/gdpr_exports/gdpr_20240101000000_aaaaaaaa_manifest.json",
                   "alice@example.com");
        write_file(d / "source_library/abc/catalog.sqlite", "alice@example.com");
        victim_ = write_file(outside_.path() / "victim.txt", "alice@example.com must stay");
        // A symbolic link inside inputs points at a file outside the data directory that mentions
        // the subject; the link is neither followed, listed nor removed.
        fs::create_symlink(victim_, d / "inputs/proj/ch1/outside.txt");
        // An empty project folder with nothing to match; the dry-run check shows a delete job
        // removing it.
        fs::create_directories(d / "inputs/empty_proj/ch");
    }

    // Listed in the order the service reports matches, since the match_paths comparisons are
    // exact.
    const std::vector<std::string> subject_files = {
        "inputs/proj/ch1/notes.txt",
        "inputs/proj/ch1/u-4711_haastattelu.pdf",
        "inputs/proj/ch3/only.md",
        "outputs/analysis_requests/20250131_142501_3_2_0123456789abcdef.json",
        "outputs/openai_raw_analysis_jsondecode_20250131_142501.txt",
    };
    // Files the subject requests must leave unmatched and untouched.
    const std::vector<std::string> other_files = {
        "inputs/proj/ch1/mention.pdf",
        "inputs/proj/ch2/other.csv",
        "outputs/analysis_results/20250131_142501_3_2_0123456789abcdef.json",
        "outputs/openai_raw_tables_httperror_20250131_142502.TXT",
        "outputs/notes.txt",
        "outputs/gdpr_jobs/gdpr_20240101000000_aaaaaaaa.json",
        "outputs/gdpr_exports/gdpr_20240101000000_aaaaaaaa_manifest.json",
        "source_library/abc/catalog.sqlite",
    };
    // Spliced into request bodies: the email in mixed case and the user id padded with spaces, so
    // matching has to ignore case and surrounding spaces while the record keeps the values as
    // sent.
    static constexpr const char* SUBJECT_BODY =
        R"("subject_ref": "ALICE@example.com", "subject": {"user_id": " U-4711 "})";

    std::unique_ptr<ServiceProcess> service_;
    // A temporary directory outside the data directory; victim_ lives in it.
    TempDir outside_;
    fs::path victim_;
};

// The service built with no settings refuses every request, even one with the right token. The
// other is given the token padded with spaces and accepts only the exact "Bearer" scheme, at least
// one space and the token itself, trailing spaces allowed.
TEST(DsarAccess, TokenIsRequiredOnEveryRoute) {
    ServiceProcess without;
    ServiceProcess with({{"QUINDORA_GDPR_SERVICE_TOKEN", std::string("  ") + TOKEN + " "}});
    ASSERT_TRUE(without.started() && with.started());
    const std::string bearer = std::string("Bearer ") + TOKEN;
    const struct {
        ServiceProcess* service;
        Headers headers;
        bool allowed;
    } cases[] = {
        {&without, {}, false},
        {&without, {{"Authorization", bearer}}, false},
        {&without, {{"Authorization", "Bearer "}}, false},
        {&with, {}, false},
        {&with, {{"Authorization", ""}}, false},
        {&with, {{"Authorization", "Bearer"}}, false},
        {&with, {{"Authorization", "Bearer    "}}, false},
        {&with, {{"Authorization", std::string("bearer ") + TOKEN}}, false},
        {&with, {{"Authorization", std::string("Basic ") + TOKEN}}, false},
        {&with, {{"Authorization", TOKEN}}, false},
        {&with, {{"Authorization", bearer + "x"}}, false},
        {&with, {{"Authorization", bearer.substr(0, bearer.size() - 1)}}, false},
        {&with, {{"Authorization", bearer.substr(0, bearer.size() - 1) + "A"}}, false},
        {&with, {{"X-Authorization", bearer}}, false},
        {&with, {{"Authorization", bearer}}, true},
        {&with, {{"Authorization", std::string("Bearer   ") + TOKEN + "  "}}, true},
    };
    for (const auto& c : cases) {
        const std::string who =
            c.headers.empty() ? "(none)" : c.headers[0].first + ": " + c.headers[0].second;
        const int port = c.service->port();
        const HttpReply create = http_request(port, "POST", DSAR, "{}", c.headers);
        // gdpr_x names no existing job, so an authorised read gets 404.
        const HttpReply read =
            http_request(port, "GET", std::string(DSAR) + "/gdpr_x", "", c.headers);
        const HttpReply exported =
            http_request(port, "GET", std::string(DSAR) + "/gdpr_x/export", "", c.headers);
        // Allowed requests pass authentication and then fail for other reasons, so only the
        // refused ones ever see 401.
        if (c.allowed) {
            EXPECT_EQ(create.status, 400)
                << who;  // past the check: the empty body lacks request_type
            EXPECT_EQ(read.status, 404) << who;
            EXPECT_EQ(exported.status, 404) << who;
        } else {
            for (const HttpReply* r : {&create, &read, &exported}) {
                EXPECT_EQ(r->status, 401) << who;
                // The refusal body is compared byte for byte, spacing included.
                EXPECT_EQ(r->body, R"({"error": "unauthorized"})") << who;
            }
        }
    }
    for (ServiceProcess* s : {&without, &with}) {
        EXPECT_EQ(s->stdout_text().find(TOKEN), std::string::npos);
        EXPECT_EQ(s->stderr_text().find(TOKEN), std::string::npos);
    }
}

// Bodies that are not JSON, including ones that are not valid UTF-8, give invalid_json; JSON that
// is not an object gives invalid_payload; an empty body is read as an object lacking request_type.
// request_type is checked before request_id, and both before the subject or filters. Null or
// non-string identifiers and an unparsable date count as absent, and a start after the end is
// refused with its own message.
TEST_F(DsarService, MalformedOrIncompleteRequestsAreRefused) {
    const struct {
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {"{not json", 400, R"({"error":"invalid_json"})"},
        {"\xff\xfe{}", 400, R"({"error":"invalid_json"})"},
        {"[1, 2]", 400, R"({"error": "invalid_payload"})"},
        {R"("text")", 400, R"({"error": "invalid_payload"})"},
        {"", 400, R"({"ok": false, "error": "request_type must be export or delete"})"},
        {R"({"request_type": "purge", "request_id": "r"})", 400,
         R"({"ok": false, "error": "request_type must be export or delete"})"},
        {R"({"request_type": "export"})", 400,
         R"({"ok": false, "error": "request_id is required"})"},
        {R"({"request_type": "export", "request_id": "r"})", 422,
         R"({"ok": false, "error": "At least one subject identifier or date filter is required"})"},
        {R"({"request_type": "delete", "request_id": "r", "subject": {"email": null, "user_id": true}})",
         422,
         R"({"ok": false, "error": "At least one subject identifier or date filter is required"})"},
        {R"({"request_type": "export", "request_id": "r", "filters": {"date_from": "last week"}})",
         422,
         R"({"ok": false, "error": "At least one subject identifier or date filter is required"})"},
        {R"({"request_type": "export", "request_id": "r", "filters": {"date_from": "2025-02-01", "date_to": "2025-01-31T23:59:59Z"}})",
         422, R"({"ok": false, "error": "date_from must be <= date_to"})"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    // None of them made a job.
    EXPECT_FALSE(fs::exists(data() / "outputs/gdpr_jobs/request-index.json"));
}

TEST_F(DsarService, ExportListsTheSubjectsStoredFilesAndTouchesNothing) {
    seed();
    // request_type is trimmed and matched without regard to case.
    const HttpReply reply = post(
        std::string(R"({"request_type": " Export ", "request_id": "exp-1", "scope": "all", )") +
        SUBJECT_BODY + "}");
    // The 202 reply already says "completed": the job finishes before the reply is sent.
    ASSERT_EQ(reply.status, 202) << reply.body;
    const ordered_json answer = body_of(reply);
    const std::string id = answer["job_id"];
    // accepted_at is taken from the answer itself, since its value is not known in advance.
    EXPECT_EQ(answer, ordered_json::parse(
                          R"({"ok": true, "job_id": ")" + id +
                          R"(", "status": "completed", "request_id": "exp-1", "accepted_at": )" +
                          answer["accepted_at"].dump() + "}"));

    const ordered_json record = job(id);
    // The job route returns exactly the record stored under the job's id.
    EXPECT_EQ(record, read_json(data() / "outputs/gdpr_jobs" / (id + ".json")));
    EXPECT_EQ(record["request_type"], "export");
    EXPECT_EQ(record["scope"], "all");
    // The subject is stored as sent, spaces and case kept, with subject_ref recorded both as query
    // and as email.
    EXPECT_EQ(
        record["subject"],
        ordered_json::parse(
            R"({"user_id": " U-4711 ", "query": "ALICE@example.com", "email": "ALICE@example.com"})"));
    EXPECT_EQ(record["summary"], "Export manifest created (5 matched files)");
    EXPECT_EQ(match_paths(record), subject_files);
    EXPECT_EQ(record["artifacts"]["export_manifest_path"],
              "outputs/gdpr_exports/" + id + "_manifest.json");
    // Each match reports the file's size on disk.
    EXPECT_EQ(record["matches"][0]["size_bytes"], fs::file_size(data() / subject_files[0]));
    // The fifth match, the raw debug file, is filed under its own area.
    EXPECT_EQ(record["matches"][4]["area"], "openai_raw_debug");

    // The export route serves the stored manifest, and its matches equal the job record's.
    const HttpReply manifest = get(std::string(DSAR) + "/" + id + "/export");
    ASSERT_EQ(manifest.status, 200) << manifest.body;
    EXPECT_EQ(body_of(manifest),
              read_json(data() / "outputs/gdpr_exports" / (id + "_manifest.json")));
    EXPECT_EQ(body_of(manifest)["matches"], record["matches"]);
    // A listing only: no file's content travels in the manifest.
    EXPECT_EQ(manifest.body.find("Yhteyshenkilö"), std::string::npos);

    // An export leaves every matched file and the link target in place.
    for (const auto& f : subject_files) EXPECT_TRUE(fs::exists(data() / f)) << f;
    EXPECT_TRUE(fs::exists(victim_));
    const std::string logs = service_->stdout_text() + service_->stderr_text();
    // Searching from the second letter catches the address whatever the case of its first letter;
    // the user id digits and the token are checked the same way.
    EXPECT_EQ(logs.find("lice@example.com"), std::string::npos);
    EXPECT_EQ(logs.find("4711"), std::string::npos);
    EXPECT_EQ(logs.find(TOKEN), std::string::npos);
}

// A dry run first reports the same five matches without deleting anything; the real run then
// removes exactly those and tallies bytes and areas.
TEST_F(DsarService, ErasureDeletesExactlyTheMatchesAndRecordsThem) {
    seed();
    const HttpReply dry =
        post(std::string(R"({"request_type": "delete", "request_id": "dry-1", "dry_run": true, )") +
             SUBJECT_BODY + "}");
    ASSERT_EQ(dry.status, 202) << dry.body;
    const ordered_json dry_record = job(body_of(dry)["job_id"]);
    EXPECT_EQ(dry_record["summary"], "Dry-run matched 5 files; errors=0");
    EXPECT_EQ(dry_record["metrics"]["deleted_files"], 0);
    EXPECT_EQ(match_paths(dry_record), subject_files);
    for (const auto& f : subject_files) EXPECT_TRUE(fs::exists(data() / f)) << f;
    EXPECT_FALSE(fs::exists(data() / "inputs/empty_proj"));  // empty folders go even in a dry run

    const HttpReply reply = post(
        std::string(R"({"request_type": "DELETE", "request_id": "del-1", )") + SUBJECT_BODY + "}");
    ASSERT_EQ(reply.status, 202) << reply.body;
    const std::string id = body_of(reply)["job_id"];
    const ordered_json record = job(id);
    EXPECT_EQ(record["ok"], true);
    EXPECT_EQ(record["summary"], "Deleted 5 files; errors=0");
    EXPECT_EQ(match_paths(record), subject_files);
    const ordered_json& m = record["metrics"];
    EXPECT_EQ(m["deleted_files"], 5);
    // Every match was deleted, so the bytes deleted equal the bytes matched.
    EXPECT_EQ(m["deleted_bytes"], m["matched_bytes"]);
    // Three inputs files, one analysis request and one raw debug file make the five; an area with
    // no deletion still appears, with 0.
    EXPECT_EQ(
        m["by_area"],
        ordered_json::parse(
            R"({"inputs": 3, "analysis_requests": 1, "analysis_results": 0, "openai_raw_debug": 1})"));
    // A delete job writes no manifest.
    EXPECT_TRUE(record["artifacts"]["export_manifest_path"].is_null());
    EXPECT_EQ(record["errors"], ordered_json::array());

    for (const auto& f : subject_files) EXPECT_FALSE(fs::exists(data() / f)) << f;
    for (const auto& f : other_files) EXPECT_TRUE(fs::exists(data() / f)) << f;
    // The link target outside the data directory survives, and so does the link.
    EXPECT_TRUE(fs::exists(victim_));
    EXPECT_TRUE(fs::is_symlink(data() / "inputs/proj/ch1/outside.txt"));
    EXPECT_FALSE(fs::exists(data() / "inputs/proj/ch3"));  // emptied by the erasure
    EXPECT_TRUE(fs::exists(data() / "inputs"));

    // Asking a delete job for its export is refused with 400.
    const HttpReply export_of_delete = get(std::string(DSAR) + "/" + id + "/export");
    EXPECT_EQ(export_of_delete.status, 400);
    EXPECT_EQ(export_of_delete.body, R"({"error": "export_not_available_for_request_type"})");

    // Run again under a new identifier: nothing of the subject is left.
    const HttpReply again = post(
        std::string(R"({"request_type": "delete", "request_id": "del-2", )") + SUBJECT_BODY + "}");
    // A fresh request_id is needed because a repeated one is refused as a duplicate.
    ASSERT_EQ(again.status, 202);
    EXPECT_EQ(job(body_of(again)["job_id"])["summary"], "Deleted 0 files; errors=0");
}

// Files are stamped with fixed modification times and selected by date filters with no subject at
// all. Both ends of the range are inclusive, offsets and fractional seconds are honoured, an
// unparsable bound is ignored while the other still applies, and the service's job records are
// never selected.
TEST_F(DsarService, DateRangeIncludesBothEndsAndIgnoresTheSubjectWhenAlone) {
    const fs::path d = data();
    constexpr std::int64_t JAN_10 = 1736467200, JAN_20_NOON = 1737374400, JAN_31 = 1738281600;
    const struct {
        const char* path;
        std::int64_t mtime;
    } files[] = {
        {"inputs/old/ch/a.docx", JAN_10},
        {"outputs/analysis_requests/b.json", JAN_20_NOON},
        {"outputs/openai_raw_analysis_httperror_20250120_120000.txt", JAN_20_NOON},
        {"outputs/analysis_results/c.json", JAN_31},
        {"outputs/gdpr_jobs/gdpr_20250110000000_bbbbbbbb.json", JAN_10},
    };
    for (const auto& f : files) {
        write_file(d / f.path, "{}");
        set_mtime(d / f.path, f.mtime);
    }
    // First case: the +02:00 offset puts date_from at the instant JAN_20_NOON, so both files
    // stamped then are included, while date_to leaves out the file at JAN_31. Second: one
    // microsecond later excludes them. Third: a bare day as date_to still includes the file at
    // JAN_10, while the job record with that time is skipped. Fourth: the garbled date_from is
    // dropped and the remaining date_to precedes every file.
    const struct {
        const char* filters;
        std::vector<std::string> matches;
    } cases[] = {
        {R"({"date_from": "2025-01-20T14:00:00+02:00", "date_to": "2025-01-30"})",
         {"outputs/analysis_requests/b.json",
          "outputs/openai_raw_analysis_httperror_20250120_120000.txt"}},
        {R"({"date_from": "2025-01-20T12:00:00.000001Z"})", {"outputs/analysis_results/c.json"}},
        {R"({"date_to": "2025-01-10"})", {"inputs/old/ch/a.docx"}},
        {R"({"date_from": "garbled", "date_to": "2025-01-09T23:59:59Z"})", {}},
    };
    // Numbers the request ids so each case runs as a new job.
    int n = 0;
    for (const auto& c : cases) {
        const HttpReply reply = post(R"({"request_type": "export", "request_id": "range-)" +
                                     std::to_string(++n) + R"(", "filters": )" + c.filters + "}");
        ASSERT_EQ(reply.status, 202) << c.filters << reply.body;
        EXPECT_EQ(match_paths(job(body_of(reply)["job_id"])), c.matches) << c.filters;
    }

    // Deletes the three files stamped up to JAN_20_NOON; the analysis result at JAN_31 and the job
    // record stay, and inputs/old goes once it is emptied.
    const HttpReply erase = post(
        R"({"request_type": "delete", "request_id": "range-del", "filters": {"date_to": "2025-01-25T00:00:00Z"}})");
    ASSERT_EQ(erase.status, 202) << erase.body;
    EXPECT_EQ(job(body_of(erase)["job_id"])["summary"], "Deleted 3 files; errors=0");
    EXPECT_FALSE(fs::exists(d / "inputs/old"));
    EXPECT_TRUE(fs::exists(d / "outputs/analysis_results/c.json"));
    EXPECT_TRUE(fs::exists(d / "outputs/gdpr_jobs/gdpr_20250110000000_bbbbbbbb.json"));
}

// The request_id is trimmed before lookup, so " dup-1 " collides with "dup-1" even under another
// request_type; the refusal names the first job and deletes nothing. Then eight concurrent posts
// with one id must produce exactly one job.
TEST_F(DsarService, RequestIdentifierRunsOneJobEvenUnderConcurrency) {
    seed();
    const HttpReply first = post(
        R"({"request_type": "export", "request_id": "dup-1", "subject_ref": "alice@example.com"})");
    ASSERT_EQ(first.status, 202);
    const std::string first_id = body_of(first)["job_id"];
    const HttpReply second = post(
        R"({"request_type": "delete", "request_id": " dup-1 ", "subject_ref": "alice@example.com"})");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body,
              R"({"ok": false, "error": "duplicate_request_id", "job_id": ")" + first_id + "\"}");
    EXPECT_TRUE(
        fs::exists(data() / "inputs/proj/ch1/notes.txt"));  // the refused delete did nothing

    constexpr int THREADS = 8;
    std::vector<HttpReply> replies(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            replies[i] = post(
                R"({"request_type": "delete", "request_id": "race-1", "dry_run": true, "subject_ref": "u-4711"})");
        });
    }
    for (auto& t : threads) t.join();
    int accepted = 0;
    std::string winner;
    for (const auto& r : replies) {
        if (r.status == 202) {
            ++accepted;
            winner = body_of(r)["job_id"];
        }
    }
    // Exactly one request wins; every other reply carries the winner's job id.
    ASSERT_EQ(accepted, 1);
    for (const auto& r : replies) {
        if (r.status != 202) {
            EXPECT_EQ(body_of(r)["job_id"], winner) << r.body;
        }
    }
    // The index maps each request id to its one job, and refused duplicates add no entries.
    const ordered_json index = read_json(data() / "outputs/gdpr_jobs/request-index.json");
    EXPECT_EQ(index["items"], ordered_json::parse(R"({"dup-1": ")" + first_id +
                                                  R"(", "race-1": ")" + winner + "\"}"));
}

// The subject values are regex syntax, a path, a format string, a NUL, SQL, a 200000-character
// string and non-string values, and the request_id itself looks like a path. Every delete must be
// accepted yet match no file, and every seeded file must survive.
TEST_F(DsarService, HostileIdentifiersAreOnlyEverSearchedForAsText) {
    seed();
    const std::string long_text(200000, 'a');
    const std::string subjects[] = {
        R"({"query": ".*"})",
        R"({"user_id": "../../../../etc/passwd"})",
        R"({"session_id": "\\"})",
        R"({"run_id": "%s%n%x"})",
        R"({"email": "\u0000"})",
        R"({"query": "' OR 1=1; --"})",
        R"({"query": ")" + long_text + "\"}",
        R"({"email": {"$ne": null}, "query": ["a"], "user_id": "outside.txt"})",
    };
    int n = 0;
    for (const auto& subject : subjects) {
        const HttpReply reply = post(
            R"({"request_type": "delete", "request_id": "../../outputs/gdpr_jobs/request-index#)" +
            std::to_string(++n) + R"(", "subject": )" + subject + "}");
        // Printing only the first 60 characters keeps the long case readable.
        ASSERT_EQ(reply.status, 202) << subject.substr(0, 60) << reply.body;
        EXPECT_EQ(job(body_of(reply)["job_id"])["metrics"]["matched_files"], 0)
            << subject.substr(0, 60);
    }
    for (const auto& f : subject_files) EXPECT_TRUE(fs::exists(data() / f)) << f;
    for (const auto& f : other_files) EXPECT_TRUE(fs::exists(data() / f)) << f;
    EXPECT_TRUE(fs::exists(victim_));

    // Lookups by traversal, encoded separators, a NUL escape, or the names of the index and of a
    // manifest all answer job_not_found.
    for (const char* target :
         {"/..", "/..%2F..%2Fetc%2Fpasswd", "/request-index", "/request-index/export", "/%00",
          "/....", "/gdpr_20240101000000_aaaaaaaa_manifest"}) {
        const HttpReply reply = get(std::string(DSAR) + target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, R"({"error": "job_not_found"})") << target;
    }
}

// Three clients post exports without pause until the service is killed outright. Every job
// answered with 202 must appear in the request index and have a whole record, and every finished
// file in the jobs and exports folders must parse as an object.
TEST(DsarCrash, AKillNeverLeavesHalfARecordOrLosesAReportedJob) {
    TempDir data;
    // Forty matching inputs, so each export has files to list.
    for (int i = 0; i < 40; ++i) {
        write_file(data.path() / ("inputs/p/c/file" + std::to_string(i) + ".txt"),
                   "alice@example.com\n");
    }
    // The data directory is handed to the service so it can be inspected after the process is
    // gone.
    ServiceProcess service(
        {{"QUINDORA_GDPR_SERVICE_TOKEN", TOKEN}, {"QUINDORA_DATA_DIR", data.path().string()}});
    ASSERT_TRUE(service.started());
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> reported;
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&, t] {
            // Ids combine the client and iteration numbers, so none repeats.
            for (int i = 0; !stop; ++i) {
                HttpReply r;
                try {
                    r = http_request(service.port(), "POST", DSAR,
                                     R"({"request_type": "export", "request_id": "kill-)" +
                                         std::to_string(t) + "-" + std::to_string(i) +
                                         R"(", "subject_ref": "alice@example.com"})",
                                     AUTH);
                } catch (const std::exception&) {
                    return;  // the service is gone
                }
                // Only 202 replies count as reported jobs.
                if (r.status == 202) {
                    const std::lock_guard guard(lock);
                    reported.push_back(body_of(r)["job_id"]);
                }
            }
        });
    }
    // The kill comes before stop is set; a client waiting on a request then gets an exception and
    // returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    service.kill_hard();
    stop = true;
    for (auto& c : clients) c.join();
    // Without a reported job the checks below would prove nothing.
    ASSERT_FALSE(reported.empty());

    const fs::path jobs = data.path() / "outputs/gdpr_jobs";
    // The index must still parse as an object after the kill.
    const ordered_json index = read_json(jobs / "request-index.json");
    ASSERT_TRUE(index.is_object());
    std::set<std::string> indexed;
    for (const auto& [request_id, job_id] : index["items"].items())
        indexed.insert(job_id.get<std::string>());
    for (const auto& id : reported) {
        EXPECT_TRUE(indexed.count(id)) << id;
        EXPECT_TRUE(read_json(jobs / (id + ".json")).is_object()) << id;
    }
    for (const fs::path& dir : {jobs, data.path() / "outputs/gdpr_exports"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("."))
                continue;  // an unfinished temporary
            EXPECT_TRUE(read_json(entry.path()).is_object()) << entry.path();
        }
    }
}

}  // namespace
}  // namespace veltrani::testing
