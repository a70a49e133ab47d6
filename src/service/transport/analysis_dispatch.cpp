#include "service/transport/analysis_dispatch.h"

namespace veltrani::service {

HttpsOutcome open_analysis_url(const HttpsRequest& request,
                               const common::ordered_json& request_record,
                               const TransportContext& context) {
    if (request_record.is_object() && request_record.contains("budget_id")) {
        HttpsOutcome outcome;
        outcome.kind = HttpsOutcome::Kind::refused;
        outcome.error_text = BUDGET_GUARD_MISSING_TEXT;
        return outcome;
    }
    return open_https_url(request, context.trust);
}

}  // namespace veltrani::service
