// Job requests, records and erasure: request validation, the subject_ref
// shortcut, the job record's figures and member order, deletion that never
// leaves the data directory, and the request index rebuilt from records.
#include "data_subject/dsar_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/files.h"
#include "data_subject/dsar_erasure.h"
#include "support/temp_dir.h"

namespace veltrani::data_subject {
namespace {
namespace fs = std::filesystem;
using common::ordered_json;

// Collects the keys in iteration order; because ordered_json keeps insertion order, comparing
// these vectors checks member order, which JSON equality alone ignores.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// A trimmed subject_ref fills query whenever query is missing or empty; in these cases only values
// containing '@' also fill email, so "u-4711" and the number 4711 fill query alone. Non-empty
// existing values win, as with "kept" and "c@d". A blank or null ref adds nothing. A subject that
// is not an object is replaced: a string becomes {} and an array becomes {"query": "x"}.
TEST(DsarJobs, SubjectRefFillsQueryAndEmailOnlyWhereMissing) {
    const struct {
        const char* body;
        const char* subject;
    } cases[] = {
        {R"({"subject_ref": " Alice@Example.com "})",
         R"({"query": "Alice@Example.com", "email": "Alice@Example.com"})"},
        {R"({"subject_ref": "u-4711"})", R"({"query": "u-4711"})"},
        {R"({"subject_ref": 4711})", R"({"query": "4711"})"},
        {R"({"subject_ref": "a@b", "subject": {"query": "kept"}})",
         R"({"query": "kept", "email": "a@b"})"},
        {R"({"subject_ref": "a@b", "subject": {"email": "c@d", "query": ""}})",
         R"({"email": "c@d", "query": "a@b"})"},
        {R"({"subject_ref": "   ", "subject": {"user_id": "u"}})", R"({"user_id": "u"})"},
        {R"({"subject_ref": null, "subject": "not an object"})", R"({})"},
        {R"({"subject_ref": "x", "subject": ["a"]})", R"({"query": "x"})"},
        {R"({})", R"({})"},
    };
    for (const auto& c : cases) {
        const ordered_json out = apply_subject_ref(ordered_json::parse(c.body));
        EXPECT_EQ(out["subject"], ordered_json::parse(c.subject)) << c.body;
        // The order check matters: existing members keep their place and new ones come after them.
        // For example, {"email": "c@d", "query": ""} keeps email first and fills query in its own
        // slot.
        EXPECT_EQ(keys_of(out["subject"]), keys_of(ordered_json::parse(c.subject))) << c.body;
    }
}

// The type is checked before the identifier, so {} reports the type error. The type is trimmed and
// case-folded (" Export ", "DELETE"), and a non-string type is refused. request_id is trimmed, a
// number becomes text ("42"), and a blank or null id is refused. For dry_run, true, 1 and any
// non-empty string (even "no") count as true, while "", 0 and null count as false.
TEST(DsarJobs, RequestChecksTypeThenIdentifier) {
    const struct {
        const char* body;
        const char* error;  // nullptr when accepted
        const char* type;
        const char* id;
        bool dry_run;
    } cases[] = {
        {R"({})", "request_type must be export or delete", "", "", false},
        {R"({"request_type": "erase", "request_id": "r"})", "request_type must be export or delete",
         "", "", false},
        {R"({"request_type": ["delete"], "request_id": "r"})",
         "request_type must be export or delete", "", "", false},
        {R"({"request_type": " Export "})", "request_id is required", "", "", false},
        {R"({"request_type": "DELETE", "request_id": "   "})", "request_id is required", "", "",
         false},
        {R"({"request_type": "delete", "request_id": null})", "request_id is required", "", "",
         false},
        {R"({"request_type": " Export ", "request_id": " r-1 "})", nullptr, "export", "r-1", false},
        {R"({"request_type": "delete", "request_id": 42, "dry_run": true})", nullptr, "delete",
         "42", true},
        {R"({"request_type": "delete", "request_id": "r", "dry_run": 1})", nullptr, "delete", "r",
         true},
        {R"({"request_type": "delete", "request_id": "r", "dry_run": "no"})", nullptr, "delete",
         "r", true},
        {R"({"request_type": "delete", "request_id": "r", "dry_run": ""})", nullptr, "delete", "r",
         false},
        {R"({"request_type": "delete", "request_id": "r", "dry_run": 0})", nullptr, "delete", "r",
         false},
        {R"({"request_type": "delete", "request_id": "r", "dry_run": null})", nullptr, "delete",
         "r", false},
    };
    for (const auto& c : cases) {
        const auto result = read_job_request(ordered_json::parse(c.body));
        // Every refusal in these cases carries status 400 and the exact message, so the message
        // text is part of the contract.
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<JobRefusal>(result)) << c.body;
            EXPECT_EQ(std::get<JobRefusal>(result).status, 400);
            EXPECT_EQ(std::get<JobRefusal>(result).error, c.error);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DsarRequest>(result)) << c.body;
        const DsarRequest& r = std::get<DsarRequest>(result);
        EXPECT_EQ(r.request_type, c.type);
        EXPECT_EQ(r.request_id, c.id);
        EXPECT_EQ(r.dry_run, c.dry_run) << c.body;
        // Absent scope and filters come back as an empty string and an empty object, not null.
        EXPECT_EQ(r.scope, "");
        EXPECT_EQ(r.filters, ordered_json::object());
    }
}

