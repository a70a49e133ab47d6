// The three budget routes of the HTTP API (create, status, report) and the
// one writer of budget errors that every route naming a budget uses. Called
// by the handler after it has checked the local session and that the body
// length lies from 1 to 4096 bytes. Thread-safe: the store serialises itself.
#pragma once

#include <string_view>

#include "budget/budget_error.h"
#include "budget/budget_store.h"
#include "common/http_types.h"
#include "common/json.h"

namespace veltrani::budget {

inline constexpr const char* BUDGET_REQUEST_INVALID_MESSAGE = "Virheellinen budjettipyyntö.";

// `path` is "/analysis/budget", "/analysis/budget/status" or
// "/analysis/budget/report"; `body` the raw request body. The body must be a
// JSON object with exactly the route's members, else 422 budget_invalid.
common::HttpResponse handle_analysis_budget(std::string_view path, std::string_view body,
                                            const BudgetStore& store);

// The body {"error", "code"} of a budget error, with the member `budget`
// holding the summary of `budget_id` when the request named one and it can
// be read. A storage failure is answered without a second read of the ledger
// that just failed (which would only wait out the busy timeout again).
common::ordered_json budget_error_body(const BudgetError& error,
                                       const common::ordered_json& budget_id,
                                       const BudgetStore& store);
common::HttpResponse write_budget_error(const BudgetError& error,
                                        const common::ordered_json& budget_id,
                                        const BudgetStore& store);

}  // namespace veltrani::budget
