/*
 * Classifies the blocks of literature sources and chooses which of them a literature review may
 * draw on. For each source, blocks are put in ordinal order and normalised. draft_of rejects draft
 * reports. profile_of recognises secondary reviews and research publications from word and year
 * counts, bibliography headings, review titles, abstracts and DOIs. reference_flags_of marks the
 * contiguous reference list that follows a references heading. literature_selection combines these
 * tests with RoleClassifier and outline_of, orders the eligible blocks with pinned sources first,
 * drops repeated long texts and fills a LiteratureReport, which to_json, selection_warning and
 * model_source_context turn into output.
 */
#include "sources/roles/literature_sources.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "common/normalized_text.h"
#include "common/text.h"
#include "sources/roles/source_roles.h"
#include "sources/roles/text_scan.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;

constexpr std::size_t DRAFT_LINES = 12;
constexpr std::size_t TITLE_LINES = 3;
constexpr std::size_t ABSTRACT_TEXTS = 12;
constexpr std::size_t ABSTRACT_MIN_WORDS = 20;
// Counted in code points. beginning_of stops there, so a DOI that appears later in a long source
// does not make it a publication.
constexpr std::size_t BEGINNING_CHARS = 6000;
constexpr std::size_t SUBSTANTIAL_WORDS = 200;
constexpr std::size_t MIN_YEARS = 3;
constexpr std::size_t TITLE_CHARS = 240;
constexpr std::size_t BARE_HEADING_CHARS = 140;
// Duplicates are only sought among texts of at least this many code points, so shorter texts may
// repeat freely.
constexpr std::size_t DUPLICATE_MIN_CHARS = 100;
constexpr std::size_t ANCHOR_LINE_CHARS = 90;
constexpr std::size_t AUTHOR_NAME_MAX = 60;

// Compared with a whole case-folded line, so a line that merely contains one of these phrases
// among other words is not a draft marker.
constexpr std::string_view DRAFT_LINES_TEXT[] = {"raporttiluonnos", "draft report", "report draft"};
constexpr std::string_view CONTENTS_WORDS[] = {
    "johdanto",    "taustakatsaus",       "havainnot",    "johtopäätökset",
    "suositukset", "kirjallisuuskatsaus", "introduction", "conclusions"};
constexpr std::string_view BARE_HEADING_WORDS[] = {"kirjallisuuskatsaus", "literature review"};
constexpr std::string_view REVIEW_TITLE_WORDS[] = {"kirjallisuuskatsaus", "literature review",
                                                   "systematic review", "scoping review"};
constexpr std::string_view BIBLIOGRAPHY_WORDS[] = {"lähteet", "lähdeluettelo", "kirjallisuus",
                                                   "references", "bibliography"};
// Byte length of the longest bibliography word, computed at compile time. references_heading_line
// uses it to reject long lines without folding them.
constexpr std::size_t LONGEST_BIBLIOGRAPHY_WORD = [] {
    std::size_t longest = 0;
    for (std::string_view word : BIBLIOGRAPHY_WORDS) longest = std::max(longest, word.size());
    return longest;
}();
constexpr std::string_view APPENDIX_WORDS[] = {"appendix", "appendices", "annex",
                                               "liite",    "liitteet",   "supplementary material"};
constexpr std::string_view ABSTRACT_WORDS[] = {"abstract", "tiivistelmä"};

struct Anchor {
    std::string_view word;
    int priority;
};
// A higher priority sorts earlier in body_anchors. Singular and plural forms share a priority.
constexpr Anchor ANCHORS[] = {
    {"conclusion", 4},  {"conclusions", 4}, {"johtopäätökset", 4}, {"results", 3},
    {"result", 3},      {"findings", 3},    {"tulokset", 3},       {"abstract", 2},
    {"tiivistelmä", 2}, {"yhteenveto", 2},  {"discussion", 1},
};

bool digit(char c) { return c >= '0' && c <= '9'; }

std::size_t cp_count(std::string_view s) { return common::code_point_count(s); }

// Counts lead bytes and cuts before the first code point past `count`; a text with fewer code
// points comes back whole. For "Ääni" and count 2 the result is "Ää", which is four bytes.
std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (common::is_utf8_continuation(text[i])) continue;
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

// Returns the number of blanks plus one: "a b c" gives 3 and the empty text gives 0. Doubled
// blanks would each add a word.
std::size_t blank_separated_words(std::string_view normalized) {
    if (normalized.empty()) return 0;
    return static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), ' ')) + 1;
}

// Blocks in ascending ordinal order, input order among equals.
SourceBlocks by_ordinal(const SourceBlocks& source) {
    SourceBlocks out = source;
    std::stable_sort(out.begin(), out.end(), [](const SourceBlock* a, const SourceBlock* b) {
        return a->ordinal < b->ordinal;
    });
    return out;
}

// A year 1900-2099 as a whole word at `i` (optionally with one ASCII
// lower-case letter when `suffix`); the end of the match, or 0.
std::size_t year_at(std::string_view t, std::size_t i, bool suffix) {
    // Needs four characters from `i`. The first two fix the century to 19 or 20.
    if (i + 4 > t.size()) return 0;
    if (!((t[i] == '1' && t[i + 1] == '9') || (t[i] == '2' && t[i + 1] == '0'))) return 0;
    if (!digit(t[i + 2]) || !digit(t[i + 3]) || !common::word_boundary_before(t, i)) return 0;
    const std::size_t j = i + 4;
    // With `suffix`, "2004b" matches up to and including the letter when a boundary follows it.
    // Otherwise the match ends after the four digits and needs a boundary there.
    if (suffix && j < t.size() && t[j] >= 'a' && t[j] <= 'z' &&
        common::word_boundary_after(t, j + 1))
        return j + 1;
    return common::word_boundary_after(t, j) ? j : 0;
}