// 1738333501 s plus 999999 µs must format as 20250131142501, so the microseconds are dropped
// rather than rounded up to the next second. An 8-digit lowercase hex suffix follows.
TEST(DsarJobs, JobIdentifierCarriesTheUtcStartTime) {
    const std::string id = make_job_id(1738333501LL * 1'000'000 + 999'999);
    EXPECT_TRUE(std::regex_match(id, std::regex("gdpr_20250131142501_[0-9a-f]{8}"))) << id;
    // Two ids made at the same instant differ, so the suffix is not derived from the time alone.
    EXPECT_NE(make_job_id(0), make_job_id(0));
}

// Builds fixed facts with three matches of 10, 200 and 3000 bytes (3210 in all). Completion comes
// 250 ms after the start. Outcomes pair with matches by position, as the failed third outcome is
// reported against the third match's path.
JobFacts facts_for(const char* type, bool dry_run, std::vector<DeletionOutcome> outcomes) {
    JobFacts f;
    f.job_id = "gdpr_20250131142501_0123abcd";
    f.request.request_type = type;
    f.request.request_id = "req-1";
    f.request.dry_run = dry_run;
    f.request.scope = "all";
    f.request.subject = ordered_json::parse(R"({"email": "a@b.fi"})");
    f.started_us = 1738333501LL * 1'000'000;
    f.completed_us = f.started_us + 250'000;
    f.matches = {
        {"inputs/p/c/a.txt", Area::inputs, 10, "2025-01-30T00:00:00+00:00"},
        {"outputs/analysis_requests/r.json", Area::analysis_requests, 200,
         "2025-01-30T00:00:00+00:00"},
        {"outputs/openai_raw_x.txt", Area::openai_raw_debug, 3000, ""},
    };
    f.outcomes = std::move(outcomes);
    // Only exports get a manifest path, which is why delete records expect a null
    // export_manifest_path.
    if (std::string(type) == "export")
        f.manifest_path = "outputs/gdpr_exports/" + f.job_id + "_manifest.json";
    return f;
}

// Export and dry-run records report zero deletions. A vanished file is counted in by_area but not
// in deleted_files or deleted_bytes: deleted, vanished, failed gives 1 file, 10 bytes and by_area
// {1,1,0,0}. The summary's count is the match count (3) even when fewer were removed. Any failure
// makes ok false.
TEST(DsarJobs, RecordFiguresSayExactlyWhatWasDeleted) {
    using K = DeletionOutcome::Kind;
    const struct {
        const char* name;
        JobFacts facts;
        const char* summary;
        bool ok;
        int deleted_files, deleted_bytes;
        std::vector<int> by_area;  // inputs, requests, results, raw
        const char* errors;
    } cases[] = {
        {"export",
         facts_for("export", false, {}),
         "Export manifest created (3 matched files)",
         true,
         0,
         0,
         {0, 0, 0, 0},
         "[]"},
        {"dry run",
         facts_for("delete", true, {}),
         "Dry-run matched 3 files; errors=0",
         true,
         0,
         0,
         {0, 0, 0, 0},
         "[]"},
        {"all deleted",
         facts_for("delete", false, {{K::deleted, ""}, {K::deleted, ""}, {K::deleted, ""}}),
         "Deleted 3 files; errors=0",
         true,
         3,
         3210,
         {1, 1, 0, 1},
         "[]"},
        {"one vanished, one failed",
         facts_for("delete", false,
                   {{K::deleted, ""}, {K::vanished, ""}, {K::failed, "Permission denied"}}),
         "Deleted 3 files; errors=1",
         false,
         1,
         10,
         {1, 1, 0, 0},
         R"([{"relative_path": "outputs/openai_raw_x.txt", "error": "Permission denied"}])"},
    };
    for (const auto& c : cases) {
        // The record's member order is checked exactly, so reordering fields in build_job_record
        // breaks this test.
        const ordered_json r = build_job_record(c.facts);
        EXPECT_EQ(keys_of(r),
                  (std::vector<std::string>{"ok", "job_id", "request_id", "request_type", "status",
                                            "accepted_at", "started_at", "completed_at", "scope",
                                            "dry_run", "subject", "filters", "summary", "metrics",
                                            "artifacts", "matches", "errors"}));
        EXPECT_EQ(r["summary"], c.summary) << c.name;
        EXPECT_EQ(r["ok"], c.ok) << c.name;
        EXPECT_EQ(r["status"], "completed");
        // accepted_at and started_at both come from started_us and are written without a fraction
        // because the microseconds are zero.
        EXPECT_EQ(r["accepted_at"], "2025-01-31T14:25:01+00:00");
        EXPECT_EQ(r["started_at"], r["accepted_at"]);
        // The 250000 µs gap appears as a six-digit .250000 fraction.
        EXPECT_EQ(r["completed_at"], "2025-01-31T14:25:01.250000+00:00");
        const ordered_json& m = r["metrics"];
        EXPECT_EQ(keys_of(m),
                  (std::vector<std::string>{"matched_files", "matched_bytes", "deleted_files",
                                            "deleted_bytes", "errors", "by_area"}));
        EXPECT_EQ(m["matched_files"], 3);
        EXPECT_EQ(m["matched_bytes"], 3210);
        EXPECT_EQ(m["deleted_files"], c.deleted_files) << c.name;
        EXPECT_EQ(m["deleted_bytes"], c.deleted_bytes) << c.name;
        // The errors metric must always equal the length of the errors array.
        EXPECT_EQ(m["errors"], r["errors"].size());
        EXPECT_EQ(keys_of(m["by_area"]),
                  (std::vector<std::string>{"inputs", "analysis_requests", "analysis_results",
                                            "openai_raw_debug"}));
        EXPECT_EQ(m["by_area"]["inputs"], c.by_area[0]) << c.name;
        EXPECT_EQ(m["by_area"]["analysis_requests"], c.by_area[1]) << c.name;
        EXPECT_EQ(m["by_area"]["analysis_results"], c.by_area[2]) << c.name;
        EXPECT_EQ(m["by_area"]["openai_raw_debug"], c.by_area[3]) << c.name;
        EXPECT_EQ(r["errors"], ordered_json::parse(c.errors)) << c.name;
        // A match serializes with its area's name, and an empty modified_at stays as "" rather
        // than becoming null.
        EXPECT_EQ(r["matches"][2],
                  ordered_json::parse(R"({"relative_path": "outputs/openai_raw_x.txt",
            "area": "openai_raw_debug", "size_bytes": 3000, "modified_at": ""})"));
        if (c.facts.request.request_type == "export") {
            EXPECT_EQ(r["artifacts"]["export_manifest_path"],
                      "outputs/gdpr_exports/gdpr_20250131142501_0123abcd_manifest.json");
        } else {
            EXPECT_TRUE(r["artifacts"]["export_manifest_path"].is_null());
        }
    }
}

// The manifest has its own member order (request_id before job_id, the reverse of the record).
// generated_at comes from started_us, and the two notes are fixed text regardless of the matches.
TEST(DsarJobs, ManifestListsFilesAndTheFixedNotes) {
    const ordered_json m = build_export_manifest(facts_for("export", false, {}));
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"ok", "request_id", "job_id", "request_type",
                                                    "generated_at", "scope", "subject", "filters",
                                                    "matches", "notes"}));
    EXPECT_EQ(m["generated_at"], "2025-01-31T14:25:01+00:00");
    EXPECT_EQ(m["matches"].size(), 3u);
    EXPECT_EQ(m["notes"], ordered_json::parse(
                              R"(["P1 export manifest only (no raw file payloads in API response).",
        "Raw OpenAI debug dumps are excluded by production logging defaults."])"));
}

