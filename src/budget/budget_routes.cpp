/*
 * Answers the budget HTTP endpoints from a BudgetStore and turns BudgetError into JSON replies.
 * handle_analysis_budget checks UTF-8, parses the body and requires an exact member set for each
 * path before it calls the store. Errors from the store become write_budget_error replies, which
 * carry the budget's current status when it can be read.
 */
#include "budget/budget_routes.h"

#include <algorithm>
#include <initializer_list>

#include "common/text.h"

namespace veltrani::budget {
namespace {

using common::ordered_json;

common::HttpResponse invalid_request() {
    ordered_json body;
    body["error"] = BUDGET_REQUEST_INVALID_MESSAGE;
    body["code"] = "budget_invalid";
    return common::json_response(422, body);
}

// True when the object has as many members as names and contains each one; with distinct names
// that means exactly this member set.
bool has_exactly(const ordered_json& object, std::initializer_list<std::string_view> names) {
    if (object.size() != names.size()) return false;
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return object.contains(std::string(name)); });
}

}  // namespace

ordered_json budget_error_body(const BudgetError& error, const ordered_json& budget_id,
                               const BudgetStore& store) {
    ordered_json body;
    body["error"] = error.message();
    body["code"] = error.code();
    // The status is added only for a non-null id and not for storage errors; any exception while
    // reading it just drops the member, so the original error is still what gets reported.
    if (!budget_id.is_null() && error.code() != "budget_storage") {
        try {
            body["budget"] = store.status(budget_id);
        } catch (const std::exception&) {
            // An unreadable or unknown budget leaves the member out.
        }
    }
    return body;
}

common::HttpResponse write_budget_error(const BudgetError& error, const ordered_json& budget_id,
                                        const BudgetStore& store) {
    return common::json_response(error.status(), budget_error_body(error, budget_id, store));
}

common::HttpResponse handle_analysis_budget(std::string_view path, std::string_view body,
                                            const BudgetStore& store) {
    if (!common::is_valid_utf8(body)) return invalid_request();
    const auto parsed = common::parse_ordered_json(body);
    if (!parsed || !parsed->is_object()) return invalid_request();
    const ordered_json& request = *parsed;
    // Only this path creates a budget and takes budget_id with limit_eur; the status path and
    // every other path take budget_id alone.
    const bool create = path == "/analysis/budget";
    if (create ? !has_exactly(request, {"budget_id", "limit_eur"})
               : !has_exactly(request, {"budget_id"})) {
        return invalid_request();
    }
    const ordered_json& budget_id = request.at("budget_id");
    try {
        if (create) {
            ordered_json answer;
            answer["budget"] = store.create(budget_id, request.at("limit_eur"));
            return common::json_response(200, answer);
        }
        if (path == "/analysis/budget/status") {
            ordered_json answer;
            answer["budget"] = store.status(budget_id);
            return common::json_response(200, answer);
        }
        // Every path other than create and status is answered with the store's report.
        return common::json_response(200, store.report(budget_id));
    } catch (const BudgetError& error) {
        // Only BudgetError becomes a reply here; other exceptions pass to the caller.
        return write_budget_error(error, budget_id, store);
    }
}

}  // namespace veltrani::budget
