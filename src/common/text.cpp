/*
 * Converts and inspects UTF-8 text. decode_utf8_at is the one strict decoder; validation, the
 * dropping converters, both trims and the whole-word search build on it. Every function that hands
 * text to ICU first makes it valid by dropping bad sequences. Case mapping, folding, NFC and the
 * character classes come from ICU, while trim_view and casefold take byte-level ASCII shortcuts
 * before decoding. The time helpers format UTC or local clock readings with strftime.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/normalized_text.h"

namespace veltrani::common {
namespace {

// Full Unicode case mapping in the root locale.
std::string change_case(std::string_view utf8, bool upper) {
    // The root locale applies no language-specific rules such as Turkish dotted and dotless i.
    // Full mappings can change the length, so the result is rebuilt rather than edited in place.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (upper) {
        u.toUpper(icu::Locale::getRoot());
    } else {
        u.toLower(icu::Locale::getRoot());
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte gives the length and its payload bits, and min is the smallest value that
    // length may encode. For example, C3 A9 takes this branch with cp = 0x03; then (0x03 << 6) |
    // 0x29 = 0xE9, which is at least 0x80, so it returns 2 for "é".
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        // A continuation byte or a byte F8-FF cannot start a sequence.
        return 0;
    }
    // A truncated sequence at the end of the input is invalid, and it is never read past.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, which is below 0x80), surrogates and values
    // above U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    char32_t cp;
    while (i < bytes.size()) {
        const std::size_t n = decode_utf8_at(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u32string utf8_to_u32_dropping_invalid(std::string_view bytes) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count bounds the output.
    out.reserve(bytes.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < bytes.size()) {
        const std::size_t n = decode_utf8_at(bytes, i, cp);
        if (n == 0) {
            // After a failure, decoding resumes at the next byte, so the stray continuation bytes
            // of a broken sequence are each dropped in turn.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Encodes by value range. For example, U+20AC gives 0xE2, then 0x80 | 0x02, then 0x80 | 0x2C:
    // E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

std::string drop_invalid_utf8(std::string_view bytes) {
    // Valid input is copied as it is, with no decode and re-encode.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return u32_to_utf8(utf8_to_u32_dropping_invalid(bytes));
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        // Counts every byte that is not a continuation byte; for valid UTF-8 this is the number of
        // code points, so C3 A9 counts 1.
        if (!is_utf8_continuation(c)) ++count;
    }
    return count;
}

bool is_space(char32_t cp) {
    // The Unicode White_Space property that u_isUWhiteSpace tests leaves out the separators
    // 0x1C-0x1F, so they are added here.
    if (cp >= 0x1C && cp <= 0x1F) return true;
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

std::string trim(std::string_view utf8) {
    // Invalid bytes anywhere in the text are dropped from the result, not only those at the ends.
    const std::u32string cps = utf8_to_u32_dropping_invalid(utf8);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_space(cps[begin])) ++begin;
    while (end > begin && is_space(cps[end - 1])) --end;
    return u32_to_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string to_lower(std::string_view utf8) { return change_case(utf8, false); }

std::string to_upper(std::string_view utf8) { return change_case(utf8, true); }

bool is_alnum(char32_t cp) {
    // Letters (L*) and numbers (N*), as str.isalnum sees them.
    const int32_t mask = U_MASK(u_charType(static_cast<UChar32>(cp)));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string nfc(std::string_view utf8) {
    const std::string valid = drop_invalid_utf8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return valid;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // When the quick check shows the text is already NFC, the valid copy is returned without
    // re-encoding. If ICU fails, the text is returned with only invalid bytes dropped.
    if (normalizer->isNormalized(u, status) && U_SUCCESS(status)) return valid;
    status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer->normalize(u, status);
    if (U_FAILURE(status)) return valid;
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::string casefold(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // For pure ASCII, full case folding is just A-Z to a-z, so ICU is skipped.
    if (ascii) {
        std::string out(utf8);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const std::string valid = drop_invalid_utf8(utf8);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string result;
    u.toUTF8String(result);
    return result;
}

bool is_word_char(char32_t cp) { return cp == U'_' || is_alnum(cp); }

bool contains_whole_word(std::string_view text, std::string_view word) {
    if (word.empty()) return false;
    // Valid UTF-8 on both sides: scan the bytes, no decoded copy.
    if (is_valid_utf8(text) && is_valid_utf8(word))
        return find_whole_word(text, word) != std::string_view::npos;
    // This is the fallback for invalid input: both sides are decoded with bad bytes dropped and
    // searched as code points.
    const std::u32string t = utf8_to_u32_dropping_invalid(text);
    const std::u32string w = utf8_to_u32_dropping_invalid(word);
    // A word made only of invalid bytes decodes to nothing. An empty needle would match at
    // position 0, so it is refused.
    if (w.empty()) return false;
    // Stepping by one keeps overlapping hits. For example, "ab" in "xab ab" is first found at 1,
    // where the "x" before it rejects it, and then at 4, between a space and the end, which
    // returns true.
    for (std::size_t at = t.find(w); at != std::u32string::npos; at = t.find(w, at + 1)) {
        const bool starts = at == 0 || !is_word_char(t[at - 1]);
        const std::size_t after = at + w.size();
        const bool ends = after == t.size() || !is_word_char(t[after]);
        if (starts && ends) return true;
    }
    return false;
}

namespace {

bool ascii_space(unsigned char c) {
    // These are the ASCII bytes that is_space() accepts: space, tab through carriage return, and
    // 0x1C-0x1F.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view trim_view(std::string_view utf8) {
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    while (begin < end) {
        const auto b = static_cast<unsigned char>(utf8[begin]);
        if (b < 0x80) {
            if (!ascii_space(b)) break;
            ++begin;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decode_utf8_at(utf8, begin, cp);
        // An invalid sequence stops the trim at that end; trim() would drop it instead.
        if (len == 0 || !is_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        const auto b = static_cast<unsigned char>(utf8[end - 1]);
        if (b < 0x80) {
            if (!ascii_space(b)) break;
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > begin && is_utf8_continuation(utf8[start])) --start;
        char32_t cp = 0;
        const std::size_t len = decode_utf8_at(utf8, start, cp);
        if (len == 0 || start + len != end || !is_space(cp)) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_view(utf8).empty(); }

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text, so a prefix longer than the text compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string utc_iso_from_epoch_seconds(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // The format always fills 20 characters, well within the buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string utc_isoformat_from_microseconds(std::int64_t microseconds) {
    constexpr std::int64_t US_PER_SECOND = 1'000'000;
    std::int64_t seconds = microseconds / US_PER_SECOND;
    std::int64_t micro = microseconds % US_PER_SECOND;
    // C++ division truncates toward zero, so -1 µs gives micro -1, which is borrowed up to 999999
    // with seconds -1: "1969-12-31T23:59:59.999999+00:00".
    if (micro < 0) {
        micro += US_PER_SECOND;
        --seconds;
    }
    std::string text = utc_iso_from_epoch_seconds(seconds);  // ...THH:MM:SSZ
    // Drops the "Z" so the "+00:00" offset can follow.
    text.pop_back();
    if (micro != 0) {
        char fraction[8];
        // micro is below 1000000, so "." plus six digits and the NUL fill the 8-byte buffer
        // exactly.
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micro));
        text += fraction;
    }
    return text + "+00:00";
}

std::string utc_now_isoformat() {
    return utc_isoformat_from_microseconds(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
}

std::string utc_now_iso() {
    return utc_iso_from_epoch_seconds(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string local_timestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Local time zone, unlike the UTC helpers above.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

}  // namespace veltrani::common