// Counts year citations such as "1998" or "2004a". Only positions holding 1 or 2 are tested, and
// after each match the scan continues past it.
std::size_t count_years(std::string_view t) {
    std::size_t years = 0;
    for (std::size_t i = 0; i + 4 <= t.size(); ++i) {
        if (t[i] != '1' && t[i] != '2') continue;
        if (const std::size_t end = year_at(t, i, true)) {
            ++years;
            // Uses end - 1 because the loop's ++i then lands right after the match.
            i = end - 1;
        }
    }
    return years;
}

// Tests only the four-digit form, because year_at is called with `suffix` false.
bool has_plain_year(std::string_view t) {
    for (std::size_t i = 0; i + 4 <= t.size(); ++i) {
        if ((t[i] == '1' || t[i] == '2') && year_at(t, i, false)) return true;
    }
    return false;
}

// Looks for "(1998)" or "(2004a)": the year directly after an opening parenthesis with the closing
// one right after it, so "(Virtanen 1998)" does not count. Returns false as soon as an opening
// parenthesis has fewer than five characters after it, since no later one could fit either.
bool has_parenthesised_year(std::string_view t) {
    for (std::size_t at = t.find('('); at != std::string_view::npos; at = t.find('(', at + 1)) {
        const std::size_t i = at + 1;
        if (i + 5 > t.size()) return false;
        if (!((t[i] == '1' && t[i + 1] == '9') || (t[i] == '2' && t[i + 1] == '0'))) continue;
        if (!digit(t[i + 2]) || !digit(t[i + 3])) continue;
        std::size_t j = i + 4;
        if (j < t.size() && t[j] >= 'a' && t[j] <= 'z') ++j;
        if (j < t.size() && t[j] == ')') return true;
    }
    return false;
}

bool author_initial(char32_t cp) {
    return (cp >= U'A' && cp <= U'Z') || cp == U'Å' || cp == U'Ä' || cp == U'Ö';
}

// "Virtanen, A." or "Tilastokeskus, 2021": a capital, one to sixty
// characters without commas or line breaks, a comma, optional white space,
// then a capital initial with a full stop or a year (case-sensitive).
bool has_author_pattern(std::string_view text) {
    // Cheap exit before the UTF-32 conversion: without a comma the pattern cannot occur.
    if (text.find(',') == std::string_view::npos) return false;
    // Works on code points so that the sixty-character window counts characters, not bytes.
    // Invalid bytes are dropped before the conversion.
    const std::u32string t = common::utf8_to_u32_dropping_invalid(text);
    const auto century_year = [&](std::size_t k) {
        return k + 4 <= t.size() &&
               ((t[k] == U'1' && t[k + 1] == U'9') || (t[k] == U'2' && t[k + 1] == U'0')) &&
               t[k + 2] >= U'0' && t[k + 2] <= U'9' && t[k + 3] >= U'0' && t[k + 3] <= U'9';
    };
    std::size_t segment_start = 0;  // one past the last ',' or line feed
    for (std::size_t c = 0; c < t.size(); ++c) {
        if (t[c] == U'\n') {
            segment_start = c + 1;
            continue;
        }
        if (t[c] != U',') continue;
        // `lowest` is the earliest position the capital may take. It is never before the segment
        // start and at most 61 places before the comma, which leaves up to 60 characters in
        // between. For a comma at 100 it is max(segment_start, 39).
        const std::size_t lowest =
            std::max(segment_start, c > AUTHOR_NAME_MAX ? c - AUTHOR_NAME_MAX - 1 : 0);
        segment_start = c + 1;
        std::size_t k = c + 1;
        while (k < t.size() && common::is_space(t[k])) ++k;
        const bool initial = k + 1 < t.size() && author_initial(t[k]) && t[k + 1] == U'.';
        // After the comma and any white space there must be either a capital with a full stop,
        // such as "A.", or a year from 1900 to 2099.
        if (!initial && !century_year(k)) continue;
        // A capital followed by one to sixty characters before the comma.
        for (std::size_t s = lowest; s + 2 <= c; ++s) {
            if (author_initial(t[s])) return true;
        }
    }
    return false;
}

// An ASCII-lower-case copy: enough for the link and "doi" tests, and it
// keeps every byte position and word boundary of the original.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool has_web_link(std::string_view lower) {
    for (std::size_t at = lower.find("://"); at != std::string_view::npos;
         at = lower.find("://", at + 1)) {
        if ((at >= 4 && lower.substr(at - 4, 4) == "http") ||
            (at >= 5 && lower.substr(at - 5, 5) == "https")) {
            return true;
        }
    }
    return false;
}

bool has_doi_marker(std::string_view lower) {
    // Looks for "doi" found by find_whole_word, followed by optional white space and a colon, as
    // in "doi: 10.1000/x".
    for (std::size_t at = common::find_whole_word(lower, "doi"); at != std::string_view::npos;
         at = common::find_whole_word(lower, "doi", at + 1)) {
        std::size_t i = at + 3;
        while (i < lower.size()) {
            const auto [cp, len] = scan::decode(lower, i);
            if (!common::is_space(cp)) break;
            i += len;
        }
        if (i < lower.size() && lower[i] == ':') return true;
    }
    return false;
}

// A block reads as a reference when it has a web link or a doi marker. Failing that, it needs a
// plain year together with either a parenthesised year or an author pattern. The cheap year test
// runs before the UTF-32 author scan.
bool reads_as_reference(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (has_web_link(lower) || has_doi_marker(lower)) return true;
    if (!has_plain_year(text)) return false;
    return has_parenthesised_year(text) || has_author_pattern(text);
}

