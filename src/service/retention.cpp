/*
 * Deletes stored files older than per-area day limits and reports the counts as JSON.
 * run_retention_cleanup_with computes one cut-off per area from the current time. It then prunes
 * the inputs tree, the two output trees and the raw debug files directly in the outputs base, and
 * records the sweep time in a process-wide atomic that throttles unforced sweeps. Each prune first
 * lists its candidates, then deletes those whose lstat modification time is before the cut-off, so
 * a symbolic link is judged and removed itself, never its target.
 */
#include "service/retention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/file_io.h"

namespace veltrani::service {
namespace fs = std::filesystem;
namespace {

// Sentinel for "no sweep recorded yet", so the throttle check is skipped on the first call and
// after reset_retention_clock.
constexpr std::int64_t NEVER = INT64_MIN;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
// One day in nanoseconds: 86 400 × 10^9 = 8.64 × 10^13.
constexpr std::int64_t NS_PER_DAY = 86'400 * NS_PER_SECOND;

// Read and written without ordering guarantees on purpose: two sweeps that
// race both run, and each tolerates the other's deletions.
std::atomic<std::int64_t> g_last_cleanup_ns{NEVER};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Deletes one file when it is older than the cut-off; a file whose time
// cannot be read, that vanished or cannot be removed is skipped.
bool delete_if_older(const fs::path& file, std::int64_t cutoff_ns) {
    struct stat st {};
    // lstat reads the link itself rather than its target. A file that vanished yields false and is
    // not counted.
    if (::lstat(file.c_str(), &st) != 0) return false;
    // A time equal to the cut-off counts as young; only files strictly older are deleted.
    if (common::mtime_ns(st) >= cutoff_ns) return false;
    return ::unlink(file.c_str()) == 0;
}

bool is_file_entry(const fs::directory_entry& entry) {
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    // Regular files and symbolic links, dangling ones included, are candidates. Directories, other
    // types such as sockets, and entries whose status cannot be read are not.
    return !ec && (fs::is_regular_file(status) || fs::is_symlink(status));
}

}  // namespace

int prune_files_older_than(const fs::path& root, std::int64_t cutoff_ns) {
    std::error_code ec;
    // A missing root, or one whose existence cannot be checked, gives 0 without error.
    if (!fs::exists(root, ec)) return 0;
    std::vector<fs::path> files;
    std::vector<fs::path> dirs;
    try {
        // Symbolic links are listed, never followed.
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            std::error_code sec;
            // is_directory follows links, so the symlink test keeps a link to a directory out of
            // dirs. is_file_entry then lists that link as a file.
            if (it->is_directory(sec) && !it->is_symlink(sec)) {
                dirs.push_back(it->path());
            } else if (is_file_entry(*it)) {
                files.push_back(it->path());
            }
        }
    } catch (const fs::filesystem_error&) {
        // Any listing error aborts the whole prune before anything is deleted.
        return 0;
    }
    int removed = 0;
    for (const auto& file : files) {
        if (delete_if_older(file, cutoff_ns)) ++removed;
    }
    // Deepest first so that folders emptied here disappear with their parents.
    auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    // a/b/c, with three parts, sorts before a/b, so c is removed first and a/b can go if it is now
    // empty. The root is never listed, so it stays.
    std::stable_sort(dirs.begin(), dirs.end(),
                     [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
    for (const auto& dir : dirs) {
        ::rmdir(dir.c_str());  // fails harmlessly when not empty
    }
    return removed;
}

int prune_matching_files_older_than(const fs::path& root, const std::string& prefix,
                                    const std::string& suffix, std::int64_t cutoff_ns) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return 0;
    std::vector<fs::path> files;
    try {
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            // The length check keeps prefix and suffix from sharing characters: with prefix "ab"
            // and suffix "bc", the name "abc" matches both but is rejected because 3 < 4.
            if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
                name.ends_with(suffix) && is_file_entry(entry)) {
                files.push_back(entry.path());
            }
        }
    } catch (const fs::filesystem_error&) {
        return 0;
    }
    int removed = 0;
    for (const auto& file : files) {
        if (delete_if_older(file, cutoff_ns)) ++removed;
    }
    return removed;
}

common::ordered_json run_retention_cleanup_with(const Settings& s, const std::string& reason,
                                                bool force) {
    const std::int64_t now = now_ns();
    const std::int64_t last = g_last_cleanup_ns.load(std::memory_order_relaxed);
    // A call is skipped only when it is unforced, a sweep is recorded and the interval is
    // positive. With 300 seconds, a call 120 s after the last sweep is skipped and one 301 s after
    // runs; a zero interval never throttles.
    if (!force && last != NEVER && s.retention_cleanup_min_interval_seconds > 0 &&
        now - last < s.retention_cleanup_min_interval_seconds * NS_PER_SECOND) {
        common::ordered_json skipped;
        skipped["ok"] = true;
        skipped["skipped"] = "throttled";
        skipped["reason"] = reason;
        return skipped;
    }
    int inputs = 0, requests = 0, results = 0, raw = 0;
    // A zero day count disables pruning of that area. With 30 days, files last modified more than
    // 2.592 × 10^15 ns before now are removed.
    if (s.inputs_retention_days > 0) {
        inputs = prune_files_older_than(s.inputs_dir, now - s.inputs_retention_days * NS_PER_DAY);
    }
    if (s.outputs_retention_days > 0) {
        const std::int64_t cutoff = now - s.outputs_retention_days * NS_PER_DAY;
        requests = prune_files_older_than(s.outputs_dir, cutoff);
        results = prune_files_older_than(s.outputs_results_dir, cutoff);
        raw = prune_matching_files_older_than(s.outputs_base_dir, "openai_raw_", ".txt", cutoff);
    }
    // The sweep's start time is stored even when nothing was removed, so the interval counts from
    // the start of this sweep.
    g_last_cleanup_ns.store(now, std::memory_order_relaxed);
    // Only sweeps that deleted something print a line, so frequent empty sweeps leave standard
    // output quiet.
    if (inputs + requests + results + raw > 0) {
        std::printf(
            "[retention] cleanup (%s) removed files: inputs=%d analysis_requests=%d "
            "analysis_results=%d openai_raw_debug=%d\n",
            reason.c_str(), inputs, requests, results, raw);
        std::fflush(stdout);
    }
    common::ordered_json result;
    result["ok"] = true;
    result["reason"] = reason;
    result["removed"] = {{"inputs", inputs},
                         {"analysis_requests", requests},
                         {"analysis_results", results},
                         {"openai_raw_debug", raw}};
    result["inputs_retention_days"] = s.inputs_retention_days;
    result["outputs_retention_days"] = s.outputs_retention_days;
    result["app_env"] = s.app_env;
    return result;
}

common::ordered_json run_retention_cleanup(const std::string& reason, bool force) {
    return run_retention_cleanup_with(settings(), reason, force);
}

void maybe_run_retention_cleanup(const std::string& reason) {
    try {
        run_retention_cleanup(reason, false);
    } catch (...) {
        // Retention never fails a request.
    }
}

// Storing the sentinel makes the next unforced call run whatever the interval.
void reset_retention_clock() { g_last_cleanup_ns.store(NEVER); }

}  // namespace veltrani::service
