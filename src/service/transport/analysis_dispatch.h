// The door every model request of the chapter and table pipelines goes
// through: a request record without `budget_id` is posted directly (one
// call, at most one send); a record with one must pass the budget ledger,
// which takes this door over when it exists. Until then such a request is
// refused before anything is sent, so nothing budgeted ever goes out
// unguarded. Thread-safe as open_https_url.
#pragma once

#include "common/json.h"
#include "service/transport/chat_exchange.h"
#include "service/transport/https_client.h"

namespace veltrani::service {

inline constexpr const char* BUDGET_GUARD_MISSING_TEXT =
    "Budjettisuoja ei ole käytettävissä tässä versiossa. Pyyntöä ei lähetetty.";

// `request_record` is the caller's request (budget_id, request_id, subsection,
// _budget_phase); only `budget_id` is read here.
HttpsOutcome open_analysis_url(const HttpsRequest& request,
                               const common::ordered_json& request_record,
                               const TransportContext& context);

}  // namespace veltrani::service
