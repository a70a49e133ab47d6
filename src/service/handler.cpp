/*
 * Routes each parsed HTTP request to a subsystem handler after framing, access and body-size
 * checks. handle first refuses chunked or conflicting-length framing, then do_GET and do_POST
 * match the exact path. Most POST routes need a valid local session header; the data-subject
 * routes need the injected service-token check; the chapter routes decide on the session only
 * after parsing the JSON payload. Bodies are read through read_limited or read_unlimited, which
 * both rely on declared_length and yield either the body or a ready refusal response. A Handler
 * holds only its settings reference and route table, so its const methods share no mutable state.
 */
#include "service/handler.h"

#include <variant>

#include "common/hashing.h"
#include "common/text.h"
#include "service/upload.h"

namespace veltrani::service {
namespace {

using common::HttpRequest;
using common::HttpResponse;
using common::json;

// Both limits are 1 MiB (1,048,576 bytes); read_limited compares the declared length to them
// before any byte is read.
constexpr std::uint64_t SOURCES_MAX_BODY = 1048576;
constexpr std::uint64_t PLAN_MAX_BODY = 1048576;
// Budget routes need a body of 1 to 4096 bytes; an absent header or "Content-Length: 0" declares 0
// and is refused with budget_invalid's 422.
constexpr std::uint64_t BUDGET_MIN_BODY = 1;
constexpr std::uint64_t BUDGET_MAX_BODY = 4096;
// The chapter routes carry no files; a larger body is refused unread.
constexpr std::uint64_t CHAPTER_MAX_BODY = 67'108'864;

// Sent as the error text of 403 responses; the second message is used when a chapter payload names
// local sources without a session.
constexpr const char* SESSION_MISSING = "Paikallisen sovellusistunnon varmennus puuttuu.";
constexpr const char* SOURCES_NEED_SESSION =
    "Aineistokirjasto edellyttää paikallisen sovellusistunnon varmennusta.";

// Only status and body are set; every other response field keeps its HttpResponse default.
HttpResponse fixed_body(int status, const char* body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// The JSON body is written literally here rather than built through common::error_response as the
// helpers below do.
HttpResponse invalid_json() { return fixed_body(400, "{\"error\":\"invalid_json\"}"); }

HttpResponse not_found() { return common::error_response(404, "not_found"); }

HttpResponse not_implemented() { return common::error_response(501, "not_implemented"); }

HttpResponse invalid_length() { return common::error_response(400, "invalid_content_length"); }

// The refusal passed to read_limited for the budget routes, so a too-small, too-large, negative or
// unparsable length all answer this 422.
HttpResponse budget_invalid() {
    common::ordered_json body;
    body["error"] = "Virheellinen budjettipyyntö.";
    body["code"] = "budget_invalid";
    return common::json_response(422, body);
}

// True only for prefix + one non-empty segment without '/' + suffix. Example:
// "/integration/gdpr/dsar/abc/export" with suffix "/export" leaves "abc" and passes; with an empty
// suffix it leaves "abc/export" and fails. The size check rejects an empty segment and a path too
// short for prefix and suffix together.
bool starts_with_prefix_then_segment(const std::string& path, const std::string& prefix,
                                     const std::string& suffix) {
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) return false;
    if (path.size() <= prefix.size() + suffix.size()) return false;
    const std::string job = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return job.find('/') == std::string::npos;
}

constexpr const char* DSAR_PREFIX = "/integration/gdpr/dsar/";

// An export path never matches here, because its remaining segment contains '/'.
bool is_job_path(const std::string& path) {
    return starts_with_prefix_then_segment(path, DSAR_PREFIX, "");
}

bool is_export_path(const std::string& path) {
    return starts_with_prefix_then_segment(path, DSAR_PREFIX, "/export");
}

// Reads a body whose length must lie in [min, max]; `refusal` answers otherwise.
std::variant<std::string, HttpResponse> read_limited(const HttpRequest& request, BodyReader& reader,
                                                     std::uint64_t min, std::uint64_t max,
                                                     const HttpResponse& refusal) {
    // An absent header gives kind ok with value 0, so a min of 0 accepts an empty body; negative
    // and invalid kinds always refuse.
    const DeclaredLength length = declared_length(request);
    if (length.kind != DeclaredLength::Kind::ok || length.value < min || length.value > max) {
        return refusal;
    }
    // read_all gives nullopt when the peer closes or times out before the declared number of bytes
    // arrives.
    auto body = reader.read_all(length.value);
    if (!body) return common::error_response(400, "incomplete_body");
    return std::move(*body);
}

// No size bound: any well-formed declared length is read in full, so a caller that needs a cap
// must check the length first, as the chapter routes do.
std::variant<std::string, HttpResponse> read_unlimited(const HttpRequest& request,
                                                       BodyReader& reader) {
    const DeclaredLength length = declared_length(request);
    if (length.kind != DeclaredLength::Kind::ok) return invalid_length();
    auto body = reader.read_all(length.value);
    if (!body) return common::error_response(400, "incomplete_body");
    return std::move(*body);
}

// An object member that is absent, null or not an object counts as empty.
const json& object_member(const json& parent, const char* name) {
    // One static object shared by every call; it is returned by const reference, so no caller can
    // change it.
    static const json EMPTY = json::object();
    if (!parent.is_object()) return EMPTY;
    const auto it = parent.find(name);
    if (it == parent.end() || !it->is_object()) return EMPTY;
    return *it;
}

// A present member counts only when common::is_truthy accepts its value; absent members never
// count.
bool non_empty_member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && common::is_truthy(*it);
}

}  // namespace

