// The one way guidance pieces are joined into a prompt text: each piece is
// trimmed, empty pieces are dropped, the rest are joined with exactly one
// space and the whole ends with exactly one space (so that texts can be
// concatenated), or is empty when nothing remains. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrani::writing {

std::string join_guidance(const std::vector<std::string_view>& pieces);

}  // namespace veltrani::writing
