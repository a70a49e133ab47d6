#include "sources/catalog/source_routes.h"

#include <stdexcept>
#include <system_error>

#include "common/text.h"
#include "sources/catalog/source_library.h"

namespace veltrani::sources {
namespace {

using common::json;
using common::ordered_json;

constexpr const char* INVALID_REQUEST = "Virheellinen aineistopyyntö.";

std::string project_id_of(const json& payload) {
    const auto it = payload.find("project_id");
    // Anything but a text names no project; construction refuses it.
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

common::HttpResponse answer(std::string_view path, std::string_view body,
                            const std::filesystem::path& data_dir) {
    if (!common::is_valid_utf8(body))
        throw std::invalid_argument("request body is not valid UTF-8");
    json payload = json::object();
    if (!body.empty()) {
        payload = common::parse_or_discarded(body);
        if (payload.is_discarded()) throw std::invalid_argument("request body is not valid JSON");
    }
    if (!payload.is_object()) throw SourceError(INVALID_REQUEST);
    const std::string project_id = project_id_of(payload);

    ordered_json reply;
    reply["ok"] = true;
    if (path == "/sources/clear") {
        reply["cleared"] = SourceLibrary::clear_project(data_dir, project_id);
        return common::json_response(200, reply);
    }
    SourceLibrary library(data_dir, project_id, "project");
    if (path == "/sources/scan") {
        const auto roots = payload.find("roots");
        reply["library"] = to_json(library.scan(roots == payload.end() ? json::array() : *roots));
    } else {
        reply["library"] = to_json(library.status());
    }
    return common::json_response(200, reply);
}

}  // namespace

common::HttpResponse handle_sources(std::string_view path, std::string_view body,
                                    const std::filesystem::path& data_dir) {
    if (body.size() > SOURCES_MAX_BODY) return common::error_response(400, SOURCES_BODY_TOO_LARGE);
    try {
        return answer(path, body, data_dir);
    } catch (const std::invalid_argument& e) {  // SourceError included
        return common::error_response(400, e.what());
    } catch (const std::system_error& e) {  // file-system failures included
        return common::error_response(400, e.what());
    }
}

}  // namespace veltrani::sources
