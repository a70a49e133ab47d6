// UTF-8 text helpers shared by every subsystem. Lengths and positions that the
// service reports are in code points, never bytes. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrani::common {

bool is_valid_utf8(std::string_view bytes);

// Decodes the code point starting at byte `i` (< s.size()) into `cp` and
// returns its length in bytes, or 0 when the bytes there are not one valid
// UTF-8 sequence (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp);

// Decodes UTF-8; invalid sequences are dropped (never replaced or kept).
std::u32string utf8_to_u32_dropping_invalid(std::string_view bytes);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// Valid UTF-8 with every invalid sequence dropped.
std::string drop_invalid_utf8(std::string_view bytes);

std::size_t code_point_count(std::string_view utf8);

// True for a UTF-8 continuation byte (10xxxxxx): not the start of a code point.
inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Unicode white space as a trim sees it (blank, tabs, line breaks, NBSP and
// the other Unicode spaces, and the ASCII separators 0x1C-0x1F).
bool is_space(char32_t cp);
std::string trim(std::string_view utf8);

// Unicode-aware lower case (full mapping, e.g. "İ" becomes two code points).
std::string to_lower(std::string_view utf8);
// Unicode-aware upper case (full mapping, e.g. "ß" becomes "SS").
std::string to_upper(std::string_view utf8);

bool is_alnum(char32_t cp);  // letter or digit in the Unicode sense

// Unicode normalisation form C (invalid UTF-8 is dropped first).
std::string nfc(std::string_view utf8);

// Full Unicode case folding that keeps accents and other marks ("Straße" ->
// "strasse", "Ä" -> "ä"): the key for case-insensitive comparison. Unlike
// the mark-stripping folds of classification, "ä" and "a" stay different.
std::string casefold(std::string_view utf8);

// The word-character class of regular expressions with Unicode word
// boundaries: "_", letters and numbers (combining marks are not word characters).
bool is_word_char(char32_t cp);

// Whether `word` occurs in `text` with no word character directly before or
// after it. Compares code points as they are (fold both sides first for a
// case-insensitive test). An empty word never matches.
bool contains_whole_word(std::string_view text, std::string_view word);

// Trim without allocating; same white-space set as trim(). Pure ASCII ends
// take a fast path (large tables call this for every cell).
std::string_view trim_view(std::string_view utf8);
// Whether the text is empty or white space only.
bool is_blank(std::string_view utf8);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// Current time: UTC ISO 8601 with seconds and a "Z"; local "YYYYMMDD_HHMMSS".
std::string utc_now_iso();
std::string local_timestamp();
std::string utc_iso_from_epoch_seconds(std::int64_t seconds);

// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" for microseconds since the epoch;
// the fraction is left out when it is zero.
std::string utc_isoformat_from_microseconds(std::int64_t microseconds);
std::string utc_now_isoformat();

}  // namespace veltrani::common
