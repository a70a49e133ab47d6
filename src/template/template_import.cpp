/*
 * Turns an import request into a template outline. The body's optional template_path is resolved
 * to a file, that file is parsed by parse_template_docx, and the outline is answered with 200 or
 * the parser's error with 400. Resolution only probes candidate locations; a missing file surfaces
 * as the parser's error.
 */
#include "template/template_import.h"

#include <cstdlib>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "template/docx_template.h"

namespace veltrani::template_import {
namespace {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
    std::error_code ec;
    // The error_code overload makes an unreadable or invalid path count as absent instead of
    // throwing.
    return fs::exists(path, ec);
}

}  // namespace

fs::path resolve_template_import_path(const common::json& value, const TemplatePaths& paths) {
    if (value.is_null() || value.is_discarded() ||
        (value.is_string() && value.get_ref<const std::string&>().empty())) {
        return paths.default_template_path;
    }
    const fs::path given(common::expand_home(common::trim(common::text_form(value))));
    if (given.is_absolute()) return given;
    std::vector<fs::path> candidates{paths.data_dir / given, paths.resources_dir / given};
    // Example: "inputs/a.docx" is tried under data_dir and resources_dir only, never as
    // inputs/inputs/a.docx.
    if (given.empty() || *given.begin() != "inputs") candidates.push_back(paths.inputs_dir / given);
    for (const fs::path& candidate : candidates) {
        if (path_exists(candidate)) return candidate;
    }
    // Returned even when absent, so the 400 reply names the path a user most likely meant.
    return paths.data_dir / given;
}

common::HttpResponse handle_import_template(std::string_view body, const TemplatePaths& paths) {
    common::json requested;  // null: import the default template
    if (!body.empty()) {
        // A malformed body parses as discarded, fails is_object and leaves the default template.
        const common::json parsed = common::parse_or_discarded(body);
        if (parsed.is_object()) {
            if (const auto it = parsed.find("template_path"); it != parsed.end()) requested = *it;
        }
    }
    const fs::path path = resolve_template_import_path(requested, paths);
    TemplateParseResult parsed = parse_template_docx(path);
    common::ordered_json reply;
    if (!parsed.outline) {
        reply["error"] = parsed.error;
        reply["path"] = path.string();
        return common::json_response(400, reply);
    }
    reply["ok"] = true;
    reply["template"] = to_json(*parsed.outline);
    return common::json_response(200, reply);
}

}  // namespace veltrani::template_import
