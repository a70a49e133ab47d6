// Word boundaries in UTF-8 text at byte positions, for hand-written scanners
// that find a pattern with `find` and then test its edges ("a word beginning
// with", "the whole word"). A word character is "_", a letter or a number
// (common::is_word_char). Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltrani::common {

// Whether the code point that ends just before byte `pos` is a word character
// (false at the start of the text).
bool word_char_before(std::string_view text, std::size_t pos);

// Whether the code point that starts at byte `pos` is a word character
// (false at the end of the text).
bool word_char_at(std::string_view text, std::size_t pos);

// Whether text[begin, end) stands as a whole word: no word character
// directly before or after it.
inline bool is_whole_word_at(std::string_view text, std::size_t begin, std::size_t end) {
    return !word_char_before(text, begin) && !word_char_at(text, end);
}

}  // namespace veltrani::common
