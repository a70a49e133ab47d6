#include "orchestration/output_repair.h"

#include <unicode/uchar.h>

#include <cstring>

#include "common/text.h"
#include "orchestration/json_diagnostics.h"
#include "orchestration/text_scan.h"

namespace veltrani::orchestration {
namespace {

using common::ordered_json;
using common::Refusal;
using common::Result;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_json_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_json_space(s[i])) ++i;
    return i;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the four hex digits at `i`, or -1.
long hex4_at(std::string_view s, std::size_t i) {
    if (i + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int h = hex_value(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Copies the non-ASCII sequence at `i` when it is UTF-8, else one U+FFFD for
// the broken lead byte and the continuation bytes right after it.
std::size_t copy_utf8(std::string_view s, std::size_t i, std::string& out) {
    const scan::CodePoint c = scan::decode_at(s, i);
    if (c.cp != scan::INVALID) {
        out.append(s.data() + i, c.size);
        return i + c.size;
    }
    out += REPLACEMENT;
    std::size_t j = i + 1;
    for (int k = 0; k < 3 && j < s.size() && common::is_utf8_continuation(s[j]); ++k) ++j;
    return j;
}

// Length of the run of bytes from `i` that none of the walks treats
// specially inside a string: anything but a quote, a backslash, a control
// character or a non-ASCII byte.
std::size_t plain_string_run(std::string_view s, std::size_t i) {
    std::size_t j = i;
    const std::size_t n = s.size();
    while (j < n) {
        const auto b = static_cast<unsigned char>(s[j]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++j;
    }
    return j - i;
}

// Appends the escape that starts at the backslash `i` inside a string (the
// backslash and the character it makes literal); returns the next index.
std::size_t copy_escape(std::string_view s, std::size_t i, std::string& out) {
    out.push_back('\\');
    if (i + 1 >= s.size()) return i + 1;
    // A non-ASCII character after the backslash is copied (or replaced) whole.
    if (static_cast<unsigned char>(s[i + 1]) >= 0x80) return i + 1;
    out.push_back(s[i + 1]);
    return i + 2;
}

// The three structural walks share this frame: inside strings the plain runs
// are copied in bulk and `in_string(s, i, out)` handles a control or
// non-ASCII byte; outside strings `outside(s, i, out)` handles every byte
// that is not a quote. Each handler returns the next index (> i).
template <class InString, class Outside>
std::string walk(std::string_view s, InString in_string, Outside outside) {
    std::string out;
    out.reserve(s.size() + s.size() / 64 + 16);
    const std::size_t n = s.size();
    bool inside = false;
    std::size_t i = 0;
    while (i < n) {
        if (inside) {
            const std::size_t run = plain_string_run(s, i);
            out.append(s.data() + i, run);
            i += run;
            if (i >= n) break;
            const char c = s[i];
            if (c == '"') {
                out.push_back('"');
                inside = false;
                ++i;
            } else if (c == '\\') {
                i = copy_escape(s, i, out);
            } else {
                i = in_string(s, i, out);
            }
        } else if (s[i] == '"') {
            out.push_back('"');
            inside = true;
            ++i;
        } else {
            i = outside(s, i, out);
        }
    }
    return out;
}

std::size_t copy_byte_or_utf8(std::string_view s, std::size_t i, std::string& out) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return copy_utf8(s, i, out);
    out.push_back(s[i]);
    return i + 1;
}

std::size_t copy_as_is(std::string_view s, std::size_t i, std::string& out) {
    out.push_back(s[i]);
    return i + 1;
}

// --- parse_json_text ---------------------------------------------------------

Result<ordered_json> parse_strict(std::string_view text) {
    return common::parse_ordered_json(text);
}

Result<ordered_json> parse_lenient(std::string_view text) {
    return common::parse_ordered_json(repair_steps::escape_string_controls(text));
}

// The error text of a lenient parse that failed.
std::string lenient_message(std::string_view text, const Refusal& refusal) {
    if (refusal.code != "json_syntax") return refusal.message;
    std::string message = json_syntax_message(repair_steps::escape_string_controls(text));
    return message.empty() ? refusal.message : message;
}

Refusal decode_error(std::string message) {
    return Refusal{std::string(JSON_DECODE_CODE), std::string(JSON_DECODE_PREFIX) + message};
}

// The text without an opening "```letters\n" and a closing "```", trimmed.
std::string_view without_fence(std::string_view text) {
    if (!common::starts_with(text, "```")) return text;
    std::size_t i = 3;
    while (i < text.size() &&
           ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
        ++i;
    if (i < text.size() && text[i] == '\n') text.remove_prefix(i + 1);
    if (common::ends_with(text, "```")) text.remove_suffix(3);
    return common::trim_view(text);
}

}  // namespace

namespace repair_steps {

std::string remove_trailing_commas(std::string_view s) {
    auto in_string = [](std::string_view t, std::size_t i, std::string& out) {
        return copy_byte_or_utf8(t, i, out);
    };
    auto outside = [](std::string_view t, std::size_t i, std::string& out) -> std::size_t {
        const char c = t[i];
        if (c == ',') {
            const std::size_t j = skip_json_space(t, i + 1);
            if (j < t.size() && (t[j] == '}' || t[j] == ']')) return j;
            out.push_back(',');
            return i + 1;
        }
        return copy_byte_or_utf8(t, i, out);
    };
    // Surrogate escapes live inside strings but start with a backslash, which
    // the frame copies itself; they are handled in a second, cheap pass only
    // when the text holds a "\u" escape of a surrogate at all.
    std::string out = walk(s, in_string, outside);
    bool has_surrogate_escape = false;
    for (std::size_t at = out.find("\\u"); at != std::string::npos; at = out.find("\\u", at + 2)) {
        const long v = hex4_at(out, at + 2);
        if (v >= 0xD800 && v <= 0xDFFF) {
            has_surrogate_escape = true;
            break;
        }
    }
    if (!has_surrogate_escape) return out;

    // Replace unpaired surrogate escapes inside strings.
    std::string fixed;
    fixed.reserve(out.size());
    const std::string_view t = out;
    bool inside = false;
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (!inside) {
            if (c == '"') inside = true;
            fixed.push_back(c);
            ++i;
            continue;
        }
        if (c == '"') {
            inside = false;
            fixed.push_back(c);
            ++i;
            continue;
        }
        if (c != '\\') {
            fixed.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == 'u') {
            const long v = hex4_at(t, i + 2);
            if (v >= 0xD800 && v <= 0xDBFF && i + 12 <= t.size() && t[i + 6] == '\\' &&
                t[i + 7] == 'u') {
                const long low = hex4_at(t, i + 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    fixed.append(t.data() + i, 12);
                    i += 12;
                    continue;
                }
            }
            if (v >= 0xD800 && v <= 0xDFFF) {
                fixed += "\\ufffd";
                i += 6;
                continue;
            }
        }
        fixed.push_back('\\');
        if (i + 1 < t.size()) fixed.push_back(t[i + 1]);
        i += 2;
    }
    return fixed;
}

std::string escape_string_breaks(std::string_view s) {
    auto in_string = [](std::string_view t, std::size_t i, std::string& out) -> std::size_t {
        const char c = t[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
        return i + 1;
    };
    return walk(s, in_string, copy_as_is);
}

std::string insert_missing_commas(std::string_view s) {
    auto outside = [](std::string_view t, std::size_t i, std::string& out) -> std::size_t {
        const char c = t[i];
        out.push_back(c);
        if (c == '}' || c == ']') {
            const std::size_t j = skip_json_space(t, i + 1);
            if (j < t.size() && (t[j] == '{' || t[j] == '[')) out.push_back(',');
        }
        return i + 1;
    };
    return walk(s, copy_as_is, outside);
}

std::string escape_string_controls(std::string_view s) {
    auto in_string = [](std::string_view t, std::size_t i, std::string& out) -> std::size_t {
        const auto b = static_cast<unsigned char>(t[i]);
        if (b < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(HEX[b >> 4]);
            out.push_back(HEX[b & 0xF]);
        } else {
            out.push_back(t[i]);
        }
        return i + 1;
    };
    return walk(s, in_string, copy_as_is);
}

}  // namespace repair_steps

Result<ordered_json> parse_json_text(std::string_view text) {
    if (text.empty()) return Refusal{std::string(EMPTY_JSON_CODE), std::string(EMPTY_JSON_TEXT)};
    const std::string_view trimmed = without_fence(common::trim_view(text));
    const std::string base = repair_steps::remove_trailing_commas(trimmed);

    if (auto parsed = parse_strict(base)) return parsed;
    if (auto parsed = parse_strict(
            repair_steps::insert_missing_commas(repair_steps::escape_string_breaks(base)))) {
        return parsed;
    }
    if (auto parsed = parse_lenient(repair_steps::insert_missing_commas(base))) return parsed;

    const std::size_t first = base.find('{');
    const std::size_t last = base.rfind('}');
    if (first == std::string::npos || last == std::string::npos || first >= last) {
        return Refusal{std::string(JSON_DECODE_CODE), std::string(NO_JSON_OBJECT)};
    }
    const std::string stretch =
        repair_steps::insert_missing_commas(repair_steps::remove_trailing_commas(
            std::string_view(base).substr(first, last - first + 1)));
    if (auto parsed = parse_strict(stretch)) return parsed;
    auto lenient = parse_lenient(stretch);
    if (lenient) return lenient;
    return decode_error(lenient_message(stretch, lenient.refusal()));
}

// --- strip_evidence_ids --------------------------------------------------------

namespace {

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || scan::is_ascii_digit(c) ||
           c == '_' || c == '-';
}

// End of a stable identifier ("E-" or "CALC-" and identifier characters) at
// `i`, or npos.
std::size_t match_stable_id(std::string_view s, std::size_t i) {
    std::size_t j;
    if (s.compare(i, 2, "E-") == 0) {
        j = i + 2;
    } else if (s.compare(i, 5, "CALC-") == 0) {
        j = i + 5;
    } else {
        return std::string_view::npos;
    }
    const std::size_t start = j;
    while (j < s.size() && is_id_char(s[j])) ++j;
    return j > start ? j : std::string_view::npos;
}

// End of a reference ("E" and digits) at `i`, or npos.
std::size_t match_reference(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != 'E') return std::string_view::npos;
    std::size_t j = i + 1;
    while (j < s.size() && scan::is_ascii_digit(s[j])) ++j;
    return j > i + 1 ? j : std::string_view::npos;
}

// End of `open` item (sep item)* `close` at `i` (which holds `open`), where
// white space may surround every part, or npos. Items never contain white
// space, separators or the closing bracket, so the first reading is the only
// one: no backtracking is needed.
template <class Item>
std::size_t match_list(std::string_view s, std::size_t i, std::string_view separators, char close,
                       Item item) {
    constexpr std::size_t NPOS = std::string_view::npos;
    std::size_t j = item(s, scan::skip_space(s, i + 1));
    if (j == NPOS) return NPOS;
    while (true) {
        const std::size_t k = scan::skip_space(s, j);
        if (k >= s.size()) return NPOS;
        if (s[k] == close) return k + 1;
        if (separators.find(s[k]) == std::string_view::npos) return NPOS;
        j = item(s, scan::skip_space(s, k + 1));
        if (j == NPOS) return NPOS;
    }
}

std::size_t item_at(std::size_t (*match)(std::string_view, std::size_t), std::string_view s,
                    std::size_t i) {
    return i < s.size() ? match(s, i) : std::string_view::npos;
}

// Removes every list that `match_at(s, i)` recognises at an `open` byte.
template <class Match>
std::string remove_lists(std::string_view s, char open, Match match_at) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (true) {
        const void* hit = std::memchr(s.data() + i, open, s.size() - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        const std::size_t end = match_at(s, i);
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        out.append(s.data() + copied, i - copied);
        copied = i = end;
        if (i >= s.size()) break;
    }
    out.append(s.data() + copied, s.size() - copied);
    return out;
}

bool is_ascii_word(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

bool word_char_before(std::string_view s, std::size_t i) {
    if (i == 0) return false;
    const auto b = static_cast<unsigned char>(s[i - 1]);
    if (b < 0x80) return is_ascii_word(b);
    const scan::CodePoint c = scan::decode_before(s, i);
    return c.cp != scan::INVALID && common::is_word_char(c.cp);
}

bool word_char_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_ascii_word(b);
    const scan::CodePoint c = scan::decode_at(s, i);
    return c.cp != scan::INVALID && common::is_word_char(c.cp);
}

bool letter_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    const scan::CodePoint c = scan::decode_at(s, i);
    return c.cp != scan::INVALID && u_isalpha(static_cast<UChar32>(c.cp));
}

// Removes "E" + digits standing as a word of its own, except where "-" and a
// letter follow: "E18-tie" is a road, not a citation.
std::string remove_bare_references(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (true) {
        const void* hit = std::memchr(s.data() + i, 'E', s.size() - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        const std::size_t end = match_reference(s, i);
        if (end == std::string_view::npos || word_char_before(s, i) || word_char_at(s, end) ||
            (end < s.size() && s[end] == '-' && letter_at(s, end + 1))) {
            ++i;
            continue;
        }
        out.append(s.data() + copied, i - copied);
        copied = i = end;
    }
    out.append(s.data() + copied, s.size() - copied);
    return out;
}

// Drops white space (line breaks included) directly before , . ; or :.
std::string remove_space_before_punctuation(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::size_t run_end = scan::skip_space(s, i);
        if (run_end == i) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        const bool before_punctuation = run_end < n && (s[run_end] == ',' || s[run_end] == '.' ||
                                                        s[run_end] == ';' || s[run_end] == ':');
        if (!before_punctuation) out.append(s.data() + i, run_end - i);
        i = run_end;
    }
    return out;
}

// One blank for every run of two or more blanks and tabs; with
// `drop_before_newline`, no blanks or tabs directly before a line feed.
std::string collapse_blanks(std::string_view s, bool drop_before_newline) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (c != ' ' && c != '\t') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (drop_before_newline && j < n && s[j] == '\n') {
            // dropped
        } else if (j - i >= 2) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
        i = j;
    }
    return out;
}

}  // namespace

