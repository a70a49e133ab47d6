// The one HTTPS POST to the model provider, on libcurl. Contract: one call of
// `open_https_url` sends the request at most once: a fresh handle and a fresh
// connection per call, no reuse, no retry, no redirect followed, so a caller
// that reserved money for a call can count on it (a 3xx comes back as an
// HTTP error). Peer and host are always verified against the trust record;
// there is no switch to turn that off. A key with a byte outside 0x21-0x7E is
// refused before anything is sent. Every text of an outcome except a 2xx body
// has the key replaced by "***". Thread-safe after `init_transport` (call it
// once before any thread starts); calls share no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace veltrani::service {

// Bodies above this are a URL-level failure, never a cut answer.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 64ull << 20;

// Initialises libcurl for the process and ignores SIGPIPE. Idempotent; main
// calls it before the server threads exist (libcurl's global set-up is not
// thread-safe).
void init_transport();

struct HttpsRequest {
    std::string url;              // must be https://
    std::string_view api_key;     // trimmed by the transport; sent as "Bearer <key>"
    std::string_view body;        // JSON text, sent as it is (not copied)
    double timeout_seconds = 60;  // bounds the connection and each wait for data
};

struct HttpsOutcome {
    enum class Kind {
        ok,          // a 2xx status with the whole body
        http_error,  // any other status (3xx included) with the whole body
        timeout,     // the connection or a wait for data took longer than the time-out
        url_error,   // no connection, TLS, a dropped, truncated or oversized reply
        refused,     // nothing was sent: the key or the address is unusable
    };
    Kind kind = Kind::url_error;
    long http_status = 0;    // 0 when no status line came
    std::string reason;      // the status line's reason phrase
    std::string body;        // the response body (complete, or empty on failure)
    std::string error_text;  // what failed, for url_error / timeout / refused
    int curl_code = 0;       // libcurl's result code, 0 when it was not called or succeeded
    bool verification_failed = false;  // the peer's certificate or host name did not verify
};

// True when every byte of the trimmed key is printable ASCII without blanks.
bool key_is_sendable(std::string_view api_key);

// Replaces every occurrence of `secret` in `text` with "***" (nothing when
// the secret is empty).
std::string redact_secret(std::string_view text, std::string_view secret);

// Posts `request` once, trusting the anchors of `trust` (the start-up trust
// record): "environment" and "os_trust_store" use the record's cafile and
// capath, "ca_bundle" exactly its file, "system-default" libcurl's own.
HttpsOutcome open_https_url(const HttpsRequest& request, const common::ordered_json& trust);

}  // namespace veltrani::service
