#include "common/normalized_text.h"

#include <array>
#include <cstring>

#include "common/text.h"

namespace veltrani::common {
namespace {

// Byte classes of the Latin fast path: ASCII, the two-byte sequences of
// U+0080-U+00FF (lead bytes C2 and C3) and the common punctuation of
// U+2010-U+205E. Every such code point is already in NFC, and its
// white-space status and case folding are fixed here.
constexpr bool ascii_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// Byte classes of the Latin fast path.
enum : unsigned char { PLAIN = 0, SPACE = 1, UPPER = 2, OTHER = 3 };

constexpr auto BYTE_CLASSES = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c >= 0x80) {
            table[c] = OTHER;
        } else if (ascii_space(static_cast<unsigned char>(c))) {
            table[c] = SPACE;
        } else if (c >= 'A' && c <= 'Z') {
            table[c] = UPPER;
        }
    }
    return table;
}();

// One pass over a text of ASCII and Latin-1 code points into `out`:
// collapse white space, trim, fold when asked. Returns false (with `out`
// unspecified) on anything else, which then takes the general path.
bool latin_pass(std::string_view s, bool fold, std::string& out) {
    out.resize(s.size());
    char* o = out.data();
    char* const begin = o;
    bool pending_space = false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        const unsigned char kind = BYTE_CLASSES[c];
        if (kind == SPACE) {
            pending_space = true;
            ++i;
            continue;
        }
        // A pending blank is written only once a character that is not
        // white space follows (NEL and NBSP are two-byte white space).
        auto flush_space = [&] {
            if (pending_space && o != begin) *o++ = ' ';
            pending_space = false;
        };
        if (kind == PLAIN) {
            flush_space();
            // Copy at once the run of what stays as it is in both modes:
            // plain ASCII, the small letters U+00E0-U+00FF (C3 A0-BF), and
            // a single blank between two such characters.
            const auto unchanged = [&](std::size_t at) -> std::size_t {
                if (at >= n) return 0;
                if (BYTE_CLASSES[p[at]] == PLAIN) return 1;
                return p[at] == 0xC3 && at + 1 < n && p[at + 1] >= 0xA0 && p[at + 1] <= 0xBF ? 2
                                                                                             : 0;
            };
            std::size_t j = i + 1;
            for (;;) {
                if (const std::size_t length = unchanged(j)) {
                    j += length;
                } else if (j < n && p[j] == ' ' && unchanged(j + 1) != 0) {
                    j += 1 + unchanged(j + 1);
                } else {
                    break;
                }
            }
            std::memcpy(o, p + i, j - i);
            o += j - i;
            i = j;
            continue;
        }
        if (kind == UPPER) {
            flush_space();
            *o++ = static_cast<char>(fold ? c + 32 : c);
            ++i;
            continue;
        }
        if (c == 0xE2) {
            // Dashes, quotation marks, bullets and the like (U+2010-U+2027,
            // U+2030-U+205E): no case, no decomposition, not white space.
            if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
            const unsigned cp =
                ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            if (!((cp >= 0x2010 && cp <= 0x2027) || (cp >= 0x2030 && cp <= 0x205E))) return false;
            flush_space();
            std::memcpy(o, p + i, 3);
            o += 3;
            i += 3;
            continue;
        }
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
        const unsigned cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
        i += 2;
        if (cp == 0x85 || cp == 0xA0) {  // NEL and no-break space are white space
            pending_space = true;
            continue;
        }
        if (fold && (cp == 0xB5 || cp == 0xDF))
            return false;  // micro sign and sharp s fold outside Latin-1
        flush_space();
        const unsigned folded_cp = fold && cp >= 0xC0 && cp <= 0xDE && cp != 0xD7 ? cp + 0x20 : cp;
        *o++ = static_cast<char>(0xC0 | (folded_cp >> 6));
        *o++ = static_cast<char>(0x80 | (folded_cp & 0x3F));
    }
    out.resize(static_cast<std::size_t>(o - begin));
    return true;
}