// Cases run in order against shared state: the first delete of a.txt succeeds and the second
// reports vanished. A missing path is vanished, not failed. A directory named like a file, a path
// through a linked folder, "..", an absolute path and a doubled slash all fail with a message.
TEST(DsarErasure, DeletionStaysInsideTheDataDirectory) {
    using K = DeletionOutcome::Kind;
    testing::TempDir data, outside;
    const fs::path d = data.path();
    testing::write_file(d / "inputs/p/c/a.txt", "a");
    // A directory, not a file, so deleting it must fail instead of removing a folder.
    fs::create_directories(d / "inputs/p/folder.txt");
    const fs::path victim = testing::write_file(outside.path() / "c/a.txt", "must stay");
    // A folder swapped for a link after the search must not lead outside.
    fs::create_directories(d / "inputs/q");
    // inputs/q/c resolves to the outside folder holding the victim, so following it while deleting
    // inputs/q/c/a.txt would destroy the victim.
    fs::create_directory_symlink(outside.path() / "c", d / "inputs/q/c");
    // A file link to the victim; deleting it must remove only the link.
    fs::create_symlink(victim, d / "inputs/p/c/link.txt");

    const struct {
        const char* path;
        K kind;
    } cases[] = {
        {"inputs/p/c/a.txt", K::deleted},    {"inputs/p/c/a.txt", K::vanished},
        {"inputs/gone/x.txt", K::vanished},  {"inputs/p/folder.txt", K::failed},
        {"inputs/q/c/a.txt", K::failed},     {"inputs/../../etc/passwd", K::failed},
        {"/etc/passwd", K::failed},          {"inputs//p", K::failed},
        {"inputs/p/c/link.txt", K::deleted},  // the link itself, never its target
    };
    for (const auto& c : cases) {
        // Each call gets the canonical data directory and a path relative to it. The error text is
        // empty exactly when the kind is not failed.
        const DeletionOutcome outcome = delete_inside(fs::canonical(d), c.path);
        EXPECT_EQ(outcome.kind, c.kind) << c.path;
        EXPECT_EQ(outcome.error.empty(), c.kind != K::failed) << c.path;
    }
    EXPECT_TRUE(fs::exists(victim));
    // symlink_status is used because exists() would follow the link and report on the victim
    // instead of the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "inputs/p/c/link.txt")));
}

