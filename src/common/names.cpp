/*
 * Keeps only letters, digits, blank, ".", "-" and "_" from request text, trims blanks at both
 * ends, and turns an empty or dots-only result into "file".
 */
#include "common/names.h"

#include "common/text.h"

namespace veltrani::common {

std::string sanitize_name(std::string_view text) {
    std::u32string kept;
    for (char32_t cp : utf8_to_u32_dropping_invalid(text)) {
        if (is_alnum(cp) || cp == U' ' || cp == U'.' || cp == U'-' || cp == U'_')
            kept.push_back(cp);
    }
    std::size_t b = 0, e = kept.size();
    while (b < e && kept[b] == U' ') ++b;
    while (e > b && kept[e - 1] == U' ') --e;
    kept = kept.substr(b, e - b);
    // find_first_not_of also gives npos on an empty text, so "", "." and ".." all become "file".
    if (kept.find_first_not_of(U'.') == std::u32string::npos) return "file";
    return u32_to_utf8(kept);
}

}  // namespace veltrani::common
