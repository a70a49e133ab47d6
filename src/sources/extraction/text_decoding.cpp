/*
 * Converts raw text bytes to UTF-8 by trying encodings in a fixed order. A UTF-32 or UTF-16
 * byte-order mark selects a strict decoder; otherwise the bytes are tried as strict UTF-8 with an
 * optional BOM, then as Windows-1252, then as ISO-8859-1, which accepts every byte. Only the two
 * single-byte fallbacks add a warning, and that warning does not mark the result incomplete.
 * decode_text then rejects any decoded U+0000, whichever path produced the text.
 */
#include "sources/extraction/text_decoding.h"

#include <array>
#include <cstring>
#include <optional>

#include "common/text.h"
#include "sources/extraction/extraction_failure.h"

namespace veltrani::sources {
namespace {

// Windows-1252 0x80-0x9F; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Data shorter than the prefix never matches, so the indexing below stays in range.
bool starts_with_bytes(std::string_view data, std::initializer_list<unsigned char> prefix) {
    if (data.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (unsigned char b : prefix) {
        if (static_cast<unsigned char>(data[i++]) != b) return false;
    }
    return true;
}

unsigned byte_at(std::string_view d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

std::string decode_utf32(std::string_view body, bool little) {
    // A trailing partial code unit makes the input malformed; it is not dropped.
    if (body.size() % 4 != 0) throw MalformedInput("text_decoding");
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); i += 4) {
        // Assembles four bytes into one code point: little-endian 41 00 00 00 gives U+0041.
        const char32_t cp =
            little ? (byte_at(body, i) | byte_at(body, i + 1) << 8 | byte_at(body, i + 2) << 16 |
                      static_cast<char32_t>(byte_at(body, i + 3)) << 24)
                   : (byte_at(body, i + 3) | byte_at(body, i + 2) << 8 |
                      byte_at(body, i + 1) << 16 | static_cast<char32_t>(byte_at(body, i)) << 24);
        // Values past U+10FFFF and surrogate code points have no UTF-8 form and are refused.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw MalformedInput("text_decoding");
        common::append_utf8(out, cp);
    }
    return out;
}

std::string decode_utf16(std::string_view body, bool little) {
    if (body.size() % 2 != 0) throw MalformedInput("text_decoding");
    auto unit = [&](std::size_t i) -> char32_t {
        return little ? (byte_at(body, i) | byte_at(body, i + 1) << 8)
                      : (byte_at(body, i + 1) | byte_at(body, i) << 8);
    };
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); i += 2) {
        char32_t cp = unit(i);
        // A low surrogate with no high surrogate before it is malformed.
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw MalformedInput("text_decoding");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a complete following unit; one at the end of the body fails.
            if (i + 4 > body.size()) throw MalformedInput("text_decoding");
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) throw MalformedInput("text_decoding");
            // Combines the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Together with the loop step this advances four bytes, past both units.
            i += 2;
        }
        common::append_utf8(out, cp);
    }
    return out;
}

std::optional<std::string> decode_cp1252(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 2);
    for (char c : data) {
        const unsigned b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            // A zero entry makes the whole Windows-1252 attempt fail, so the caller falls back to
            // ISO-8859-1 for the entire input.
            const char16_t cp = CP1252_HIGH[b - 0x80];
            if (cp == 0) return std::nullopt;
            common::append_utf8(out, cp);
        } else {
            // Bytes 0xA0 to 0xFF stand for the code point of the same value.
            common::append_utf8(out, b);
        }
    }
    return out;
}

std::string decode_latin1(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 2);
    for (char c : data) common::append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string decode_bytes(std::string&& owned, ResultAccumulator& result) {
    const std::string_view bytes = owned;
    // UTF-32LE is tested before UTF-16LE because its mark begins with the same two bytes, FF FE.
    if (starts_with_bytes(bytes, {0xFF, 0xFE, 0x00, 0x00}))
        return decode_utf32(bytes.substr(4), true);
    if (starts_with_bytes(bytes, {0x00, 0x00, 0xFE, 0xFF}))
        return decode_utf32(bytes.substr(4), false);
    if (starts_with_bytes(bytes, {0xFF, 0xFE})) return decode_utf16(bytes.substr(2), true);
    if (starts_with_bytes(bytes, {0xFE, 0xFF})) return decode_utf16(bytes.substr(2), false);

    const bool bom = starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF});
    // The view aliases owned, so it is only read before owned is erased or moved.
    if (common::is_valid_utf8(bytes.substr(bom ? 3 : 0))) {
        if (bom) owned.erase(0, 3);
        return std::move(owned);
    }
    // The fallbacks decode the original bytes: a BOM followed by invalid
    // UTF-8 was not a BOM after all.
    if (auto text = decode_cp1252(bytes)) {
        // Passing false keeps the status at read: the text was decoded, and only its encoding was
        // guessed.
        result.warn("UTF-8 decoding failed; Windows-1252 was assumed. Verify source encoding.",
                    false);
        return std::move(*text);
    }
    result.warn("UTF-8 decoding failed; ISO-8859-1 was assumed. Verify source encoding.", false);
    return decode_latin1(bytes);
}

}  // namespace

std::string decode_text(std::string bytes, ResultAccumulator& result) {
    std::string text = decode_bytes(std::move(bytes), result);
    // Checked on the decoded text: UTF-16 ASCII without a mark, such as 41 00, is valid UTF-8 and
    // reaches here with a NUL.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        throw ExtractionFailure("Text contains NUL bytes; binary or unsupported text encoding.");
    }
    return text;
}

}  // namespace veltrani::sources
