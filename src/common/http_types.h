// The request and response records that route handlers of every subsystem
// speak. The server (service/http_server) parses requests into HttpRequest
// and writes HttpResponse; handlers never touch the socket. Plain values:
// const access from any number of threads is safe, a record being changed
// belongs to one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace veltrani::common {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent, query string included
    std::string path;    // target without the query string; never percent-decoded
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

    // First header of that name (case-insensitive), value with blanks trimmed.
    std::optional<std::string> header(std::string_view name) const;
    // Every header of that name (case-insensitive), in arrival order, trimmed.
    std::vector<std::string> header_values(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // false only for the server's own error pages, which carry none of the
    // service's common headers.
    bool common_headers = true;
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

// A JSON response in the ordinary body form (", " and ": " separators).
HttpResponse json_response(int status, const ordered_json& body, bool escape_non_ascii = false);

// {"error": message} in the ordinary body form.
HttpResponse error_response(int status, std::string_view message);

}  // namespace veltrani::common
