// Subcommand of the model transport: send. The key comes from OPENAI_API_KEY
// only (never from the command line); the address is the configured provider
// address, so this is the one place besides the service that spends money.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "budget/budget_routes.h"
#include "inspect/inspect.h"
#include "service/settings.h"
#include "service/transport/analysis_dispatch.h"
#include "service/transport/chat_exchange.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// Implements send, which posts one chat-completions body, or N identical copies from N threads, to
// the configured endpoint and prints the outcome as JSON. The handler validates mode, caller,
// timeout and parallel count, reads and encodes the body once, and initialises the transport. It
// builds a TransportContext whose diagnostics go to stderr, and with --budget it also opens a
// budget store and builds a record describing the request. send_once performs each exchange
// through open_analysis_url, decodes it as text or JSON, and attaches finish_reason and, when
// budgeted, the ledger summary.
double parse_timeout(const std::string& text) {
    // used counts the characters stod consumed; it is forced to 0 when stod throws, so unparsable
    // or out-of-range text falls into the single usage error below.
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        used = 0;
    }
    // Trailing text is refused ("30s" consumes 2 of 3 characters), !(value > 0) also catches NaN,
    // and the upper bound excludes infinity: "0.5" passes, while "0", "-1" and "90000" fail.
    if (used == 0 || used != text.size() || !(value > 0) || value > 86400) {
        throw UsageError("--timeout takes a number of seconds above 0 and at most 86400");
    }
    return value;
}