// A line that is only a references heading: optional number with full
// stops or blanks, the word, an optional colon.
bool references_heading_line(std::string_view raw_line, std::string& scratch) {
    const std::string_view trimmed = common::trim_view(raw_line);
    if (trimmed.empty()) return false;
    // Every heading form begins with a digit or with l, r, b or k in either
    // case (or a non-ASCII letter); other lines are not folded at all.
    const auto first = static_cast<unsigned char>(trimmed[0]);
    if (first < 0x80 && !digit(trimmed[0]) && std::strchr("lrbkLRBK", first) == nullptr)
        return false;
    // Folding keeps every ASCII character as one byte and drops none, so a
    // line with more visible ASCII characters (other than the number's
    // digits and full stops) than a heading word and its colon cannot be a
    // heading: most paragraphs are skipped without folding them.
    std::size_t visible = 0;
    for (const char c : trimmed) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && !digit(c) && c != '.') ++visible;
    }
    if (visible > LONGEST_BIBLIOGRAPHY_WORD + 1) return false;
    // Only short lines reach this fold. It writes into the caller's scratch buffer, so the view
    // `rest` stays valid only until the next fold.
    common::folded_text_into(trimmed, scratch);
    std::string_view rest = scratch;
    std::size_t i = 0;
    while (i < rest.size() && digit(rest[i])) ++i;
    // In "7. References" the digits, the full stop and the blank are skipped, which leaves the
    // word at the start of `rest`.
    if (i > 0) {
        while (i < rest.size() && (rest[i] == '.' || rest[i] == ' ')) ++i;
    }
    rest.remove_prefix(i);
    for (std::string_view word : BIBLIOGRAPHY_WORDS) {
        if (rest.substr(0, word.size()) != word) continue;
        // After the word, only one optional blank, an optional colon and one more optional blank
        // may follow. "references :" matches, while "references list" does not.
        std::string_view tail = rest.substr(word.size());
        if (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
        if (!tail.empty() && tail.front() == ':') tail.remove_prefix(1);
        if (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
        if (tail.empty()) return true;
    }
    return false;
}

// Asks ICU's u_isalpha for each code point. Digits, punctuation and blanks alone give false.
bool has_letter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = scan::decode(text, i);
        if (u_isalpha(static_cast<UChar32>(cp))) return true;
        i += len;
    }
    return false;
}

// Matches a folded line that begins with an appendix word as a whole word, such as "Liite 2" or
// "Appendix A: Tables". Unlike the references test, other text may follow the word.
bool appendix_line(std::string_view raw_line, std::string& scratch) {
    const std::string_view trimmed = common::trim_view(raw_line);
    if (trimmed.empty()) return false;
    // Every appendix word begins with a, l or s in either case.
    const auto first = static_cast<unsigned char>(trimmed[0]);
    if (first < 0x80 && std::strchr("alsALS", first) == nullptr) return false;
    common::folded_text_into(trimmed, scratch);
    for (std::string_view word : APPENDIX_WORDS) {
        if (common::starts_with_whole_word(scratch, word)) return true;
    }
    return false;
}

// A keyword of a bibliography heading at the start of the line or after a
// blank, followed only by blanks and then the end or a colon.
bool bibliography_line(std::string_view folded_line) {
    for (std::string_view word : BIBLIOGRAPHY_WORDS) {
        for (std::size_t at = folded_line.find(word); at != std::string_view::npos;
             at = folded_line.find(word, at + 1)) {
            // A match glued to a preceding character, as in "xreferences", is skipped, and the
            // search moves on to the next occurrence.
            if (at > 0 && folded_line[at - 1] != ' ') continue;
            std::size_t i = at + word.size();
            while (i < folded_line.size() && folded_line[i] == ' ') ++i;
            // So "Käytetyt lähteet" and "Sources and references:" match, while "references cited"
            // does not, because a word follows the keyword.
            if (i == folded_line.size() || folded_line[i] == ':') return true;
        }
    }
    return false;
}

// Whether a trimmed line could hold a bibliography keyword at its end or
// before a colon: only such lines are folded.
bool may_close_with_keyword(std::string_view line) {
    // A keyword may stand before a colon anywhere in the line, so every line containing a colon is
    // folded.
    if (line.find(':') != std::string_view::npos) return true;
    if (line.size() < 3) return false;
    std::string end(line.substr(line.size() - 3));
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The ASCII endings are the last three letters of each bibliography word. A non-ASCII byte in
    // the first or last of those three bytes also lets the line through, since folding may change
    // how it ends.
    return end == "eet" || end == "elo" || end == "uus" || end == "ces" || end == "phy" ||
           static_cast<unsigned char>(end[0]) >= 0x80 || static_cast<unsigned char>(end[2]) >= 0x80;
}

// `scratch` is the caller's buffer for folded lines, reused across lines.
bool has_bibliography_heading(std::string_view text, std::string& scratch) {
    // Unlike references_heading_line, this accepts a keyword at the end of a longer line, so a
    // heading such as "Käytetyt lähteet" counts here.
    common::LineReader raw_lines(text);
    for (std::string_view raw; raw_lines.next(raw);) {
        const std::string_view line = common::trim_view(raw);
        if (line.empty() || !may_close_with_keyword(line)) continue;
        common::folded_text_into(line, scratch);
        if (bibliography_line(scratch)) return true;
    }
    return false;
}

// Section number of a contents row: [1-9], an optional digit, ".digits"
// groups, an optional full stop, optional blanks; the position after it, or npos.
std::size_t after_section_number(std::string_view line) {
    // Trace for "2.3.1. Johdanto": the digit and the groups ".3" and ".1" are taken, then the full
    // stop and the blank. The function returns 7, the position of "J".
    if (line.empty() || line[0] < '1' || line[0] > '9') return std::string_view::npos;
    std::size_t i = 1;
    if (i < line.size() && digit(line[i])) ++i;
    while (i + 1 < line.size() && line[i] == '.' && digit(line[i + 1])) {
        i += 2;
        while (i < line.size() && digit(line[i])) ++i;
    }
    if (i < line.size() && line[i] == '.') ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    return i;
}

// A contents row either contains a dot leader ("....") or begins with a section number followed by
// a contents word, as in "3 Johtopäätökset".
bool contents_row(std::string_view trimmed) {
    if (trimmed.find("....") != std::string_view::npos) return true;
    if (trimmed.empty() || trimmed[0] < '1' || trimmed[0] > '9') return false;
    const std::string line = common::folded_text(trimmed);
    const std::size_t at = after_section_number(line);
    if (at == std::string_view::npos || !common::word_boundary_before(line, at)) return false;
    const std::string_view rest = std::string_view(line).substr(at);
    for (std::string_view word : CONTENTS_WORDS) {
        if (common::starts_with_whole_word(rest, word)) return true;
    }
    return false;
}

