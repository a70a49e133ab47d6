/*
 * Test HTTPS peer. make_test_pki builds a self-signed P-256 CA and a CA-signed localhost server
 * certificate as PEM files, and TlsTestPeer serves that certificate on a kernel-chosen loopback
 * port. The constructor binds the socket and then starts an acceptor thread; each accepted
 * connection runs serve on its own worker thread. serve reads one request with read_request, takes
 * the next scripted reply or the default under mutex_, logs the request and writes the reply in
 * the chosen mode. The destructor sets stopping_ and shuts the listening socket to wake accept,
 * then joins the acceptor and the workers it started before freeing the SSL context.
 */
#include "support/tls_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace veltrani::testing {
namespace fs = std::filesystem;
namespace {

// These deleters free the keys and certificates made here on every exit path, including when check
// throws partway through building the PKI.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// Builds one X509v3 extension from its text form. The context links issuer and subject so that
// values such as "hash" and "keyid" can be computed. The local extension object is freed once it
// has been added.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
               long serial, long not_before_seconds, long not_after_seconds) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Version value 2 means an X.509 v3 certificate, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before_seconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_seconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name,
                      "IP:127.0.0.1,IP:::1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// Writes the certificate or, when cert is null, the private key without encryption. The file is
// closed before the success check, so a failed write still releases it.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open PEM file");
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "write PEM");
}

// ASCII case-insensitive comparison, used for HTTP header names and for the Expect value.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One connection's byte stream, TLS or plain.
class Stream {
  public:
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Stream() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
    }
    // Returns the byte count, or zero or less on close, error or the receive timeout set in serve;
    // callers treat any n <= 0 as the client being gone.
    long read(char* buf, int n) {
        if (ssl_) return SSL_read(ssl_, buf, n);
        return ::recv(fd_, buf, static_cast<size_t>(n), 0);
    }
    bool write(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Writes in pieces of at most 64 KiB so each length fits SSL_write's int parameter,
            // and partial writes advance done. MSG_NOSIGNAL keeps a closed plain socket from
            // raising SIGPIPE.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
            const long n =
                ssl_ ? SSL_write(ssl_, bytes.data() + done, chunk)
                     : ::send(fd_, bytes.data() + done, static_cast<size_t>(chunk), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Sends the TLS close_notify only; the socket itself is closed by the destructor.
    void close_cleanly() {
        if (ssl_) SSL_shutdown(ssl_);
    }

  private:
    int fd_;
    SSL* ssl_;
};

// Reads one HTTP request (head and Content-Length body). Sends "100
// Continue" when a client waits for it. False when the client went away.
bool read_request(Stream& stream, PeerRequest& request) {
    // Reads until the blank line that ends the head; any bytes already read past it belong to the
    // body. Collecting more than 1 MiB without finding a complete head counts as failure.
    std::string data;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long n = stream.read(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > (1u << 20)) return false;
    }
    const std::string head = data.substr(0, head_end);
    // pos sits on the CRLF that ends the request line. Each loop step reads the header line after
    // it and moves pos to the next CRLF, stopping at npos after the last line. For example, "GET
    // /x HTTP/1.1\r\nHost: a\r\nAccept: b" gives the headers (Host, a) and (Accept, b).
    std::size_t pos = head.find("\r\n");
    const std::string request_line = head.substr(0, pos);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (pos != std::string::npos && pos < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = end;
    }
    std::size_t length = 0;
    const std::string cl = request.header("Content-Length");
    if (!cl.empty()) length = std::stoull(cl);
    // The interim 100 Continue goes out only after the whole head is parsed and before the body is
    // read, because a client waiting for it sends no body until it arrives.
    if (iequals(request.header("Expect"), "100-continue")) {
        if (!stream.write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    request.body = data.substr(head_end + 4);
    request.body.reserve(length);
    // Keeps reading until at least Content-Length bytes are present; a missing Content-Length
    // means length 0, so no further read happens.
    while (request.body.size() < length) {
        const long n = stream.read(buf, sizeof buf);
        if (n <= 0) return false;
        request.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Both keys are generated fresh on each call. Both certificates start not_before_days_ago days in
// the past. The CA lasts ten years from now, and the server certificate lasts valid_days from now
// or, when valid_days is negative, ended one day ago; valid_days = -5 still gives an end of now
// minus 86400 seconds.
TestPki make_test_pki(const fs::path& dir, const PkiOptions& options) {
    fs::create_directories(dir / "ca_dir");
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "key generation");
    const long day = 86400;
    const long before = -options.not_before_days_ago * day;
    Cert ca = make_cert(ca_key.get(), options.ca_name, nullptr, nullptr, 1, before, 3650 * day);
    const long after = options.valid_days >= 0 ? options.valid_days * day : -day;
    Cert server =
        make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, before, after);

    TestPki pki;
    pki.ca_pem = dir / "ca.pem";
    pki.ca_dir = dir / "ca_dir";
    pki.server_pem = dir / "server.pem";
    pki.server_key = dir / "server.key";
    write_pem(pki.ca_pem, ca.get(), nullptr);
    write_pem(pki.server_pem, server.get(), nullptr);
    write_pem(pki.server_key, nullptr, server_key.get());
    // Also stores the CA under its subject-hash name with the suffix .0, the lookup name of
    // OpenSSL hashed certificate directories, so ca_dir can serve as a CA path.
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
    write_pem(pki.ca_dir / hashed, ca.get(), nullptr);
    return pki;
}

std::string PeerRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) return v;
    }
    return {};
}

bool PeerRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
}

