/*
 * Tests the retention code. prune_files_older_than deletes files modified before a nanosecond
 * cutoff and then removes emptied folders. run_retention_cleanup_with sweeps each data area
 * against its own day limit and returns a JSON report. Each test builds Settings under its own
 * temporary directory and ages files by moving their modification time into the past.
 */
#include "service/retention.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/temp_dir.h"

namespace veltrani::service {
namespace {
namespace fs = std::filesystem;
using testing::set_mtime_seconds_ago;
using testing::TempDir;
using testing::write_file;

// Seconds in a day (24 × 60 × 60).
constexpr long long DAY = 86400;

// Points every area at a fixed layout under root and creates those folders, so sweeps find
// existing directories; the throttle interval defaults to 300 seconds.
Settings settings_in(const fs::path& root, std::int64_t inputs_days, std::int64_t outputs_days,
                     std::int64_t interval = 300) {
    Settings s;
    s.data_dir = root;
    s.inputs_dir = root / "inputs";
    s.outputs_base_dir = root / "outputs";
    s.outputs_dir = root / "outputs" / "analysis_requests";
    s.outputs_results_dir = root / "outputs" / "analysis_results";
    s.gdpr_jobs_dir = root / "outputs" / "gdpr_jobs";
    s.gdpr_exports_dir = root / "outputs" / "gdpr_exports";
    s.inputs_retention_days = inputs_days;
    s.outputs_retention_days = outputs_days;
    s.retention_cleanup_min_interval_seconds = interval;
    s.app_env = "test";
    create_data_areas(s);
    return s;
}

// Joins seconds and nanoseconds into one count, the unit the cutoff uses; for example 1000 s and 5
// ns give 1000000000005. lstat reads a symlink itself, not its target.
std::int64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A file exactly at the cutoff is kept and one a second older is removed, so only times strictly
// before the cutoff are pruned; the return value counts removed files.
TEST(Prune, CutOffIsInclusiveForTheFileThatStays) {
    TempDir dir;
    const fs::path at = write_file(dir.path() / "at.txt", "a");
    const fs::path older = write_file(dir.path() / "older.txt", "b");
    set_mtime_seconds_ago(at, 1000);
    set_mtime_seconds_ago(older, 1001);
    const std::int64_t cutoff = mtime_ns(at);
    EXPECT_EQ(prune_files_older_than(dir.path(), cutoff), 1);
    EXPECT_TRUE(fs::exists(at));
    EXPECT_FALSE(fs::exists(older));
}

// The cutoff is now minus one day. The 10-day-old file goes and its emptied folders are removed
// bottom up. The never-filled empty_project tree goes too, but root stays. Only files count toward
// the 1. A missing root gives 0 rather than failing.
TEST(Prune, RemovesEmptiedAndAlreadyEmptyFoldersDeepestFirstButNotTheRoot) {
    TempDir dir;
    const fs::path root = dir.path() / "inputs";
    const fs::path old_file = write_file(root / "p1" / "c1" / "deep" / "old.txt", "x");
    set_mtime_seconds_ago(old_file, 10 * DAY);
    fs::create_directories(root / "empty_project" / "empty_chapter");
    const fs::path kept = write_file(root / "p2" / "c" / "new.txt", "y");
    const auto cutoff = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        DAY * 1'000'000'000LL;
    EXPECT_EQ(prune_files_older_than(root, cutoff), 1);
    EXPECT_FALSE(fs::exists(root / "p1"));
    EXPECT_FALSE(fs::exists(root / "empty_project"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(root));
    EXPECT_EQ(prune_files_older_than(dir.path() / "missing", cutoff), 0);
}

// Ages one day either side of the 30-day and 90-day limits show each area's own limit. The report
// gives per-area counts in a fixed key order; gdpr_jobs has no entry and keeps its 400-day file.
TEST(RetentionSweep, PrunesEachAreaAndOnlyTopLevelRawLogs) {
    TempDir dir;
    const Settings s = settings_in(dir.path(), 30, 90);
    reset_retention_clock();
    const struct {
        fs::path path;
        long long age_days;
        bool survives;
    } files[] = {
        {s.inputs_dir / "p" / "c" / "old.pdf", 31, false},
        {s.inputs_dir / "p" / "c" / "new.pdf", 29, true},
        {s.outputs_dir / "old.json", 91, false},
        {s.outputs_results_dir / "old.json", 91, false},
        {s.outputs_results_dir / "new.json", 89, true},
        {s.outputs_base_dir / "openai_raw_analysis_20240101_000000.txt", 91, false},
        {s.outputs_base_dir / "openai_raw_x.log", 91, true},          // not the pattern
        {s.outputs_base_dir / "sub" / "openai_raw_y.txt", 91, true},  // not directly inside
        {s.gdpr_jobs_dir / "job.json", 400, true},                    // never swept
    };
    for (const auto& f : files) {
        write_file(f.path, "data");
        set_mtime_seconds_ago(f.path, f.age_days * DAY);
    }
    // The reason string is echoed in the report; true forces the sweep past the throttle.
    const auto result = run_retention_cleanup_with(s, "analysis", true);
    EXPECT_EQ(result.dump(),
              R"({"ok":true,"reason":"analysis","removed":{"inputs":1,"analysis_requests":1,)"
              R"("analysis_results":1,"openai_raw_debug":1},"inputs_retention_days":30,)"
              R"("outputs_retention_days":90,"app_env":"test"})");
    for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.survives) << f.path;
}

// The first unforced sweep runs and opens the 300-second window. The second unforced call is
// therefore throttled, returns only the skip report and leaves the old file.
TEST(RetentionSweep, ThrottlesUnforcedSweepsWithinTheInterval) {
    TempDir dir;
    Settings s = settings_in(dir.path(), 1, 0, 300);
    reset_retention_clock();
    EXPECT_FALSE(run_retention_cleanup_with(s, "upload", false).contains("skipped"));
    const fs::path old = write_file(s.inputs_dir / "p" / "old.txt", "x");
    set_mtime_seconds_ago(old, 5 * DAY);
    const auto throttled = run_retention_cleanup_with(s, "upload", false);
    EXPECT_EQ(throttled.dump(), R"({"ok":true,"skipped":"throttled","reason":"upload"})");
    EXPECT_TRUE(fs::exists(old));
    // A forced sweep ignores the throttle; with interval 0 nothing is throttled.
    EXPECT_EQ(run_retention_cleanup_with(s, "startup", true)["removed"]["inputs"], 1);
    // With a zero interval, back-to-back unforced sweeps both run.
    s.retention_cleanup_min_interval_seconds = 0;
    EXPECT_FALSE(run_retention_cleanup_with(s, "upload", false).contains("skipped"));
    EXPECT_FALSE(run_retention_cleanup_with(s, "upload", false).contains("skipped"));
}

// A limit of 0 days turns pruning off for that area: a ten-year-old file and an empty folder both
// remain, and the count is still reported as 0.
TEST(RetentionSweep, ZeroDaysDeletesNothing) {
    TempDir dir;
    const Settings s = settings_in(dir.path(), 0, 0);
    const fs::path ancient = write_file(s.inputs_dir / "p" / "c" / "a.txt", "x");
    set_mtime_seconds_ago(ancient, 3650 * DAY);
    fs::create_directories(s.inputs_dir / "empty");
    const auto result = run_retention_cleanup_with(s, "scheduled", true);
    EXPECT_EQ(result["removed"]["inputs"], 0);
    EXPECT_TRUE(fs::exists(ancient));
    EXPECT_TRUE(fs::exists(s.inputs_dir / "empty"));
}

}  // namespace
}  // namespace veltrani::service
