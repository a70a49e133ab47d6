/*
 * Serves the data-subject routes. It checks the partner's bearer token by comparing SHA-256
 * digests. A create body is parsed into a JSON object and handed through apply_subject_ref to
 * run_job. Job and export reads find the job id by stripping the route prefix (and, for export,
 * the "/export" suffix) from the path, then load the stored record with load_job. An export read
 * follows the record's artifacts.export_manifest_path only when that path resolves to a regular
 * file inside the real data directory, and returns the manifest's parsed JSON.
 */
#include "data_subject/dsar_routes.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/files.h"
#include "common/hashing.h"
#include "common/text.h"

namespace veltrani::data_subject {
namespace fs = std::filesystem;
using common::HttpResponse;
using common::ordered_json;

namespace {

constexpr std::string_view DSAR_PREFIX = "/integration/gdpr/dsar/";
constexpr std::string_view EXPORT_SUFFIX = "/export";
constexpr std::string_view BEARER = "Bearer ";

// Written as exact bytes, like the other fixed bodies of the service.
HttpResponse invalid_json() {
    HttpResponse r;
    r.status = 400;
    r.body = "{\"error\":\"invalid_json\"}";
    return r;
}

// Example: "/integration/gdpr/dsar/abc/export" with suffix "/export" gives "abc". With an empty
// suffix nothing is removed, so handle_dsar_get passes "abc/export" on unchanged. A path without
// the prefix gives an empty view, which is passed to load_job as it is.
std::string_view job_segment(std::string_view path, std::string_view suffix) {
    if (!path.starts_with(DSAR_PREFIX)) return {};
    path.remove_prefix(DSAR_PREFIX.size());
    if (!suffix.empty() && path.ends_with(suffix)) path.remove_suffix(suffix.size());
    return path;
}

// The manifest named by a job record, when it is a plain relative path that
// stays inside the data directory and names an existing file.
std::optional<fs::path> manifest_file(const DataAreas& areas, const std::string& relative) {
    const fs::path rel(relative);
    // Absolute paths and any ".." component are refused before the file system is touched.
    if (relative.empty() || rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
    }
    std::error_code ec;
    // Both sides are canonicalised so that symbolic links and "." parts resolve before the
    // containment test; canonical fails for a missing path, which gives nullopt.
    const fs::path real_data = fs::canonical(areas.data_dir, ec);
    if (ec) return std::nullopt;
    const fs::path real = fs::canonical(areas.data_dir / rel, ec);
    // The appended "/" stops a sibling such as "data2" from passing as inside "data"; the data
    // directory itself also fails this test.
    if (ec || !real.string().starts_with(real_data.string() + "/")) return std::nullopt;
    if (!fs::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

}  // namespace

bool service_token_valid(const std::optional<std::string>& authorization,
                         std::string_view configured_token) {
    // An unset token refuses every call, so an empty configured token can never be matched by an
    // empty bearer value.
    if (configured_token.empty() || !authorization) return false;
    const std::string header = common::trim(*authorization);
    if (!header.starts_with(BEARER)) return false;
    const std::string presented = common::trim(std::string_view(header).substr(BEARER.size()));
    if (presented.empty()) return false;
    // Comparing digests hides the token's length as well as its content.
    return common::constant_time_equal(common::sha256_hex(presented),
                                       common::sha256_hex(configured_token));
}

HttpResponse handle_dsar_create(const DsarSettings& settings, std::string_view body) {
    ordered_json payload = ordered_json::object();
    if (!body.empty()) {
        // Invalid UTF-8 gets the same invalid_json body as a parse failure, before any parsing.
        if (!common::is_valid_utf8(body)) return invalid_json();
        payload = common::parse_ordered_or_discarded(body);
        if (payload.is_discarded()) return invalid_json();
    }
    // Valid JSON that is not an object, such as [] or 3, is reported as invalid_payload rather
    // than invalid_json.
    if (!payload.is_object()) return common::error_response(400, "invalid_payload");
    // run_job's status and body are passed through unchanged.
    const JobOutcome outcome = run_job(settings, apply_subject_ref(payload));
    return common::json_response(outcome.status, outcome.body);
}

HttpResponse handle_dsar_get(const DsarSettings& settings, std::string_view path) {
    const auto record = load_job(settings, job_segment(path, ""));
    if (!record) return common::error_response(404, "job_not_found");
    return common::json_response(200, *record);
}

HttpResponse handle_dsar_export(const DsarSettings& settings, std::string_view path) {
    const auto record = load_job(settings, job_segment(path, EXPORT_SUFFIX));
    if (!record) return common::error_response(404, "job_not_found");
    const auto type = record->find("request_type");
    // Only records whose request_type is the string "export" have a manifest; a missing field also
    // gives 400.
    if (type == record->end() || *type != "export") {
        return common::error_response(400, "export_not_available_for_request_type");
    }
    // relative stays empty when artifacts or its path field is absent or of another type, and
    // manifest_file refuses an empty path, so such records give export_manifest_missing.
    std::string relative;
    const auto artifacts = record->find("artifacts");
    if (artifacts != record->end() && artifacts->is_object()) {
        const auto manifest = artifacts->find("export_manifest_path");
        if (manifest != artifacts->end() && manifest->is_string())
            relative = manifest->get<std::string>();
    }
    const auto file = manifest_file(settings.areas, relative);
    if (!file) return common::error_response(404, "export_manifest_missing");
    const auto text = common::read_file(*file);
    // An unreadable file and unparseable text both end in 500; when text is missing the default
    // value built here is never returned.
    const ordered_json manifest = text ? common::parse_ordered_or_discarded(*text) : ordered_json();
    if (!text || manifest.is_discarded())
        return common::error_response(500, "export_manifest_invalid");
    return common::json_response(200, manifest);
}

}  // namespace veltrani::data_subject
