// The one sanitiser for names that come from requests and become folder or
// file names. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace veltrani::common {

// Keeps Unicode letters and digits, blank, ".", "-" and "_", trims blanks at
// both ends; an empty or dots-only result becomes "file". The result can
// never be a path separator or a parent-folder reference.
std::string sanitize_name(std::string_view text);

}  // namespace veltrani::common