// a/b/c vanishes entirely, since removing c empties b and then a. keep survives because it holds a
// file, but its empty child goes. inputs itself is kept. The empty folder behind the linked
// directory stays, so the link is not descended.
TEST(DsarErasure, EmptyFoldersGoDeepestFirstAndLinksAreNotFollowed) {
    testing::TempDir data, outside;
    const fs::path d = data.path();
    fs::create_directories(d / "inputs/a/b/c");
    fs::create_directories(d / "inputs/keep/empty");
    testing::write_file(d / "inputs/keep/file.txt", "x");
    fs::create_directories(outside.path() / "empty_outside");
    fs::create_directory_symlink(outside.path(), d / "inputs/link");
    remove_empty_dirs_below(d / "inputs");
    EXPECT_TRUE(fs::exists(d / "inputs"));
    EXPECT_FALSE(fs::exists(d / "inputs/a"));
    EXPECT_FALSE(fs::exists(d / "inputs/keep/empty"));
    EXPECT_TRUE(fs::exists(d / "inputs/keep/file.txt"));
    EXPECT_TRUE(fs::exists(outside.path() / "empty_outside"));
}

// Two records share r1; the rebuilt map points r1 at the 20250101 record, not the 20250102 one.
// broken.json is unparsable and is skipped without stopping the rebuild.
TEST(DsarJobs, DamagedIndexIsRebuiltFromJobRecords) {
    testing::TempDir data;
    DsarSettings s;
    s.areas.data_dir = data.path();
    s.areas.jobs_dir = data.path() / "outputs/gdpr_jobs";
    fs::create_directories(s.areas.jobs_dir);
    testing::write_file(s.areas.jobs_dir / "gdpr_20250101000000_00000001.json",
                        R"({"job_id": "gdpr_20250101000000_00000001", "request_id": "r1"})");
    testing::write_file(s.areas.jobs_dir / "gdpr_20250102000000_00000002.json",
                        R"({"job_id": "gdpr_20250102000000_00000002", "request_id": "r1"})");
    testing::write_file(s.areas.jobs_dir / "gdpr_20250103000000_00000003.json",
                        R"({"job_id": "gdpr_20250103000000_00000003", "request_id": "r2"})");
    testing::write_file(s.areas.jobs_dir / "broken.json", R"({"job_id": )");
    // The expected rebuild from the three readable records, used whenever the index is missing or
    // damaged.
    const ordered_json rebuilt = ordered_json::parse(
        R"({"r1": "gdpr_20250101000000_00000001", "r2": "gdpr_20250103000000_00000003"})");
    const struct {
        const char* index;  // nullptr: no index file
        const char* items;  // nullptr: the rebuilt items
    } cases[] = {
        {nullptr, nullptr},
        {R"({"updated_at": "x", "items": {)", nullptr},
        {R"({"updated_at": "x", "items": []})", nullptr},
        {R"({"updated_at": "x", "items": {"r9": "gdpr_x"}})", R"({"r9": "gdpr_x"})"},
    };
    for (const auto& c : cases) {
        const fs::path index = s.areas.jobs_dir / REQUEST_INDEX_NAME;
        // The index is removed before each case so one case's file cannot leak into the next.
        // remove on a missing file just returns false.
        fs::remove(index);
        if (c.index) testing::write_file(index, c.index);
        // Truncated JSON and an array-valued items both fall back to the rebuild. A well-formed
        // items object is returned as stored, even when it names jobs ("r9") that have no record.
        EXPECT_EQ(load_request_index_items(s), c.items ? ordered_json::parse(c.items) : rebuilt)
            << (c.index ? c.index : "(none)");
    }
}

