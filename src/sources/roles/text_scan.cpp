#include "sources/roles/text_scan.h"

#include <cstring>

namespace veltrani::sources::scan {
namespace {

const char* find(std::string_view text, std::size_t from, std::string_view needle) {
    if (from > text.size()) return nullptr;
    return static_cast<const char*>(
        memmem(text.data() + from, text.size() - from, needle.data(), needle.size()));
}

// Whether `text` has one of `phrases` at byte `at`.
bool any_at(std::string_view text, std::size_t at,
            std::initializer_list<std::string_view> phrases) {
    for (std::string_view phrase : phrases) {
        if (text.substr(at, phrase.size()) == phrase) return true;
    }
    return false;
}

// Occurrences of `anchor`, each checked against the phrases that begin with it.
bool anchored(std::string_view text, std::string_view anchor,
              std::initializer_list<std::string_view> phrases) {
    for (const char* hit = find(text, 0, anchor); hit != nullptr;
         hit = find(text, static_cast<std::size_t>(hit - text.data()) + 1, anchor)) {
        if (any_at(text, static_cast<std::size_t>(hit - text.data()), phrases)) return true;
    }
    return false;
}

}  // namespace

std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, k};
}

bool contains(std::string_view text, std::string_view needle) {
    return needle.empty() || find(text, 0, needle) != nullptr;
}

bool contains_any_future_phrase(std::string_view t) {
    // Phrases that share a beginning are found through one anchor each, so
    // the text is passed over five times instead of eight.
    return anchored(t, "tulevi", {"tulevina vuos", "tulevien vuos"}) ||
           anchored(t, "odotet", {"odotetaan", "odotettavissa"}) ||
           contains(t, "arvioidut tulevat") ||
           anchored(t, "expected ", {"expected future ", "expected impact"}) ||
           contains(t, "in coming years");
}

}  // namespace veltrani::sources::scan