std::string strip_evidence_ids(std::string_view text) {
    if (text.empty()) return std::string(text);
    auto stable_list = [](std::string_view s, std::size_t i) {
        return match_list(s, i, ",;", ']', [](std::string_view t, std::size_t k) {
            return item_at(match_stable_id, t, k);
        });
    };
    auto reference_list = [](char close) {
        return [close](std::string_view s, std::size_t i) {
            return match_list(s, i, ",", close, [](std::string_view t, std::size_t k) {
                return item_at(match_reference, t, k);
            });
        };
    };
    std::string s = remove_lists(text, '[', stable_list);
    s = remove_lists(s, '(', reference_list(')'));
    s = remove_lists(s, '[', reference_list(']'));
    s = remove_bare_references(s);
    s = remove_space_before_punctuation(s);
    s = collapse_blanks(s, true);
    return std::string(common::trim_view(s));
}

// --- fix_sentence_boundaries -----------------------------------------------------

namespace {

// Size of a capital A-Z, Å, Ä or Ö at `i`, or 0.
std::size_t capital_size(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') return 1;
    if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + 1]);
        if (b == 0x85 || b == 0x84 || b == 0x96) return 2;
    }
    return 0;
}

bool is_small_letter(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    return cp != scan::INVALID && u_islower(static_cast<UChar32>(cp));
}

