// Wiring of the routes owned by other subsystems into the handler.
#include "budget/budget_routes.h"
#include "data_subject/dsar_routes.h"
#include "service/handler.h"
#include "service/transport/analysis_dispatch.h"
#include "sources/catalog/source_routes.h"
#include "template/template_import.h"

namespace veltrani::service {
namespace {

// Repacks the service settings for the data-subject routes: the seven data folders in the order
// DataAreas takes them, plus the service token. Each route calls this anew from the settings in
// its context.
data_subject::DsarSettings dsar_settings(const Settings& s) {
    return data_subject::DsarSettings{
        data_subject::DataAreas{s.data_dir, s.inputs_dir, s.outputs_base_dir, s.outputs_dir,
                                s.outputs_results_dir, s.gdpr_jobs_dir, s.gdpr_exports_dir},
        s.gdpr_service_token};
}

}  // namespace

// Each route is a lambda without captures that reads everything from its arguments, so the
// returned table holds no state of its own.
RouteHandlers default_route_handlers() {
    RouteHandlers routes;
    routes.import_template = [](const RouteContext& c) {
        const Settings& s = c.settings;
        return template_import::handle_import_template(
            c.body, {s.resources_dir, s.data_dir, s.inputs_dir, s.default_template_path});
    };
    // Compares the Authorization header with the configured token. That token stays empty when
    // neither token variable was set, and service_token_valid alone decides the outcome then.
    routes.service_token_valid = [](const common::HttpRequest& request, const Settings& s) {
        return data_subject::service_token_valid(request.header("Authorization"),
                                                 s.gdpr_service_token);
    };
    routes.gdpr_create = [](const RouteContext& c) {
        return data_subject::handle_dsar_create(dsar_settings(c.settings), c.body);
    };
    routes.gdpr_get = [](const RouteContext& c) {
        return data_subject::handle_dsar_get(dsar_settings(c.settings), c.request.path);
    };
    routes.gdpr_export = [](const RouteContext& c) {
        return data_subject::handle_dsar_export(dsar_settings(c.settings), c.request.path);
    };
    routes.analysis_budget = [](const RouteContext& c) {
        return budget::handle_analysis_budget(c.request.path, c.body,
                                              analysis_budget_store(c.settings));
    };
    routes.sources = [](const RouteContext& context) {
        return sources::handle_sources(context.request.path, context.body,
                                       context.settings.data_dir);
    };
    return routes;
}

}  // namespace veltrani::service