TlsTestPeer::TlsTestPeer(const TestPki& pki, PeerOptions options) : options_(std::move(options)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that aborts mid-reply must not kill the test
    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        check(ctx != nullptr, "SSL_CTX_new");
        ctx_ = ctx;
        check(SSL_CTX_use_certificate_file(ctx, pki.server_pem.c_str(), SSL_FILETYPE_PEM) == 1,
              "server cert");
        check(SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) == 1,
              "server key");
    }
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listen_fd_ >= 0, "socket");
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    check(::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) == 1, "address");
    check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(::listen(listen_fd_, 128) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The default reply is a 200 chat completion with the content "ok" until set_default replaces
    // it.
    default_reply_.body = chat_completion_json("ok");
    // The acceptor thread starts last, after every field it reads has been set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// shutdown makes the blocked accept4 fail, so accept_loop sees stopping_ and returns. The workers
// are swapped out under the lock but joined without it, because serve takes mutex_ in next_reply
// and for the log, and joining while holding it could deadlock.
TlsTestPeer::~TlsTestPeer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsTestPeer::url(const std::string& path) const {
    return "https://" + options_.address + ":" + std::to_string(port_) + path;
}

// Appends to the queue, so repeated calls extend the script rather than replace it.
void TlsTestPeer::script(std::vector<PeerReply> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) script_.push_back(std::move(r));
}

void TlsTestPeer::set_default(PeerReply reply) {
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
}

std::size_t TlsTestPeer::request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

std::vector<PeerRequest> TlsTestPeer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Each scripted reply is used once and removed; the default reply is returned by copy, so it can
// answer any number of requests.
PeerReply TlsTestPeer::next_reply() {
    std::lock_guard lock(mutex_);
    if (script_.empty()) return default_reply_;
    PeerReply r = std::move(script_.front());
    script_.pop_front();
    return r;
}

void TlsTestPeer::accept_loop() {
    while (!stopping_) {
        // Any accept error other than EINTR or ECONNABORTED ends the loop, and so does the
        // shutdown done during destruction.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ++connections_;
        // workers_ is modified under the lock because the destructor swaps it out under the same
        // lock.
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Handler for one connection, running on its own thread. From the Stream's creation on, the Stream
// owns fd and ssl, so every return closes the connection.
void TlsTestPeer::serve(int fd) {
    // A client that stalls must not keep the peer's destructor waiting long.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
    }
    Stream stream(fd, ssl);
    // A failed handshake, such as from a client that rejects the certificate, ends the connection
    // without logging a request.
    if (ssl && SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return;
    }
    if (!ctx_) {
        // A plain HTTP endpoint: whatever arrives (a TLS hello) gets an HTTP answer.
        char buf[4096];
        stream.read(buf, sizeof buf);
        stream.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    PeerRequest request;
    if (!read_request(stream, request)) return;
    // Tracks the peak number of requests being answered at once. compare_exchange_weak reloads
    // seen when it fails, so the loop ends once the stored maximum is at least now. With a stored
    // maximum of 2 and now at 3 it stores 3; with a stored maximum of 4 it leaves it.
    const std::size_t now = ++in_flight_;
    std::size_t seen = max_in_flight_.load();
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    // The reply is chosen before the request is logged, so request_count reaches n only after the
    // nth reply has been taken.
    PeerReply reply = next_reply();
    {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(request));
    }
    // Sleeps in 10 ms steps so that destruction can cut a long delay short; a delay_ms of 25 waits
    // 30 ms.
    for (int waited = 0; waited < reply.delay_ms && !stopping_; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reply.mode == PeerReply::Mode::dropped) {
        --in_flight_;
        return;  // no close_notify, no bytes: the connection just ends
    }
    // A non-zero filler_bytes replaces the body both in the announced length and in the bytes
    // sent.
    const std::size_t body_size = reply.filler_bytes ? reply.filler_bytes : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
    if (reply.mode == PeerReply::Mode::unfinished_chunks) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (reply.content_length) {
        // The truncated mode announces 1000 bytes more than it sends, then the connection closes,
        // so the client sees a short body.
        const std::size_t announced =
            body_size + (reply.mode == PeerReply::Mode::truncated ? 1000 : 0);
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
    }
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool ok = stream.write(head);
    if (reply.mode == PeerReply::Mode::unfinished_chunks) {
        char size[32];
        // Sends the whole body as one chunk but never the terminating zero-size chunk; a body of
        // "abc" goes out as "3\r\nabc\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
        ok = ok && stream.write(size) && stream.write(reply.body) && stream.write("\r\n");
    } else if (reply.filler_bytes) {
        const std::string chunk(1 << 16, 'x');
        std::size_t left = reply.filler_bytes;
        while (ok && left > 0) {
            const std::size_t n = std::min(left, chunk.size());
            ok = stream.write(std::string_view(chunk).substr(0, n));
            left -= n;
        }
    } else {
        ok = ok && stream.write(reply.body);
    }
    // The close_notify is sent only after a complete write; a failed write ends the connection
    // without it.
    if (ok) stream.close_cleanly();
    --in_flight_;
}

std::string chat_completion_json(const std::string& content, const std::string& finish_reason) {
    nlohmann::ordered_json answer;
    answer["id"] = "chatcmpl-test";
    answer["object"] = "chat.completion";
    answer["choices"] =
        nlohmann::ordered_json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", finish_reason}}});
    answer["usage"] = {{"prompt_tokens", 10}, {"completion_tokens", 2}};
    answer["service_tier"] = "default";
    return answer.dump();
}

}  // namespace veltrani::testing
