#include "sources/retrieval/record_bytes.h"

#include <bit>
#include <charconv>

#include "sources/retrieval/byte_words.h"

namespace veltrani::sources {
namespace {

using common::ordered_json;
using namespace byte_words;

std::uint64_t integer_bytes(std::int64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return static_cast<std::uint64_t>(result.ptr - buffer);
}

std::uint64_t unsigned_bytes(std::uint64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return static_cast<std::uint64_t>(result.ptr - buffer);
}

// Length of one multi-byte UTF-8 sequence at `i` as the writer accepts it
// (0 when the writer would replace it): the same strict decode, including the
// rejection of overlong forms, surrogates and values past U+10FFFF.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

// Bytes of a key with its separator: "key": .
std::uint64_t member_key_bytes(std::string_view key) { return string_literal_bytes(key) + 2; }

}  // namespace

std::uint64_t string_literal_bytes(std::string_view s) {
    std::uint64_t total = 2;  // the quotation marks
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Eight bytes at a time while they are plain ASCII, escapes and
        // whole two-byte sequences (Latin letters with marks). A lead in a
        // word's last byte is counted with it; its continuation must open
        // the next word.
        std::uint64_t pending = 0;  // 0x80 when the last word ended with a lead
        while (i + 8 <= n) {
            const std::uint64_t word = load_word(s.data() + i);
            const std::uint64_t high = word & HIGH;
            std::uint64_t lead = 0;
            if ((high | pending) != 0) {
                // 10xxxxxx continues; 110xxxxx leads a pair unless it is C0 or C1.
                const std::uint64_t continuation = high & ~(word << 1);
                const std::uint64_t not_overlong = ((word & (ONES * 0x1E)) + ONES * 0x7F) & HIGH;
                lead = high & (word << 1) & ~(word << 2) & not_overlong;
                if (high != (lead | continuation) || ((lead << 8) | pending) != continuation) break;
            }
            total += 8;
            // Whether any byte is below 0x20, a quotation mark or a backslash
            // (exact as a whole, not per byte), and only then which.
            const std::uint64_t quote = word ^ (ONES * '"');
            const std::uint64_t backslash = word ^ (ONES * '\\');
            const std::uint64_t maybe_escaped = ((word - ONES * 0x20) & ~word) |
                                                ((quote - ONES) & ~quote) |
                                                ((backslash - ONES) & ~backslash);
            if ((maybe_escaped & ~high & HIGH) != 0) {
                const std::uint64_t control = bytes_between(word, 0x00, 0x1F);
                const std::uint64_t short_escape =
                    bytes_between(word, '\b', '\n') | bytes_between(word, '\f', '\r') |
                    bytes_between(word, '"', '"') | bytes_between(word, '\\', '\\');
                total += static_cast<std::uint64_t>(std::popcount(short_escape)) +
                         5 * static_cast<std::uint64_t>(std::popcount(control & ~short_escape));
            }
            pending = lead >> 56;
            i += 8;
        }
        if (pending != 0) {
            // The lead goes back to the byte-wise reading, with what follows it.
            --i;
            --total;
        }
        if (i >= n) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == '"' || b == '\\' || b == '\b' || b == '\f' || b == '\n' || b == '\r' ||
                b == '\t') {
                total += 2;
            } else if (b < 0x20) {
                total += 6;  // \u00XX
            } else {
                total += 1;
            }
            ++i;
            continue;
        }
        const std::size_t len = valid_sequence_length(s, i);
        if (len == 0) {
            // U+FFFD in place of the broken sequence; its continuation bytes go with it.
            total += 3;
            ++i;
            while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            continue;
        }
        total += len;
        i += len;
    }
    return total;
}

std::uint64_t spaced_json_bytes(const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::object: {
            if (value.empty()) return 2;
            std::uint64_t total = 2 + 2 * (value.size() - 1);  // braces and ", "
            for (auto it = value.begin(); it != value.end(); ++it) {
                total += member_key_bytes(it.key()) + spaced_json_bytes(it.value());
            }
            return total;
        }
        case ordered_json::value_t::array: {
            if (value.empty()) return 2;
            std::uint64_t total = 2 + 2 * (value.size() - 1);
            for (const ordered_json& item : value) total += spaced_json_bytes(item);
            return total;
        }
        case ordered_json::value_t::string:
            return string_literal_bytes(value.get_ref<const std::string&>());
        case ordered_json::value_t::boolean:
            return value.get<bool>() ? 4 : 5;
        case ordered_json::value_t::number_integer:
            return integer_bytes(value.get<std::int64_t>());
        case ordered_json::value_t::number_unsigned:
            return unsigned_bytes(value.get<std::uint64_t>());
        case ordered_json::value_t::number_float:
            return common::float_text(value.get<double>()).size();
        default:
            return 4;  // null, and what the writer writes as null
    }
}

std::uint64_t record_bytes(const SourceBlock& block) {
    // {"locator": .., "text": .., ...}: ten members, nine separators.
    static const std::uint64_t FIXED = 2 + 9 * 2 + member_key_bytes("locator") +
                                       member_key_bytes("text") + member_key_bytes("kind") +
                                       member_key_bytes("source_id") + member_key_bytes("name") +
                                       member_key_bytes("path") + member_key_bytes("content_hash") +
                                       member_key_bytes("extraction_version") +
                                       member_key_bytes("id") + member_key_bytes("ordinal");
    return FIXED + string_literal_bytes(block.locator) + string_literal_bytes(block.text) +
           string_literal_bytes(block.kind) + string_literal_bytes(block.source_id) +
           string_literal_bytes(block.name) + string_literal_bytes(block.path) +
           string_literal_bytes(block.content_hash) +
           string_literal_bytes(block.extraction_version) + string_literal_bytes(block.id) +
           integer_bytes(block.ordinal);
}

std::uint64_t record_bytes(const SourceBlock& block, const SourceRole& role) {
    // One more member after "ordinal": , "source_role": {...}
    return record_bytes(block) + 2 + member_key_bytes("source_role") +
           spaced_json_bytes(to_json(role));
}

}  // namespace veltrani::sources
