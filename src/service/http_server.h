// The threaded HTTP/1.0 server: binds 127.0.0.1 with address reuse, serves
// each connection on a detached thread of its own (one request per
// connection, closed after the response, no Content-Length sent) and writes
// one access-log line per request to standard error, control bytes escaped.
// Open connections are capped (one over the cap gets 503 and is closed), the
// request line and headers must arrive within one total deadline, and every
// later read or write is bounded by a time-out, so neither idle nor slow
// clients can hold threads without end. One thread runs serve_forever; the
// connection threads share only the handler, which must be thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_types.h"

namespace veltrani::service {

// How long one read or write on a connection may wait for the peer.
inline constexpr std::chrono::seconds IO_TIMEOUT{30};
// Request line and headers together may not exceed this.
inline constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;

struct ServerLimits {
    // Connections served at once; one more is answered 503 and closed.
    std::size_t max_connections = 256;
    // Time from accepting a connection to the end of its header block, however
    // the bytes trickle in.
    std::chrono::milliseconds header_deadline{10'000};
};

// Reads the request body that follows the header block on one connection.
class BodyReader {
  public:
    BodyReader(int fd, std::string pending) : fd_(fd), pending_(std::move(pending)) {}

    // Feeds exactly `length` bytes to `sink` in pieces; false when the peer
    // went away or went silent first, or the sink refused a piece.
    bool read_exact(std::uint64_t length, const std::function<bool(std::string_view)>& sink);

    // The whole body of that length in memory; nullopt on a short read.
    std::optional<std::string> read_all(std::uint64_t length);

  private:
    int fd_;
    std::string pending_;
};

using RequestHandler = std::function<common::HttpResponse(const common::HttpRequest&, BodyReader&)>;

class HttpServer {
  public:
    // Binds 127.0.0.1:port; throws std::runtime_error when that fails.
    HttpServer(unsigned short port, RequestHandler handler, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned short port() const;
    // Accepts connections until the process ends.
    void serve_forever();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "HTTP/1.0 <status> <reason>" plus Server and Date, the common headers when
// the response carries them, then the body.
std::string format_response(const common::HttpResponse& response);

// Where the header block of `buffer` ends: the index just past the empty line
// that closes it, searched from `from`. Lines may end in CR LF or a bare LF.
// npos while the block is incomplete.
std::size_t header_block_end(std::string_view buffer, std::size_t from = 0);

// Parses a header block (request line and header lines, the closing empty line
// excluded; CR LF or bare LF line ends). False on a malformed request line or
// header.
bool parse_header_block(std::string_view block, common::HttpRequest& request);

// The server's own HTML error page (no common headers), for 400, 501 and 503.
common::HttpResponse server_error_page(int status, std::string_view message,
                                       std::string_view explanation);

}  // namespace veltrani::service
