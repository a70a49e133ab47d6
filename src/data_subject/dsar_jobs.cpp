/*
 * Runs data-subject jobs from request body to stored record. run_job validates the body with
 * read_job_request and searches with match_files, then takes g_job_creation_lock to pick a fresh
 * job identifier and refuse a request identifier the index already binds. It then writes the
 * export manifest or deletes the matches, writes the job record, and saves the updated request
 * index last. Every stored file is pretty JSON plus a newline, written with write_file_atomic.
 * load_request_index_items rebuilds the bindings from job records when the index cannot be used,
 * and load_job reads one record back.
 */
#include "data_subject/dsar_jobs.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/files.h"
#include "common/hashing.h"
#include "common/names.h"
#include "common/text.h"

namespace veltrani::data_subject {
namespace fs = std::filesystem;
using common::ordered_json;

namespace {

// Fixed notes copied into every export manifest.
constexpr const char* EXPORT_NOTES[] = {
    "P1 export manifest only (no raw file payloads in API response).",
    "Raw OpenAI debug dumps are excluded by production logging defaults.",
};

// Held from the duplicate check to the saving of the index, so that one
// request identifier runs one job and the index has one writer at a time.
std::mutex g_job_creation_lock;

// Wall-clock microseconds since the Unix epoch, used for job identifiers and every timestamp in
// records and the index.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Texts and numbers only; anything else is no identifier at all.
std::string identifier_text(const ordered_json& body, const char* key) {
    // A number is turned into its text form; booleans, objects, arrays and null give "", which
    // callers treat as no identifier.
    const auto it = body.find(key);
    if (it == body.end() || !(it->is_string() || it->is_number())) return "";
    return common::trim(common::text_form(common::json(*it)));
}

// A present key whose value is not truthy counts as absent, so such a query or email does not
// block the subject_ref shortcut.
bool has_value(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && common::is_truthy(common::json(*it));
}

// Null, arrays and other non-objects become an empty object, so later lookups on the result always
// run on an object.
ordered_json object_or_empty(const ordered_json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_object()) return ordered_json::object();
    return *it;
}

std::string stored_form(const ordered_json& record) { return common::pretty_dump(record) + "\n"; }

// job_id is added only when set, which happens for a duplicate request and for a failed index
// save.
ordered_json refusal_body(const JobRefusal& refusal) {
    ordered_json body;
    body["ok"] = false;
    body["error"] = refusal.error;
    if (!refusal.job_id.empty()) body["job_id"] = refusal.job_id;
    return body;
}

JobOutcome refused(const JobRefusal& refusal) {
    return JobOutcome{refusal.status, refusal_body(refusal)};
}

std::string relative_to_data(const DataAreas& areas, const fs::path& path) {
    return path.lexically_normal()
        .lexically_relative(areas.data_dir.lexically_normal())
        .generic_string();
}

ordered_json match_record(const Match& match) {
    ordered_json m;
    m["relative_path"] = match.relative_path;
    m["area"] = area_name(match.area);
    m["size_bytes"] = match.size_bytes;
    m["modified_at"] = match.modified_at;
    return m;
}

ordered_json match_list(const std::vector<Match>& matches) {
    ordered_json list = ordered_json::array();
    for (const auto& match : matches) list.push_back(match_record(match));
    return list;
}

// Deletes the matches one by one; an unexpected failure of one file is that
// file's error and never stops the others, so the record stays exact.
std::vector<DeletionOutcome> delete_matches(const DataAreas& areas,
                                            const std::vector<Match>& matches) {
    // One outcome is pushed per match, in match order, even on failure, because build_job_record
    // pairs outcomes[i] with matches[i].
    std::vector<DeletionOutcome> outcomes;
    outcomes.reserve(matches.size());
    std::error_code ec;
    // delete_inside needs the real data directory. If it cannot be resolved, every match is
    // recorded as failed with that error instead of the job stopping.
    const fs::path real_data = fs::canonical(areas.data_dir, ec);
    for (const auto& match : matches) {
        if (ec) {
            outcomes.push_back({DeletionOutcome::Kind::failed, ec.message()});
            continue;
        }
        try {
            outcomes.push_back(delete_inside(real_data, match.relative_path));
        } catch (const std::exception& e) {
            outcomes.push_back({DeletionOutcome::Kind::failed, e.what()});
        }
    }
    return outcomes;
}

// Only job record files are read. The index itself, hidden files, unreadable or non-object
// records, and records without a string request_id and a non-empty string job_id are all skipped.
ordered_json rebuild_index_items(const DsarSettings& settings) {
    ordered_json items = ordered_json::object();
    std::vector<fs::path> records;
    std::error_code ec;
    for (fs::directory_iterator it(settings.areas.jobs_dir, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == ".json" && path.filename() != REQUEST_INDEX_NAME &&
            !path.filename().string().starts_with(".")) {
            records.push_back(path);
        }
    }
    // Identifiers begin with their creation time, so name order is job order
    // and the first job of a request identifier wins.
    std::sort(records.begin(), records.end());
    for (const auto& path : records) {
        const auto text = common::read_file(path);
        if (!text) continue;
        const ordered_json record = common::parse_ordered_or_discarded(*text);
        if (!record.is_object()) continue;
        const auto request_id = record.find("request_id");
        const auto job_id = record.find("job_id");
        if (request_id == record.end() || job_id == record.end() || !request_id->is_string() ||
            !job_id->is_string() || job_id->get<std::string>().empty()) {
            continue;
        }
        // A request identifier keeps the first job in sorted order; later records with the same
        // identifier are ignored.
        if (!items.contains(request_id->get<std::string>())) {
            items[request_id->get<std::string>()] = *job_id;
        }
    }
    return items;
}

}  // namespace

