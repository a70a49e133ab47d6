/*
 * Splits "/"-separated path texts into a file name and a lower-cased suffix, and expands a leading
 * "~" or "~user". expand_home relies on home_folder, which reads $HOME for the current user and
 * otherwise the user database through the re-entrant getpw*_r calls.
 */
#include "common/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace veltrani::common {

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lower_suffix(std::string_view path) {
    const std::string_view name = file_name(path);
    const std::size_t dot = name.rfind('.');
    // No dot, a dot at index 0 (".profile") or a final dot ("notes.") gives ""; "Report.TAR.GZ"
    // gives ".gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
    std::string out(name.substr(dot));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> home_folder(std::string_view user) {
    if (user.empty()) {
        // An unset or empty HOME falls through to the database lookup by the real user id.
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    }
    const std::string name(user);
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, so 16384 bytes is the starting size then.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    // The record's strings live in the buffer; grow it while it is too small.
    for (;;) {
        struct passwd record {};
        struct passwd* found = nullptr;
        const int rc =
            user.empty()
                ? ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found)
                : ::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer until it reaches 1 MiB; after that ERANGE falls through to the
        // check below and gives nullopt.
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

std::string expand_home(std::string_view text) {
    if (text.empty() || text[0] != '~') return std::string(text);
    const std::size_t slash = text.find('/');
    // "~bob/docs" gives user "bob" and tail "/docs"; "~" alone gives an empty user, so the current
    // user's home is used.
    const std::string_view user =
        text.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::optional<std::string> home = home_folder(user);
    if (!home) return std::string(text);
    return *home +
           std::string(slash == std::string_view::npos ? std::string_view() : text.substr(slash));
}

}  // namespace veltrani::common
