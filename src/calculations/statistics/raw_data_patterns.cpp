/*
 * Detects, byte by byte over UTF-8 text, three kinds of raw survey data: respondent-identifier
 * phrases, Q-codes standing alone in delimited cells, and export header cells. It also tests file
 * names and folder paths. Each public text test calls scan with a bitmask of tests. scan first
 * rewrites four non-ASCII letters that match ASCII letters when case is ignored, then walks the
 * text once. At each byte it picks matchers by the lower-cased letter there, and the matchers use
 * literal_at for case-blind comparison and boundary helpers for word and cell edges. Nothing is
 * shared between calls.
 */
#include "calculations/statistics/raw_data_patterns.h"

#include <array>
#include <string>

#include "calculations/text_patterns.h"
#include "common/text.h"
#include "planning/classification.h"

namespace veltrani::calculations {
namespace {

// Each entry is compared whole against each alphanumeric token of a folded folder name, so a token
// that only contains an entry as a substring does not match.
constexpr std::array<std::string_view, 6> SURVEY_TEXT_FOLDERS{
    "kysely", "kyselyt", "kyselydata", "avovastaukset", "kyselyaineisto", "kyselyvastaukset"};

// ASCII bytes that count as word characters, the same set as "\w" uses for ASCII.
bool ascii_word(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// The code point that ends just before byte `at`, and where it starts.
char32_t previous_code_point(std::string_view text, std::size_t at, std::size_t& start) {
    // Requires at > 0. The loop steps back over continuation bytes to the lead byte, so start
    // always ends below at.
    start = at - 1;
    while (start > 0 && common::is_utf8_continuation(text[start])) --start;
    char32_t cp = 0;
    // An undecodable sequence becomes U+FFFD instead of failing, so callers always get a code
    // point and a start.
    if (common::decode_utf8_at(text, start, cp) == 0) cp = 0xFFFD;
    return cp;
}

bool word_before(std::string_view text, std::size_t at) {
    // Start of text counts as a boundary.
    if (at == 0) return false;
    const auto b = static_cast<unsigned char>(text[at - 1]);
    if (b < 0x80) return ascii_word(b);
    std::size_t start = 0;
    return pattern_word(previous_code_point(text, at, start));
}

bool word_at(std::string_view text, std::size_t at) {
    // Text end and undecodable bytes count as non-word, so they end a word and a phrase there can
    // still match.
    if (at >= text.size()) return false;
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) return ascii_word(b);
    char32_t cp = 0;
    if (common::decode_utf8_at(text, at, cp) == 0) return false;
    return pattern_word(cp);
}

// A lower-case ASCII literal at `at`, letters in any case; the end or npos.
std::size_t literal_at(std::string_view text, std::size_t at, std::string_view literal) {
    // The length check comes first, so the loop never reads past the end; `at` must not exceed
    // text.size().
    if (text.size() - at < literal.size()) return std::string_view::npos;
    for (std::size_t k = 0; k < literal.size(); ++k) {
        const char l = literal[k];
        char c = text[at + k];
        // Text is lowered only where the literal has a lower-case letter, so digits, spaces and
        // '-' in a literal must match exactly; for example "ID" matches "id".
        if (l >= 'a' && l <= 'z' && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != l) return std::string_view::npos;
    }
    return at + literal.size();
}

std::size_t skip_joiners(std::string_view text, std::size_t at) {  // [ _-]*
    while (at < text.size() && (text[at] == ' ' || text[at] == '_' || text[at] == '-')) ++at;
    return at;
}

// After a respondent word at `at`: [ _-]*, one of `suffixes`, then a word end.
bool identifier_suffix(std::string_view text, std::size_t at,
                       std::initializer_list<std::string_view> suffixes) {
    // Zero or more joiners are allowed, so "vastaajaid", "Vastaaja_ID" and "response - id" all
    // reach the suffix.
    const std::size_t start = skip_joiners(text, at);
    for (std::string_view suffix : suffixes) {
        const std::size_t end = literal_at(text, start, suffix);
        // The word-end test rejects longer words, for example "respondent identity", where "id" is
        // followed by "e".
        if (end != std::string_view::npos && !word_at(text, end)) return true;
    }
    return false;
}

bool identifier_at(std::string_view text, std::size_t i) {
    // The phrase must begin a word, so "coresponse id" is not matched.
    if (word_before(text, i)) return false;
    switch (text[i] | 0x20) {
        case 'r':
            for (std::string_view word : {"respondent", "response"}) {
                const std::size_t end = literal_at(text, i, word);
                if (end != std::string_view::npos &&
                    identifier_suffix(text, end, {"id", "number", "nro", "no"}))
                    return true;
            }
            return false;
        case 'p': {
            const std::size_t end = literal_at(text, i, "participant");
            return end != std::string_view::npos && identifier_suffix(text, end, {"id"});
        }
        case 'v': {
            const std::size_t end = literal_at(text, i, "vastaaja");
            if (end == std::string_view::npos) return false;
            if (identifier_suffix(text, end, {"id", "nro", "numero", "tunnus"})) return true;
            // Second try with one extra "n": "Vastaajan ID" becomes "vastaaja" + "n" + " " + "id",
            // and "vastaajantunnus" becomes "vastaaja" + "n" + "tunnus".
            const std::size_t genitive = literal_at(text, end, "n");
            return genitive != std::string_view::npos &&
                   identifier_suffix(text, genitive, {"id", "nro", "numero", "tunnus"});
        }
        default:
            return false;
    }
}

// White space (the pattern "\s") starting at `at`; the end of the run.
std::size_t skip_space_forward(std::string_view text, std::size_t at, bool& tab) {
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            if (!pattern_space(b)) break;
            tab = tab || b == '\t';
            ++at;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = common::decode_utf8_at(text, at, cp);
        if (len == 0 || !pattern_space(cp)) break;
        at += len;
    }
    return at;
}

// Mirror of skip_space_forward, moving to the start of each code point through
// previous_code_point.
std::size_t skip_space_backward(std::string_view text, std::size_t at, bool& tab) {
    while (at > 0) {
        const auto b = static_cast<unsigned char>(text[at - 1]);
        if (b < 0x80) {
            if (!pattern_space(b)) break;
            tab = tab || b == '\t';
            --at;
            continue;
        }
        std::size_t start = 0;
        if (!pattern_space(previous_code_point(text, at, start))) break;
        at = start;
    }
    return at;
}

bool cell_delimiter(char c) { return c == '\t' || c == ';' || c == ','; }

// `i` is at a 'q' or 'Q'. A digit 1–9 must follow, so "Q0" and "Q012" fail. For ";Q12;" the digits
// end at ';', and the byte before 'Q' is ';', so it matches. For ",\"Q3\"," one quote is skipped
// on each side. "Q12a" fails because 'a' is neither space, delimiter nor text end.
bool question_code_at(std::string_view text, std::size_t i) {
    std::size_t j = i + 1;
    if (j >= text.size() || text[j] < '1' || text[j] > '9') return false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j < text.size() && text[j] == '"') ++j;
    bool tab = false;
    j = skip_space_forward(text, j, tab);
    // text[j] is read only when j is below the size, because the j == size test comes first.
    if (!(tab || j == text.size() || cell_delimiter(text[j]))) return false;
    std::size_t b = i;
    if (b > 0 && text[b - 1] == '"') --b;
    tab = false;
    b = skip_space_backward(text, b, tab);
    // No word-start test is needed: the byte before the code must be a delimiter, a blank run
    // holding a tab, or the text start.
    return tab || b == 0 || cell_delimiter(text[b - 1]);
}

