// A small HTTPS peer for the model transport's tests and benchmark. It makes
// a throw-away test CA and server certificate at start (EC P-256, dated some
// months back so date-shifted runs still verify), listens on a loopback
// address, serves every connection on its own thread with scripted replies
// (JSON, text, errors, redirects, slow, truncated, dropped, oversized) and
// keeps a log of what it received. Nothing here reaches beyond loopback.
// Thread-safe: the script and the log are guarded; a test may read counts
// while calls are in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrani::testing {

// A test CA and one server certificate signed by it, written as PEM files.
struct TestPki {
    std::filesystem::path ca_pem;      // the CA certificate (what clients trust)
    std::filesystem::path ca_dir;      // a directory holding the CA under its hashed name
    std::filesystem::path server_pem;  // server certificate
    std::filesystem::path server_key;  // server private key
};

struct PkiOptions {
    std::string ca_name = "Veltrani Test CA";
    int not_before_days_ago = 120;  // earlier than any faked test date
    int valid_days = 3650;          // from now; negative makes an expired server certificate
};

// Makes the CA and server certificate in `dir` (created when missing). The
// server certificate names only 127.0.0.1, ::1 and localhost.
TestPki make_test_pki(const std::filesystem::path& dir, const PkiOptions& options = {});

struct PeerReply {
    enum class Mode {
        normal,
        truncated,          // announces more body bytes than it sends, then closes
        dropped,            // reads the request and closes without a byte of reply
        unfinished_chunks,  // chunked body whose final chunk never comes
    };
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
    int delay_ms = 0;                                          // wait before the status line
    std::size_t filler_bytes = 0;  // stream this many 'x' bytes instead of `body`
    bool content_length = true;    // false: the body runs until the connection closes
    Mode mode = Mode::normal;
};

struct PeerRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    // First header of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

struct PeerOptions {
    std::string address = "127.0.0.1";
    bool tls = true;  // false: answers in plain HTTP, as a misconfigured endpoint would
};

class TlsTestPeer {
  public:
    TlsTestPeer(const TestPki& pki, PeerOptions options = {});
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    int port() const { return port_; }
    // "https://ADDRESS:PORT" followed by `path`.
    std::string url(const std::string& path = "/v1/chat/completions") const;

    // Replies are used in order, one per request; once the queue is empty
    // every request gets the default reply.
    void script(std::vector<PeerReply> replies);
    void set_default(PeerReply reply);

    std::size_t connection_count() const { return connections_.load(); }
    std::size_t request_count() const;
    std::size_t max_in_flight() const { return max_in_flight_.load(); }
    std::vector<PeerRequest> requests() const;

  private:
    void accept_loop();
    void serve(int fd);
    PeerReply next_reply();

    PeerOptions options_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> in_flight_{0};
    std::atomic<std::size_t> max_in_flight_{0};
    mutable std::mutex mutex_;
    std::deque<PeerReply> script_;
    PeerReply default_reply_;
    std::vector<PeerRequest> log_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A chat-completions answer whose first choice carries `content`.
std::string chat_completion_json(const std::string& content,
                                 const std::string& finish_reason = "stop");

}  // namespace veltrani::testing