// The normalised source: its blocks by ordinal and their normalised texts
// (owned here, or borrowed from the caller's per-block cache).
struct SourceView {
    SourceBlocks blocks;
    std::vector<std::string_view> texts;  // normalized_text of each block, same order
    // Backing store for `texts` when view_of builds the view. literature_selection leaves it empty
    // and points `texts` at its own storage.
    std::vector<std::string> owned;
};

// `owned` is reserved and completely filled before `texts` takes views of it, so no reallocation
// moves the strings under those views.
SourceView view_of(const SourceBlocks& source) {
    SourceView view;
    view.blocks = by_ordinal(source);
    view.owned.reserve(view.blocks.size());
    for (const SourceBlock* block : view.blocks)
        view.owned.push_back(common::normalized_text(block->text));
    view.texts.assign(view.owned.begin(), view.owned.end());
    return view;
}

// The first `limit` normalised non-empty lines of the source.
std::vector<std::string> source_lines(const SourceBlocks& blocks, std::size_t limit) {
    // Splits each block's raw text into lines and normalises them one by one, crossing block
    // boundaries. Lines that are empty after normalisation are skipped and do not count toward the
    // limit.
    std::vector<std::string> lines;
    for (const SourceBlock* block : blocks) {
        common::LineReader raw_lines(block->text);
        for (std::string_view raw; raw_lines.next(raw);) {
            std::string line = common::normalized_text(raw);
            if (line.empty()) continue;
            lines.push_back(std::move(line));
            if (lines.size() == limit) return lines;
        }
    }
    return lines;
}

// A source is a draft when one of its first twelve non-empty lines, case-folded, is exactly a
// draft phrase. "Raporttiluonnos" alone on a line matches, while "Raporttiluonnos 2" does not.
bool draft_of(const SourceBlocks& ordered) {
    for (const std::string& line : source_lines(ordered, DRAFT_LINES)) {
        const std::string folded = common::casefold(line);
        if (std::find(std::begin(DRAFT_LINES_TEXT), std::end(DRAFT_LINES_TEXT), folded) !=
            std::end(DRAFT_LINES_TEXT)) {
            return true;
        }
    }
    return false;
}

// The rest of a text after a leading abstract keyword (and a colon and
// blanks), or nullopt when the text does not begin with one. The keyword must
// end at a non-letter, so "Abstraction" is no abstract.
std::optional<std::string_view> abstract_rest(std::string_view text) {
    for (std::string_view word : ABSTRACT_WORDS) {
        // Takes as many code points as the keyword has, so "tiivistelmä" with its two-byte ä is
        // compared by characters, not bytes.
        const std::size_t chars = cp_count(word);
        const std::string head = first_code_points(text, chars);
        if (common::casefold(head) != word) continue;
        std::string_view rest = text.substr(head.size());
        if (!rest.empty()) {
            const auto [cp, len] = scan::decode(rest, 0);
            // A letter right after the keyword means a longer word, so the next keyword is tried
            // instead.
            if (u_isalpha(static_cast<UChar32>(cp))) continue;
        }
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return rest;
    }
    return std::nullopt;
}

// Matches a DOI such as "10.1234/abc": "10." at a word boundary, four to nine digits, a slash and
// a non-blank character after it. "10.12/x" fails on its two digits, and "10.1234/ " fails on the
// blank.
bool has_doi(std::string_view t) {
    for (std::size_t at = t.find("10."); at != std::string_view::npos; at = t.find("10.", at + 1)) {
        if (!common::word_boundary_before(t, at)) continue;
        std::size_t i = at + 3;
        const std::size_t start = i;
        while (i < t.size() && digit(t[i])) ++i;
        const std::size_t count = i - start;
        if (count < 4 || count > 9 || i >= t.size() || t[i] != '/') continue;
        if (i + 1 < t.size() && t[i + 1] != ' ') return true;
    }
    return false;
}

// The first BEGINNING_CHARS code points of the texts joined by blanks, cut
// as it is built (sources run to megabytes; only their beginning counts).
std::string beginning_of(const std::vector<std::string_view>& texts) {
    std::size_t bytes = 0;  // an upper bound: four bytes at most per code point
    for (std::string_view text : texts) {
        // The +1 covers the joining blank. This sum only sizes the reservation; the cut below
        // counts code points.
        bytes += text.size() + 1;
        if (bytes >= 4 * BEGINNING_CHARS) break;
    }
    std::string out;
    out.reserve(std::min(bytes, 4 * BEGINNING_CHARS));
    std::size_t left = BEGINNING_CHARS;
    for (std::string_view text : texts) {
        if (!out.empty()) {
            // The joining blank counts against the code-point limit as well.
            if (left == 0) break;
            out.push_back(' ');
            --left;
        }
        std::size_t end = 0;
        // Stops at the lead byte of the first code point that would exceed the limit, so no code
        // point is cut in half.
        for (; end < text.size(); ++end) {
            if (common::is_utf8_continuation(text[end])) continue;
            if (left == 0) break;
            --left;
        }
        out.append(text.substr(0, end));
        if (left == 0) break;
    }
    return out;
}

