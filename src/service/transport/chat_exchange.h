// The chat-completions exchange as every caller uses it: the request body's
// encoding, reading an outcome of the HTTPS POST into an answer or one fixed
// error text (JSON-answer and plain-text callers), the failure texts, the
// certificate diagnostic line and the raw-response logs. Nothing here raises:
// every failure becomes the caller's error text. The API key is never logged
// or returned; every occurrence in error texts and raw logs is "***".
// Thread-safe: the context is read-only and raw logs are written to a
// temporary name and renamed, so concurrent writers never mix a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "service/transport/https_client.h"

namespace veltrani::service {

inline constexpr const char* EMPTY_ANSWER_TEXT = "Tyhjä vastaus OpenAI:lta";
inline constexpr const char* INCOMPLETE_ANSWER_TEXT =
    "OpenAI-vastaus jäi kesken. Aiempi analyysi säilyy.";
inline constexpr const char* TLS_FAILURE_TEXT =
    "OpenAI SSL-virhe: yhteyttä ei voitu varmentaa tällä koneella. Tarkista käyttöjärjestelmän tai "
    "organisaation juurisertifikaatit.";

// What the transport reads from the settings: fixed at start-up.
struct TransportContext {
    std::string endpoint;                    // the provider's chat-completions address
    common::ordered_json trust;              // the start-up trust record
    bool raw_logs_enabled = false;           // the raw-response switch
    std::filesystem::path outputs_base_dir;  // DATA_DIR/outputs
    std::FILE* diagnostics = stdout;         // where the certificate diagnostic line goes

    static TransportContext from_settings();  // of this process
};

// The request object as JSON text with non-ASCII escaped (", " and ": ").
std::string encode_request_body(const common::ordered_json& request);

// choices[0].message.content, or "" when any step is missing or of the wrong kind.
std::string extract_chat_content(const common::ordered_json& response);

// The text of a URL-level failure. A certificate-verification failure
// (host-name mismatch and expiry included) prints the diagnostic line and
// gives the Finnish TLS text; anything else "OpenAI URLError: " + its text.
std::string format_openai_url_error(const HttpsOutcome& outcome, const TransportContext& context);

// Prints "OpenAI SSL verification failed: " + {"detail", "trust"} on the
// context's diagnostics stream (standard output in the service).
void log_ssl_verification_failure(std::string_view detail, const TransportContext& context);

// Writes DATA_DIR/outputs/openai_raw_<suffix>_<YYYYMMDD_HHMMSS>.txt (mode
// 0600) when raw logging is on; a same-named file is replaced; every failure
// is swallowed. Callers pass text that no longer holds the key.
void log_openai_raw_response(std::string_view raw, std::string_view suffix,
                             const TransportContext& context);

// The caller's time-out text: "analysis" (chapter writing) or "tables".
std::string timeout_message(std::string_view caller, double seconds);

// How one caller reads its answers.
struct AnswerOptions {
    std::string caller = "analysis";  // prefix of raw-log suffixes and choice of time-out text
    double timeout_seconds = 60;
    std::string api_key;  // only to redact it from raw logs and texts
};

// Parses the answer text of a JSON-answer caller (the repair-aware parser
// when there is one); the refusal's message follows "OpenAI JSONDecodeError: ".
using ContentParser = std::function<common::Result<common::ordered_json>(std::string_view)>;
common::Result<common::ordered_json> strict_content_parser(std::string_view text);

struct JsonAnswer {
    std::optional<common::ordered_json> value;
    std::optional<std::string> error;
    std::optional<std::string> finish_reason;  // choices[0].finish_reason when it is a text
};

struct TextAnswer {
    std::optional<std::string> text;  // trimmed
    std::optional<std::string> error;
};

// Turns one outcome into the caller's answer or error text; refusals and
// budget texts pass through unchanged. JSON-answer callers log an HTTP error
// body ("<caller>_httperror") and unreadable answers ("<caller>_jsondecode").
JsonAnswer read_json_answer(const HttpsOutcome& outcome, const AnswerOptions& options,
                            const TransportContext& context,
                            const ContentParser& parse = strict_content_parser);
// Plain-text callers never write raw logs; "length" or "content_filter" in
// any choice means the answer is incomplete.
TextAnswer read_text_answer(const HttpsOutcome& outcome, const AnswerOptions& options,
                            const TransportContext& context);

}  // namespace veltrani::service
