/*
 * Escapes text for a log line by walking it byte by byte. Printable ASCII passes through, while
 * ASCII controls and DEL become \xHH. A non-ASCII lead byte keeps its whole sequence only when the
 * announced length fits the text and is_valid_utf8 accepts it. Otherwise just that one byte is
 * escaped and the scan goes on at the next byte, so a broken sequence never swallows the ASCII
 * after it.
 */
#include "service/log_text.h"

#include "common/text.h"

namespace veltrani::service {
namespace {

// Only the low eight bits are used, written as two lowercase hex digits: 0x1B gives \x1b.
void append_escaped(std::string& out, unsigned value) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[(value >> 4) & 0xF];
    out += HEX[value & 0xF];
}

// Length of the UTF-8 sequence a lead byte announces; 0 for a byte that
// cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                append_escaped(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(byte);
        if (length == 0 || i + length > text.size() ||
            !common::is_valid_utf8(text.substr(i, length))) {
            append_escaped(out, byte);
            ++i;
            continue;
        }
        // U+0080..U+009F are C2 80..C2 9F: 8-bit terminal controls such as CSI.
        if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            append_escaped(out, static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace veltrani::service