std::optional<PublicationProfile> profile_of(const SourceView& view) {
    // A draft gets no profile even when it otherwise looks like a publication.
    if (draft_of(view.blocks)) return std::nullopt;
    std::vector<std::string_view> texts;
    for (std::string_view text : view.texts) {
        // Empty texts are dropped here, so positions in `texts` no longer match positions in
        // `blocks`. The abstract scan and the research title below go by `texts`.
        if (!text.empty()) texts.push_back(text);
    }
    std::size_t words = 0;
    std::size_t years = 0;
    for (std::string_view text : texts) {
        words += blank_separated_words(text);
        years += count_years(text);
    }
    const bool substantial = words >= SUBSTANTIAL_WORDS;
    // A source of fewer than 200 blank-separated words gets no profile, whatever else it contains.
    if (!substantial) return std::nullopt;

    bool bibliography = false;
    std::string scratch;
    // Scans the raw block texts rather than the normalised ones, so that line breaks still
    // separate heading lines.
    for (const SourceBlock* block : view.blocks) {
        if (has_bibliography_heading(block->text, scratch)) {
            bibliography = true;
            break;
        }
    }
    std::optional<std::string> title;
    // Only the first three non-empty lines are searched for a title that starts with a review
    // word. The whole matching line becomes the title.
    for (const std::string& line : source_lines(view.blocks, TITLE_LINES)) {
        const std::string folded = common::casefold(line);
        for (std::string_view word : REVIEW_TITLE_WORDS) {
            if (common::starts_with_whole_word(folded, word)) {
                title = line;
                break;
            }
        }
        if (title) break;
    }
    // A secondary review needs all three: a review title, a bibliography heading and at least
    // three year citations. A review title without the heading can at most become a research
    // publication, and only through a DOI.
    if (title && bibliography && years >= MIN_YEARS) {
        return PublicationProfile{PROFILE_SECONDARY_REVIEW, first_code_points(*title, TITLE_CHARS)};
    }
    bool abstract = false;
    // Checks the first twelve non-empty texts. An "Abstract" text with nothing after the keyword
    // borrows the next text as its body, and the body needs at least 20 words. The loop stops at
    // the first abstract that passes.
    for (std::size_t i = 0; i < texts.size() && i < ABSTRACT_TEXTS && !abstract; ++i) {
        const std::optional<std::string_view> rest = abstract_rest(texts[i]);
        if (!rest) continue;
        std::string_view body = *rest;
        if (body.empty() && i + 1 < texts.size()) body = texts[i + 1];
        abstract = blank_separated_words(body) >= ABSTRACT_MIN_WORDS;
    }
    // A DOI within the first 6000 code points is enough on its own; otherwise a bibliography,
    // three years and an abstract are all needed. `texts` cannot be empty here because the word
    // count reached 200, and the title is its first text cut to 240 code points.
    if ((bibliography && years >= MIN_YEARS && abstract) || has_doi(beginning_of(texts))) {
        return PublicationProfile{PROFILE_RESEARCH_PUBLICATION,
                                  first_code_points(texts.front(), TITLE_CHARS)};
    }
    return std::nullopt;
}

// Walks the blocks in ordinal order with a single state flag. A references heading turns the list
// on, each following block that reads as a reference is flagged, and the first block that does not
// turns the list off until another heading.
std::vector<bool> reference_flags_of(const SourceBlocks& ordered) {
    std::vector<bool> flags(ordered.size(), false);
    bool in_references = false;
    std::string scratch;  // folded lines, one buffer for the whole source
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        const SourceBlock& block = *ordered[k];
        bool heading_found = false;
        bool letter_before = false;
        std::size_t offset = 0;
        common::LineReader line_lines(block.text);
        for (std::string_view line; line_lines.next(line);) {
            if (references_heading_line(line, scratch)) {
                heading_found = true;
                // `offset` is the end of the previous line, so has_letter sees everything in the
                // block before the heading line.
                letter_before = has_letter(std::string_view(block.text).substr(0, offset));
                break;
            }
            // Recorded after the heading test, so at a heading `offset` still points past the last
            // line checked before it.
            offset = static_cast<std::size_t>(line.data() + line.size() - block.text.data());
        }
        if (heading_found) {
            in_references = true;
            // The heading block itself is flagged only when no letter comes before the heading
            // line. A block of body text that ends in a references heading stays in the pool but
            // still opens the list.
            flags[k] = !letter_before;
            continue;
        }
        if (!in_references) continue;
        // A heading block, or a block with an appendix line, ends the list and is not flagged
        // itself.
        bool ends_list = block.kind == "heading";
        if (!ends_list) {
            common::LineReader line_lines(block.text);
            for (std::string_view line; line_lines.next(line);) {
                if (appendix_line(line, scratch)) {
                    ends_list = true;
                    break;
                }
            }
        }
        if (!ends_list && reads_as_reference(block.text)) {
            flags[k] = true;
            continue;
        }
        // A reference list is contiguous: the first block that is not a
        // reference ends it and stays in the pool.
        in_references = false;
    }
    return flags;
}

// Positions in `ordered` mapped back to the caller's order of `source`.
std::vector<bool> in_given_order(const SourceBlocks& source, const SourceBlocks& ordered,
                                 const std::vector<bool>& flags) {
    // Maps each pointer to its position in `ordered`. If the same pointer appears twice, emplace
    // keeps its first position.
    std::unordered_map<const SourceBlock*, std::size_t> position;
    for (std::size_t k = 0; k < ordered.size(); ++k) position.emplace(ordered[k], k);
    std::vector<bool> out(source.size(), false);
    for (std::size_t k = 0; k < source.size(); ++k) out[k] = flags[position[source[k]]];
    return out;
}

// Returns the priority of the first short line whose first word is an anchor word, after stripping
// a leading section number and case folding. "3.2 Results: overview" gives 3, and "Conclusions"
// gives 4. Lines longer than 90 code points are skipped, and 0 means no anchor was found.
int anchor_priority(std::string_view text) {
    common::LineReader raw_lines(text);
    for (std::string_view raw; raw_lines.next(raw);) {
        std::string_view line = raw;
        // Strip a leading section number: blanks, digits with ".digits" groups,
        // then full stops or blanks.
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < line.size() && digit(line[i])) {
            while (i < line.size() && digit(line[i])) ++i;
            while (i + 1 < line.size() && line[i] == '.' && digit(line[i + 1])) {
                ++i;
                while (i < line.size() && digit(line[i])) ++i;
            }
            while (i < line.size() && (line[i] == '.' || line[i] == ' ' || line[i] == '\t')) ++i;
            line.remove_prefix(i);
        }
        const std::string_view trimmed = common::trim_view(line);
        if (trimmed.empty() || cp_count(trimmed) > ANCHOR_LINE_CHARS) continue;
        const std::string lower = common::casefold(trimmed);
        // The first word ends at a colon or at white space, so "results:" and "results" both
        // match.
        std::size_t end = 0;
        while (end < lower.size()) {
            const auto [cp, len] = scan::decode(lower, end);
            if (cp == U':' || common::is_space(cp)) break;
            end += len;
        }
        const std::string_view first = std::string_view(lower).substr(0, end);
        for (const Anchor& anchor : ANCHORS) {
            if (anchor.word == first) return anchor.priority;
        }
    }
    return 0;
}