// Only an existing job record whose content is an object is found; a trailing slash is tolerated.
// "../secret" would reach outputs/secret.json and ".." the data directory, and both are refused.
// The index id, the array-valued list.json, an empty id, an unknown id and the percent-encoded
// path are refused as well.
TEST(DsarJobs, ReadingAJobNeverLeavesTheJobFolder) {
    testing::TempDir data;
    DsarSettings s;
    s.areas.data_dir = data.path();
    s.areas.jobs_dir = data.path() / "outputs/gdpr_jobs";
    testing::write_file(s.areas.jobs_dir / "gdpr_1.json", R"({"job_id": "gdpr_1"})");
    testing::write_file(s.areas.jobs_dir / REQUEST_INDEX_NAME, R"({"items": {}})");
    testing::write_file(s.areas.jobs_dir / "list.json", R"([1])");
    testing::write_file(data.path() / "outputs/secret.json", R"({"x": 1})");
    testing::write_file(data.path() / "file.json", R"({"x": 1})");
    const struct {
        const char* id;
        bool found;
    } cases[] = {
        {"gdpr_1", true}, {"gdpr_1/", true},        {"../secret", false},
        {"..", false},    {"request-index", false}, {"list", false},
        {"", false},      {"gdpr_2", false},        {"%2e%2e%2fsecret", false},
    };
    for (const auto& c : cases) EXPECT_EQ(load_job(s, c.id).has_value(), c.found) << c.id;
}

TEST(DsarJobs, DataDirectoryReachedThroughALinkStillErasesInsideIt) {
    testing::TempDir holder;
    const fs::path real = holder.path() / "real";
    const fs::path link = holder.path() / "link";
    testing::write_file(real / "inputs/p/c/a.txt", "alice@example.com");
    testing::write_file(real / "outputs/analysis_results/r.json",
                        R"({"who": "Alice@Example.com"})");
    testing::write_file(real / "outputs/analysis_requests/keep.json", "{}");
    fs::create_directories(real / "outputs/gdpr_jobs");
    fs::create_directories(real / "outputs/gdpr_exports");
    fs::create_directory_symlink(real, link);
    DsarSettings s;
    // DataAreas is filled by position: data, inputs, outputs, requests, results, jobs, exports.
    s.areas = DataAreas{link,
                        link / "inputs",
                        link / "outputs",
                        link / "outputs/analysis_requests",
                        link / "outputs/analysis_results",
                        link / "outputs/gdpr_jobs",
                        link / "outputs/gdpr_exports"};
    // Passes through apply_subject_ref first so the bare subject_ref becomes the subject.
    const JobOutcome outcome = run_job(
        s,
        apply_subject_ref(ordered_json::parse(
            R"({"request_type": "delete", "request_id": "r", "subject_ref": "alice@example.com"})")));
    ASSERT_EQ(outcome.status, 202) << outcome.body.dump();
    const auto record = load_job(s, outcome.body["job_id"].get<std::string>());
    ASSERT_TRUE(record);
    // Two files are deleted; matches list inputs before analysis_results.
    EXPECT_EQ((*record)["summary"], "Deleted 2 files; errors=0");
    EXPECT_EQ((*record)["matches"][0]["relative_path"], "inputs/p/c/a.txt");
    EXPECT_EQ((*record)["matches"][1]["relative_path"], "outputs/analysis_results/r.json");
    // The whole inputs/p chain is gone, not only a.txt, so folders emptied by the deletion are
    // removed too.
    EXPECT_FALSE(fs::exists(real / "inputs/p"));
    EXPECT_FALSE(fs::exists(real / "outputs/analysis_results/r.json"));
    EXPECT_TRUE(fs::exists(real / "outputs/analysis_requests/keep.json"));
    // The finished job is recorded in the request index under its request_id.
    EXPECT_EQ(
        load_request_index_items(s),
        ordered_json::parse(R"({"r": ")" + outcome.body["job_id"].get<std::string>() + "\"}"));
}

}  // namespace
}  // namespace veltrani::data_subject
