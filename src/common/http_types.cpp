/*
 * Header lookup on parsed requests, plus builders that turn JSON into responses in the spaced body
 * form.
 */
#include "common/http_types.h"

#include <strings.h>

namespace veltrani::common {

namespace {

bool same_name(std::string_view key, std::string_view name) {
    // Length check first, so the case-insensitive compare covers both whole names and "Host" never
    // matches "Hosts".
    return key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
}

// Strips only spaces and tabs at both ends; an all-blank value becomes empty.
std::string trimmed_value(const std::string& value) {
    std::size_t b = 0, e = value.size();
    while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
    while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
    return value.substr(b, e - b);
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Returns at the first match, so a repeated header yields its earliest value here.
        if (same_name(key, name)) return trimmed_value(value);
    }
    return std::nullopt;
}

std::vector<std::string> HttpRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) values.push_back(trimmed_value(value));
    }
    return values;
}

HttpResponse json_response(int status, const ordered_json& body, bool escape_non_ascii) {
    HttpResponse r;
    r.status = status;
    r.body = spaced_dump(body, escape_non_ascii);
    return r;
}

HttpResponse error_response(int status, std::string_view message) {
    ordered_json body;
    body["error"] = std::string(message);
    // Goes through json_response, so the body reads {"error": "..."} with the spaced separators.
    return json_response(status, body);
}

}  // namespace veltrani::common
