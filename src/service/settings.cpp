/*
 * Builds the process settings from environment variables and keeps one installed copy.
 * load_settings derives every data folder from a single data root, falling back to the resources
 * folder and then the base folder when variables are empty. Defaults depend on the environment:
 * production gets 30 and 90 retention days with raw debug logs off, any other environment gets no
 * retention with logs on. Numbers must be plain decimal integers, and a malformed or negative
 * value yields the default.
 */
#include "service/settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include "common/text.h"
#include "service/ssl_trust.h"
#include "service/transport/endpoint.h"

namespace veltrani::service {
namespace fs = std::filesystem;
namespace {

std::unique_ptr<Settings> g_settings;

std::string env_text(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? std::string(value) : std::string();
}

bool env_not_empty(const char* variable) { return !env_text(variable).empty(); }

// Optional sign and decimal digits only, after trimming, as whole numbers are written.
std::optional<long long> parse_whole_number(const std::string& raw) {
    // " +42 " gives 42 and "-7" gives -7, while "4 2", "0x10", "+" and "" give nullopt. Values
    // beyond the range of long long fail in from_chars.
    const std::string text = common::trim(raw);
    if (text.empty()) return std::nullopt;
    std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    long long value = 0;
    // from_chars does not accept a leading plus, so it is stepped over here; a minus is left for
    // from_chars to parse.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

fs::path find_base_dir() {
    std::error_code ec;
    // The base is two levels above the executable: /opt/x/bin/veltrani_api gives /opt/x. When the
    // link cannot be read, the working directory is used instead.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return exe.parent_path().parent_path();
}

}  // namespace

std::int64_t parse_non_negative_int(const char* variable, std::int64_t default_value) {
    const auto number = parse_whole_number(env_text(variable));
    // An unset, unparsable or negative value gives the default; zero is kept.
    if (!number || *number < 0) return default_value;
    return *number;
}

std::optional<bool> parse_optional_bool(const char* variable) {
    const char* raw = std::getenv(variable);
    if (!raw) return std::nullopt;
    // Case and surrounding blanks are ignored. Any other word, or an empty value, gives nullopt
    // just as an unset variable does.
    const std::string value = common::to_lower(common::trim(raw));
    if (value == "1" || value == "on" || value == "yes" || value == "true") return true;
    if (value == "0" || value == "no" || value == "off" || value == "false") return false;
    return std::nullopt;
}

std::optional<long> parse_port(const char* variable) {
    const std::string raw = env_text(variable);
    if (raw.empty()) return 5005;
    const auto number = parse_whole_number(raw);
    // Values above 0x7fffffff are refused here, while main rejects anything above 65535.
    if (!number || *number < 0 || *number > 0x7fffffff) return std::nullopt;
    return static_cast<long>(*number);
}

Settings load_settings() {
    Settings s;
    s.base_dir = find_base_dir();
    s.resources_dir = env_not_empty("QUINDORA_RESOURCES_DIR")
                          ? fs::path(env_text("QUINDORA_RESOURCES_DIR"))
                          : s.base_dir;
    s.data_dir = env_not_empty("QUINDORA_DATA_DIR") ? fs::path(env_text("QUINDORA_DATA_DIR"))
                                                    : s.resources_dir;
    s.inputs_dir = s.data_dir / "inputs";
    s.outputs_base_dir = s.data_dir / "outputs";
    s.outputs_dir = s.outputs_base_dir / "analysis_requests";
    s.outputs_results_dir = s.outputs_base_dir / "analysis_results";
    s.gdpr_jobs_dir = s.outputs_base_dir / "gdpr_jobs";
    s.gdpr_exports_dir = s.outputs_base_dir / "gdpr_exports";
    s.default_template_path = env_not_empty("QUINDORA_TEMPLATE_PATH")
                                  ? fs::path(env_text("QUINDORA_TEMPLATE_PATH"))
                                  : s.resources_dir / "Raporttipohja.docx";
    s.local_session_token = env_text("QUINDORA_SESSION_TOKEN");

    std::string env = env_text("QUINDORA_ENV");
    // QUINDORA_ENV wins when it is not empty; otherwise NODE_ENV is read. After trimming and
    // lowering, " Production " becomes production.
    if (env.empty()) env = env_text("NODE_ENV");
    env = common::to_lower(common::trim(env));
    s.app_env = env.empty() ? "development" : env;
    s.is_production = s.app_env == "production";

    s.ssl_trust_info = configure_ssl_trust(s.resources_dir);
    // A refused base URL does not throw; its message is kept in openai_base_url_error for main to
    // report.
    if (auto endpoint = endpoint_from_base_url(env_text("OPENAI_BASE_URL"))) {
        s.openai_endpoint = std::move(endpoint).value();
    } else {
        s.openai_base_url_error = endpoint.refusal().message;
    }

    s.inputs_retention_days =
        parse_non_negative_int("QUINDORA_RETENTION_DAYS_INPUTS", s.is_production ? 30 : 0);
    s.outputs_retention_days =
        parse_non_negative_int("QUINDORA_RETENTION_DAYS_OUTPUTS", s.is_production ? 90 : 0);
    s.retention_cleanup_min_interval_seconds =
        parse_non_negative_int("QUINDORA_RETENTION_MIN_INTERVAL_SECONDS", 300);
    const auto raw_logs = parse_optional_bool("QUINDORA_OPENAI_RAW_DEBUG_LOGS");
    s.openai_raw_debug_logs_enabled = raw_logs.value_or(!s.is_production);

    // The first token that is non-empty after trimming wins, so QUINDORA_GDPR_SERVICE_TOKEN takes
    // precedence over QUINDORA_INTEGRATION_SERVICE_TOKEN.
    for (const char* name : {"QUINDORA_GDPR_SERVICE_TOKEN", "QUINDORA_INTEGRATION_SERVICE_TOKEN"}) {
        const std::string token = common::trim(env_text(name));
        if (!token.empty()) {
            s.gdpr_service_token = token;
            break;
        }
    }
    return s;
}

void create_data_areas(const Settings& s) {
    for (const fs::path& dir : {s.inputs_dir, s.outputs_dir, s.outputs_results_dir, s.gdpr_jobs_dir,
                                s.gdpr_exports_dir}) {
        // Missing parents are created too, so data_dir and outputs_base_dir come into being here.
        // A failure throws, and main reports it.
        fs::create_directories(dir);
    }
}

const Settings& settings() {
    // Installed by main before any request thread exists.
    if (!g_settings) g_settings = std::make_unique<Settings>(load_settings());
    return *g_settings;
}

void install_settings(Settings settings) {
    g_settings = std::make_unique<Settings>(std::move(settings));
}

}  // namespace veltrani::service