std::string general_path(std::string_view s, bool fold) {
    const std::u32string cps = utf8_to_u32_dropping_invalid(nfc(s));
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for (char32_t cp : cps) {
        if (is_space(cp)) {
            pending_space = true;
            continue;
        }
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        append_utf8(out, cp);
    }
    return fold ? casefold(out) : out;
}

void normalize_into(std::string_view s, bool fold, std::string& out) {
    if (!latin_pass(s, fold, out)) out = general_path(s, fold);
}

// The code point that starts at byte `i` of valid UTF-8.
char32_t code_point_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return b0;
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return cp;
}

bool word_byte_fast(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

std::string normalized_text(std::string_view utf8) {
    std::string out;
    normalize_into(utf8, false, out);
    return out;
}

std::string folded_text(std::string_view utf8) {
    std::string out;
    normalize_into(utf8, true, out);
    return out;
}

void normalized_text_into(std::string_view utf8, std::string& out) {
    normalize_into(utf8, false, out);
}

void folded_text_into(std::string_view utf8, std::string& out) { normalize_into(utf8, true, out); }

std::string normalized(const json& value) {
    if (value.is_string()) return normalized_text(value.get_ref<const std::string&>());
    return normalized_text(text_form(value));
}

std::string normalized(const ordered_json& value) {
    if (value.is_string()) return normalized_text(value.get_ref<const std::string&>());
    return normalized_text(text_form(value));
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineReader reader(text);
    for (std::string_view line; reader.next(line);) lines.push_back(line);
    return lines;
}

bool LineReader::next(std::string_view& line) {
    if (done_) return false;
    const std::size_t size = text_.size();
    // The next LF (remembered, so that text broken by CR alone stays
    // linear), then the first CR before it: vector scans, not a byte loop.
    if (pos_ > lf_ || lf_ == 0) {
        const void* lf =
            pos_ < size ? std::memchr(text_.data() + pos_, '\n', size - pos_) : nullptr;
        lf_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) : size;
    }
    const void* cr = lf_ > pos_ ? std::memchr(text_.data() + pos_, '\r', lf_ - pos_) : nullptr;
    const std::size_t i =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text_.data()) : lf_;
    line = text_.substr(pos_, i - pos_);
    if (i >= size) {
        done_ = true;
        // A trailing break gives no extra empty line, but the empty text is one line.
        return !(pos_ == size && pos_ > 0);
    }
    pos_ = i + 1 + (text_[i] == '\r' && i + 1 < size && text_[i + 1] == '\n' ? 1 : 0);
    if (pos_ >= size) done_ = true;
    return true;
}

bool word_boundary_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return true;
    const auto b = static_cast<unsigned char>(text[pos - 1]);
    if (b < 0x80) return !word_byte_fast(b);
    std::size_t start = pos - 1;
    while (start > 0 && is_utf8_continuation(text[start])) --start;
    return !is_word_char(code_point_at(text, start));
}

bool word_boundary_after(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return true;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return !word_byte_fast(b);
    return !is_word_char(code_point_at(text, pos));
}

std::size_t find_whole_word(std::string_view text, std::string_view word, std::size_t from) {
    if (word.empty()) return std::string_view::npos;
    while (from <= text.size()) {
        const void* hit = memmem(text.data() + from, text.size() - from, word.data(), word.size());
        if (hit == nullptr) return std::string_view::npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (word_boundary_before(text, at) && word_boundary_after(text, at + word.size()))
            return at;
        from = at + 1;
        while (from < text.size() && is_utf8_continuation(text[from])) ++from;
    }
    return std::string_view::npos;
}

bool starts_with_whole_word(std::string_view text, std::string_view word) {
    return !word.empty() && text.substr(0, word.size()) == word &&
           word_boundary_after(text, word.size());
}

bool is_ascii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace veltrani::common