bool header_delimiter(char c) {
    return c == '\r' || c == '\n' || c == '\t' || c == ';' || c == ',' || c == '|';
}
bool header_mark(char c) { return c == '"' || c == '`' || c == '*'; }

// [ \t]* ["`*]{0,2} before `begin` and after `end`, then delimiters or the
// text's ends on both sides.
bool header_cell_around(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t j = end;
    for (int k = 0; k < 2 && j < text.size() && header_mark(text[j]); ++k) ++j;
    bool tab = false;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) tab = tab || text[j++] == '\t';
    if (!(tab || j == text.size() || header_delimiter(text[j]))) return false;
    std::size_t b = begin;
    for (int k = 0; k < 2 && b > 0 && header_mark(text[b - 1]); ++k) --b;
    tab = false;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) tab = tab || text[--b] == '\t';
    return tab || b == 0 || header_delimiter(text[b - 1]);
}

bool export_header_at(std::string_view text, std::size_t i) {
    const char c = static_cast<char>(text[i] | 0x20);
    // The word is chosen from the first letter. The return on the next line rejects other letters
    // before literal_at runs. The "Response" inside "Open-Ended Response" fails on its own because
    // "d" precedes it, so the whole phrase is matched from its 'o'.
    std::string_view word = c == 'o' ? "open-ended response" : "response";
    if (c != 'o' && c != 'r') return false;
    const std::size_t end = literal_at(text, i, word);
    return end != std::string_view::npos && header_cell_around(text, i, end);
}

// Code points that match an ASCII letter when case is ignored, although they
// are not ASCII themselves: the dotted and dotless i, the long s and the
// Kelvin sign. Replacing them keeps the byte scanners exact; word
// boundaries do not change because all of them are letters.
struct Equivalent {
    std::string_view bytes;
    char letter;
};
constexpr std::array<Equivalent, 4> EQUIVALENTS{
    {{"\xC4\xB0", 'i'}, {"\xC4\xB1", 'i'}, {"\xC5\xBF", 's'}, {"\xE2\x84\xAA", 'k'}}};

