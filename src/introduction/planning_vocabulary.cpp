/*
 * Recognises planning-document vocabulary and respondent or table data in text. text_signals scans
 * the text once and returns those of the requested SignalBit flags whose patterns match. A table
 * keyed on each pattern's first two bytes lets it try only the patterns that can start at a
 * position. role_name and first_theme_match read the same PATTERNS list. The remaining predicates
 * detect table file names and locators, respondent kinds and respondent text. Matching compares
 * bytes exactly against lowercase ASCII patterns, so callers must pass text already folded to that
 * form.
 */
#include "introduction/planning_vocabulary.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/respondent_labels.h"
#include "common/text.h"
#include "common/word_bounds.h"

namespace veltrani::introduction {
namespace {

// none matches anywhere; word_start needs no word character just before the match; whole_word
// needs word bounds on both sides of it.
enum class Boundary { none, word_start, whole_word };

struct Pattern {
    std::string_view text;
    Boundary boundary;
    SignalBit bit;
};

// A pattern's index is its bit in the pair-table masks. The same text may appear twice with
// different bits, as toimeksianto does for a role and for a theme.
constexpr Pattern PATTERNS[] = {
    {"tarjous", Boundary::word_start, ROLE_PROPOSAL},
    {"hanke-esitys", Boundary::whole_word, ROLE_PROPOSAL},
    {"proposal", Boundary::word_start, ROLE_PROPOSAL},
    {"tyosuunnitelm", Boundary::word_start, ROLE_WORKPLAN},
    {"toteutussuunnitelm", Boundary::word_start, ROLE_WORKPLAN},
    {"arviointisuunnitelm", Boundary::word_start, ROLE_WORKPLAN},
    {"work plan", Boundary::word_start, ROLE_WORKPLAN},
    {"work-plan", Boundary::word_start, ROLE_WORKPLAN},
    {"workplan", Boundary::word_start, ROLE_WORKPLAN},
    {"evaluation plan", Boundary::whole_word, ROLE_WORKPLAN},
    {"toimeksianto", Boundary::word_start, ROLE_ASSIGNMENT},
    {"tehtavananto", Boundary::word_start, ROLE_ASSIGNMENT},
    {"terms of reference", Boundary::whole_word, ROLE_ASSIGNMENT},
    {"evaluation assignment", Boundary::whole_word, ROLE_ASSIGNMENT},
    {"arviointitehtav", Boundary::none, THEME_SCOPE},
    {"toimeksianto", Boundary::none, THEME_SCOPE},
    {"rajaus", Boundary::none, THEME_SCOPE},
    {"rajauk", Boundary::none, THEME_SCOPE},
    {"arvioinnin koh", Boundary::none, THEME_SCOPE},
    {"arviointi kohdistuu", Boundary::none, THEME_SCOPE},
    {"arvioinnin tavoit", Boundary::none, THEME_SCOPE},
    {"tutkimuksen tavoit", Boundary::none, THEME_SCOPE},
    {"tavoitteena on", Boundary::none, THEME_SCOPE},
    {"scope", Boundary::none, THEME_SCOPE},
    {"assignment", Boundary::none, THEME_SCOPE},
    {"terms of reference", Boundary::none, THEME_SCOPE},
    {"menetelm", Boundary::none, THEME_METHODS},
    {"haastattel", Boundary::none, THEME_METHODS},
    {"kysely", Boundary::none, THEME_METHODS},
    {"aineisto", Boundary::none, THEME_METHODS},
    {"method", Boundary::none, THEME_METHODS},
    {"interview", Boundary::none, THEME_METHODS},
    {"survey", Boundary::none, THEME_METHODS},
    {"data collection", Boundary::none, THEME_METHODS},
    {"workshop", Boundary::none, THEME_METHODS},
    {"tyopaj", Boundary::none, THEME_METHODS},
    {"arviointikysym", Boundary::none, THEME_QUESTIONS},
    {"kysymyk", Boundary::none, THEME_QUESTIONS},
    {"kriteer", Boundary::none, THEME_QUESTIONS},
    {"evaluation question", Boundary::none, THEME_QUESTIONS},
    {"research question", Boundary::none, THEME_QUESTIONS},
    {"criteria", Boundary::none, THEME_QUESTIONS},
    {"arvioin", Boundary::none, EVALUATION},
    {"evaluat", Boundary::none, EVALUATION},
};
constexpr std::size_t PATTERN_COUNT = sizeof(PATTERNS) / sizeof(PATTERNS[0]);
static_assert(PATTERN_COUNT <= 64, "the pair table holds pattern sets as 64-bit masks");

// For every pair of leading bytes, the patterns that begin with it, so one
// pass over a text looks at only the few patterns that can start at each byte.
struct PairTable {
    // Holds 65536 masks, one per two-byte key. Every pattern has at least two bytes, which the
    // constructor's use of text[0] and text[1] relies on.
    std::vector<std::uint64_t> masks = std::vector<std::uint64_t>(1u << 16, 0);
    PairTable() {
        for (std::size_t i = 0; i < PATTERN_COUNT; ++i) {
            const std::string_view text = PATTERNS[i].text;
            masks[key(text[0], text[1])] |= std::uint64_t{1} << i;
        }
    }
    static std::size_t key(char a, char b) {
        return (static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8) |
               static_cast<unsigned char>(b);
    }
};

// Built once on first use; initialising a function-local static is thread-safe in C++11 and later.
const PairTable& pair_table() {
    static const PairTable table;
    return table;
}

bool boundary_holds(std::string_view text, std::size_t at, const Pattern& pattern) {
    switch (pattern.boundary) {
        case Boundary::none:
            return true;
        case Boundary::word_start:
            return !common::word_char_before(text, at);
        case Boundary::whole_word:
            return common::is_whole_word_at(text, at, at + pattern.text.size());
    }
    return false;
}

bool is_horizontal_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "vastaaja", "respondent" or "response" at a line start (after optional
// blanks), then optional blanks, an optional letter-and-number or number,
// optional blanks and a colon.
bool has_respondent_line(std::string_view text) {
    for (std::string_view word : {std::string_view("vastaaja"), std::string_view("respondent"),
                                  std::string_view("response")}) {
        for (std::size_t at = text.find(word); at != std::string_view::npos;
             at = text.find(word, at + 1)) {
            std::size_t before = at;
            while (before > 0 && is_horizontal_space(text[before - 1])) --before;
            // A match is skipped unless only blanks stand between it and the text start or a line
            // break.
            if (before > 0 && text[before - 1] != '\n' && text[before - 1] != '\r') continue;
            std::size_t i = at + word.size();
            while (i < text.size() && is_horizontal_space(text[i])) ++i;
            // A single lowercase letter is consumed only when a digit follows it. Example:
            // "vastaaja a12:" and "vastaaja 3 :" both match.
            if (i + 1 < text.size() && text[i] >= 'a' && text[i] <= 'z' && is_digit(text[i + 1]))
                ++i;
            while (i < text.size() && is_digit(text[i])) ++i;
            while (i < text.size() && is_horizontal_space(text[i])) ++i;
            if (i < text.size() && text[i] == ':') return true;
        }
    }
    return false;
}

// An open-answer heading followed by a colon, a line break or the end of the
// text (blanks before them are allowed).
bool has_open_answer_heading(std::string_view text) {
    for (std::string_view heading :
         {std::string_view("avovastaukset"), std::string_view("avoimet vastaukset"),
          std::string_view("open-ended responses"), std::string_view("open ended responses")}) {
        for (std::size_t at = text.find(heading); at != std::string_view::npos;
             at = text.find(heading, at + 1)) {
            std::size_t i = at + heading.size();
            while (i < text.size() && is_horizontal_space(text[i])) ++i;
            if (i == text.size() || text[i] == ':' || text[i] == '\n' || text[i] == '\r')
                return true;
        }
    }
    return false;
}

// Only A–Z change; all other bytes, including UTF-8 sequences, pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Returns as soon as every wanted bit is found. Patterns whose bit is already found or not wanted
// are skipped without comparing. The scan is by bytes, but ASCII patterns cannot start inside a
// multibyte UTF-8 sequence.
std::uint32_t text_signals(std::string_view text, std::uint32_t wanted) {
    const PairTable& table = pair_table();
    std::uint32_t found = 0;
    if (wanted == 0 || text.size() < 2) return found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        std::uint64_t mask = table.masks[PairTable::key(text[i], text[i + 1])];
        while (mask != 0) {
            // Visits each candidate pattern by its lowest set bit and clears that bit with mask &
            // (mask - 1).
            const int index = __builtin_ctzll(mask);
            mask &= mask - 1;
            const Pattern& pattern = PATTERNS[index];
            if ((found & pattern.bit) != 0 || (wanted & pattern.bit) == 0) continue;
            if (text.compare(i, pattern.text.size(), pattern.text) != 0) continue;
            if (!boundary_holds(text, i, pattern)) continue;
            found |= pattern.bit;
            if ((found & wanted) == wanted) return found;
        }
    }
    return found;
}

// When several role bits are set, proposal wins over workplan and workplan over assignment; no
// role bit gives the empty view.
std::string_view role_name(std::uint32_t signals) {
    if ((signals & ROLE_PROPOSAL) != 0) return "proposal";
    if ((signals & ROLE_WORKPLAN) != 0) return "workplan";
    if ((signals & ROLE_ASSIGNMENT) != 0) return "assignment";
    return "";
}

// Returns the smallest position of any pattern of the theme in folded, or npos. No boundary is
// checked, which suits the theme patterns because all of them use Boundary::none.
std::size_t first_theme_match(std::u32string_view folded, SignalBit theme) {
    std::size_t first = std::u32string_view::npos;
    for (const Pattern& pattern : PATTERNS) {
        if (pattern.bit != theme) continue;
        const std::u32string wide(pattern.text.begin(), pattern.text.end());  // patterns are ASCII
        first = std::min(first, folded.find(wide));
    }
    return first;
}

// Checks the trimmed, ASCII-lowered name for a spreadsheet or delimited-text suffix.
bool is_table_file_name(std::string_view name) {
    const std::string lower = ascii_lower(common::trim_view(name));
    for (std::string_view suffix : {".csv", ".tsv", ".xls", ".xlsx", ".xlsm", ".xlsb", ".ods"}) {
        if (common::ends_with(lower, suffix)) return true;
    }
    return false;
}

// Only the first eight bytes are lowered and compared, which is enough for "sheet '" (7 bytes) and
// "row " (4 bytes).
bool is_table_locator(std::string_view locator) {
    const std::string lower = ascii_lower(locator.substr(0, 8));
    return common::starts_with(lower, "sheet '") || common::starts_with(lower, "row ");
}

bool is_respondent_kind(std::string_view kind) {
    return kind == "survey_rows" || kind == "respondent_row" || kind == "respondent_rows" ||
           kind == "survey_open";
}

// Expects folded text, because the line and heading scanners compare against lowercase words.
bool has_respondent_text(std::string_view folded) {
    return common::contains_respondent_id_label(folded) ||
           common::contains_respondent_id_prefix(folded) || has_respondent_line(folded) ||
           has_open_answer_heading(folded);
}

}  // namespace veltrani::introduction
