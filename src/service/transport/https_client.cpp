/*
 * Sends one HTTPS POST through libcurl and sorts the result into an HttpsOutcome. open_https_url
 * refuses an unsendable key or a non-https address before any network work. It then builds a fresh
 * easy handle whose three callbacks share one stack Transfer: on_body collects the body up to
 * MAX_RESPONSE_BYTES, on_header keeps the last status line's reason phrase, and on_progress aborts
 * after a silence longer than the time-out. After curl_easy_perform, the flags left in the
 * Transfer and libcurl's result code pick the outcome kind, and every text but a 2xx body has the
 * key masked.
 */
#include "service/transport/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace veltrani::service {
namespace {

// Deleter so a std::unique_ptr releases the easy handle on every return path of open_https_url.
struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Deleter for the whole header list; libcurl only borrows the list, so it must outlive
// curl_easy_perform.
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// Per-call state handed to all three callbacks as their user pointer; it lives on open_https_url's
// stack for the length of the transfer.
struct Transfer {
    std::string body;
    std::string reason;
    bool too_large = false;
    // Set at the first body piece so the length lookup and reservation happen once per transfer.
    bool reserved = false;
    // Lets on_body ask libcurl for the announced Content-Length.
    CURL* handle = nullptr;
    // The wait for data: any byte sent or received restarts it.
    Clock::duration idle_limit{};
    // Reset again just before curl_easy_perform so set-up time does not count as silence.
    Clock::time_point last_activity = Clock::now();
    // Byte totals at the last change; a difference in either one means data moved.
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    // libcurl reports this abort as a callback abort, not as a time-out, so this flag is what
    // turns it into a timeout outcome.
    bool idle_timeout = false;
};

// libcurl's low-speed check averages over several seconds (upload bytes
// included), so it cannot bound one wait for data; this counts the silence.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    // Example: with a 60 s limit, totals unchanged for 61 s exceed it and the transfer stops; any
    // change in either total resets the clock first.
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (down != t->last_down || up != t->last_up) {
        t->last_down = down;
        t->last_up = up;
        t->last_activity = now;
        return 0;
    }
    if (now - t->last_activity > t->idle_limit) {
        t->idle_timeout = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// Returning fewer bytes than offered makes libcurl end the transfer with a write error, which
// open_https_url then reports as too large through the flag.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->reserved) {
        // One allocation of the announced size keeps a large answer from
        // doubling its memory while the string grows.
        t->reserved = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // A missing length reads as -1, and an over-limit one is not reserved, so only a size the
        // limit allows is allocated up front.
        if (announced > 0 && static_cast<std::size_t>(announced) <= MAX_RESPONSE_BYTES) {
            t->body.reserve(static_cast<std::size_t>(announced));
        }
    }
    // The test is on the running total: a body of exactly MAX_RESPONSE_BYTES is kept, one byte
    // more is refused.
    if (t->body.size() + n > MAX_RESPONSE_BYTES) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // The last status line wins (a "100 Continue" may come first).
    if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
        const std::size_t sp1 = line.find(' ');
        // Example: "HTTP/1.1 404 Not Found" has spaces at 8 and 12, so the reason is the trimmed
        // "Not Found"; a status line with fewer than two spaces gives an empty reason.
        const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        t->reason =
            sp2 == std::string_view::npos ? std::string() : common::trim(line.substr(sp2 + 1));
    }
    // Returning the full size accepts the header; any other count would abort the transfer.
    return size * count;
}

// A non-object record, an absent key or a non-string value all give an empty string.
std::string member(const common::ordered_json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Applies the trust record: libcurl reads neither SSL_CERT_FILE nor
// SSL_CERT_DIR, so the choice made at start-up must be set on every handle.
void apply_trust(CURL* handle, const common::ordered_json& trust) {
    const std::string source = member(trust, "source");
    // With no source, or the system default, the handle keeps libcurl's built-in anchors.
    if (source == "system-default" || source.empty()) return;
    const std::string cafile = member(trust, "cafile");
    // Only "ca_bundle" drops capath, so such a record trusts its one file alone.
    const std::string capath = source == "ca_bundle" ? std::string() : member(trust, "capath");
    // An empty value switches libcurl's compiled default off, so the record is
    // exactly what is trusted.
    curl_easy_setopt(handle, CURLOPT_CAINFO, cafile.empty() ? nullptr : cafile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, capath.empty() ? nullptr : capath.c_str());
}

// For a request never sent, so http_status and curl_code stay 0.
HttpsOutcome refusal(std::string text) {
    HttpsOutcome outcome;
    outcome.kind = HttpsOutcome::Kind::refused;
    outcome.error_text = std::move(text);
    return outcome;
}

}  // namespace

