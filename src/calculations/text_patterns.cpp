/*
 * Each scanner reads a u32string_view of code points and returns positions rather than copies.
 * search_phrases combines word_boundary, match_phrase and same_ignoring_case, trying start
 * positions from left to right, so the first hit it returns is the leftmost.
 */
#include "calculations/text_patterns.h"

#include <unicode/uchar.h>

#include "common/text.h"

namespace veltrani::calculations {

bool pattern_space(char32_t cp) { return common::is_space(cp); }

bool pattern_word(char32_t cp) { return common::is_word_char(cp); }

bool same_ignoring_case(char32_t a, char32_t b) {
    if (a == b) return true;
    // Both code points must be ASCII for this path, where only A-Z are shifted by 32: 'Q' and 'q'
    // match, '@' and '`' do not. A pair with one non-ASCII side, such as 'k' and the Kelvin sign,
    // goes on to the ICU mappings below.
    if (a < 0x80 && b < 0x80) {
        auto lower = [](char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; };
        return lower(a) == lower(b);
    }
    const auto x = static_cast<UChar32>(a);
    const auto y = static_cast<UChar32>(b);
    // Agreement under any one of the three simple mappings is enough.
    return u_tolower(x) == u_tolower(y) || u_toupper(x) == u_toupper(y) ||
           u_foldCase(x, U_FOLD_CASE_DEFAULT) == u_foldCase(y, U_FOLD_CASE_DEFAULT);
}

bool word_boundary(std::u32string_view text, std::size_t at) {
    // The at <= size test keeps text[at - 1] in range. At 0 and at the end, the missing side
    // counts as non-word, so a boundary there needs a word character on the inside.
    const bool before = at > 0 && at <= text.size() && pattern_word(text[at - 1]);
    const bool after = at < text.size() && pattern_word(text[at]);
    return before != after;
}

bool at_pattern_end(std::u32string_view text, std::size_t at) {
    // For "ab\n" (size 3), both position 2 (before the final line feed) and position 3 count as
    // the end.
    return at == text.size() || (at + 1 == text.size() && text[at] == U'\n');
}

std::optional<std::size_t> match_ignoring_case(std::u32string_view text, std::size_t at,
                                               std::u32string_view literal) {
    // The subtraction form avoids overflow in at + literal.size(). An empty literal matches at any
    // position up to the size and returns that position.
    if (at > text.size() || text.size() - at < literal.size()) return std::nullopt;
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (!same_ignoring_case(text[at + k], literal[k])) return std::nullopt;
    }
    return at + literal.size();
}

namespace {

// One phrase at `at`; the end of the match or nullopt.
std::optional<std::size_t> match_phrase(std::u32string_view text, std::size_t at,
                                        std::u32string_view phrase) {
    std::size_t i = at;
    for (char32_t p : phrase) {
        if (p == U' ') {
            // A run of white space is consumed whole: the next phrase character
            // is a word character, so giving some back could never help.
            const std::size_t start = i;
            while (i < text.size() && pattern_space(text[i])) ++i;
            // A phrase space needs at least one white-space character, so the text "ab" never
            // matches the phrase "a b".
            if (i == start) return std::nullopt;
            continue;
        }
        if (i >= text.size() || !same_ignoring_case(text[i], p)) return std::nullopt;
        ++i;
    }
    return i;
}

}  // namespace

std::optional<PatternMatch> search_phrases(std::u32string_view text,
                                           std::span<const std::u32string_view> phrases) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!word_boundary(text, at)) continue;
        for (std::u32string_view phrase : phrases) {
            const auto end = match_phrase(text, at, phrase);
            // Both ends must be boundaries, so "cat" is not found inside "concatenate".
            if (end && word_boundary(text, *end)) return PatternMatch{at, *end};
        }
    }
    return std::nullopt;
}

}  // namespace veltrani::calculations
