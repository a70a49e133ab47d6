// Process-wide settings, read once from the environment when the service
// starts and only read afterwards (a change needs a restart). Also the data
// areas under DATA_DIR that every other subsystem writes into. Thread safety:
// install_settings runs once on the main thread before any request thread
// starts; settings() and the parse functions are then safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace veltrani::service {

struct Settings {
    std::filesystem::path base_dir;
    std::filesystem::path resources_dir;
    std::filesystem::path data_dir;
    std::filesystem::path inputs_dir;           // DATA_DIR/inputs
    std::filesystem::path outputs_base_dir;     // DATA_DIR/outputs
    std::filesystem::path outputs_dir;          // DATA_DIR/outputs/analysis_requests
    std::filesystem::path outputs_results_dir;  // DATA_DIR/outputs/analysis_results
    std::filesystem::path gdpr_jobs_dir;        // DATA_DIR/outputs/gdpr_jobs
    std::filesystem::path gdpr_exports_dir;     // DATA_DIR/outputs/gdpr_exports
    std::filesystem::path default_template_path;

    std::string local_session_token;
    std::string app_env;
    bool is_production = false;
    std::int64_t inputs_retention_days = 0;
    std::int64_t outputs_retention_days = 0;
    std::int64_t retention_cleanup_min_interval_seconds = 300;
    bool openai_raw_debug_logs_enabled = true;
    std::string gdpr_service_token;
    common::ordered_json ssl_trust_info;
    // The provider's chat-completions address from OPENAI_BASE_URL; when that
    // is unusable the error is set and the start stops.
    std::string openai_endpoint;
    std::string openai_base_url_error;
};

// Trimmed value; empty/unset, not a whole decimal number, or negative gives the default.
std::int64_t parse_non_negative_int(const char* variable, std::int64_t default_value);

// nullopt is "no opinion": unset, or a word outside the two lists.
std::optional<bool> parse_optional_bool(const char* variable);

// The listening port: 5005 when unset or empty; nullopt when set to
// something that is not a whole number (which stops the start).
std::optional<long> parse_port(const char* variable);

// Reads every setting from the environment; creates nothing.
Settings load_settings();

// Creates the five data areas with missing parents. Throws
// std::filesystem::filesystem_error when that is not possible.
void create_data_areas(const Settings& settings);

// The settings of this process, installed once at start-up.
const Settings& settings();
void install_settings(Settings settings);

}  // namespace veltrani::service