// Reads choices[0].finish_reason from a raw response body, giving nullopt when the body is not an
// object, has no non-empty choices list, or the field is missing or not a string; text mode uses
// it on the raw body.
std::optional<std::string> first_finish_reason(const std::string& body) {
    const ordered_json response = common::parse_ordered_or_discarded(body);
    if (!response.is_object() || !response.contains("choices")) return std::nullopt;
    const ordered_json& choices = response["choices"];
    if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return std::nullopt;
    const auto it = choices[0].find("finish_reason");
    if (it == choices[0].end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Turns an empty optional into JSON null, so finish_reason is present in every successful output.
ordered_json nullable(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// One exchange as the chapter and table pipelines make it; the record that
// the output shows, and whether it succeeded.
// With a budget the record carries `budget_id` and the exchange goes through
// the ledger; a budget error prints the body the service would answer, plus
// its status.
std::pair<ordered_json, bool> send_once(const std::string& body, const std::string& key,
                                        const std::string& mode,
                                        const service::AnswerOptions& options,
                                        const service::TransportContext& context,
                                        const ordered_json& record,
                                        const budget::BudgetStore* store) {
    // Each call builds its own request from the shared body, key and timeout, so parallel callers
    // do not write to a common request.
    service::HttpsRequest request;
    request.url = context.endpoint;
    request.api_key = key;
    request.body = body;
    request.timeout_seconds = options.timeout_seconds;
    service::HttpsOutcome outcome;
    try {
        // A non-null store selects the ledger overload, which also receives the record carrying
        // budget_id; without a store the plain overload sends directly.
        outcome = store ? service::open_analysis_url(request, record, context, *store)
                        : service::open_analysis_url(request, record, context);
    } catch (const budget::BudgetError& e) {
        // The failure body is the one the budget routes build, with the error's status added so it
        // appears in the printed JSON; the exchange is marked failed.
        ordered_json failure = budget::budget_error_body(e, record.at("budget_id"), *store);
        failure["status"] = e.status();
        return {failure, false};
    }
    // The ledger summary is added only when a store exists; a BudgetError while reading it leaves
    // the successful answer unchanged.
    auto with_budget = [&](ordered_json& out) {
        if (!store) return;
        try {
            out["budget"] = store->status(record.at("budget_id"));
        } catch (const budget::BudgetError&) {
            // The answer stands; the summary is only shown when it can be read.
        }
    };
    ordered_json out;
    // The two modes differ in the decoder and in where finish_reason comes from: text mode reads
    // it from the raw body, JSON mode from the decoded answer.
    if (mode == "text") {
        const service::TextAnswer answer = service::read_text_answer(outcome, options, context);
        // An error replaces the whole record with {"error": message} and marks the exchange
        // failed.
        if (answer.error) return {ordered_json{{"error", *answer.error}}, false};
        out["ok"] = true;
        out["http_status"] = outcome.http_status;
        out["content"] = *answer.text;
        out["finish_reason"] = nullable(first_finish_reason(outcome.body));
        with_budget(out);
        return {out, true};
    }
    const service::JsonAnswer answer = service::read_json_answer(outcome, options, context);
    if (answer.error) return {ordered_json{{"error", *answer.error}}, false};
    out["ok"] = true;
    out["http_status"] = outcome.http_status;
    out["content"] = *answer.value;
    out["finish_reason"] = nullable(answer.finish_reason);
    with_budget(out);
    return {out, true};
}

const Registrar send_command{
    {"send", "post one chat-completions request to the configured provider address",
     "veltrani_inspect send [--budget ID [--request-id R] [--chapter-id C] [--phase P]]\n"
     "  [--timeout S] [--mode json|text] [--caller analysis|tables] [--parallel N]\n"
     "  stdin: the request body (a JSON object). The key is OPENAI_API_KEY; the address is\n"
     "  OPENAI_BASE_URL (else the provider's public address); trust as the service chooses it.\n"
     "  Prints {\"ok\": true, \"http_status\", \"content\", \"finish_reason\"}; a transport "
     "failure\n"
     "  is exit 1 with {\"error\": text}. --parallel N sends N copies from N threads and prints\n"
     "  a list (exit 1 when any failed). With --budget the request goes through the budget\n"
     "  ledger of QUINDORA_DATA_DIR (reserve, send once, reconcile) with the record\n"
     "  {budget_id, request_id, subsection: {id}, _budget_phase}; the answer then carries\n"
     "  \"budget\" (the summary), and a budget error is exit 1 with {\"error\", \"code\",\n"
     "  \"budget\"?, \"status\"}.",
     [](const Args& args) {
         const ParsedArgs parsed =
             parse_args(args, {"--timeout", "--mode", "--caller", "--parallel", "--budget",
                               "--request-id", "--chapter-id", "--phase"});
         if (!parsed.positional.empty())
             throw UsageError("send takes no arguments; the body comes on stdin");
         // Mode and caller default to json and analysis; any other value is refused before stdin
         // is read.
         const std::string mode = parsed.value("--mode", "json");
         if (mode != "json" && mode != "text") throw UsageError("--mode is json or text");
         service::AnswerOptions options;
         options.caller = parsed.value("--caller", "analysis");
         if (options.caller != "analysis" && options.caller != "tables") {
             throw UsageError("--caller is analysis or tables");
         }
         // The timeout defaults to 60 seconds and goes through the same range check as a given
         // value.
         options.timeout_seconds = parse_timeout(parsed.value("--timeout", "60"));
         int parallel = 0;
         if (parsed.has("--parallel")) {
             const std::string text = parsed.value("--parallel");
             // The length and digit checks run before stoi, so stoi only ever sees one or two
             // digits and cannot throw: "8" gives 8, "00" fails as below 1, "65" as above 64, and
             // "100" on length.
             if (text.empty() || text.size() > 2 ||
                 text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) < 1 ||
                 std::stoi(text) > 64) {
                 throw UsageError("--parallel takes a whole number from 1 to 64");
             }
             parallel = std::stoi(text);
         }

         const service::Settings& settings = service::settings();
         // A bad configured base URL is reported as a usage error before any input is read or any
         // connection is made.
         if (!settings.openai_base_url_error.empty())
             throw UsageError(settings.openai_base_url_error);
         const ordered_json request = read_stdin_json();
         if (!request.is_object()) throw UsageError("the request body must be a JSON object");
         // The body is encoded once, and every copy sends this same string.
         const std::string body = service::encode_request_body(request);
         const char* key_env = std::getenv("OPENAI_API_KEY");
         // An unset variable gives an empty key here rather than an error.
         options.api_key = key_env ? key_env : "";

         // The transport is initialised before the context is built and before any thread starts.
         service::init_transport();
         service::TransportContext context = service::TransportContext::from_settings();
         // stdout holds exactly one JSON document; the diagnostic line goes beside it.
         context.diagnostics = stderr;

         ordered_json record = ordered_json::object();
         std::optional<budget::BudgetStore> store;
         // The record fields are only filled, and the store only opened, with --budget; the
         // sub-options given without it are refused below.
         if (parsed.has("--budget")) {
             record["budget_id"] = parsed.value("--budget");
             if (parsed.has("--request-id")) record["request_id"] = parsed.value("--request-id");
             if (parsed.has("--chapter-id"))
                 record["subsection"] = {{"id", parsed.value("--chapter-id")}};
             if (parsed.has("--phase")) record["_budget_phase"] = parsed.value("--phase");
             store.emplace(service::analysis_budget_store(settings));
         } else if (parsed.has("--request-id") || parsed.has("--chapter-id") ||
                    parsed.has("--phase")) {
             throw UsageError("--request-id, --chapter-id and --phase need --budget");
         }
         // ledger stays null without --budget, which send_once treats as the unbudgeted path.
         const budget::BudgetStore* ledger = store ? &*store : nullptr;

         // Without --parallel one object is printed; with it the output is always a list, even for
         // --parallel 1.
         if (!parsed.has("--parallel")) {
             auto [out, ok] =
                 send_once(body, options.api_key, mode, options, context, record, ledger);
             print_json(out);
             return ok ? 0 : 1;
         }
         // results is sized up front so each thread writes only its own slot, chosen by the i it
         // captured by value.
         std::vector<std::pair<ordered_json, bool>> results(static_cast<std::size_t>(parallel));
         std::vector<std::thread> threads;
         for (int i = 0; i < parallel; ++i) {
             threads.emplace_back([&, i] {
                 results[static_cast<std::size_t>(i)] =
                     send_once(body, options.api_key, mode, options, context, record, ledger);
             });
         }
         // All threads are joined before results is read.
         for (auto& t : threads) t.join();
         ordered_json out = ordered_json::array();
         bool all_ok = true;
         // Results go into the output array in thread index order, not completion order; a single
         // failed copy makes the exit code 1.
         for (auto& [record, ok] : results) {
             out.push_back(std::move(record));
             all_ok = all_ok && ok;
         }
         print_json(out);
         return all_ok ? 0 : 1;
     }}};

}  // namespace
}  // namespace veltrani::inspect
