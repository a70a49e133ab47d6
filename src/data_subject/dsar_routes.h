// The three data-subject routes of the integration partner and their bearer
// token check. The HTTP layer checks the token first and then calls a route
// with the raw body or the request path. Thread-safe: job creation takes the
// jobs' process-wide lock; the reads take none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/http_types.h"
#include "data_subject/dsar_jobs.h"

namespace veltrani::data_subject {

// The Authorization header (trimmed) must be "Bearer " and then, trimmed,
// the configured token; with no token configured every call is refused. The
// comparison takes the same time whatever the header holds.
bool service_token_valid(const std::optional<std::string>& authorization,
                         std::string_view configured_token);

// POST /integration/gdpr/dsar with the raw body (empty means {}).
common::HttpResponse handle_dsar_create(const DsarSettings& settings, std::string_view body);

// GET /integration/gdpr/dsar/{job} and /integration/gdpr/dsar/{job}/export,
// given the request path.
common::HttpResponse handle_dsar_get(const DsarSettings& settings, std::string_view path);
common::HttpResponse handle_dsar_export(const DsarSettings& settings, std::string_view path);

}  // namespace veltrani::data_subject
