// Data-subject jobs: an access request writes a manifest of the subject's
// stored files, an erasure request deletes them; either runs to completion at
// once and leaves a job record, and the partner's request identifier is bound
// to its job in the request index so that it is served once.
// Thread-safety: job creation is serialised by one process-wide lock held
// from the duplicate check to the saving of the index; reading records needs
// no lock, because every record, manifest and index is replaced atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "data_subject/dsar_erasure.h"
#include "data_subject/dsar_matching.h"

namespace veltrani::data_subject {

// What the jobs need from the service's configuration.
struct DsarSettings {
    DataAreas areas;
    std::string service_token;  // empty: no token configured, every call refused
};

// A create body after validation.
struct DsarRequest {
    std::string request_type;  // "export" or "delete"
    std::string request_id;
    common::ordered_json subject = common::ordered_json::object();
    common::ordered_json filters = common::ordered_json::object();
    common::ordered_json scope = "";
    bool dry_run = false;
};

struct JobRefusal {
    int status = 400;
    std::string error;
    std::string job_id;  // the earlier job of a duplicate request
};

inline constexpr const char* REQUEST_INDEX_NAME = "request-index.json";

// The body with the subject_ref shortcut applied: a non-empty subject_ref
// becomes the subject's query unless one is given, and its email too when it
// holds "@" and no email is given. A subject that is not an object is empty.
common::ordered_json apply_subject_ref(const common::ordered_json& body);

// Validates request_type and request_id (in that order) and reads the rest.
std::variant<DsarRequest, JobRefusal> read_job_request(const common::ordered_json& body);

// "gdpr_" + UTC YYYYMMDDHHMMSS + "_" + 8 random lowercase hex digits.
std::string make_job_id(std::int64_t start_us);

// Everything a finished job record is built from. `outcomes` holds one entry
// per match, in match order, when files were really deleted; it is empty for
// exports and dry runs.
struct JobFacts {
    std::string job_id;
    DsarRequest request;
    std::int64_t started_us = 0;
    std::int64_t completed_us = 0;
    std::vector<Match> matches;
    std::vector<DeletionOutcome> outcomes;
    std::optional<std::string> manifest_path;  // relative to the data directory
};

common::ordered_json build_job_record(const JobFacts& facts);
common::ordered_json build_export_manifest(const JobFacts& facts);

// The outcome of a create request: the status and body to answer.
struct JobOutcome {
    int status = 202;
    common::ordered_json body;
};

// Runs one job for a create body (after the shortcut). Never throws for
// expected failures; a record that cannot be written answers 500.
JobOutcome run_job(const DsarSettings& settings, const common::ordered_json& body);

// The stored record of a job, or nullopt when it is missing, unreadable or
// not an object. The identifier is sanitised before it names a file.
std::optional<common::ordered_json> load_job(const DsarSettings& settings, std::string_view job_id);

// The request index's items: request identifier to job identifier. When the
// index is missing or unreadable it is rebuilt from the job records, so that
// a damaged index never lets a request identifier be served twice.
common::ordered_json load_request_index_items(const DsarSettings& settings);

}  // namespace veltrani::data_subject
