// Retrieval terms: the words a text is matched by. A text is lower-cased,
// decomposed (NFKD) and stripped of combining marks ("ä" becomes "a"); every
// maximal run of ASCII letters and digits longer than two characters that is
// not a stop word (judged on the whole run) becomes a term cut to its first
// seven characters. Order and repetitions are kept.
//
// A term fits in 64 bits (`PackedTerm`, big-endian, zero-padded), so packed
// terms compare as their texts do. TermScanner keeps a per-object cache of
// folded code points and must not be shared between threads; the free
// functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltrani::sources {

inline constexpr std::array<std::string_view, 34> STOPWORDS{
    "ja",      "tai",      "on",       "ovat",      "oli",       "ei",         "miten",
    "mita",    "mika",     "milla",    "millaisia", "arviointi", "arvioinnin", "arvioidaan",
    "kysymys", "kriteeri", "aineisto", "aineiston", "luku",      "luvun",      "se",
    "sen",     "etta",     "kuin",     "kun",       "of",        "the",        "and",
    "for",     "to",       "in",       "is",        "a",         "an"};

inline constexpr std::size_t TERM_MAX_CHARS = 7;

using PackedTerm = std::uint64_t;

// The packed form of a term text of 1 to 7 characters from [a-z0-9], or 0
// when the text cannot be a term's.
PackedTerm pack_term(std::string_view text);
std::string unpack_term(PackedTerm term);
// Whether the term is made only of digits.
bool digits_only(PackedTerm term);

// The terms of a text, in order, repetitions kept.
std::vector<std::string> retrieval_terms(std::string_view text);

class TermScanner {
  public:
    TermScanner();

    // Calls on_term(term, line) for every term of `text` in order; `line`
    // counts line breaks (LF and CR each end a line) before the term.
    template <class OnTerm>
    void scan(std::string_view text, OnTerm&& on_term);
    // The same, but on_run(term, line, stop) gets every run longer than two
    // characters, stop words included: stop() tells whether the run is one.
    // For callers that rule out most terms more cheaply than that test.
    template <class OnRun>
    void scan_runs(std::string_view text, OnRun&& on_run);

  private:
    // A run of kept characters: the first eight packed big-endian, the
    // ninth and tenth (stop words are at most ten characters long), the length.
    struct Run {
        std::uint64_t head = 0;
        std::uint32_t tail = 0;
        std::size_t length = 0;
        void push(char c) {
            if (length < 8) {
                head |= static_cast<std::uint64_t>(static_cast<unsigned char>(c))
                        << (8 * (7 - length));
            } else if (length < 10) {
                tail = (tail << 8) | static_cast<unsigned char>(c);
            }
            ++length;
        }
        // Appends the first `count` (1 to 8) bytes of `chars`, the first
        // character in the lowest byte.
        void append(std::uint64_t chars, unsigned count);
    };
    static bool stop_run(const Run& run);

    // The folded form of a code point from U+0800 on, cached per scanner.
    const std::string& fold_wide(char32_t cp);

    // Folded forms of the code points below U+0800, shared by all scanners:
    // letters a-z and digits kept, anything else one blank, empty for a
    // dropped combining mark.
    const std::string* narrow_;
    std::unordered_map<char32_t, std::string> cache_;
};

// Whether a run (the whole run, before the cut) is a stop word.
bool is_stopword(std::string_view run);

}  // namespace veltrani::sources

#include "sources/retrieval/retrieval_terms_inl.h"
