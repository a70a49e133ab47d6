// Subcommand of the budget ledger: authorize, the local operator's recorded
// decision to keep an uncertain reservation as an assumed charge and let the
// run continue. No HTTP route reaches this; it works on the ledger of
// QUINDORA_DATA_DIR and takes the same locks as the service.
#include <chrono>
#include <cstdio>
#include <string>

#include "budget/budget_routes.h"
#include "budget/budget_store.h"
#include "inspect/inspect.h"
#include "service/settings.h"
#include "service/transport/analysis_dispatch.h"

namespace veltrani::inspect {
namespace {

using common::ordered_json;

// A call that started this recently may still be waiting for the provider (a
// time-out can last minutes); a decision then lets a second request of the
// run go out while the first may still be charged.
constexpr std::chrono::minutes RECENT_CALL{15};

// Limits are JSON number texts ("2", "12.345678"); anything else is passed on
// as a text, which the ledger refuses with its own message.
ordered_json limit_value(const std::string& text) {
    auto parsed = common::parse_ordered_json(text);
    if (parsed && parsed->is_number()) return std::move(parsed).value();
    return text;
}

const Registrar authorize_command{
    {"authorize", "record an operator decision on an uncertain budget reservation",
     "veltrani_inspect authorize --budget ID --call CALL --expected-limit EUR --new-limit EUR\n"
     "  --evidence TEXT [--force]\n"
     "  Keeps the whole reservation of the reserved call CALL as an assumed charge, sets the\n"
     "  run's limit to --new-limit (at least --expected-limit, which must be the current\n"
     "  limit) and records TEXT as the reference to the documented approval. Prints the\n"
     "  budget summary; a budget error is exit 1 with {\"error\", \"code\", \"budget\"?,\n"
     "  \"status\"}. A call that started less than 15 minutes ago may still be in flight:\n"
     "  the command then warns and needs --force (exit 2 without it).",
     [](const Args& args) {
         const ParsedArgs parsed = parse_args(
             args, {"--budget", "--call", "--expected-limit", "--new-limit", "--evidence"},
             {"--force"});
         if (!parsed.positional.empty()) throw UsageError("authorize takes no arguments");
         for (const char* required :
              {"--budget", "--call", "--expected-limit", "--new-limit", "--evidence"}) {
             if (!parsed.has(required)) throw UsageError(std::string(required) + " is required");
         }
         const service::Settings& settings = service::settings();
         const budget::BudgetStore store = service::analysis_budget_store(settings);
         const ordered_json budget_id = parsed.value("--budget");
         const std::string call = parsed.value("--call");
         try {
             const auto started = store.call_started_at(budget_id, call);
             if (started && std::chrono::system_clock::now() - *started < RECENT_CALL) {
                 std::fprintf(stderr,
                              "warning: call %s started less than 15 minutes ago and may still "
                              "be in flight; a decision now lets the run send again while it "
                              "may still be charged.\n",
                              call.c_str());
                 if (!parsed.has("--force"))
                     throw UsageError("refusing without --force while the call may be in flight");
             }
             print_json(store.authorize_conservative_continuation(
                 budget_id, call, limit_value(parsed.value("--expected-limit")),
                 limit_value(parsed.value("--new-limit")), parsed.value("--evidence")));
             return 0;
         } catch (const budget::BudgetError& e) {
             ordered_json body = budget::budget_error_body(e, budget_id, store);
             body["status"] = e.status();
             throw SystemFailure(std::move(body));
         }
     }}};

}  // namespace
}  // namespace veltrani::inspect