ordered_json apply_subject_ref(const ordered_json& body) {
    ordered_json out = body;
    ordered_json subject = object_or_empty(body, "subject");
    const std::string ref = identifier_text(body, "subject_ref");
    if (!ref.empty()) {
        if (!has_value(subject, "query")) subject["query"] = ref;
        if (ref.find('@') != std::string::npos && !has_value(subject, "email"))
            subject["email"] = ref;
    }
    out["subject"] = std::move(subject);
    return out;
}

std::variant<DsarRequest, JobRefusal> read_job_request(const ordered_json& body) {
    DsarRequest request;
    const auto type = body.find("request_type");
    if (type != body.end() && type->is_string()) {
        // The type is trimmed and lowered, so " Export " is accepted as "export". A missing or
        // non-string type stays empty and is refused below.
        request.request_type = common::to_lower(common::trim(type->get<std::string>()));
    }
    if (request.request_type != "export" && request.request_type != "delete") {
        return JobRefusal{400, "request_type must be export or delete", ""};
    }
    request.request_id = identifier_text(body, "request_id");
    if (request.request_id.empty()) return JobRefusal{400, "request_id is required", ""};
    request.subject = object_or_empty(body, "subject");
    request.filters = object_or_empty(body, "filters");
    // A string scope is kept as it is, and any other non-null value is stored as its text form.
    // Absent or null keeps the default "", so scope is always a string.
    const auto scope = body.find("scope");
    if (scope != body.end() && !scope->is_null()) {
        request.scope =
            scope->is_string() ? *scope : ordered_json(common::text_form(common::json(*scope)));
    }
    const auto dry = body.find("dry_run");
    request.dry_run = dry != body.end() && common::is_truthy(common::json(*dry));
    return request;
}

