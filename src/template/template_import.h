// The "/import-template" route: resolves the template the request names (or
// the default one), reads it and answers its outline. The named file is the
// user's own and is only ever read. The caller has already checked the local
// session and read the body. Stateless and thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/http_types.h"
#include "common/json.h"

namespace veltrani::template_import {

// The service locations a template path is resolved against.
struct TemplatePaths {
    std::filesystem::path resources_dir;
    std::filesystem::path data_dir;
    std::filesystem::path inputs_dir;
    std::filesystem::path default_template_path;
};

// The default template for a missing, null or empty value; otherwise the
// trimmed text with "~" expanded, absolute as given, or a relative path looked
// up under DATA_DIR, RESOURCES_DIR and (unless it starts with "inputs") the
// inputs folder, falling back to DATA_DIR when none exists.
std::filesystem::path resolve_template_import_path(const common::json& value,
                                                   const TemplatePaths& paths);

// 200 {"ok": true, "template": outline} or 400 {"error": ..., "path": ...}.
// An empty, malformed or non-object body imports the default template.
common::HttpResponse handle_import_template(std::string_view body, const TemplatePaths& paths);

}  // namespace veltrani::template_import
