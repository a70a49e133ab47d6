// Retention sweeps: delete stored inputs and outputs older than the
// configured number of days. Safe to call from any number of request
// threads at once; each sweep tolerates files another one removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "service/settings.h"

namespace veltrani::service {

// The sweep result: ok, reason, removed{...}, the day settings and app_env;
// a throttled call returns only ok, skipped "throttled" and reason.
common::ordered_json run_retention_cleanup(const std::string& reason = "scheduled",
                                           bool force = false);

// Unforced sweep that swallows every failure.
void maybe_run_retention_cleanup(const std::string& reason);

// The same against explicit settings (tests and the two calls above).
common::ordered_json run_retention_cleanup_with(const Settings& settings, const std::string& reason,
                                                bool force);

// Forgets the time of the last sweep (tests).
void reset_retention_clock();

// Deletes files below `root` whose modification time is before `cutoff`,
// then removes empty directories deepest first. Returns the count deleted.
// Times are nanoseconds since the Unix epoch (UTC).
int prune_files_older_than(const std::filesystem::path& root, std::int64_t cutoff_ns);

// The same for files directly inside `root` whose names start with `prefix`
// and end with `suffix`; removes no directories.
int prune_matching_files_older_than(const std::filesystem::path& root, const std::string& prefix,
                                    const std::string& suffix, std::int64_t cutoff_ns);

}  // namespace veltrani::service