bool small_letter_at(std::string_view s, std::size_t i) {
    return i < s.size() && is_small_letter(scan::decode_at(s, i).cp);
}

// Whether the text before byte `end` ends in a sentence's last word: two or
// more small letters not preceded by another letter (a capital before them
// makes a name such as "PowerPoint"), or two or more digits. Its last
// character must be a-z, å, ä, ö or a digit.
bool ends_sentence_word(std::string_view s, std::size_t end) {
    if (end == 0) return false;
    if (scan::is_ascii_digit(s[end - 1])) {
        return end >= 2 && scan::is_ascii_digit(s[end - 2]);
    }
    const scan::CodePoint last = scan::decode_before(s, end);
    const bool finnish_small =
        (last.cp >= 'a' && last.cp <= 'z') || last.cp == U'å' || last.cp == U'ä' || last.cp == U'ö';
    if (!finnish_small) return false;
    std::size_t letters = 0;
    std::size_t at = end;
    while (at > 0) {
        const scan::CodePoint c = scan::decode_before(s, at);
        if (!is_small_letter(c.cp)) {
            if (c.cp != scan::INVALID && u_isalpha(static_cast<UChar32>(c.cp))) return false;
            break;
        }
        ++letters;
        at -= c.size;
    }
    return letters >= 2;
}

}  // namespace

std::string fix_sentence_boundaries(std::string_view text) {
    if (text.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    const std::size_t n = text.size();
    std::size_t copied = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t cap = capital_size(text, i);
        if (cap == 0) continue;
        const char before = text[i - 1];
        if (before == '.') {
            out.append(text.data() + copied, i - copied);
            out.push_back(' ');
            copied = i;
        } else if (small_letter_at(text, i + cap) && ends_sentence_word(text, i)) {
            out.append(text.data() + copied, i - copied);
            out += ". ";
            copied = i;
        }
        i += cap - 1;
    }
    out.append(text.data() + copied, n - copied);
    return std::string(common::trim_view(collapse_blanks(out, false)));
}

// --- is_corrupted_text -----------------------------------------------------------

bool is_corrupted_text(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return true;
            ++i;
            continue;
        }
        // Encoded surrogates (ED A0..BF ..) fail to decode and count here too.
        const scan::CodePoint c = scan::decode_at(text, i);
        if (c.cp == scan::INVALID || c.cp == 0xFFFD) return true;
        i += c.size;
    }
    return false;
}

}  // namespace veltrani::orchestration