void init_transport() {
    static std::once_flag once;
    // std::call_once runs the process-wide set-up once even when first calls overlap.
    std::call_once(once, [] {
        // NOSIGNAL is set on every handle, so a peer that closes mid-send must
        // not kill the process through SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// The key is trimmed first, so outer blanks pass while an inner space, a control byte or a byte
// above 0x7E fails; an empty key passes.
bool key_is_sendable(std::string_view api_key) {
    for (const char c : common::trim_view(api_key)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E) return false;
    }
    return true;
}

// Matches left to right without overlap: with secret "ab", "xabaaby" becomes "x***a***y".
std::string redact_secret(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(secret, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out += "***";
        pos = hit + secret.size();
    }
    out.append(text.substr(pos));
    return out;
}

HttpsOutcome open_https_url(const HttpsRequest& request, const common::ordered_json& trust) {
    init_transport();
    // Trimmed as the header takes it; blanks inside are refused below.
    const std::string_view key = common::trim_view(request.api_key);
    if (!key_is_sendable(key)) {
        return refusal(
            "OpenAI API-avain sisältää merkkejä, joita ei voi lähettää otsakkeessa. Pyyntöä ei "
            "lähetetty.");
    }
    if (!common::starts_with(request.url, "https://")) {
        return refusal("OpenAI URLError: only https:// addresses are used");
    }

    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) return refusal("OpenAI URLError: the HTTPS client could not start");
    CURL* h = handle.get();
    Transfer transfer;
    transfer.handle = h;
    // libcurl writes its detailed message here; it must stay alive until perform returns.
    char error_buffer[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, ListFree> headers;
    // Each append returns a new list head, so ownership leaves the unique_ptr and comes back.
    auto add_header = [&headers](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    add_header("Authorization: Bearer " + std::string(key));
    add_header("Content-Type: application/json");
    add_header("Expect:");  // no one-second wait for "100 Continue" on large bodies

    // A zero or negative time-out is raised to 0.001 s; 2.5 s gives 2500 ms, used both for
    // connecting and as the silence limit.
    const double seconds = std::max(request.timeout_seconds, 0.001);
    const long timeout_ms = static_cast<long>(std::ceil(seconds * 1000));
    transfer.idle_limit = std::chrono::milliseconds(timeout_ms);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A 3xx comes back with its body instead of the POST being repeated elsewhere.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so request.body must stay valid until curl_easy_perform
    // returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // HTTP/1.1 keeps the status line in the form on_header splits on spaces.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    apply_trust(h, trust);
    // One call is one send: never a pooled or reused connection that libcurl
    // might silently re-send on.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // A Content-Length above the limit is refused before the body arrives; on_body catches bodies
    // without one.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_RESPONSE_BYTES));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

    transfer.last_activity = Clock::now();
    const CURLcode code = curl_easy_perform(h);
    HttpsOutcome outcome;
    outcome.curl_code = static_cast<int>(code);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.http_status);
    outcome.reason = std::move(transfer.reason);

    // A finished transfer is ok or http_error by status alone; a non-2xx body can echo the
    // request, so its key is masked.
    if (code == CURLE_OK) {
        outcome.body = std::move(transfer.body);
        if (outcome.http_status >= 200 && outcome.http_status <= 299) {
            outcome.kind = HttpsOutcome::Kind::ok;
        } else {
            outcome.kind = HttpsOutcome::Kind::http_error;
            outcome.body = redact_secret(outcome.body, key);
        }
        return outcome;
    }
    if (code == CURLE_OPERATION_TIMEDOUT || transfer.idle_timeout) {
        outcome.kind = HttpsOutcome::Kind::timeout;
    } else {
        outcome.kind = HttpsOutcome::Kind::url_error;
        // Lets callers tell certificate or host-name failures from other connection errors.
        outcome.verification_failed = code == CURLE_PEER_FAILED_VERIFICATION;
    }
    if (transfer.idle_timeout) {
        outcome.error_text = "no data for " + std::to_string(timeout_ms) + " ms";
    } else if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        outcome.error_text =
            "response too large: over " + std::to_string(MAX_RESPONSE_BYTES) + " bytes";
    } else {
        outcome.error_text =
            error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    }
    outcome.error_text = redact_secret(outcome.error_text, key);
    return outcome;
}

}  // namespace veltrani::service
