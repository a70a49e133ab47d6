// Wiring of the routes owned by other subsystems into the handler.
#include "service/handler.h"
#include "template/template_import.h"

namespace veltrani::service {

RouteHandlers default_route_handlers() {
    RouteHandlers routes;
    routes.import_template = [](const RouteContext& c) {
        const Settings& s = c.settings;
        return template_import::handle_import_template(
            c.body, {s.resources_dir, s.data_dir, s.inputs_dir, s.default_template_path});
    };
    return routes;
}

}  // namespace veltrani::service
