#include "common/word_bounds.h"

#include "common/text.h"

namespace veltrani::common {
namespace {

bool ascii_word(unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code point of the UTF-8 sequence text[begin, end); U+FFFD when it is
// not one valid sequence (not a word character, so a broken byte never joins words).
char32_t decode(std::string_view text, std::size_t begin, std::size_t end) {
    const std::string_view bytes = text.substr(begin, end - begin);
    if (!is_valid_utf8(bytes)) return 0xFFFD;
    const std::u32string cps = utf8_to_u32_dropping_invalid(bytes);
    return cps.size() == 1 ? cps[0] : 0xFFFD;
}

}  // namespace

bool word_char_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos > text.size()) return false;
    const auto last = static_cast<unsigned char>(text[pos - 1]);
    if (last < 0x80) return ascii_word(last);
    std::size_t begin = pos - 1;
    while (begin > 0 && pos - begin < 4 && is_utf8_continuation(text[begin])) --begin;
    return is_word_char(decode(text, begin, pos));
}

bool word_char_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return false;
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) return ascii_word(first);
    const std::size_t len = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (pos + len > text.size()) return false;
    return is_word_char(decode(text, pos, pos + len));
}

}  // namespace veltrani::common