std::string make_job_id(std::int64_t start_us) {
    // iso_from_microseconds gives YYYY-MM-DDTHH:MM:SS...; keep the 14 digits.
    const std::string iso = iso_from_microseconds(start_us);
    std::string digits;
    // Dropping "-", "T" and ":" from the first 19 characters leaves the 14 digits YYYYMMDDHHMMSS.
    for (char c : iso.substr(0, 19)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return "gdpr_" + digits + "_" + common::random_hex(4);
}

// Only outcomes move the deletion counts. For exports and dry runs outcomes is empty, so
// deleted_files, deleted_bytes and by_area stay 0, while matched_files and matched_bytes still
// count every match.
ordered_json build_job_record(const JobFacts& facts) {
    const DsarRequest& request = facts.request;
    const bool deleting = request.request_type == "delete";
    std::int64_t matched_bytes = 0, deleted_bytes = 0, deleted_files = 0;
    ordered_json by_area = ordered_json::object();
    // Every area key is present even at zero, so a record always has the same by_area keys.
    for (Area area : AREAS) by_area[area_name(area)] = 0;
    ordered_json errors = ordered_json::array();
    for (std::size_t i = 0; i < facts.matches.size(); ++i) {
        const Match& match = facts.matches[i];
        matched_bytes += match.size_bytes;
        if (i >= facts.outcomes.size()) continue;
        const DeletionOutcome& outcome = facts.outcomes[i];
        switch (outcome.kind) {
            case DeletionOutcome::Kind::deleted:
                ++deleted_files;
                deleted_bytes += match.size_bytes;
                by_area[area_name(match.area)] =
                    by_area[area_name(match.area)].get<std::int64_t>() + 1;
                break;
            // A file already gone counts in by_area but not in deleted_files or deleted_bytes. For
            // matches deleted (100 bytes), vanished and failed, the record shows deleted_files 1,
            // deleted_bytes 100, a by_area total of 2 and one error, and ok is false.
            case DeletionOutcome::Kind::vanished:
                by_area[area_name(match.area)] =
                    by_area[area_name(match.area)].get<std::int64_t>() + 1;
                break;
            case DeletionOutcome::Kind::failed: {
                ordered_json error;
                error["relative_path"] = match.relative_path;
                error["error"] = outcome.error;
                errors.push_back(std::move(error));
                break;
            }
        }
    }
    const std::size_t matched = facts.matches.size();
    std::string summary;
    // The count is of matches, not of files removed: five matches with one failure give "Deleted 5
    // files; errors=1", and a dry run of five gives "Dry-run matched 5 files; errors=0".
    if (deleting) {
        summary = std::string(request.dry_run ? "Dry-run matched" : "Deleted") + " " +
                  std::to_string(matched) + " files; errors=" + std::to_string(errors.size());
    } else {
        summary = "Export manifest created (" + std::to_string(matched) + " matched files)";
    }
    const std::string started = iso_from_microseconds(facts.started_us);

    ordered_json record;
    // ok reflects only per-file deletion failures, so an export record is always ok.
    record["ok"] = errors.empty();
    record["job_id"] = facts.job_id;
    record["request_id"] = request.request_id;
    record["request_type"] = request.request_type;
    record["status"] = "completed";
    // Both fields are the start time taken under the lock; the job runs at once, with no queued
    // state.
    record["accepted_at"] = started;
    record["started_at"] = started;
    record["completed_at"] = iso_from_microseconds(facts.completed_us);
    record["scope"] = request.scope;
    record["dry_run"] = request.dry_run;
    record["subject"] = request.subject;
    record["filters"] = request.filters;
    record["summary"] = summary;
    ordered_json metrics;
    metrics["matched_files"] = matched;
    metrics["matched_bytes"] = matched_bytes;
    metrics["deleted_files"] = deleted_files;
    metrics["deleted_bytes"] = deleted_bytes;
    metrics["errors"] = errors.size();
    metrics["by_area"] = std::move(by_area);
    record["metrics"] = std::move(metrics);
    ordered_json artifacts;
    artifacts["export_manifest_path"] =
        facts.manifest_path ? ordered_json(*facts.manifest_path) : ordered_json(nullptr);
    record["artifacts"] = std::move(artifacts);
    record["matches"] = match_list(facts.matches);
    record["errors"] = std::move(errors);
    return record;
}

ordered_json build_export_manifest(const JobFacts& facts) {
    ordered_json manifest;
    manifest["ok"] = true;
    manifest["request_id"] = facts.request.request_id;
    manifest["job_id"] = facts.job_id;
    manifest["request_type"] = facts.request.request_type;
    manifest["generated_at"] = iso_from_microseconds(facts.started_us);
    manifest["scope"] = facts.request.scope;
    manifest["subject"] = facts.request.subject;
    manifest["filters"] = facts.request.filters;
    manifest["matches"] = match_list(facts.matches);
    manifest["notes"] = ordered_json::array({EXPORT_NOTES[0], EXPORT_NOTES[1]});
    return manifest;
}

// The stored index is used only when it parses to an object whose "items" is an object; anything
// else rebuilds the bindings from the records.
ordered_json load_request_index_items(const DsarSettings& settings) {
    const auto text = common::read_file(settings.areas.jobs_dir / REQUEST_INDEX_NAME);
    if (text) {
        const ordered_json index = common::parse_ordered_or_discarded(*text);
        if (index.is_object()) {
            const auto items = index.find("items");
            if (items != index.end() && items->is_object()) return *items;
        }
    }
    return rebuild_index_items(settings);
}

JobOutcome run_job(const DsarSettings& settings, const ordered_json& body) {
    // Validation and the file search run before the lock is taken, so a refused body or a slow
    // search never holds up other jobs.
    auto read = read_job_request(body);
    if (auto* refusal = std::get_if<JobRefusal>(&read)) return refused(*refusal);
    JobFacts facts;
    facts.request = std::move(std::get<DsarRequest>(read));
    const DsarRequest& request = facts.request;

    auto found = match_files(settings.areas, request.subject, request.filters);
    if (auto* error = std::get_if<std::string>(&found)) return refused(JobRefusal{422, *error, ""});
    facts.matches = std::move(std::get<std::vector<Match>>(found));

    // Held until return, across identifier choice, duplicate check, file work and every write.
    const std::lock_guard lock(g_job_creation_lock);
    facts.started_us = now_us();
    std::error_code ec;
    // Only the random suffix changes between tries, because the start time stays fixed. An error
    // from exists ends the loop with the current identifier.
    do {
        facts.job_id = make_job_id(facts.started_us);
    } while (fs::exists(settings.areas.jobs_dir / (facts.job_id + ".json"), ec));

    // The duplicate check comes before any file is written or deleted, so a repeated request
    // changes nothing; the 409 names the earlier job.
    ordered_json items = load_request_index_items(settings);
    const auto earlier = items.find(request.request_id);
    if (earlier != items.end() && earlier->is_string() && !earlier->get<std::string>().empty()) {
        return refused(JobRefusal{409, "duplicate_request_id", earlier->get<std::string>()});
    }

    if (request.request_type == "export") {
        const fs::path manifest_path =
            settings.areas.exports_dir / (facts.job_id + "_manifest.json");
        facts.manifest_path = relative_to_data(settings.areas, manifest_path);
        try {
            common::write_file_atomic(manifest_path, stored_form(build_export_manifest(facts)));
        } catch (const std::system_error&) {
            return refused(JobRefusal{500, "export manifest could not be written", ""});
        }
    } else {
        // A dry run leaves outcomes empty and deletes nothing. Empty-folder pruning of the three
        // areas runs either way.
        if (!request.dry_run) facts.outcomes = delete_matches(settings.areas, facts.matches);
        for (const auto& root :
             {settings.areas.inputs_dir, settings.areas.requests_dir, settings.areas.results_dir}) {
            remove_empty_dirs_below(root);
        }
    }

    // The record is written before the index, so a binding in a saved index always names a record
    // that exists.
    facts.completed_us = now_us();
    try {
        common::write_file_atomic(settings.areas.jobs_dir / (facts.job_id + ".json"),
                                  stored_form(build_job_record(facts)));
    } catch (const std::system_error&) {
        return refused(JobRefusal{500, "job record could not be written", ""});
    }
    // items may be a rebuilt set, in which case saving here also stores the rebuilt bindings.
    items[request.request_id] = facts.job_id;
    ordered_json index;
    index["updated_at"] = iso_from_microseconds(now_us());
    index["items"] = std::move(items);
    try {
        common::write_file_atomic(settings.areas.jobs_dir / REQUEST_INDEX_NAME, stored_form(index));
    } catch (const std::system_error&) {
        // The job ran and its record is kept; only the binding of the request
        // identifier is missing, which the partner must hear about.
        return refused(JobRefusal{500, "request index could not be saved", facts.job_id});
    }

    ordered_json answer;
    answer["ok"] = true;
    answer["job_id"] = facts.job_id;
    answer["status"] = "completed";
    answer["request_id"] = request.request_id;
    // accepted_at is the start time, the same value stored as accepted_at in the record.
    answer["accepted_at"] = iso_from_microseconds(facts.started_us);
    return JobOutcome{202, std::move(answer)};
}

std::optional<ordered_json> load_job(const DsarSettings& settings, std::string_view job_id) {
    // The identifier goes through sanitize_name before it names a file. One that comes out as the
    // index name is refused, so the index is never returned as a job.
    const std::string name = common::sanitize_name(job_id) + ".json";
    // The index shares the folder but is no job.
    if (name == REQUEST_INDEX_NAME) return std::nullopt;
    const auto text = common::read_file(settings.areas.jobs_dir / name);
    if (!text) return std::nullopt;
    ordered_json record = common::parse_ordered_or_discarded(*text);
    if (!record.is_object()) return std::nullopt;
    return record;
}

}  // namespace veltrani::data_subject
