/*
 * Decodes HTML character references in UTF-8 text. The input is widened to code points and scanned
 * for '&'; each reference goes to a numeric or named decoder, which appends its expansion to the
 * output and returns the index where scanning resumes. Named references are found by binary search
 * in a sorted table, falling back to the longest known prefix. Numbers are saturated, then mapped
 * to U+FFFD, to Windows-1252 or to nothing. Text without any '&' is returned as it was, without
 * conversion.
 */
#include "template/html_references.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace veltrani::template_import {
namespace {

struct NamedReference {
    std::string_view name;
    std::string_view value;
};

// Must stay sorted by name in byte order, because find_named searches it with std::lower_bound; an
// entry out of order makes lookups miss silently.
constexpr NamedReference NAMED_REFERENCES[] = {
#include "template/html_entities.inc"
};

// Caps how far decode_named scans after '&', so a long run of letters costs bounded work,
// including the prefix retries.
constexpr std::size_t MAX_NAME_CHARS = 32;

// Numbers 0x80-0x9F are read as Windows-1252, as browsers do.
constexpr std::array<char32_t, 32> C1_AS_WINDOWS_1252{
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

const NamedReference* find_named(std::string_view name) {
    const auto it =
        std::lower_bound(std::begin(NAMED_REFERENCES), std::end(NAMED_REFERENCES), name,
                         [](const NamedReference& r, std::string_view n) { return r.name < n; });
    // lower_bound yields the first name not less than the key, which may be a longer or larger
    // name, hence the equality check.
    if (it == std::end(NAMED_REFERENCES) || it->name != name) return nullptr;
    return &*it;
}

// Control characters and noncharacters that a numeric reference may not produce.
bool is_dropped_code_point(std::uint64_t n) {
    // The mask test catches the last two code points of every plane, e.g. 0xFFFE, 0x1FFFE and
    // 0x10FFFF.
    return (n >= 0x1 && n <= 0x8) || n == 0xB || (n >= 0xE && n <= 0x1F) ||
           (n >= 0x7F && n <= 0x9F) || (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE;
}

// The order of the branches matters: the C1 range is mapped before is_dropped_code_point is asked,
// which would otherwise discard it. A saturated 0x110000 lands in the U+FFFD branch, and a dropped
// code point appends nothing, so its reference vanishes from the text.
void append_numeric(std::u32string& out, std::uint64_t n) {
    if (n == 0) {
        out.push_back(0xFFFD);
    } else if (n == 0x0D) {
        out.push_back(U'\r');
    } else if (n >= 0x80 && n <= 0x9F) {
        out.push_back(C1_AS_WINDOWS_1252[n - 0x80]);
    } else if ((n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) {
        out.push_back(0xFFFD);
    } else if (!is_dropped_code_point(n)) {
        out.push_back(static_cast<char32_t>(n));
    }
}

int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// Tries a numeric reference at text[i] == '#'; returns the index after it,
// or npos when there is none.
std::size_t decode_numeric(const std::u32string& text, std::size_t i, std::u32string& out) {
    std::size_t j = i + 1;
    // "&#x;" or "&#;" has no digits and yields npos, so the caller keeps it as literal text.
    const bool hex = j < text.size() && (text[j] == U'x' || text[j] == U'X');
    if (hex) ++j;
    const int base = hex ? 16 : 10;
    const std::size_t digits_start = j;
    std::uint64_t n = 0;
    for (; j < text.size(); ++j) {
        const int v = hex ? hex_value(text[j])
                          : (text[j] >= U'0' && text[j] <= U'9' ? int(text[j] - U'0') : -1);
        if (v < 0) break;
        // Saturate: every value past U+10FFFF decodes the same way.
        n = std::min<std::uint64_t>(n * base + static_cast<std::uint64_t>(v), 0x110000);
    }
    if (j == digits_start) return std::u32string::npos;
    // The semicolon is optional: "&#65abc" decodes to 'A' and leaves "abc" to be scanned as text.
    if (j < text.size() && text[j] == U';') ++j;
    append_numeric(out, n);
    return j;
}

bool ends_name(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U' ' || c == U'<' || c == U'&' ||
           c == U'#' || c == U';';
}

std::size_t decode_named(const std::u32string& text, std::size_t i, std::u32string& out) {
    std::size_t j = i;
    while (j < text.size() && j - i < MAX_NAME_CHARS && !ends_name(text[j])) ++j;
    if (j == i) return std::u32string::npos;
    if (j < text.size() && text[j] == U';') ++j;
    // The candidate keeps a closing ';', so the exact lookup matches table names written with
    // their semicolon.
    const std::u32string candidate = text.substr(i, j - i);
    const std::string name = common::u32_to_utf8(candidate);
    if (const NamedReference* ref = find_named(name)) {
        const std::u32string value = common::utf8_to_u32_dropping_invalid(ref->value);
        out += value;
        return j;
    }
    // The longest known prefix of at least two characters, the rest kept as text.
    for (std::size_t len = candidate.size() - 1; len >= 2; --len) {
        if (const NamedReference* ref = find_named(common::u32_to_utf8(candidate.substr(0, len)))) {
            out += common::utf8_to_u32_dropping_invalid(ref->value);
            out += candidate.substr(len);
            return j;
        }
    }
    // Unknown names are copied with their '&', and scanning resumes after them rather than
    // re-reading the same characters.
    out.push_back(U'&');
    out += candidate;
    return j;
}

}  // namespace

std::string decode_html_references(std::string_view utf8) {
    if (utf8.find('&') == std::string_view::npos) return std::string(utf8);
    const std::u32string text = common::utf8_to_u32_dropping_invalid(utf8);
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A lone '&' at the end of the text is kept as it is.
        if (text[i] != U'&' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t next = std::u32string::npos;
        if (text[i + 1] == U'#') {
            next = decode_numeric(text, i + 1, out);
        } else {
            next = decode_named(text, i + 1, out);
        }
        // With no reference here, only the '&' is copied and decoding restarts at the next
        // character.
        if (next == std::u32string::npos) {
            out.push_back(text[i++]);
        } else {
            i = next;
        }
    }
    return common::u32_to_utf8(out);
}

}  // namespace veltrani::template_import
