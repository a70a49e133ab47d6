// The server frame on its own: header block framing, and the connection cap
// and header deadline of a server started in this process with small limits.
#include "service/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace veltrani::service {
namespace {

using common::HttpRequest;
using common::HttpResponse;
using testing::http_raw;
using testing::http_request;

// The end is the offset just past the blank line, where a body would begin. The 14-byte request
// line plus "\r\n\r\n" gives 18, or 16 with bare line feeds, and a trailing "\r" without its "\n"
// is not yet an end.
TEST(HeaderBlock, EndsAtTheFirstEmptyLineWithEitherLineEnd) {
    const struct {
        std::string buffer;
        std::size_t end;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\nbody", 18},
        {"GET / HTTP/1.0\n\nbody", 16},
        {"GET / HTTP/1.0\nA: b\n\n", 21},
        {"GET / HTTP/1.0\r\nA: b\n\r\n", 23},  // mixed line ends
        {"GET / HTTP/1.0\r\nA: b\r\n", std::string::npos},
        {"GET / HTTP/1.0\r\n\r", std::string::npos},
        {"GET / HTTP/1.0", std::string::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(header_block_end(c.buffer), c.end) << c.buffer;
    }
    // Found however the bytes were split across reads: the server searches
    // again from two bytes before the end of what it had.
    const std::string whole = "POST /x HTTP/1.1\nContent-Length: 2\n\nab";
    // Two bytes of body follow the header block.
    const std::size_t end = whole.size() - 2;
    for (std::size_t split = 0; split < end; ++split) {
        // Starting two bytes back lets a separator split across reads be found, for example a
        // split between the two line feeds.
        const std::size_t from = split >= 2 ? split - 2 : 0;
        EXPECT_EQ(header_block_end(whole.substr(0, split)), std::string::npos) << split;
        EXPECT_EQ(header_block_end(whole, from), end) << split;
    }
}

// Both forms must give the same request. The folded X-Long continuation joins with one blank into
// "one two", and the path drops the query while the target keeps it. Each bad case lacks something
// the parser requires: a version, an HTTP version, a colon, a valid method character or a header
// name.
TEST(HeaderBlock, BareLineFeedsParseLikeCarriageReturnLineFeeds) {
    const std::string crlf =
        "POST /a?b HTTP/1.1\r\nHost: x\r\nX-Long: one\r\n two\r\nContent-Length: 3\r\n\r\n";
    std::string lf = crlf;
    // Erases the "\r" of each "\r\n"; the next search starts where the "\n" now sits.
    for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at))
        lf.erase(at, 1);
    HttpRequest a;
    HttpRequest b;
    ASSERT_TRUE(parse_header_block(crlf, a));
    ASSERT_TRUE(parse_header_block(lf, b));
    EXPECT_EQ(a.method, "POST");
    EXPECT_EQ(a.path, "/a");
    EXPECT_EQ(a.version, "HTTP/1.1");
    EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Host", "x"}, {"X-Long", "one two"}, {"Content-Length", "3"}}));
    EXPECT_EQ(b.method, a.method);
    EXPECT_EQ(b.target, a.target);
    EXPECT_EQ(b.version, a.version);
    EXPECT_EQ(b.headers, a.headers);
    for (const char* bad : {"GET /\n\n", "GET / FTP/1.0\n\n", "GET / HTTP/1.0\nno colon\n\n",
                            "G(T / HTTP/1.0\n\n", "GET / HTTP/1.0\n: empty name\n\n"}) {
        HttpRequest r;
        EXPECT_FALSE(parse_header_block(bad, r)) << bad;
    }
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and -1 returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, or until `seconds` pass.
std::string read_until_closed(int fd, int seconds) {
    std::string out;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polling in 100 ms steps keeps the deadline checked even when the server sends nothing.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // recv returning 0 means the server closed; an error ends the read too.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Returns true only when the socket is readable and a non-blocking recv reads 0 bytes, meaning the
// peer has closed. If data is waiting, one byte is consumed and false is returned.
bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

constexpr std::size_t CAP = 3;
// Small limits keep the tests short: a fourth connection is over the cap, and a header still
// unfinished after 1.5 s is cut.
constexpr std::chrono::milliseconds DEADLINE{1500};

class LimitedServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs until the test program ends: serve_forever never returns.
        server_ = new HttpServer(
            0,
            [](const HttpRequest& request, BodyReader&) {
                HttpResponse r;
                r.body = "{\"path\": \"" + request.path + "\"}";
                return r;
            },
            ServerLimits{CAP, DEADLINE});
        std::thread([] { server_->serve_forever(); }).detach();
    }
    static int port() { return server_->port(); }
    static HttpServer* server_;
};
HttpServer* LimitedServer::server_ = nullptr;

// Three connections that send nothing fill the cap, so the next request gets 503 with Connection:
// close. After they close, the test retries for up to 5 s until a slot is free.
TEST_F(LimitedServer, ConnectionsOverTheCapAreRefusedAndServedAgainOnceOthersClose) {
    std::vector<int> idle;
    for (std::size_t i = 0; i < CAP; ++i) {
        idle.push_back(connect_to(port()));
        ASSERT_GE(idle.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the server accept them
    const auto refused = http_raw(port(), "GET /health HTTP/1.0\r\n\r\n", 5);
    EXPECT_EQ(refused.status, 503) << refused.raw;
    EXPECT_EQ(refused.header("Connection"), "close");
    for (int fd : idle) ::close(fd);
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = http_raw(port(), "GET /health HTTP/1.0\r\n\r\n", 5).status;
    }
    EXPECT_EQ(status, 200);
}

TEST_F(LimitedServer, HeadersTricklingInPastTheDeadlineEndTheConnection) {
    const int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    // One byte every 100 ms: each read succeeds long before a per-read
    // time-out, but the header as a whole never completes.
    const std::string trickle = "GET /health HTTP/1.0\r\nX-Slow: " + std::string(200, 'a');
    bool cut = false;
    for (char c : trickle) {
        // MSG_NOSIGNAL turns a send on a closed connection into an error instead of a SIGPIPE that
        // would end the test program.
        if (closed_by_peer(fd) || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(cut) << "the server kept waiting for 20 s of trickled header";
    ::close(fd);
}

// The server closes each idle connection with no reply. Afterwards a request with bare line feeds
// is served by the handler, showing that the places were freed.
TEST_F(LimitedServer, SilentConnectionsFreeTheirPlaceAfterTheDeadline) {
    std::vector<int> idle;
    for (std::size_t i = 0; i < CAP; ++i) idle.push_back(connect_to(port()));
    for (int fd : idle) {
        EXPECT_EQ(read_until_closed(fd, 10), "");  // closed without an answer
        ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(http_raw(port(), "GET /x HTTP/1.0\n\n", 5).body, "{\"path\": \"/x\"}");
}

}  // namespace
}  // namespace veltrani::service
