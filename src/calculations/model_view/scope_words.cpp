/*
 * Turns text into the numbered lexical facts that question scoping compares. Code scanning works
 * on UTF-32 code points. for_each_code finds each Q-code token whose neighbours are not accepted
 * by pattern_word, and question_codes_in and has_code_range each run their own check on every hit.
 * folded_word_forms makes one pass over folded UTF-8: it splits word-character tokens into letter
 * runs and digit runs, interns every piece in the caller's Vocabulary, and then marks negation and
 * sorts the id lists. Ids are handed out in first-seen order by one Vocabulary, so the sorted-set
 * helpers only make sense on lists built with the same Vocabulary.
 */
#include "calculations/model_view/scope_words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "calculations/text_patterns.h"
#include "common/normalized_text.h"
#include "common/text.h"

namespace veltrani::calculations {

const std::string_view INSTRUCTION_WORDS =
    "valitse arvioi seuraavat seuraavia tekijät keskeisimmät select choose following factors";
const std::string_view GENERIC_WORDS =
    "arvioi seuraavia väittämiä valitse merkittäviä seuraavat valmisti auttoi minua auttaa "
    "ymmärtämään tarjoaa tarjosivat tukea tukevat tukee riittävästi kansainvälisille "
    "opiskelijoille vastaajille asiakkaille omien kohdallasi mielestäsi kanssa rate following "
    "statements choose helped me provides support respondents";

namespace {

// A letter run shorter than this many code points never becomes a content word.
constexpr std::size_t MIN_CONTENT_LETTERS = 4;
// A run of at least six letters is reduced to its first STEM_LETTERS letters. For example,
// "kurssi" becomes "kurss", while a four- or five-letter run such as "tuki" stays whole.
constexpr std::size_t STEM_FROM_LETTERS = 6;
constexpr std::size_t STEM_LETTERS = 5;

const std::unordered_set<std::string_view>& stop_words() {
    // Entries are matched against whole folded letter runs. A run found here gives no content
    // word, however long it is.
    static const std::unordered_set<std::string_view> words = {
        "ja",         "tai",      "on",           "ovat",        "oli",        "olivat",
        "miten",      "mitä",     "mikä",         "millä",       "millaisia",  "kuinka",
        "moni",       "paljon",   "olet",         "oletko",      "sait",       "saitko",
        "saanut",     "saa",      "saivat",       "saiko",       "ovatko",     "oliko",
        "koet",       "koetko",   "arviointi",    "arvioinnin",  "arvioidaan", "kysymys",
        "kysymyksen", "kriteeri", "kriteerin",    "tavoite",     "tavoitteet", "tavoitteiden",
        "tulos",      "tulokset", "toteutuminen", "toteutuivat", "se",         "sen",
        "että",       "kuin",     "kun",          "sekä",        "suhteessa",  "perusteella",
        "avulla",     "the",      "and",          "or",          "is",         "are",
        "was",        "were",     "how",          "what",        "which",      "did",
        "do",         "does",     "have",         "has",         "you",        "your"};
    return words;
}

// Negation words as whole words; "lukuun ottamatta" is also matched as a
// pair of tokens with only white space between them.
const std::unordered_set<std::string_view>& negative_words() {
    static const std::unordered_set<std::string_view> words = {
        "älä",  "älkää",   "ei",     "et",      "eivät",           "emme",   "ette",
        "eikä", "eivätkä", "ettei",  "ilman",   "lukuunottamatta", "paitsi", "pois",
        "not",  "without", "except", "exclude", "excluding"};
    return words;
}

// The bits combine: LETTER and DIGIT always come together with WORD.
enum CharClass : unsigned { NONE = 0, WORD = 1, LETTER = 2, DIGIT = 4 };

unsigned classify(char32_t cp) {
    // ASCII is classified without ICU. An underscore is a word character but neither a letter nor
    // a digit, so it ends a letter or digit run without ending the token.
    if (cp < 0x80) {
        if ((cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z')) return WORD | LETTER;
        if (cp >= U'0' && cp <= U'9') return WORD | DIGIT;
        return cp == U'_' ? WORD : NONE;
    }
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    const auto mask = U_MASK(type);
    // Every Unicode letter category counts as a letter. Only decimal digits start digit runs;
    // other numeric characters count as word characters only.
    if ((mask & U_GC_L_MASK) != 0) return WORD | LETTER;
    if (type == U_DECIMAL_DIGIT_NUMBER) return WORD | DIGIT;
    if ((mask & U_GC_N_MASK) != 0) return WORD;
    return NONE;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_q(char32_t c) { return c == U'q' || c == U'Q'; }

// A code token starting at `at`: the end of its digits (greedy), or 0 when
// there is none. The caller checks the characters around it.
std::size_t code_end(std::u32string_view text, std::size_t at) {
    // At least one character must follow the Q, and the first digit must be 1 to 9, so "Q0" and
    // "Q01" are rejected.
    if (at + 1 >= text.size() || !is_q(text[at])) return 0;
    if (text[at + 1] < U'1' || text[at + 1] > U'9') return 0;
    std::size_t i = at + 2;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    return i;
}

bool free_after(std::u32string_view text, std::size_t at) {
    // The end of the text counts as a free boundary.
    return at == text.size() || !pattern_word(text[at]);
}

// Each code token of the text in order: calls `visit(begin, end)`.
template <class Visit>
void for_each_code(std::u32string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The Q must not follow a word character, so the "Q1" inside "FAQ1" is not a code.
        if (is_q(text[at]) && (at == 0 || !pattern_word(text[at - 1]))) {
            const std::size_t end = code_end(text, at);
            // A shorter code never helps: a digit, a word character, follows it.
            if (end != 0 && free_after(text, end)) {
                // A visitor that returns true stops the whole scan.
                if (visit(at, end)) return;
                // Scanning resumes after the code, so its digits are not scanned again.
                at = end;
                continue;
            }
        }
        ++at;
    }
}

void sort_unique(std::vector<std::uint32_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

std::vector<std::string> question_codes_in(std::string_view text) {
    const std::u32string t = common::utf8_to_u32_dropping_invalid(text);
    std::vector<std::string> codes;
    for_each_code(t, [&](std::size_t begin, std::size_t end) {
        // The substring skips the q or Q and puts an upper-case "Q" in front, so "q12" becomes
        // "Q12". Repeated codes are kept, in order.
        codes.push_back(
            "Q" + common::u32_to_utf8(std::u32string_view(t).substr(begin + 1, end - begin - 1)));
        return false;
    });
    return codes;
}

bool has_code_range(std::string_view text) {
    const std::u32string t = common::utf8_to_u32_dropping_invalid(text);
    bool found = false;
    for_each_code(t, [&](std::size_t, std::size_t end) {
        // Each code found is checked as the left end of a range. A failed check leaves found false
        // and moves on to the next code.
        std::size_t i = end;
        while (i < t.size() && pattern_space(t[i])) ++i;
        if (i == t.size()) return false;
        const char32_t separator = t[i];
        if (separator != U'-' && separator != U'\u2013' && separator != U'\u2014' &&
            separator != U'\u2026' && separator != U':') {
            return false;
        }
        ++i;
        while (i < t.size() && pattern_space(t[i])) ++i;
        // The Q of the right end is optional and needs no free left side, so both "Q1-Q5" and "Q1
        // – 5" pass.
        if (i < t.size() && is_q(t[i])) ++i;
        // The right end also needs a leading digit from 1 to 9, so "Q1-05" fails.
        if (i == t.size() || t[i] < U'1' || t[i] > U'9') return false;
        while (i < t.size() && is_ascii_digit(t[i])) ++i;
        found = free_after(t, i);
        // Returning true stops the scan at the first range found, with found set.
        return found;
    });
    return found;
}

std::optional<std::string> whole_question_code(std::string_view text) {
    // This works on bytes and allows no surrounding white space: " Q3" and "Q3 " both give
    // nullopt.
    if (text.size() < 2 || (text[0] != 'q' && text[0] != 'Q') || text[1] < '1' || text[1] > '9')
        return std::nullopt;
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    return "Q" + std::string(text.substr(1));
}

bool code_number_less(const std::string& a, const std::string& b) {
    // This is correct only because codes carry no leading zeros. "Q9" sorts before "Q10" because
    // it is shorter; codes of equal length compare as text, so "Q12" comes before "Q13".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::uint32_t Vocabulary::intern(std::string_view word) {
    // The map's hash and equality are transparent, so the string_view is looked up without
    // building a temporary string.
    const auto it = ids_.find(word);
    if (it != ids_.end()) return it->second;
    // New ids run consecutively from 0 in first-seen order.
    const auto id = static_cast<std::uint32_t>(words_.size());
    words_.emplace_back(word);
    // The map key is its own copy of the string, so a reallocation of words_ leaves the keys
    // untouched.
    ids_.emplace(words_.back(), id);
    return id;
}

WordForms folded_word_forms(std::string folded, Vocabulary& vocabulary) {
    WordForms forms;
    forms.folded = std::move(folded);
    // Every span recorded below is a byte offset into forms.folded.
    const std::string_view text = forms.folded;
    const auto& stops = stop_words();
    const auto& negatives = negative_words();

    // One pass over the code points: tokens are runs of word characters;
    // inside them, runs of letters and runs of decimal digits.
    std::size_t token_begin = std::string::npos;
    // stem_end records the byte end of the run's fifth letter. It is read only when the run
    // reaches six letters, so within that run it has always been set.
    std::size_t letters_begin = std::string::npos, letter_count = 0, stem_end = 0;
    std::size_t digits_begin = std::string::npos;
    auto close_letters = [&](std::size_t end) {
        if (letters_begin == std::string::npos) return;
        const std::string_view run = text.substr(letters_begin, end - letters_begin);
        // Every letter run, including short runs and stop words, goes into letter_runs.
        const std::uint32_t run_id = vocabulary.intern(run);
        forms.letter_runs.push_back(run_id);
        if (letter_count >= MIN_CONTENT_LETTERS && stops.count(run) == 0) {
            // For example, "vastaajille" has eleven letters, so its content word is "vasta", and
            // run_words records the pair of "vastaajille" and "vasta".
            const std::uint32_t word =
                letter_count >= STEM_FROM_LETTERS
                    ? vocabulary.intern(text.substr(letters_begin, stem_end - letters_begin))
                    : run_id;
            forms.content.push_back(word);
            forms.run_words.emplace_back(run_id, word);
        }
        letters_begin = std::string::npos;
        letter_count = 0;
    };
    auto close_digits = [&](std::size_t end) {
        if (digits_begin == std::string::npos) return;
        forms.digits.push_back(vocabulary.intern(text.substr(digits_begin, end - digits_begin)));
        digits_begin = std::string::npos;
    };
    auto close_token = [&](std::size_t end) {
        close_letters(end);
        close_digits(end);
        if (token_begin == std::string::npos) return;
        // A token spans letters, digits and underscores together: "q12" is one token, with letter
        // run "q" and digit run "12".
        forms.tokens.push_back(vocabulary.intern(text.substr(token_begin, end - token_begin)));
        forms.token_begin.push_back(token_begin);
        forms.token_end.push_back(end);
        token_begin = std::string::npos;
    };

    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t length = common::decode_utf8_at(text, i, cp);
        // A failed decode returns length 0; stepping one byte forward guarantees the loop still
        // makes progress.
        if (length == 0) length = 1;  // folded text is valid UTF-8; never loop
        if (cp == 0) forms.has_nul = true;
        const unsigned kind = classify(cp);
        if ((kind & WORD) == 0) {
            close_token(i);
        } else {
            if (token_begin == std::string::npos) token_begin = i;
            if ((kind & LETTER) != 0) {
                // Switching from digits to letters closes the digit run, so "2024abc" gives digit
                // run "2024" and letter run "abc" inside one token.
                close_digits(i);
                if (letters_begin == std::string::npos) letters_begin = i;
                ++letter_count;
                if (letter_count == STEM_LETTERS) stem_end = i + length;
            } else if ((kind & DIGIT) != 0) {
                close_letters(i);
                if (digits_begin == std::string::npos) digits_begin = i;
            } else {
                // Other word characters split letter and digit runs but stay inside the token.
                close_letters(i);
                close_digits(i);
            }
        }
        i += length;
    }
    // Closes the run and token still open at the end of the text.
    close_token(text.size());

    // Negation compares whole tokens, so a negation word joined to others by an underscore does
    // not count. The loop stops at the first hit.
    for (std::size_t t = 0; t < forms.tokens.size() && !forms.negative; ++t) {
        const std::string& token = vocabulary.word(forms.tokens[t]);
        if (negatives.count(token) != 0) forms.negative = true;
        if (token == "lukuun" && t + 1 < forms.tokens.size() &&
            vocabulary.word(forms.tokens[t + 1]) == "ottamatta") {
            // Only white space between the two words.
            const std::string_view gap =
                text.substr(forms.token_end[t], forms.token_begin[t + 1] - forms.token_end[t]);
            // "lukuun, ottamatta" is not negative, because the comma makes the gap non-blank.
            if (common::is_blank(gap)) forms.negative = true;
        }
    }
    // The lists are sorted by id, not alphabetically; this is the order the set helpers below
    // require.
    sort_unique(forms.content);
    sort_unique(forms.digits);
    sort_unique(forms.letter_runs);
    std::sort(forms.run_words.begin(), forms.run_words.end());
    forms.run_words.erase(std::unique(forms.run_words.begin(), forms.run_words.end()),
                          forms.run_words.end());
    return forms;
}

WordForms word_forms(std::string_view text, Vocabulary& vocabulary) {
    WordForms forms = folded_word_forms(common::folded_text(text), vocabulary);
    // A NUL in the raw text sets the flag even when the folded text holds none.
    if (text.find('\0') != std::string_view::npos) forms.has_nul = true;
    return forms;
}

std::vector<std::uint32_t> content_words_of(std::string_view text, Vocabulary& vocabulary) {
    // A fixed word list goes through the same stemming and stop-word rules, so "kansainvälisille"
    // yields "kansa", just as it does in a question.
    return word_forms(text, vocabulary).content;
}

// This is a linear merge that assumes both inputs are sorted and distinct, as WordForms keeps
// them; unsorted input gives a wrong count.
std::size_t shared_count(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t count = 0;
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        if (*ia < *ib) {
            ++ia;
        } else if (*ib < *ia) {
            ++ib;
        } else {
            ++count;
            ++ia;
            ++ib;
        }
    }
    return count;
}

std::vector<std::uint32_t> set_difference(const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> out;
    // Both inputs must be sorted, and the output is sorted too.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::vector<std::uint32_t> set_intersection(const std::vector<std::uint32_t>& a,
                                            const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

bool set_contains(const std::vector<std::uint32_t>& set, std::uint32_t id) {
    // The binary search needs the set to be sorted.
    return std::binary_search(set.begin(), set.end(), id);
}

}  // namespace veltrani::calculations
