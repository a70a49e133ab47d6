// The lexical pieces behind question scoping: question codes and code ranges
// named in a text, the negation words that stop narrowing by wording, and the
// word forms of a text (word-character tokens, content words with their
// crude five-letter stems, digit runs, whole letter runs) computed once per
// text and interned as numbers so that matching compares integers. All
// scanners are linear and hand-written. A Vocabulary belongs to one call and
// is not shared between threads; everything else is pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltrani::calculations {

// Q-codes ("Q" or "q" and a number without a leading zero, not joined to a
// word character on either side) in order of appearance, upper-cased.
std::vector<std::string> question_codes_in(std::string_view text);
// Whether the text names a code range: a code, optional white space, one of
// "-", "–", "—", "…" or ":", optional white space, an optional "Q" and a
// number without a leading zero not followed by a word character ("Q1–Q5",
// "Q1-5", "Q2:Q4").
bool has_code_range(std::string_view text);
// The upper-cased code when the whole text is one Q-code ("q3" -> "Q3").
std::optional<std::string> whole_question_code(std::string_view text);
// Orders codes by their number (no leading zeros: longer is larger).
bool code_number_less(const std::string& a, const std::string& b);

// Word numbers for one scoping call.
class Vocabulary {
  public:
    std::uint32_t intern(std::string_view word);
    const std::string& word(std::uint32_t id) const { return words_[id]; }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
    std::vector<std::string> words_;
};

// What matching needs of one text (after NFC and case folding).
struct WordForms {
    std::string folded;                    // NFC, case folded, white space collapsed
    std::vector<std::uint32_t> tokens;     // runs of word characters, in order
    std::vector<std::size_t> token_begin;  // byte spans of the tokens in `folded`
    std::vector<std::size_t> token_end;
    std::vector<std::uint32_t> content;      // content words: sorted, distinct
    std::vector<std::uint32_t> digits;       // runs of decimal digits: sorted, distinct
    std::vector<std::uint32_t> letter_runs;  // whole runs of letters: sorted, distinct
    // Content word of each whole letter run that gave one (for "the shared
    // word comes from a whole run"), as (run, content word) pairs.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> run_words;
    bool negative = false;  // holds a negation word
    bool has_nul = false;
};

// Word forms of a text as written (NFC and case folding applied here).
WordForms word_forms(std::string_view text, Vocabulary& vocabulary);
// Word forms of a text that is already NFC and case folded.
WordForms folded_word_forms(std::string folded, Vocabulary& vocabulary);

// The content words of a fixed word list, as numbers (sorted, distinct).
std::vector<std::uint32_t> content_words_of(std::string_view text, Vocabulary& vocabulary);

// The fixed word lists of scoping.
extern const std::string_view INSTRUCTION_WORDS;  // "valitse arvioi seuraavat ..."
extern const std::string_view GENERIC_WORDS;      // "arvioi seuraavia väittämiä ..."

// Sorted-set helpers over word numbers.
std::size_t shared_count(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);
std::vector<std::uint32_t> set_difference(const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b);
std::vector<std::uint32_t> set_intersection(const std::vector<std::uint32_t>& a,
                                            const std::vector<std::uint32_t>& b);
bool set_contains(const std::vector<std::uint32_t>& set, std::uint32_t id);

// Digit runs agree when either side has none or both have the same set.
inline bool digits_agree(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    return a.empty() || b.empty() || a == b;
}

}  // namespace veltrani::calculations
