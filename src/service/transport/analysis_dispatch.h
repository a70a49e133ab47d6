// The door every model request of the chapter and table pipelines goes
// through. A request record without `budget_id` is posted directly (one call,
// at most one send). A record with one goes through the budget ledger:
// reserve, send once (no reused connection, no retry), reconcile; the answer
// is returned only after the reconciliation committed, and every budget
// failure is raised as a BudgetError for the HTTP handler (an uncertain
// charge keeps its reservation and returns no body). Thread-safe as
// open_https_url; the ledger serialises itself.
#pragma once

#include "budget/budget_store.h"
#include "common/json.h"
#include "service/settings.h"
#include "service/transport/chat_exchange.h"
#include "service/transport/https_client.h"

namespace veltrani::service {

// The ledger of DATA_DIR/analysis_budgets, guarding the configured provider
// address with the shipped token estimate.
budget::BudgetStore analysis_budget_store(const Settings& settings);

// How a transport outcome counts for the ledger: 2xx, HTTP error, time-out,
// no connection (address, connect, TLS, CA) or any other transport failure.
budget::SendOutcome send_outcome(const HttpsOutcome& outcome);

// `request_record` is the caller's request: `budget_id`, `request_id`,
// `subsection.id` and `_budget_phase` are read. With a budget the ledger of
// this process's settings is used.
HttpsOutcome open_analysis_url(const HttpsRequest& request,
                               const common::ordered_json& request_record,
                               const TransportContext& context);
// The same with a given ledger (tests, the benchmark, the diagnostic tool).
HttpsOutcome open_analysis_url(const HttpsRequest& request,
                               const common::ordered_json& request_record,
                               const TransportContext& context, const budget::BudgetStore& store);

}  // namespace veltrani::service