// Accepts an optional sign, then 1 to 19 decimal digits. Any 19-digit number is below 2^64, so
// stoull cannot overflow or throw. Examples: "+5" gives ok/5, "-5" gives negative/5, "-0" stays
// ok/0, "5a" or "" gives invalid.
DeclaredLength declared_length(const HttpRequest& request) {
    const auto header = request.header("Content-Length");
    DeclaredLength result;
    // A missing header yields kind ok and value 0, the "absent is 0" rule.
    if (!header) return result;
    std::string text = common::trim(*header);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        result.kind = DeclaredLength::Kind::invalid;
        return result;
    }
    result.value = std::stoull(text);
    // The value is kept for a negative length, but every caller refuses any kind other than ok
    // before using it.
    if (negative && result.value != 0) result.kind = DeclaredLength::Kind::negative;
    return result;
}

HttpResponse handle_health() {
    common::ordered_json body;
    body["ok"] = true;
    body["source"] = "local";
    body["openai_checked"] = false;
    return common::json_response(200, body);
}

Handler::Handler(const Settings& settings, RouteHandlers routes)
    : settings_(settings), routes_(std::move(routes)) {}

// With no configured token every request is refused, so an absent header (read as "") can never
// match. Any byte of 0x80 or above refuses before the constant-time comparison.
bool Handler::local_session_valid(const HttpRequest& request) const {
    const std::string header = request.header("X-Quindora-Session").value_or("");
    if (settings_.local_session_token.empty()) return false;
    for (char c : header) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return common::constant_time_equal(header, settings_.local_session_token);
}

std::optional<HttpResponse> Handler::project_sources_authorized(const HttpRequest& request,
                                                                const json& payload) const {
    // A budget_id anywhere in an object payload needs the session, whatever the rest of the
    // payload holds.
    const bool session = local_session_valid(request);
    if (payload.is_object() && payload.contains("budget_id") && !session) {
        return common::error_response(403, SESSION_MISSING);
    }
    // object_member turns each missing or non-object level into the shared empty object, so the
    // lookups below simply find nothing.
    const json& project = object_member(payload, "project");
    const json& library = object_member(project, "source_library");
    const json& subsection = object_member(payload, "subsection");
    const auto enabled = library.find("enabled");
    // An absent "enabled" counts as on; only a present value that is_truthy rejects turns the
    // library's roots off.
    const bool library_on = enabled == library.end() || common::is_truthy(*enabled);
    // Subsection sources or files need the session even when the library is switched off.
    const bool uses_local = (library_on && non_empty_member(library, "roots")) ||
                            non_empty_member(subsection, "sources") ||
                            non_empty_member(subsection, "files");
    if (uses_local && !session) return common::error_response(403, SOURCES_NEED_SESSION);
    return std::nullopt;
}

std::optional<HttpResponse> refuse_body_framing(const HttpRequest& request) {
    // Chunked bodies are not read; answering as if the body were empty would
    // report success for data that was never stored.
    if (request.header("Transfer-Encoding")) {
        return common::error_response(
            411, "Transfer-Encoding is not supported; send the body with a Content-Length header.");
    }
    // Two different lengths leave the body's end ambiguous.
    const std::vector<std::string> lengths = request.header_values("Content-Length");
    // Repeated identical values pass; declared_length then reads a single value, which is the same
    // for all.
    for (const std::string& length : lengths) {
        if (length != lengths.front()) return invalid_length();
    }
    return std::nullopt;
}

HttpResponse Handler::handle(const HttpRequest& request, BodyReader& body) const {
    // Framing is checked only for the three methods served; any other method gets the HTML 501
    // page below.
    if (request.method == "GET" || request.method == "POST" || request.method == "OPTIONS") {
        if (auto refused = refuse_body_framing(request)) return std::move(*refused);
    }
    if (request.method == "GET") return do_GET(request);
    if (request.method == "POST") return do_POST(request, body);
    if (request.method == "OPTIONS") return do_OPTIONS();
    return server_error_page(501, "Unsupported method ('" + request.method + "')",
                             "Server does not support this operation.");
}

// No body and no access check; every route that checks access is a GET or POST.
HttpResponse Handler::do_OPTIONS() const {
    HttpResponse r;
    r.status = 204;
    return r;
}

