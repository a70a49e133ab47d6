/*
 * A blocking HTTP/1.x server listening on 127.0.0.1. serve_forever accepts connections through an
 * asio acceptor, duplicates each socket into a plain descriptor and hands it to a detached thread,
 * unless a shared open-connection counter is already at its cap. Each connection serves exactly
 * one request: serve_connection reads up to the blank line within a header deadline, parses the
 * header block, gives the handler a BodyReader that starts with the bytes left over, and writes an
 * HTTP/1.0 response built by format_response. Connections over the cap get a 503 and go to the
 * RefusedConnections singleton, whose own thread lingers on them briefly before closing.
 */
#include "service/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "service/log_text.h"

namespace veltrani::service {
namespace asio = boost::asio;
namespace {

using common::HttpRequest;
using common::HttpResponse;

// Sent as the Server header of every response.
constexpr const char* SERVER_NAME = "veltrani_api";

// Only the listed statuses get a phrase; any other status line ends with a space and an empty
// reason.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Request Entity Too Large";
        case 422:
            return "Unprocessable Entity";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

// The RFC 1123 form in UTC used by HTTP Date headers; gmtime_r keeps this safe to call from
// concurrent connection threads.
std::string http_date() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

using Clock = std::chrono::steady_clock;

// Waits until the socket is readable or `deadline` passes; false on time-out
// or error.
bool wait_readable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    while (true) {
        // The remaining time is rounded up, so a deadline 0.3 ms away still polls for 1 ms rather
        // than giving up early. It is recomputed after each EINTR, so a retry never extends the
        // total wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // poll also reports hang-up and error as ready; the recv that follows then returns 0 and
        // the caller sees end of input.
        if (r > 0) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

// One recv that waits at most until `deadline`; returns bytes read, 0 on EOF,
// failure or time-out.
std::size_t receive(int fd, char* buf, std::size_t size, Clock::time_point deadline) {
    // The caller cannot tell EOF, error and time-out apart; all three return 0.
    if (!wait_readable(fd, deadline)) return 0;
    while (true) {
        const ssize_t n = ::recv(fd, buf, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

// One recv with the per-read time-out.
std::size_t receive(int fd, char* buf, std::size_t size) {
    // Each call gets a fresh IO_TIMEOUT window, so a body that trickles in stays readable as long
    // as each piece arrives within the window.
    return receive(fd, buf, size, Clock::now() + IO_TIMEOUT);
}

// Retries partial sends until all bytes are out. MSG_NOSIGNAL makes a closed peer return an error
// instead of raising SIGPIPE, and the SO_SNDTIMEO set in serve_connection bounds each blocking
// send.
bool send_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The HTTP token characters: visible ASCII except the separator characters. Both method names and
// header names must consist of them.
bool is_token_char(char c) {
    return c > 32 && c < 127 && c != '(' && c != ')' && c != '<' && c != '>' && c != '@' &&
           c != ',' && c != ';' && c != ':' && c != '\\' && c != '"' && c != '/' && c != '[' &&
           c != ']' && c != '?' && c != '=' && c != '{' && c != '}';
}

// Serializes access-log writes from concurrent connection threads, so no two lines interleave on
// stderr.
std::mutex g_log_mutex;

void access_log(const std::string& peer, const HttpRequest& request, int status) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%d/%b/%Y %H:%M:%S", &tm);
    // The request line only: never a header value or a body.
    std::string line =
        peer + " - - [" + when + "] \"" +
        escape_log_text(request.method + " " + request.target + " " + request.version) + "\" " +
        std::to_string(status) + " -\n";
    // The lock covers only the write and flush; the line is formatted beforehand without it.
    std::lock_guard lock(g_log_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void serve_connection(int fd, const std::string& peer, const RequestHandler& handler,
                      Clock::time_point header_deadline) {
    // The send time-out keeps a peer that stops reading from blocking this thread forever;
    // receives use their own deadlines instead.
    timeval tv{static_cast<time_t>(IO_TIMEOUT.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::string buffer;
    std::size_t header_end = std::string::npos;
    char chunk[16384];
    while (header_end == std::string::npos) {
        // The size is checked before each receive, so the buffer can exceed MAX_HEADER_BYTES by up
        // to one 16,384-byte chunk before the 431 is sent.
        if (buffer.size() > MAX_HEADER_BYTES) {
            send_all(fd, format_response(server_error_page(431, "Request header too large",
                                                           "The request header is too large.")));
            return;
        }
        // All header reads share one absolute deadline, unlike body reads, which each get a fresh
        // time-out.
        const std::size_t n = receive(fd, chunk, sizeof chunk, header_deadline);
        if (n == 0) {
            // Closed, silent or too slow: a client that sent part of a header
            // is told why the connection ends.
            if (!buffer.empty() && Clock::now() >= header_deadline) {
                send_all(fd, format_response(
                                 server_error_page(408, "Request header not received in time",
                                                   "The request header took too long.")));
            }
            return;
        }
        // Searching from two bytes back finds a blank line split across reads. Example: if the
        // buffer ends with "\n\r" and the new chunk starts with "\n", the LF that opens the blank
        // line sits at size − 2.
        const std::size_t search_from = buffer.size() >= 2 ? buffer.size() - 2 : 0;
        buffer.append(chunk, n);
        header_end = header_block_end(buffer, search_from);
    }
    HttpRequest request;
    // The block includes the terminating blank line; everything after it is the start of the body.
    const std::string_view block = std::string_view(buffer).substr(0, header_end);
    if (!parse_header_block(block, request)) {
        HttpResponse bad = server_error_page(400, "Bad request syntax",
                                             "Bad request syntax or unsupported method.");
        send_all(fd, format_response(bad));
        // The request may be only partly filled here, so the log line shows whatever fields were
        // parsed before the failure.
        access_log(peer, request, 400);
        return;
    }
    // Bytes that arrived with the header beyond its end become the first bytes the body reader
    // returns.
    BodyReader body(fd, buffer.substr(header_end));
    HttpResponse response;
    // Any exception from the handler becomes a JSON 500; its message goes only to stderr, escaped,
    // never to the client.
    try {
        response = handler(request, body);
    } catch (const std::exception& e) {
        std::cerr << escape_log_text("Unhandled error in " + request.method + " " + request.path +
                                     ": " + e.what())
                  << std::endl;
        response = common::error_response(500, "internal_error");
    } catch (...) {
        std::cerr << escape_log_text("Unhandled error in " + request.method + " " + request.path)
                  << std::endl;
        response = common::error_response(500, "internal_error");
    }
    // The request is logged before sending, and a failed send is not reported.
    access_log(peer, request, response.status);
    send_all(fd, format_response(response));
}

// Reads what the peer still sends for a short while before closing, so that
// a refused, unread body does not turn the close into a reset that could
// destroy the response in flight.
void drain_briefly(int fd) {
    char sink[16384];
    // The drain lasts at most 2 seconds in total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Stops once the peer has been silent for 100 ms, or on close or error.
        if (::poll(&p, 1, 100) <= 0) return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) return;
    }
}

// Closes refused connections on one thread of its own. Each is shut for
// writing at once, then drained for a moment, so that a request still
// arriving does not turn the close into a reset that destroys the refusal.
class RefusedConnections {
  public:
    static RefusedConnections& instance() {
        // Heap-allocated and never deleted, so the detached run thread never uses a destroyed
        // mutex or vector at process exit.
        static RefusedConnections* closer =
            new RefusedConnections();  // lives as long as the process
        return *closer;
    }

    // Writing is shut before the lock is taken, so the peer sees the end of the refusal at once
    // even when the queue is full.
    void add(int fd) {
        ::shutdown(fd, SHUT_WR);
        std::lock_guard hold(mutex_);
        // Beyond 1024 waiting descriptors, a connection is closed immediately with no lingering.
        if (pending_.size() >= MAX_PENDING) {
            ::close(fd);
            return;
        }
        // Each connection lingers at most LINGER (1 s) from the moment it is added.
        pending_.push_back({fd, Clock::now() + LINGER});
        ready_.notify_one();
    }

  private:
    static constexpr std::size_t MAX_PENDING = 1024;
    static constexpr std::chrono::seconds LINGER{1};
    struct Pending {
        int fd;
        Clock::time_point until;
    };
    // The mutex guards only pending_; run swaps the whole list out before polling, so add never
    // waits on a poll.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Pending> pending_;

    RefusedConnections() {
        std::thread([this] { run(); }).detach();
    }

    // Waits until something is pending, polls all taken descriptors for up to 50 ms, then discards
    // whatever is readable. A descriptor is closed on EOF, on a real error or once its linger time
    // has passed; the rest are put back, so the loop cycles at least every 50 ms while any remain.
    void run() {
        char sink[4096];
        while (true) {
            std::vector<Pending> now;
            {
                std::unique_lock hold(mutex_);
                ready_.wait(hold, [&] { return !pending_.empty(); });
                now.swap(pending_);
            }
            std::vector<pollfd> polls;
            for (const Pending& p : now) polls.push_back({p.fd, POLLIN, 0});
            ::poll(polls.data(), polls.size(), 50);
            std::vector<Pending> keep;
            const auto at = Clock::now();
            for (std::size_t i = 0; i < now.size(); ++i) {
                bool done = at >= now[i].until;
                // Hang-up and error events also trigger the recv, which then reports 0 or an error
                // and so closes the descriptor.
                if (!done && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::recv(now[i].fd, sink, sizeof sink, MSG_DONTWAIT);
                    // EAGAIN or EINTR keeps the connection lingering until its deadline.
                    done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (done) {
                    ::close(now[i].fd);
                } else {
                    keep.push_back(now[i]);
                }
            }
            std::lock_guard hold(mutex_);
            // Appending keeps any connections that add queued during the poll.
            pending_.insert(pending_.end(), keep.begin(), keep.end());
        }
    }
};

// Answers a connection over the cap without a thread of its own: the refusal
// is small enough for the socket buffer, so a non-blocking send suffices.
void refuse_busy(int fd) {
    const std::string reply = format_response(server_error_page(
        503, "Too many open connections", "The server is busy; try again shortly."));
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    RefusedConnections::instance().add(fd);
}

}  // namespace

// Returns the index just past the blank line, or npos. from must be at or before the LF that opens
// it. Example: for "GET / HTTP/1.0\r\n\r\n" the first LF is at 15, it is followed by "\r\n" at 16
// and 17, and the result is 18, the buffer size.
std::size_t header_block_end(std::string_view buffer, std::size_t from) {
    std::size_t at = buffer.find('\n', from);
    while (at != std::string_view::npos) {
        // An empty line: LF LF, or LF CR LF.
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n') return at + 2;
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n')
            return at + 3;
        at = buffer.find('\n', at + 1);
    }
    return std::string_view::npos;
}

bool parse_header_block(std::string_view block, HttpRequest& request) {
    // One line at a time, each without its LF and an optional CR before it.
    auto next_line = [&block](std::size_t& start) {
        const std::size_t end = block.find('\n', start);
        std::string_view line =
            block.substr(start, end == std::string_view::npos ? end : end - start);
        // Without a further LF, start moves to size + 1, which ends the header loop below after
        // this last line.
        start = end == std::string_view::npos ? block.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    std::size_t start = 0;
    std::string_view line = next_line(start);
    const std::size_t sp1 = line.find(' ');
    // The request line is split at its first two spaces, so "GET /a b HTTP/1.1" gives target "/a"
    // and version "b HTTP/1.1", which then fails the version check.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(line.substr(sp2 + 1));
    if (request.method.empty() || request.target.empty()) return false;
    for (char c : request.method) {
        if (!is_token_char(c)) return false;
    }
    if (!request.version.starts_with("HTTP/1.")) return false;
    const std::size_t q = request.target.find('?');
    // The path is the target without its query; a target with no '?' is used whole.
    request.path = request.target.substr(0, q);
    while (start <= block.size()) {
        line = next_line(start);
        // Empty lines are skipped, including the blank line that ends the block.
        if (line.empty()) continue;
        // A continuation line before any header falls through to the colon check and fails there.
        if ((line[0] == ' ' || line[0] == '\t') && !request.headers.empty()) {
            // Obsolete folding: continuation of the previous value.
            request.headers.back().second += " ";
            // Only the first whitespace character is dropped; any further leading whitespace stays
            // in the joined value.
            request.headers.back().second += std::string(line.substr(1));
            continue;
        }
        const std::size_t colon = line.find(':');
        // Header names must be non-empty and made of token characters only, so a space before the
        // colon refuses the request.
        if (colon == std::string_view::npos || colon == 0) return false;
        for (std::size_t i = 0; i < colon; ++i) {
            if (!is_token_char(line[i])) return false;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        // Names keep the case they were sent in, and repeated headers stay separate entries in
        // arrival order.
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return true;
}

// Serves buffered bytes first, then reads the socket in chunks of up to 256 KiB. A sink returning
// false stops the read, and pieces delivered before a failure are not taken back.
bool BodyReader::read_exact(std::uint64_t length,
                            const std::function<bool(std::string_view)>& sink) {
    std::uint64_t remaining = length;
    if (!pending_.empty()) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, pending_.size()));
        if (!sink(std::string_view(pending_).substr(0, take))) return false;
        pending_.erase(0, take);
        remaining -= take;
    }
    std::string chunk(256 * 1024, '\0');
    while (remaining > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        // Each recv gets its own IO_TIMEOUT, so there is no overall deadline for a body.
        const std::size_t n = receive(fd_, chunk.data(), want);
        if (n == 0) return false;
        if (!sink(std::string_view(chunk.data(), n))) return false;
        remaining -= n;
    }
    return true;
}

std::optional<std::string> BodyReader::read_all(std::uint64_t length) {
    std::string out;
    // Grows with what arrives rather than trusting the declared length.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
    if (!read_exact(length, [&](std::string_view piece) {
            out.append(piece);
            return true;
        })) {
        return std::nullopt;
    }
    return out;
}

std::string format_response(const HttpResponse& response) {
    // Always an HTTP/1.0 status line, whatever the request's version. No Content-Length is added
    // here, only what extra_headers carry.
    std::string out = "HTTP/1.0 " + std::to_string(response.status) + " " +
                      reason_phrase(response.status) + "\r\n";
    out += std::string("Server: ") + SERVER_NAME + "\r\n";
    out += "Date: " + http_date() + "\r\n";
    // server_error_page turns these off and sets its own Content-Type in extra_headers instead.
    if (response.common_headers) {
        out += "Content-Type: " + response.content_type + "\r\n";
        out += "Access-Control-Allow-Origin: *\r\n";
        out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
        out +=
            "Access-Control-Allow-Headers: Content-Type, X-OpenAI-Key, Authorization, "
            "Idempotency-Key\r\n";
    }
    for (const auto& [name, value] : response.extra_headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

// Builds an HTML error page with Connection: close and a Content-Length that matches the body
// exactly.
HttpResponse server_error_page(int status, std::string_view message, std::string_view explanation) {
    HttpResponse r;
    r.status = status;
    r.common_headers = false;
    r.body =
        "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
        "        <title>Error response</title>\n    </head>\n    <body>\n"
        "        <h1>Error response</h1>\n        <p>Error code: " +
        std::to_string(status) + "</p>\n        <p>Message: " + std::string(message) +
        ".</p>\n        <p>Error code explanation: " + std::to_string(status) + " - " +
        std::string(explanation) + "</p>\n    </body>\n</html>\n";
    r.extra_headers = {{"Connection", "close"},
                       {"Content-Type", "text/html;charset=utf-8"},
                       {"Content-Length", std::to_string(r.body.size())}};
    return r;
}

struct HttpServer::Impl {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    RequestHandler handler;
    ServerLimits limits;
    // Shared with the connection threads, which may outlive the server object.
    std::shared_ptr<std::atomic<std::size_t>> open_connections =
        std::make_shared<std::atomic<std::size_t>>(0);
};

// Binds only the loopback address. The steps stop at the first failure, whose message is thrown as
// std::runtime_error.
HttpServer::HttpServer(unsigned short port, RequestHandler handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->limits = limits;
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error(ec.message());
}

HttpServer::~HttpServer() = default;

unsigned short HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::serve_forever() {
    while (true) {
        asio::ip::tcp::socket socket(impl_->io);
        boost::system::error_code ec;
        impl_->acceptor.accept(socket, ec);
        if (ec) {
            // Transient accept errors are retried; running out of descriptors also waits 50 ms so
            // the loop does not spin. Other errors are logged and the loop continues as well, so
            // it never returns.
            if (ec == asio::error::interrupted || ec == asio::error::connection_aborted ||
                ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
                if (ec == asio::error::no_descriptors)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::cerr << "accept failed: " << ec.message() << std::endl;
            continue;
        }
        // Used as the log peer when the remote endpoint cannot be read.
        std::string peer = "127.0.0.1";
        boost::system::error_code pec;
        const auto remote = socket.remote_endpoint(pec);
        if (!pec) peer = remote.address().to_string();
        // The connection thread owns a plain descriptor; the asio socket closes its own copy.
        const int fd = ::dup(socket.native_handle());
        socket.close(ec);
        // A failed dup drops the connection; the asio socket is already closed at this point.
        if (fd < 0) continue;
        // The header deadline counts from acceptance, so thread start-up time is part of it.
        const auto header_deadline =
            std::chrono::steady_clock::now() + impl_->limits.header_deadline;
        auto open = impl_->open_connections;
        // fetch_add returns the earlier count. With a cap of 2, a third connection sees 2, undoes
        // its increment and is refused with a 503.
        if (open->fetch_add(1) >= impl_->limits.max_connections) {
            open->fetch_sub(1);
            refuse_busy(fd);
            continue;
        }
        try {
            // The thread copies the handler, the peer and the shared counter, so it depends on
            // nothing owned by the server object.
            std::thread([fd, peer, handler = impl_->handler, open, header_deadline] {
                serve_connection(fd, peer, handler, header_deadline);
                ::shutdown(fd, SHUT_WR);
                drain_briefly(fd);
                ::close(fd);
                open->fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            // If a thread cannot be created, the count is undone before the refusal.
            open->fetch_sub(1);
            refuse_busy(fd);  // out of threads: refuse this connection, keep serving
        }
    }
}

}  // namespace veltrani::service
