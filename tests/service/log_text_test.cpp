/*
 * Checks escape_log_text, which makes a byte string safe for a log line. Printable text, including
 * valid multibyte UTF-8, passes through unchanged. C0 controls, DEL, C1 controls and bytes outside
 * valid UTF-8 sequences become lowercase \xHH escapes: one per byte, or one per code point for C1.
 * Backslashes are not doubled.
 */
#include "service/log_text.h"

#include <gtest/gtest.h>

namespace veltrani::service {
namespace {

TEST(LogText, ControlBytesAreEscapedAndTextIsKept) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"GET /raportti ä.pdf HTTP/1.1", "GET /raportti ä.pdf HTTP/1.1"},
        {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\x9b2J"},                      // U+009B written by code point
        {"nbsp\xc2\xa0.", "nbsp\xc2\xa0."},  // U+00A0 is not a control
        {"lone\x9b"
         "2J",
         "lone\\x9b2J"},                   // a stray continuation byte
        {"cut\xe2\x82", "cut\\xe2\\x82"},  // a truncated sequence
        {"euro\xe2\x82\xac", "euro\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate is not UTF-8
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_log_text(c.in), c.out) << c.in;
    }
}

TEST(LogText, NoByteBelowSpaceOrDeleteSurvivesAnyInput) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // Rotating the 256-byte string in steps of 7 gives 37 inputs (start 0, 7, …, 252), so each
    // byte follows many different neighbours, including partial multibyte sequences; only C0 bytes
    // and DEL are forbidden in the output.
    for (std::size_t start = 0; start < every.size(); start += 7) {
        const std::string out = escape_log_text(every.substr(start) + every.substr(0, start));
        for (unsigned char c : out) {
            EXPECT_TRUE(c >= 0x20 && c != 0x7f) << static_cast<int>(c);
        }
    }
}

}  // namespace
}  // namespace veltrani::service