HttpResponse Handler::do_GET(const HttpRequest& request) const {
    const std::string& path = request.path;
    if (path == "/health") return handle_health();
    const bool job = is_job_path(path);
    const bool exported = !job && is_export_path(path);
    if (job || exported) {
        // An unset checker refuses exactly like a failing one, and the 401 comes before any check
        // that the route is wired.
        if (!routes_.service_token_valid || !routes_.service_token_valid(request, settings_)) {
            return common::error_response(401, "unauthorized");
        }
        const RouteFunction& route = job ? routes_.gdpr_get : routes_.gdpr_export;
        if (!route) return not_implemented();
        // GET routes never read the body; they receive a reference to this empty string, which
        // outlives the route call.
        const std::string empty;
        return route(RouteContext{request, empty, settings_});
    }
    return not_found();
}

HttpResponse Handler::do_POST(const HttpRequest& request, BodyReader& reader) const {
    const std::string& path = request.path;
    // A route with no wired handler answers 501 only after its access and body checks have passed.
    auto run = [&](const RouteFunction& route, const std::string& body) {
        if (!route) return not_implemented();
        return route(RouteContext{request, body, settings_});
    };
    auto dispatch_read = [&](std::variant<std::string, HttpResponse> read,
                             const RouteFunction& route) {
        // A refusal produced while reading is returned unchanged and the route is never called.
        if (auto* refused = std::get_if<HttpResponse>(&read)) return std::move(*refused);
        return run(route, std::get<std::string>(read));
    };

    if (path == "/sources/scan" || path == "/sources/clear" || path == "/sources/status") {
        if (!local_session_valid(request)) return common::error_response(403, SESSION_MISSING);
        // Only a negative or too large length is "too large"; one that is not
        // a number is a malformed request.
        if (declared_length(request).kind == DeclaredLength::Kind::invalid) return invalid_length();
        return dispatch_read(
            read_limited(request, reader, 0, SOURCES_MAX_BODY,
                         common::error_response(400, "Aineistopyyntö on liian suuri.")),
            routes_.sources);
    }
    // The upload route does its own access checks and body reading.
    if (path == "/upload") return handle_upload(request, reader, settings_);
    if (path == "/analysis/plan") {
        if (!local_session_valid(request)) return common::error_response(403, SESSION_MISSING);
        // Here a refused length, including a negative one, answers 422 instead of the sources
        // routes' 400.
        return dispatch_read(
            read_limited(request, reader, 0, PLAN_MAX_BODY,
                         common::error_response(422, "Menetelmäpyyntö on liian suuri.")),
            routes_.method_plan);
    }
    if (path == "/analysis/budget" || path == "/analysis/budget/report" ||
        path == "/analysis/budget/status") {
        if (!local_session_valid(request)) return common::error_response(403, SESSION_MISSING);
        return dispatch_read(
            read_limited(request, reader, BUDGET_MIN_BODY, BUDGET_MAX_BODY, budget_invalid()),
            routes_.analysis_budget);
    }
    // The payload decides whether a session is needed, so the whole body is read and parsed before
    // authorization.
    if (path == "/analysis" || path == "/tables") {
        const DeclaredLength length = declared_length(request);
        // 67,108,864 is 64 × 1,048,576, which matches the message; negative or invalid lengths
        // pass this check and are refused by read_unlimited instead.
        if (length.kind == DeclaredLength::Kind::ok && length.value > CHAPTER_MAX_BODY) {
            return common::error_response(413, "Request body exceeds 64 MiB.");
        }
        auto read = read_unlimited(request, reader);
        if (auto* refused = std::get_if<HttpResponse>(&read)) return std::move(*refused);
        const std::string& body = std::get<std::string>(read);
        json payload = json::object();
        // An empty body counts as {}, which holds no budget_id and no sources, so it passes
        // authorization without a session.
        if (!body.empty()) {
            // Bytes that are not valid UTF-8 are refused before parsing, with the same
            // invalid_json answer as a parse failure.
            if (!common::is_valid_utf8(body)) return invalid_json();
            payload = common::parse_or_discarded(body);
            if (payload.is_discarded()) return invalid_json();
        }
        if (auto refused = project_sources_authorized(request, payload)) return std::move(*refused);
        // The route receives the raw body string; the parsed payload is used only for the access
        // decision.
        return run(path == "/analysis" ? routes_.analysis : routes_.tables, body);
    }
    if (path == "/import-template") {
        if (!local_session_valid(request)) return common::error_response(403, SESSION_MISSING);
        return dispatch_read(read_unlimited(request, reader), routes_.import_template);
    }
    // POST /health answers exactly as GET does, without reading any body.
    if (path == "/health") return handle_health();
    if (path == "/integration/gdpr/dsar") {
        // The token is checked before the body is read, so an unauthorized request's body stays
        // unread.
        if (!routes_.service_token_valid || !routes_.service_token_valid(request, settings_)) {
            return common::error_response(401, "unauthorized");
        }
        return dispatch_read(read_unlimited(request, reader), routes_.gdpr_create);
    }
    return not_found();
}

}  // namespace veltrani::service
