// Wiring of the routes owned by other subsystems into the handler.
#include "service/handler.h"

namespace veltrani::service {

RouteHandlers default_route_handlers() {
    RouteHandlers routes;
    return routes;
}

}  // namespace veltrani::service
