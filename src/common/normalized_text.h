// Normalised text as the content rules compare it: Unicode NFC, every run of
// white space (common::is_space) turned into one blank, ends trimmed, and
// optionally case-folded (full folding that keeps accents). Also the line
// split and the whole-word scanner that those rules share. Texts of Latin
// script (ASCII and Latin-1) take a byte-level fast path with the same
// result as the general ICU path. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace veltrani::common {

// NFC, white-space runs collapsed to one blank, trimmed. Invalid UTF-8 is dropped.
std::string normalized_text(std::string_view utf8);
// casefold(normalized_text(utf8)) in one pass where the text allows it.
std::string folded_text(std::string_view utf8);
// The same into a caller's buffer, so that hot loops reuse one allocation.
void normalized_text_into(std::string_view utf8, std::string& out);
void folded_text_into(std::string_view utf8, std::string& out);
// normalized_text of the value's text form (a string is itself).
std::string normalized(const json& value);
std::string normalized(const ordered_json& value);

// The lines of a text, split at LF, CR LF and CR (a trailing break gives no
// extra empty line; the empty text gives one empty line).
std::vector<std::string_view> text_lines(std::string_view text);

// The same lines one at a time, without building a list.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string_view& line);

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lf_ =
        0;  // the next LF at or after pos_ (the size when none); 0 before the first look
    bool done_ = false;
};

// Word boundaries on code points: a word character is "_" or a Unicode
// letter or number (is_word_char). `text` must be valid UTF-8 and `pos` a
// code-point boundary.
bool word_boundary_before(std::string_view text, std::size_t pos);
bool word_boundary_after(std::string_view text, std::size_t pos);
// The byte position of the first occurrence of `word` at or after `from`
// with no word character directly before or after it; npos when none.
// Valid UTF-8 on both sides; compares bytes as they are (fold first).
std::size_t find_whole_word(std::string_view text, std::string_view word, std::size_t from = 0);
// Whether `text` begins with `word` followed by a non-word character or the end.
bool starts_with_whole_word(std::string_view text, std::string_view word);

// Whether the text holds only ASCII bytes.
bool is_ascii(std::string_view bytes);

}  // namespace veltrani::common