// A block is an outline when its kind is "heading", when most of its lines are contents rows, or
// when it is a short, bare literature-review heading.
bool outline_of(const SourceBlock& block, std::string_view normalized) {
    if (block.kind == "heading") return true;
    std::size_t lines = 0;
    std::size_t rows = 0;
    common::LineReader raw_lines(block.text);
    for (std::string_view raw; raw_lines.next(raw);) {
        const std::string_view line = common::trim_view(raw);
        if (line.empty()) continue;
        ++lines;
        if (contents_row(line)) ++rows;
    }
    // At least three lines, and at least max(3, 0.6 x lines) contents rows.
    if (lines >= 3 && rows >= 3 && rows * 5 >= lines * 3) return true;

    // Four bytes at most per code point: long texts skip the count.
    if (normalized.size() >= 4 * BARE_HEADING_CHARS || cp_count(normalized) >= BARE_HEADING_CHARS)
        return false;
    const std::string folded = common::casefold(normalized);
    std::string_view rest = folded;
    while (!rest.empty() && (digit(rest.front()) || rest.front() == '.')) rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.size() != folded.size() &&
        !common::word_boundary_before(folded, folded.size() - rest.size())) {
        return false;
    }
    for (std::string_view word : BARE_HEADING_WORDS) {
        if (!common::starts_with_whole_word(rest, word)) continue;
        // A heading names the chapter; a sentence that goes on after the
        // keyword ("... perustuu 24 tutkimukseen.") is content.
        const std::string_view after = rest.substr(word.size());
        return after.find_first_of(".!?") == std::string_view::npos;
    }
    return false;
}

}  // namespace

// Writes the report with its version and basis constants. Each duplicate excerpt appears in full
// here; model_source_context later reduces them to a count.
ordered_json to_json(const LiteratureReport& report) {
    ordered_json out;
    out["version"] = LITERATURE_VERSION;
    out["basis"] = LITERATURE_BASIS;
    out["mode"] = report.mode;
    ordered_json sources = ordered_json::array();
    for (const ProfiledSource& source : report.sources) {
        ordered_json entry;
        entry["id"] = source.id;
        entry["kind"] = source.profile.kind;
        entry["title"] = source.profile.title;
        sources.push_back(std::move(entry));
    }
    out["sources"] = std::move(sources);
    out["manual_source_ids"] = report.manual_source_ids;
    out["available_sources"] = report.available_sources;
    out["eligible_sources"] = report.eligible_sources;
    out["bibliography_blocks"] = report.bibliography_blocks;
    out["context_only_blocks"] = report.context_only_blocks;
    ordered_json duplicates = ordered_json::array();
    for (const DuplicateExcerpt& d : report.duplicate_excerpts) {
        ordered_json entry;
        entry["kept_block_id"] = d.kept_block_id;
        entry["duplicate_block_id"] = d.duplicate_block_id;
        entry["source_id"] = d.source_id;
        entry["locator"] = d.locator;
        duplicates.push_back(std::move(entry));
    }
    out["duplicate_excerpts"] = std::move(duplicates);
    return out;
}

// The public entry points accept blocks in any order and sort them by ordinal first.
bool draft_report(const SourceBlocks& source) { return draft_of(by_ordinal(source)); }

bool outline_only(const SourceBlock& block) {
    return outline_of(block, common::normalized_text(block.text));
}

// Builds an owning SourceView, unlike literature_selection, which borrows the texts.
std::optional<PublicationProfile> publication_profile(const SourceBlocks& source) {
    return profile_of(view_of(source));
}

// The flags come back in the caller's order of `source`, not in the ordinal order used to compute
// them.
std::vector<bool> reference_list_flags(const SourceBlocks& source) {
    const SourceBlocks ordered = by_ordinal(source);
    return in_given_order(source, ordered, reference_flags_of(ordered));
}

// Collects the ids of flagged blocks. Blocks that share an id collapse into one entry.
std::set<std::string> bibliography_blocks(const SourceBlocks& source) {
    const std::vector<bool> flags = reference_list_flags(source);
    std::set<std::string> ids;
    for (std::size_t k = 0; k < source.size(); ++k) {
        if (flags[k]) ids.insert(source[k]->id);
    }
    return ids;
}

namespace {

// Candidates are positions in the block list. Out-of-range positions, repeats and priority 0 are
// ignored. Negating the priority sorts by priority descending, then by position ascending.
// Candidates {5, 2, 5, 9} with priorities 3, 4, 3 and 0 give {2, 5}.
template <class TextAt>
std::vector<std::size_t> body_anchors(std::size_t count, TextAt text_at,
                                      const std::vector<std::size_t>& candidates) {
    std::vector<std::pair<int, std::size_t>> ranked;
    std::unordered_set<std::size_t> seen;
    for (std::size_t position : candidates) {
        if (position >= count || !seen.insert(position).second) continue;
        const int priority = anchor_priority(text_at(position));
        if (priority > 0) ranked.emplace_back(-priority, position);
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::size_t> out;
    out.reserve(ranked.size());
    for (const auto& entry : ranked) out.push_back(entry.second);
    return out;
}

}  // namespace

// Gives the same ranking for blocks held by value and for blocks held by pointer; only the text
// accessor differs.
std::vector<std::size_t> publication_body_anchors(const std::vector<SourceBlock>& blocks,
                                                  const std::vector<std::size_t>& candidates) {
    return body_anchors(
        blocks.size(), [&](std::size_t p) -> const std::string& { return blocks[p].text; },
        candidates);
}

std::vector<std::size_t> publication_body_anchors(const std::vector<const SourceBlock*>& blocks,
                                                  const std::vector<std::size_t>& candidates) {
    return body_anchors(
        blocks.size(), [&](std::size_t p) -> const std::string& { return blocks[p]->text; },
        candidates);
}

// Returns the positions in `blocks` to keep, in selection order, together with the report.
// `pinned` lists source ids whose blocks sort first.
LiteratureSelection literature_selection(const std::vector<SourceBlock>& blocks,
                                         const std::vector<std::string>& pinned) {
    LiteratureSelection out;
    LiteratureReport& report = out.report;

    // Group by source, input order within a group, then by ordinal.
    std::unordered_map<std::string_view, std::size_t> group_of;
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::string_view> group_ids;
    // Groups blocks by source id in order of first appearance. group_of and group_ids view the
    // source id strings held inside `blocks`.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto [it, inserted] = group_of.try_emplace(blocks[i].source_id, groups.size());
        if (inserted) {
            groups.emplace_back();
            group_ids.push_back(blocks[i].source_id);
        }
        groups[it->second].push_back(i);
    }
    report.available_sources = static_cast<std::int64_t>(groups.size());

