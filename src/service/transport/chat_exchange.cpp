/*
 * Turns the result of one chat-completions POST into either a usable answer or a single error
 * text, and writes the diagnostics that go with failures. read_json_answer and read_text_answer
 * send any non-2xx outcome through failure_text. Otherwise they check UTF-8, parse the body as
 * JSON and pull choices[0].message.content; the JSON reader also parses that content with a parser
 * the caller supplies. TransportContext::from_settings copies the start-up settings, so these
 * functions read no global state. Raw-response logs and the certificate diagnostic line are the
 * only side effects.
 */
#include "service/transport/chat_exchange.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "service/settings.h"

namespace veltrani::service {
namespace {

using common::ordered_json;

// "HTTP Error 401: Unauthorized": the failure's own text, used when its body
// cannot be shown.
std::string own_http_error_text(const HttpsOutcome& outcome) {
    // An empty reason leaves the text ending in the colon, for example "HTTP Error 502:".
    std::string text = "HTTP Error " + std::to_string(outcome.http_status) + ":";
    if (!outcome.reason.empty()) text += " " + outcome.reason;
    return text;
}

std::string seconds_text(double seconds) {
    // Whole values print without a fraction, so 60.0 becomes "60". Values like 2.5, NaN,
    // infinities and magnitudes from 1e15 up go to float_text; the bound keeps the cast inside the
    // range of long long.
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) {
        return std::to_string(static_cast<long long>(seconds));
    }
    return common::float_text(seconds);
}

// The error text of every outcome that is not a 2xx answer, and the raw log a
// JSON-answer caller writes for an HTTP error.
std::string failure_text(const HttpsOutcome& outcome, const AnswerOptions& options,
                         const TransportContext& context, bool log_http_error) {
    // The ok case returns "", which callers never reach because both readers test for a non-ok
    // kind first. Refusal texts and URL errors are redacted too, since the key could appear in
    // either.
    switch (outcome.kind) {
        case HttpsOutcome::Kind::refused:
            return redact_secret(outcome.error_text, options.api_key);
        case HttpsOutcome::Kind::timeout:
            return timeout_message(options.caller, options.timeout_seconds);
        case HttpsOutcome::Kind::url_error:
            return redact_secret(format_openai_url_error(outcome, context), options.api_key);
        case HttpsOutcome::Kind::http_error: {
            // Redaction happens before logging, so the raw log never holds the key.
            const std::string body = redact_secret(outcome.body, options.api_key);
            if (log_http_error)
                log_openai_raw_response(body, options.caller + "_httperror", context);
            // An empty or undecodable body says nothing; the status line does.
            if (body.empty() || !common::is_valid_utf8(body)) {
                return "OpenAI HTTPError: " + own_http_error_text(outcome);
            }
            return "OpenAI HTTPError: " + body;
        }
        case HttpsOutcome::Kind::ok:
            break;
    }
    return {};
}

// Step shared by both callers: the whole 2xx body as a JSON document.
common::Result<ordered_json> parse_response(const HttpsOutcome& outcome) {
    // Checked before parsing, so a body with bad bytes gets its own refusal text instead of the
    // JSON parser's.
    if (!common::is_valid_utf8(outcome.body)) {
        return common::Refusal{"response_not_utf8", "the response is not valid UTF-8"};
    }
    return common::parse_ordered_json(outcome.body);
}

// Any member of an object; nullptr for other values or a missing key.
const ordered_json* member_of(const ordered_json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Null when choices is missing, not an array, or empty, so callers test a single pointer.
const ordered_json* first_choice(const ordered_json& response) {
    const ordered_json* choices = member_of(response, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return nullptr;
    return &(*choices)[0];
}

}  // namespace

// diagnostics keeps its default stdout. The trust record is copied into the context, so readers
// share no state with the settings object.
TransportContext TransportContext::from_settings() {
    const Settings& s = settings();
    TransportContext context;
    context.endpoint = s.openai_endpoint;
    context.trust = s.ssl_trust_info;
    context.raw_logs_enabled = s.openai_raw_debug_logs_enabled;
    context.outputs_base_dir = s.outputs_base_dir;
    return context;
}

std::string encode_request_body(const ordered_json& request) {
    return common::spaced_dump(request, true);
}

// Each step is checked. For example, {"choices":[{"message":{"content":null}}]} gives "", the same
// as a missing choice, so callers treat both as an empty answer.
std::string extract_chat_content(const ordered_json& response) {
    const ordered_json* choice = first_choice(response);
    if (!choice) return {};
    const ordered_json* message = member_of(*choice, "message");
    if (!message) return {};
    const ordered_json* content = member_of(*message, "content");
    if (!content || !content->is_string()) return {};
    return content->get<std::string>();
}

std::string format_openai_url_error(const HttpsOutcome& outcome, const TransportContext& context) {
    // Matching is done on the lower-cased text, so "CERTIFICATE_VERIFY_FAILED" matches too, and
    // the verification_failed flag alone is also enough. Only the non-TLS case puts the raw error
    // text into the result.
    const std::string lowered = common::to_lower(outcome.error_text);
    if (outcome.verification_failed ||
        lowered.find("certificate_verify_failed") != std::string::npos ||
        lowered.find("unable to get local issuer certificate") != std::string::npos) {
        log_ssl_verification_failure(outcome.error_text, context);
        return TLS_FAILURE_TEXT;
    }
    return "OpenAI URLError: " + outcome.error_text;
}

void log_ssl_verification_failure(std::string_view detail, const TransportContext& context) {
    ordered_json line;
    line["detail"] = std::string(detail);
    line["trust"] = context.trust;
    // One write per line, so lines of concurrent requests never interleave.
    const std::string text = "OpenAI SSL verification failed: " + common::spaced_dump(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), context.diagnostics);
    std::fflush(context.diagnostics);
}

void log_openai_raw_response(std::string_view raw, std::string_view suffix,
                             const TransportContext& context) {
    // With logging off nothing touches the disk, not even the directory.
    if (!context.raw_logs_enabled) return;
    try {
        std::error_code ec;
        // The error_code form keeps a directory failure from throwing here; any failure of the
        // write itself is caught below.
        std::filesystem::create_directories(context.outputs_base_dir, ec);
        const std::string name =
            "openai_raw_" + std::string(suffix) + "_" + common::local_timestamp() + ".txt";
        // Temporary name then rename: two logs in the same second leave the
        // later one whole, never a mixture. The model text is client data: 0600.
        common::write_file_atomic(context.outputs_base_dir / name, raw, 0600);
    } catch (...) {
        // A raw log is a debugging aid; it never fails a request.
    }
}

std::string timeout_message(std::string_view caller, double seconds) {
    // Only the exact caller "tables" gets the table text. Any other caller, "analysis" included,
    // gets the general text; for example, 90 seconds gives "…vastaus kesti yli 90 sekuntia. Yritä
    // uudelleen tai rajaa aineistoa."
    if (caller == "tables") {
        return "OpenAI aikakatkaisu: taulukoiden muodostus kesti yli " + seconds_text(seconds) +
               " sekuntia.";
    }
    return "OpenAI aikakatkaisu: vastaus kesti yli " + seconds_text(seconds) +
           " sekuntia. Yritä uudelleen tai rajaa aineistoa.";
}

common::Result<ordered_json> strict_content_parser(std::string_view text) {
    return common::parse_ordered_json(text);
}

JsonAnswer read_json_answer(const HttpsOutcome& outcome, const AnswerOptions& options,
                            const TransportContext& context, const ContentParser& parse) {
    JsonAnswer answer;
    if (outcome.kind != HttpsOutcome::Kind::ok) {
        answer.error = failure_text(outcome, options, context, true);
        return answer;
    }
    // Both JSON failures below log the whole redacted response body under this suffix, not just
    // the content.
    const std::string jsondecode = options.caller + "_jsondecode";
    auto response = parse_response(outcome);
    if (!response) {
        log_openai_raw_response(redact_secret(outcome.body, options.api_key), jsondecode, context);
        answer.error = "OpenAI JSONDecodeError: " + response.refusal().message;
        return answer;
    }
    // finish_reason is recorded before the content checks, so it is present even on an answer that
    // ends in an error, such as an empty content with reason "length".
    if (const ordered_json* choice = first_choice(*response)) {
        const ordered_json* reason = member_of(*choice, "finish_reason");
        if (reason && reason->is_string()) answer.finish_reason = reason->get<std::string>();
    }
    const std::string content = extract_chat_content(*response);
    // A blank content gives the fixed empty-answer text and writes no raw log.
    if (common::is_blank(content)) {
        answer.error = EMPTY_ANSWER_TEXT;
        return answer;
    }
    auto value = parse(content);
    if (!value) {
        log_openai_raw_response(redact_secret(outcome.body, options.api_key), jsondecode, context);
        answer.error = "OpenAI JSONDecodeError: " + value.refusal().message;
        return answer;
    }
    answer.value = std::move(value).value();
    return answer;
}

TextAnswer read_text_answer(const HttpsOutcome& outcome, const AnswerOptions& options,
                            const TransportContext& context) {
    TextAnswer answer;
    if (outcome.kind != HttpsOutcome::Kind::ok) {
        answer.error = failure_text(outcome, options, context, false);
        return answer;
    }
    auto response = parse_response(outcome);
    if (!response) {
        answer.error = "OpenAI JSONDecodeError: " + response.refusal().message;
        return answer;
    }
    // Every choice is scanned, not just the first, so a truncated later choice fails the answer
    // even when the first one has content. The scan runs before the content check, so the
    // incomplete text wins over the empty one.
    if (const ordered_json* choices = member_of(*response, "choices");
        choices && choices->is_array()) {
        for (const ordered_json& choice : *choices) {
            const ordered_json* reason = member_of(choice, "finish_reason");
            if (reason && reason->is_string() &&
                (reason->get<std::string>() == "length" ||
                 reason->get<std::string>() == "content_filter")) {
                answer.error = INCOMPLETE_ANSWER_TEXT;
                return answer;
            }
        }
    }
    // Content is trimmed before the empty test, so whitespace-only content counts as empty.
    const std::string content = common::trim(extract_chat_content(*response));
    if (content.empty()) {
        answer.error = EMPTY_ANSWER_TEXT;
        return answer;
    }
    answer.text = content;
    return answer;
}

}  // namespace veltrani::service
