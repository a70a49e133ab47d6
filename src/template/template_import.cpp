#include "template/template_import.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/text.h"
#include "template/docx_template.h"

namespace veltrani::template_import {
namespace {

namespace fs = std::filesystem;

// The home folder of the user the service runs as, or of a named user.
std::optional<std::string> home_of(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd record {};
    struct passwd* found = nullptr;
    const std::string name(user);
    const int rc = user.empty()
                       ? ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found)
                       : ::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
}

// "~" and "~user" at the start become that home folder; anything else stays.
std::string expand_home(const std::string& text) {
    if (text.empty() || text[0] != '~') return text;
    const std::size_t slash = text.find('/');
    const std::string_view user = std::string_view(text).substr(
        1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::optional<std::string> home = home_of(user);
    if (!home) return text;
    return *home + (slash == std::string::npos ? std::string() : text.substr(slash));
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

fs::path resolve_template_import_path(const common::json& value, const TemplatePaths& paths) {
    if (value.is_null() || value.is_discarded() ||
        (value.is_string() && value.get_ref<const std::string&>().empty())) {
        return paths.default_template_path;
    }
    const fs::path given(expand_home(common::trim(common::text_form(value))));
    if (given.is_absolute()) return given;
    std::vector<fs::path> candidates{paths.data_dir / given, paths.resources_dir / given};
    if (given.empty() || *given.begin() != "inputs") candidates.push_back(paths.inputs_dir / given);
    for (const fs::path& candidate : candidates) {
        if (path_exists(candidate)) return candidate;
    }
    return paths.data_dir / given;
}

common::HttpResponse handle_import_template(std::string_view body, const TemplatePaths& paths) {
    common::json requested;  // null: import the default template
    if (!body.empty()) {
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
