// The matching rules behind every pattern the calculations apply to cell and
// header texts, written as small linear scanners over code points (no regex
// engine: a backtracking engine can overflow the stack on long cells). The
// rules are those of the reference patterns: "\s" is Unicode white space,
// "\w" is "_" plus Unicode letters and numbers, a word boundary lies between
// a word and a non-word character, "$" also matches before one final line
// feed, and case-insensitive comparison pairs code points whose simple
// lower-case, upper-case or folded forms agree. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrani::calculations {

bool pattern_space(char32_t cp);  // "\s"
bool pattern_word(char32_t cp);   // "\w"

// Case-insensitive equality of two code points ("Ä" and "ä", "K" and the
// Kelvin sign, "ſ" and "s").
bool same_ignoring_case(char32_t a, char32_t b);

// "\b" at position `at` (0 to size) of `text`.
bool word_boundary(std::u32string_view text, std::size_t at);

// "$" without multi-line mode: the end of the text, or just before a final "\n".
bool at_pattern_end(std::u32string_view text, std::size_t at);

// Where `literal` matches case-insensitively at `at`: the position after it,
// or nullopt.
std::optional<std::size_t> match_ignoring_case(std::u32string_view text, std::size_t at,
                                               std::u32string_view literal);

// Code points [begin, end) of a match.
struct PatternMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The leftmost case-insensitive occurrence of any of `phrases` as whole
// words: each phrase is words joined by single spaces, and each of those
// spaces matches any run of white space in the text. At one position the
// phrases are tried in the order given. Linear in the text for fixed phrases.
std::optional<PatternMatch> search_phrases(std::u32string_view text,
                                           std::span<const std::u32string_view> phrases);

}  // namespace veltrani::calculations
