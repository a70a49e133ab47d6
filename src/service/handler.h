// Handler: turns one parsed request into one response. It owns the route
// table, the access checks (local session, sources-conditional, service
// token) and the body limits, and dispatches to the subsystem that owns each
// route. Stateless apart from the settings it was made with; any number of
// request threads share one Handler.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http_types.h"
#include "service/http_server.h"
#include "service/settings.h"

namespace veltrani::service {

// What a route handler of another subsystem receives once access and body
// limits have been checked.
struct RouteContext {
    const common::HttpRequest& request;
    const std::string& body;  // the raw body bytes as declared by Content-Length
    const Settings& settings;
};
using RouteFunction = std::function<common::HttpResponse(const RouteContext&)>;

// The handlers of routes owned by other subsystems; a route without one
// answers 501 {"error": "not_implemented"} after its access checks.
struct RouteHandlers {
    RouteFunction sources;  // /sources/scan, /sources/status, /sources/clear
    RouteFunction method_plan;
    RouteFunction analysis_budget;
    RouteFunction analysis;
    RouteFunction tables;
    RouteFunction import_template;
    RouteFunction gdpr_create;
    RouteFunction gdpr_get;
    RouteFunction gdpr_export;
    // The bearer-token check of the data-subject routes; refuses when unset.
    std::function<bool(const common::HttpRequest&, const Settings&)> service_token_valid;
};

// The handlers built so far, wired to their subsystems.
RouteHandlers default_route_handlers();

class Handler {
  public:
    Handler(const Settings& settings, RouteHandlers routes);

    common::HttpResponse handle(const common::HttpRequest& request, BodyReader& body) const;

    bool local_session_valid(const common::HttpRequest& request) const;
    // nullopt when allowed; otherwise the 403 response to send.
    std::optional<common::HttpResponse> project_sources_authorized(
        const common::HttpRequest& request, const common::json& payload) const;

  private:
    common::HttpResponse do_GET(const common::HttpRequest& request) const;
    common::HttpResponse do_POST(const common::HttpRequest& request, BodyReader& body) const;
    common::HttpResponse do_OPTIONS() const;

    const Settings& settings_;
    RouteHandlers routes_;
};

// The content length a request declares: absent is 0.
struct DeclaredLength {
    enum class Kind { ok, negative, invalid } kind = Kind::ok;
    std::uint64_t value = 0;
};
DeclaredLength declared_length(const common::HttpRequest& request);

// The refusal of a body the service cannot frame: any Transfer-Encoding
// (411), or Content-Length headers that disagree (400); nullopt otherwise.
std::optional<common::HttpResponse> refuse_body_framing(const common::HttpRequest& request);

common::HttpResponse handle_health();

}  // namespace veltrani::service