// A read-only pre-pass, so text holding no entry is scanned in place without building a copy.
bool needs_equivalents(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0xC4) continue;
        for (const Equivalent& e : EQUIVALENTS) {
            if (text.compare(i, e.bytes.size(), e.bytes) == 0) return true;
        }
    }
    return false;
}

// Each matching sequence becomes its single letter. Offsets shift, but the scanners return only a
// bool, so no position escapes.
std::string with_equivalents(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (static_cast<unsigned char>(text[i]) >= 0xC4) {
            for (const Equivalent& e : EQUIVALENTS) {
                if (text.compare(i, e.bytes.size(), e.bytes) == 0) {
                    out.push_back(e.letter);
                    i += e.bytes.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// Bits combined by the public tests; ALL is the OR of the three.
enum Tests : unsigned { IDENTIFIER = 1, QUESTION = 2, HEADER = 4, ALL = 7 };

bool scan_ascii(std::string_view text, unsigned tests) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // `| 0x20` maps only 'R', 'P', 'V', 'Q' and 'O' onto these cases, so one switch covers
        // both cases of each letter.
        switch (text[i] | 0x20) {
            case 'r':
                // An 'r' can start an identifier or a header cell; the scan returns at the first
                // match anywhere.
                if (((tests & IDENTIFIER) && identifier_at(text, i)) ||
                    ((tests & HEADER) && export_header_at(text, i)))
                    return true;
                break;
            case 'p':
            case 'v':
                if ((tests & IDENTIFIER) && identifier_at(text, i)) return true;
                break;
            case 'q':
                if ((tests & QUESTION) && question_code_at(text, i)) return true;
                break;
            case 'o':
                if ((tests & HEADER) && export_header_at(text, i)) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

bool scan(std::string_view text, unsigned tests) {
    if (needs_equivalents(text)) return scan_ascii(with_equivalents(text), tests);
    return scan_ascii(text, tests);
}

std::string_view extension_of(std::string_view name) {
    // The text after the last '.'; "a.tar.csv" gives "csv", and a name without a dot gives an
    // empty extension.
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool survey_folder_name(std::string_view folder) {
    // Alphanumeric runs of the folded name are tokens. "10 Kyselyt" gives "10" and then the folded
    // second word, and "Kyselyt_raaka" splits at '_'.
    const std::u32string text = common::utf8_to_u32_dropping_invalid(planning::folded(folder));
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !common::is_alnum(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && common::is_alnum(text[i])) ++i;
        // Only reached when skipping non-alphanumerics hit the end, which then ends the loop.
        if (i == start) continue;
        const std::string token =
            common::u32_to_utf8(std::u32string_view(text).substr(start, i - start));
        for (std::string_view name : SURVEY_TEXT_FOLDERS) {
            if (token == name) return true;
        }
    }
    return false;
}

}  // namespace

bool has_respondent_identifier(std::string_view text) { return scan(text, IDENTIFIER); }
bool has_delimited_question_code(std::string_view text) { return scan(text, QUESTION); }
bool has_export_header_cell(std::string_view text) { return scan(text, HEADER); }
bool has_raw_data_pattern(std::string_view text) { return scan(text, ALL); }

bool has_extension(std::string_view name, std::string_view lower) {
    const std::string_view ext = extension_of(name);
    // The length check first makes literal_at's match cover the whole extension. `lower` must be
    // lower case, since only its letters fold the name's bytes.
    if (ext.size() != lower.size()) return false;
    return literal_at(ext, 0, lower) == ext.size();
}

bool is_table_file_name(std::string_view name) {
    return has_extension(name, "csv") || has_extension(name, "xlsx");
}

bool is_survey_folder_text(std::string_view path, std::string_view name) {
    if (!has_extension(name, "md") && !has_extension(name, "txt")) return false;
    // Backslashes become '/', so Windows and POSIX paths split alike.
    std::string normalized(path);
    for (char& c : normalized) {
        if (c == '\\') c = '/';
    }
    const std::size_t last = normalized.rfind('/');
    if (last == std::string::npos) return false;
    // Everything after the last slash is the file name and is dropped. A path with no slash has no
    // folders and never matches.
    std::string_view folders = std::string_view(normalized).substr(0, last);
    std::size_t start = 0;
    // `<=` lets the final component run. For "a/Kyselyt", the parts are "a" and then "Kyselyt".
    // Empty parts, from "//" or a leading '/', are skipped.
    while (start <= folders.size()) {
        // min turns npos into the size, so the last part ends at the text end and start then
        // passes the size.
        const std::size_t slash = std::min(folders.find('/', start), folders.size());
        const std::string_view part = common::trim_view(folders.substr(start, slash - start));
        if (!part.empty() && survey_folder_name(part)) return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace veltrani::calculations
