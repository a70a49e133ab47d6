/*
 * Splits header cells such as "Q1: wording" into a capitalised code and trimmed wording, finds
 * free-standing question codes inside text, and decides the display wording of one calculation
 * result. Text is decoded to code points before any matching, and invalid UTF-8 is dropped. The
 * JSON helpers only read: a missing member, a wrong type or a non-object gives a null pointer. So
 * trusted_question_text answers nullopt or a shorter wording rather than throwing. header_origin
 * holds the checks shared by the stem trace and the label trace.
 */
#include "calculations/survey_questions.h"

#include <algorithm>

#include "calculations/text_patterns.h"
#include "common/text.h"

namespace veltrani::calculations {

using common::ordered_json;

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// "Q[1-9][0-9]*" at `at`: the position after the digits (greedy), or nullopt.
std::optional<std::size_t> match_code(std::u32string_view text, std::size_t at) {
    // A code needs at least two characters from `at`, and its first digit cannot be zero, so "Q0"
    // and "Q01" never match. For "Q12x" this returns the position of "x", and the caller judges
    // what follows.
    if (at + 1 >= text.size() || !same_ignoring_case(text[at], U'q')) return std::nullopt;
    if (text[at + 1] < U'1' || text[at + 1] > U'9') return std::nullopt;
    std::size_t i = at + 2;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    return i;
}

bool is_separator(char32_t c) {
    return c == U':' || c == U'|' || c == U'-' || c == U'\u2013' || c == U'\u2014';
}

// Works on UTF-8 bytes: every byte of a multi-byte sequence is 0x80 or above, so only ASCII
// controls are caught and letters such as "ä" pass.
bool refused_control(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

const ordered_json* member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const ordered_json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool nonempty_text(const std::string* text) { return text != nullptr && !text->empty(); }

// Counted in code points, not bytes, so a stem with many two-byte letters is measured by what a
// reader sees.
bool label_length_ok(const std::string& text) {
    const std::size_t n = common::code_point_count(text);
    return n >= 1 && n <= MAX_LABEL_CHARS;
}

// An origin object naming a table header cell of the result's own source.
const ordered_json* header_origin(const ordered_json& result, const char* key,
                                  const std::string& text) {
    const auto* origin = member(result, key);
    if (origin == nullptr || !origin->is_object()) return nullptr;
    const auto* kind = text_member(*origin, "kind");
    const auto* origin_text = text_member(*origin, "text");
    const auto* source_id = text_member(*origin, "source_id");
    const auto* hash = text_member(*origin, "content_hash");
    const auto* result_source = text_member(result, "source_id");
    const auto* result_hash = text_member(result, "content_hash");
    // The origin's own text must equal the very text being vouched for, so a stem that differs
    // from its header cell by even one character fails here.
    if (kind == nullptr || *kind != "table_header" || origin_text == nullptr ||
        *origin_text != text)
        return nullptr;
    // The trace must name a source: an absent id on both sides is no trace.
    if (!nonempty_text(source_id) || result_source == nullptr || *source_id != *result_source)
        return nullptr;
    // The origin's hash must be non-empty and equal the result's, which ties the header cell to
    // the same content as the result.
    if (!nonempty_text(hash) || result_hash == nullptr || *hash != *result_hash) return nullptr;
    // A locator must be present, but its format is not checked here.
    if (!nonempty_text(text_member(*origin, "locator"))) return nullptr;
    return origin;
}

}  // namespace

bool contains_question_code(std::string_view text) {
    const std::u32string t = common::utf8_to_u32_dropping_invalid(text);
    // Every start position is tried, except those right after a word character: "XQ2" never
    // matches, while "(q12)" matches at the "q".
    for (std::size_t at = 0; at < t.size(); ++at) {
        if (at > 0 && pattern_word(t[at - 1])) continue;
        const auto end = match_code(t, at);
        // Giving back digits never helps: the character after a shorter code
        // would be a digit, which is a word character.
        if (end && (*end == t.size() || !pattern_word(t[*end]))) return true;
    }
    return false;
}

std::optional<QuestionHeader> parse_header(std::string_view cell) {
    const std::u32string text = common::utf8_to_u32_dropping_invalid(cell);
    // Only a code at the very start counts, so "See Q1" is no header.
    const auto code_end = match_code(text, 0);
    if (!code_end) return std::nullopt;
    QuestionHeader header;
    // The letter is normalised to a capital: "q12 text" gives code "Q12".
    header.code = "Q" + common::u32_to_utf8(std::u32string_view(text).substr(1, *code_end - 1));
    // When at_pattern_end accepts the position right after the code, the cell is a bare code and
    // the wording stays nullopt.
    if (at_pattern_end(text, *code_end)) return header;

    // Separator: white space, then one separator character, then white
    // space; or white space alone. Either way the wording starts at the next
    // non-space character. A shorter code never helps (a digit follows it).
    std::size_t i = *code_end;
    while (i < text.size() && pattern_space(text[i])) ++i;
    std::size_t wording_start = std::u32string::npos;
    // Trace: in "Q1: Kuinka tyytyväinen olet?" the colon is at 2, spaces end at 4, and the wording
    // starts at 4. In "Q1:" nothing follows the colon and no space precedes it, so no start is
    // found.
    if (i < text.size() && is_separator(text[i])) {
        std::size_t j = i + 1;
        while (j < text.size() && pattern_space(text[j])) ++j;
        if (j < text.size()) wording_start = j;
    }
    // White space alone: the separator character (if any) opens the wording.
    if (wording_start == std::u32string::npos && i > *code_end && i < text.size())
        wording_start = i;
    // This covers a code glued to other text, such as "Q1x", and a separator right after the code
    // with nothing behind it.
    if (wording_start == std::u32string::npos) return std::nullopt;

    const std::string wording =
        common::trim(common::u32_to_utf8(std::u32string_view(text).substr(wording_start)));
    if (common::code_point_count(wording) > MAX_LABEL_CHARS) return std::nullopt;
    if (std::any_of(wording.begin(), wording.end(), refused_control)) return std::nullopt;
    // A wording that cites another code is refused rather than trimmed: "Q1: see Q2" gives
    // nullopt, not the wording "see Q2".
    if (contains_question_code(wording)) return std::nullopt;
    header.wording = wording;
    return header;
}

std::optional<std::string> trusted_question_text(const ordered_json& result) {
    const auto* wording = text_member(result, "question_text");
    // The stem must be 1 to 500 code points long. Through header_origin, it must also trace to a
    // table-header cell of the result's own source and content hash.
    if (wording == nullptr || !label_length_ok(*wording)) return std::nullopt;
    const auto* origin = header_origin(result, "question_text_origin", *wording);
    if (origin == nullptr) return std::nullopt;
    const auto* code = text_member(*origin, "question_code");
    const auto* question = text_member(result, "question");
    // The origin's question_code must equal the result's question, which ties the stem to this
    // exact code.
    if (code == nullptr || question == nullptr || *code != *question) return std::nullopt;
    if (!nonempty_text(text_member(*origin, "column"))) return std::nullopt;

    const auto* code_origin = text_member(result, "question_code_origin");
    const auto* label = text_member(result, "column_label");
    const auto* column = text_member(result, "column");
    // A failed label condition falls back to the stem alone, not to nullopt. Only a result whose
    // code was generated from a column, and whose real label is neither "Response" nor "Open-Ended
    // Response", gets the label appended.
    if (code_origin == nullptr || *code_origin != "generated-from-column" || label == nullptr ||
        !label_length_ok(*label) || *label == "Response" || *label == "Open-Ended Response" ||
        !nonempty_text(column)) {
        return *wording;
    }
    const auto* label_origin = header_origin(result, "column_label_origin", *label);
    const auto* label_column = label_origin ? text_member(*label_origin, "column") : nullptr;
    // The label's own origin must pass the same header checks and name the result's column, or the
    // label is dropped. With stem "Mitä mieltä olet?" and label "Hinta", the result is "Mitä
    // mieltä olet? — Hinta".
    if (label_column == nullptr || *label_column != *column) return *wording;
    return *wording + " \u2014 " + *label;
}

}  // namespace veltrani::calculations