    // Normalised texts: most block texts are normalised already, so they are
    // viewed in place and only the others are kept as copies (a deque, so
    // that views of short copies survive later additions).
    std::vector<std::string_view> normalized(blocks.size());
    std::deque<std::string> changed_texts;
    std::string scratch;
    std::vector<bool> reference(blocks.size(), false);
    std::vector<bool> draft_source(groups.size(), false);
    std::vector<std::optional<PublicationProfile>> profiles(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<std::size_t>& members = groups[g];
        // Sorting the member list in place keeps flags[k] below aligned with members[k].
        std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
            return blocks[a].ordinal < blocks[b].ordinal;
        });
        SourceView view;
        for (std::size_t i : members) {
            view.blocks.push_back(&blocks[i]);
            common::normalized_text_into(blocks[i].text, scratch);
            if (scratch == blocks[i].text) {
                normalized[i] = blocks[i].text;
            } else {
                // normalized[i] is indexed by block position, so later stages can look texts up
                // without going through the group.
                normalized[i] = changed_texts.emplace_back(scratch);
            }
            view.texts.push_back(normalized[i]);
        }
        draft_source[g] = draft_of(view.blocks);
        // Drafts are not profiled, and their blocks are excluded below. Their reference flags are
        // still computed and counted in bibliography_blocks.
        if (!draft_source[g]) profiles[g] = profile_of(view);
        const std::vector<bool> flags = reference_flags_of(view.blocks);
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (flags[k]) {
                reference[members[k]] = true;
                ++report.bibliography_blocks;
            }
        }
    }

    RoleClassifier classifier;
    std::vector<std::size_t> eligible;
    std::vector<bool> source_has_eligible(groups.size(), false);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t g = group_of.at(blocks[i].source_id);
        // Excludes every block of a draft source, reference-list blocks, blocks that
        // RoleClassifier does not treat as evidence candidates, and outlines.
        if (draft_source[g] || reference[i]) continue;
        if (!classifier.classify(blocks[i]).is_evidence_candidate() ||
            outline_of(blocks[i], normalized[i]))
            continue;
        eligible.push_back(i);
        source_has_eligible[g] = true;
    }
    // Counts every block that is not eligible, including drafts and references. Duplicates dropped
    // later still count as eligible here.
    report.context_only_blocks = static_cast<std::int64_t>(blocks.size() - eligible.size());

    std::set<std::string> pins(pinned.begin(), pinned.end());
    report.manual_source_ids.assign(pins.begin(), pins.end());
    // Orders pinned sources first, then by source id ascending, then by ordinal. The sort is
    // stable, so input order breaks any remaining ties. Pins that match no source still appear in
    // manual_source_ids.
    std::stable_sort(eligible.begin(), eligible.end(), [&](std::size_t a, std::size_t b) {
        const bool pa = pins.count(blocks[a].source_id) > 0;
        const bool pb = pins.count(blocks[b].source_id) > 0;
        if (pa != pb) return pa;
        if (blocks[a].source_id != blocks[b].source_id)
            return blocks[a].source_id < blocks[b].source_id;
        return blocks[a].ordinal < blocks[b].ordinal;
    });

    // Repeated texts by hash set: a text of 100 characters or more that
    // equals one already taken is recorded, not taken.
    std::unordered_map<std::string_view, std::size_t> taken_texts;
    std::unordered_set<std::string_view> selected_sources;
    for (std::size_t i : eligible) {
        const std::string_view text = normalized[i];
        // The byte tests come first: under 100 bytes there cannot be 100 code points, and 400
        // bytes or more always hold at least 100, so cp_count runs only for sizes in between.
        if (text.size() >= DUPLICATE_MIN_CHARS &&
            (text.size() >= 4 * DUPLICATE_MIN_CHARS || cp_count(text) >= DUPLICATE_MIN_CHARS)) {
            const auto [it, inserted] = taken_texts.try_emplace(text, i);
            // The first occurrence in sorted order is kept, so a copy in a pinned source wins over
            // one in an unpinned source.
            if (!inserted) {
                report.duplicate_excerpts.push_back(DuplicateExcerpt{
                    blocks[it->second].id, blocks[i].id, blocks[i].source_id, blocks[i].locator});
                continue;
            }
        }
        out.positions.push_back(i);
        selected_sources.insert(blocks[i].source_id);
    }
    // Counts sources with at least one kept block, after duplicates have been dropped.
    report.eligible_sources = static_cast<std::int64_t>(selected_sources.size());

    for (std::size_t g = 0; g < groups.size(); ++g) {
        // A profiled source is reported if it had an eligible block, even if every one of those
        // blocks was dropped as a duplicate.
        if (profiles[g] && source_has_eligible[g])
            report.sources.push_back({std::string(group_ids[g]), *profiles[g]});
    }
    std::sort(report.sources.begin(), report.sources.end(),
              [](const ProfiledSource& a, const ProfiledSource& b) { return a.id < b.id; });
    // selection_warning keys on this mode. The fallback applies when no source was profiled.
    report.mode = report.sources.empty() ? "unclassified_fallback" : "publication_priority";
    return out;
}

