// Path texts: the file name of a "/"-separated path, its suffix in lower
// case, and "~" / "~user" expansion to a home folder. Pure functions over
// texts (no file system access except the user database for "~"); safe on
// any thread: the user database is read with the re-entrant getpw*_r calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrani::common {

// The text after the last "/" (the whole text when there is none).
std::string_view file_name(std::string_view path);

// The file name's last suffix with its dot, ASCII letters lowered (".docx");
// "" when the name has no dot, starts with its only dot (".profile") or ends
// with the dot ("notes.").
std::string lower_suffix(std::string_view path);

// The home folder of the user this process runs as ($HOME when set and not
// empty, else the user database) when `user` is empty, else of that user;
// nullopt when unknown.
std::optional<std::string> home_folder(std::string_view user);

// "~" and "~user" at the start become that home folder ("~/a" -> HOME + "/a");
// any other text, or an unknown user, stays as it is.
std::string expand_home(std::string_view text);

}  // namespace veltrani::common
