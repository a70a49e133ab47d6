/*
 * Routes a model request either straight to open_https_url or through a budget ledger. With a
 * budget_id, the request becomes a PreparedRequest labelled with ids from the record. It is handed
 * to BudgetStore::dispatch together with an opener that performs the real HTTPS post and
 * translates the outcome with send_outcome. The ledger's result is then wrapped back into an
 * HttpsOutcome. The three-argument entry builds a fresh ledger from the process settings on every
 * call.
 */
#include "service/transport/analysis_dispatch.h"

#include <curl/curl.h>

namespace veltrani::service {
namespace {

using common::ordered_json;

// Returns a copy: null for a non-object record or a missing key. Passing that null back in also
// yields null, so nested lookups need no checks in between.
ordered_json member_or_null(const ordered_json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? ordered_json(nullptr) : *it;
}

}  // namespace

budget::BudgetStore analysis_budget_store(const Settings& settings) {
    budget::StoreOptions options;
    options.directory = settings.data_dir / budget::LEDGER_DIRECTORY;
    options.guard = budget::RequestGuard{settings.openai_endpoint,
                                         budget::shipped_o200k(settings.resources_dir)};
    return budget::BudgetStore(std::move(options));
}

// Only a 2xx outcome carries the body to the ledger, while every kind keeps the HTTP status. A
// refused outcome counts as a transport failure without looking at the curl code; a URL error is
// classified by its curl code below.
budget::SendOutcome send_outcome(const HttpsOutcome& outcome) {
    using Kind = budget::SendOutcome::Kind;
    budget::SendOutcome out;
    out.http_status = outcome.http_status;
    switch (outcome.kind) {
        case HttpsOutcome::Kind::ok:
            out.kind = Kind::ok;
            out.body = outcome.body;
            return out;
        case HttpsOutcome::Kind::http_error:
            out.kind = Kind::http_error;
            return out;
        case HttpsOutcome::Kind::timeout:
            out.kind = Kind::timeout;
            return out;
        case HttpsOutcome::Kind::url_error:
            break;
        case HttpsOutcome::Kind::refused:
            out.kind = Kind::transport;
            return out;
    }
    // Failures before the request could have reached the provider are
    // connection errors; anything after sending began is a transport failure.
    switch (outcome.curl_code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            out.kind = Kind::connection_error;
            break;
        // For example, CURLE_COULDNT_RESOLVE_HOST gives connection_error, while any code not
        // listed, such as a receive error, gives transport.
        default:
            out.kind = Kind::transport;
    }
    return out;
}

HttpsOutcome open_analysis_url(const HttpsRequest& request, const ordered_json& request_record,
                               const TransportContext& context) {
    if (!request_record.is_object() || !request_record.contains("budget_id")) {
        return open_https_url(request, context.trust);
    }
    return open_analysis_url(request, request_record, context, analysis_budget_store(settings()));
}

HttpsOutcome open_analysis_url(const HttpsRequest& request, const ordered_json& request_record,
                               const TransportContext& context, const budget::BudgetStore& store) {
    if (!request_record.is_object() || !request_record.contains("budget_id")) {
        return open_https_url(request, context.trust);
    }
    // A key the transport would refuse is refused here, before anything is
    // reserved: a reservation for a request that was never sent would block
    // the run for nothing.
    if (!key_is_sendable(request.api_key)) return open_https_url(request, context.trust);

    budget::PreparedRequest prepared;
    prepared.url = request.url;
    prepared.method = "POST";
    prepared.headers = {{"Content-Type", "application/json"}};
    prepared.body = std::string(request.body);
    budget::DispatchContext labels;
    labels.request_id = member_or_null(request_record, "request_id");
    // A missing or non-object subsection yields null for the chapter id.
    labels.chapter_id = member_or_null(member_or_null(request_record, "subsection"), "id");
    labels.phase = member_or_null(request_record, "_budget_phase");
    const std::string_view key = request.api_key;
    // The opener captures key and context by reference, so it is valid only while this call runs.
    // It sends the URL, body and time-out the ledger hands it, not the originals from request.
    const budget::Opener opener = [&](const budget::PreparedRequest& to_send, double timeout) {
        HttpsRequest sent;
        sent.url = to_send.url;
        sent.api_key = key;
        sent.body = to_send.body;
        sent.timeout_seconds = timeout;
        return send_outcome(open_https_url(sent, context.trust));
    };
    budget::DispatchResult result = store.dispatch(request_record.at("budget_id"), prepared,
                                                   request.timeout_seconds, opener, labels);
    // The ledger's status and body are wrapped as kind ok whatever the status value is, so the
    // answer readers go straight to parsing the body.
    HttpsOutcome outcome;
    outcome.kind = HttpsOutcome::Kind::ok;
    outcome.http_status = result.http_status;
    outcome.body = std::move(result.body);
    return outcome;
}

}  // namespace veltrani::service
