// A minimal HTTP/1.0 client for end-to-end tests over loopback: one request
// per connection, the response read until the server closes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veltrani::testing {

struct HttpReply {
    int status = 0;  // 0 when nothing parseable came back
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    std::string raw;

    // First header of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends a request; Content-Length is added for a non-empty body unless the
// headers already carry one.
HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::string& body = "", const Headers& headers = {});

// Sends raw bytes as they are and returns the parsed reply.
HttpReply http_raw(int port, const std::string& bytes, int timeout_seconds = 30);

// A multipart/form-data body; returns {content_type, body}.
struct MultipartPart {
    std::string name;
    std::string filename;  // empty for a plain field
    std::string content;
    std::string extra_headers;  // raw header lines ending in CRLF, optional
};
std::pair<std::string, std::string> multipart_body(const std::vector<MultipartPart>& parts);

}  // namespace veltrani::testing
