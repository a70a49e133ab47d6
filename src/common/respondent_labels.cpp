/*
 * Scans folded text for labels that name a respondent identifier. Both public functions visit
 * every occurrence of a stem ("vastaaja", "respondent", "response") that has no word character
 * before it, then test what follows against a suffix list. contains_respondent_id_label skips any
 * run of blanks, "_" or "-" and needs a word boundary after the suffix.
 * contains_respondent_id_prefix allows at most one separator and needs nothing after the suffix.
 * The English stems are tried only when the Finnish stem finds no match.
 */
#include "common/respondent_labels.h"

#include <array>

#include "common/word_bounds.h"

namespace veltrani::common {
namespace {

bool is_label_separator(char c) { return c == ' ' || c == '_' || c == '-'; }

bool has_at(std::string_view text, std::size_t pos, std::string_view part) {
    return text.substr(pos, part.size()) == part;
}

template <std::size_t N>
bool whole_suffix_at(std::string_view text, std::size_t pos,
                     const std::array<std::string_view, N>& suffixes) {
    for (std::string_view suffix : suffixes) {
        // Suffixes are tried in list order, and the first one that ends at a non-word character
        // decides.
        if (has_at(text, pos, suffix) && !word_char_at(text, pos + suffix.size())) return true;
    }
    return false;
}

template <std::size_t N>
bool open_suffix_at(std::string_view text, std::size_t pos,
                    const std::array<std::string_view, N>& suffixes) {
    for (std::string_view suffix : suffixes) {
        // Nothing is checked after the suffix, so "respondent_identity" matches through "id".
        if (has_at(text, pos, suffix)) return true;
    }
    return false;
}

std::size_t skip_separators(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_label_separator(text[pos])) ++pos;
    return pos;
}

constexpr std::array<std::string_view, 4> FINNISH_SUFFIXES{"id", "nro", "numero", "tunnus"};
constexpr std::array<std::string_view, 4> ENGLISH_SUFFIXES{"id", "no", "nro", "number"};
constexpr std::array<std::string_view, 4> FINNISH_PREFIX_SUFFIXES{"id", "tunnus", "tunnuk",
                                                                  "numero"};
constexpr std::array<std::string_view, 1> ENGLISH_PREFIX_SUFFIXES{"id"};
constexpr std::array<std::string_view, 2> ENGLISH_STEMS{"respondent", "response"};

// Calls `test(after_stem)` at every word-initial occurrence of a stem.
template <class Test>
bool any_stem(std::string_view text, std::string_view stem, Test test) {
    for (std::size_t at = text.find(stem); at != std::string_view::npos;
         at = text.find(stem, at + 1)) {
        // The next search starts one byte after the last hit, so overlapping occurrences are each
        // tried.
        if (!word_char_before(text, at) && test(at + stem.size())) return true;
    }
    return false;
}

}  // namespace

bool contains_respondent_id_label(std::string_view text) {
    const bool finnish = any_stem(text, "vastaaja", [&](std::size_t after) {
        if (whole_suffix_at(text, skip_separators(text, after), FINNISH_SUFFIXES)) return true;
        // "vastaajan id" fails the first test, because the text after the stem starts with "n". It
        // then passes here: "n" is consumed, the blank is skipped, and "id" ends the text.
        return after < text.size() && text[after] == 'n' &&
               whole_suffix_at(text, skip_separators(text, after + 1), FINNISH_SUFFIXES);
    });
    if (finnish) return true;
    for (std::string_view stem : ENGLISH_STEMS) {
        if (any_stem(text, stem, [&](std::size_t after) {
                return whole_suffix_at(text, skip_separators(text, after), ENGLISH_SUFFIXES);
            })) {
            return true;
        }
    }
    return false;
}

bool contains_respondent_id_prefix(std::string_view text) {
    auto one_separator = [&](std::size_t after) {
        // Only one separator is consumed, so "vastaaja__id" fails this test even though the label
        // test accepts it.
        return after < text.size() && is_label_separator(text[after]) ? after + 1 : after;
    };
    const bool finnish = any_stem(text, "vastaaja", [&](std::size_t after) {
        return open_suffix_at(text, after, FINNISH_PREFIX_SUFFIXES) ||
               open_suffix_at(text, one_separator(after), FINNISH_PREFIX_SUFFIXES);
    });
    if (finnish) return true;
    for (std::string_view stem : ENGLISH_STEMS) {
        if (any_stem(text, stem, [&](std::size_t after) {
                return open_suffix_at(text, after, ENGLISH_PREFIX_SUFFIXES) ||
                       open_suffix_at(text, one_separator(after), ENGLISH_PREFIX_SUFFIXES);
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace veltrani::common
