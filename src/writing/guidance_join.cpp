/*
 * Trims each piece, drops blank ones and appends the rest each followed by one space, so " a ",
 * "", "b" give "a b ".
 */
#include "writing/guidance_join.h"

#include "common/text.h"

namespace veltrani::writing {

std::string join_guidance(const std::vector<std::string_view>& pieces) {
    std::string out;
    for (std::string_view piece : pieces) {
        const std::string_view trimmed = common::trim_view(piece);
        if (trimmed.empty()) continue;
        out.append(trimmed);
        out.push_back(' ');
    }
    return out;
}

}  // namespace veltrani::writing