std::pair<std::vector<SourceBlock>, LiteratureReport> literature_scope(
    const std::vector<SourceBlock>& blocks, const std::vector<std::string>& pinned) {
    // Copies the selected blocks out in selection order.
    LiteratureSelection selection = literature_selection(blocks, pinned);
    std::vector<SourceBlock> selected;
    selected.reserve(selection.positions.size());
    for (std::size_t i : selection.positions) selected.push_back(blocks[i]);
    return {std::move(selected), std::move(selection.report)};
}

std::string selection_warning(const LiteratureReport& report) {
    // Returns Finnish warning text: a fixed notice in the fallback mode, otherwise a notice that
    // gives the number of profiled publications.
    if (report.mode == "unclassified_fallback") {
        return "Kirjallisuuskatsauksen julkaisuja ei tunnistettu varmasti sisällöstä. Haku käyttää "
               "muita luettavia "
               "lähteitä; tarkista katsauksen lähdepohja.";
    }
    return "Kirjallisuuskatsauksen haku painottaa " + std::to_string(report.sources.size()) +
           " sisällöstä tunnistettua julkaisua ja käsin liitettyjä lähteitä. Myös tunnistamattomat "
           "sisältölähteet "
           "säilyvät hakuehdokkaina. Katsausasiakirjan viiteluettelo ei tarkoita, että "
           "alkuperäistutkimukset olisi "
           "luettu.";
}

ordered_json model_source_context(const ordered_json& context) {
    // Returns the context unchanged unless it holds a non-empty literature_selection object. In
    // the copy, the duplicate_excerpts list is replaced by duplicate_excerpt_count, its length (0
    // when it is not a list), and all other members are copied as they are.
    if (!context.is_object()) return context;
    const auto found = context.find("literature_selection");
    if (found == context.end() || !found->is_object() || found->empty()) return context;
    ordered_json selection = ordered_json::object();
    std::size_t duplicates = 0;
    for (auto it = found->begin(); it != found->end(); ++it) {
        if (it.key() == "duplicate_excerpts") {
            if (it.value().is_array()) duplicates = it.value().size();
            continue;
        }
        selection[it.key()] = it.value();
    }
    selection["duplicate_excerpt_count"] = duplicates;
    ordered_json out = context;
    out["literature_selection"] = std::move(selection);
    return out;
}

// Finnish-language guidance that begins and ends with a blank so it can be appended to other text.
// It refers to source_context.literature_selection and to the secondary_review kind.
const std::string LITERATURE_SOURCE_GUIDANCE =
    " Kirjallisuuskatsauksessa source_context.literature_selection kuvaa, miten lähteet on rajattu "
    "paikallisesti."
    " Lähde, jonka tyyppi on secondary_review, on aiempi katsaus eikä sen mainitsemien "
    "alkuperäistutkimusten koko"
    " teksti."
    " Pidä luettu katsaus erillään tutkimuksista, jotka se tiivistää: voit käyttää sen "
    "sisällöllisiä tuloksia ja sen"
    " antamia tarkkoja viitteitä, mutta älä väitä lukeneesi alkuperäistutkimuksia."
    " Saman tekstin kopiot tai saman katsauksen versiot eivät ole toisistaan riippumattomia "
    "tutkimustuloksia."
    " Älä päättele uusinta versiota tiedostonimestä tai aikaleimasta; säilytä versioiden "
    "olennainen ero lähteineen."
    " Kirjoita sisällöllinen, teemoittain etenevä synteesi, älä tiivistelmää kokousaineistosta, "
    "sisällysluetteloista"
    " tai tiedostonimistä."
    " Perustele sisällölliset väitteet luetuilla julkaisuilla ja mainitse tekijä tai organisaatio "
    "sekä saatavilla oleva"
    " julkaisuvuosi; käytä tarvittaessa julkaisun oikeaa lyhyttä nimeä."
    " Älä koskaan keksi tekijää, vuotta tai sivunumeroa."
    " Kerro analysis-kentän leipätekstissä lähteestä varmistettu vuosi viimeistään ensimmäisessä "
    "sisällöllisessä"
    " viittauksessa julkaisuun; pelkkä evidence-kentässä annettu vuosi ei riitä."
    " Näyttötunnisteiden piilottaminen ei tarkoita näiden lukijalle näkyvien viittausten "
    "piilottamista."
    " Viittaus palvelee analyysia eikä korvaa sitä."
    " Älä kirjoita lähteiden vahvuuksista tai \"saatavilla olevista otteista\" sisällöllisten "
    "havaintojen sijaan."
    " Teknisen haun rajaukset eivät ole aihetta koskevia tutkimustuloksia."
    " Jos lähde ei tue olennaista väitettä, jätä väite pois tai rajaa täsmälleen sen sisältö; älä "
    "täytä lukua yleisellä"
    " puheella epävarmuudesta."
    " Säilytä tutkimusten väliset sisällöllisesti tärkeät erot ja esitä oma, perusteltu synteesi."
    " Erota toisistaan valmisteluvaiheessa ennakoitu vaikutus, toteutettu muutos ja toteutuneista "
    "vaikutuksista"
    " raportoitu tulos."
    " Kutsu ennakkoarviota ennakkoarvioksi siinä virkkeessä, jossa käytät sitä, ja sido "
    "historiallinen tilanne julkaisun"
    " tarkastelujaksoon eikä raportin nykyhetkeen; tämä tarkennus kuuluu itse väitteeseen eikä "
    "erilliseen varaumia"
    " luettelevaan kappaleeseen."
    " Aiemman julkaisun tulkinta ei yksin osoita nykytilaa."
    " Älä kutsu katsausta systemaattiseksi, ellei sen haku- ja valintamenettelyä ole "
    "dokumentoitu. ";

}  // namespace veltrani::sources
