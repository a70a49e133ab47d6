/*
 * Checks sanitize_name, which turns any text into a file name. It keeps letters of any script,
 * digits and a few punctuation marks, drops slashes, backslashes and other characters, and trims
 * outer white space. It falls back to "file" when only dots or nothing remain.
 */
#include "common/names.h"

#include <gtest/gtest.h>

namespace veltrani::common {
namespace {

TEST(SanitizeName, KeepsUnicodeLettersDigitsAndSafePunctuationOnly) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"Äänestys 2024 – tulos.docx", "Äänestys 2024  tulos.docx"},
        {"../../x.txt", "....x.txt"},
        {"a/b\\c:d*e?f", "abcdef"},
        {"  spaced name  ", "spaced name"},
        {"日本語_ファイル-1", "日本語_ファイル-1"},
        {"..", "file"},
        {"...", "file"},
        {"", "file"},
        {"///", "file"},
        {" . ", "file"},
        {"\t tab\n", "tab"},
        {"x\xff\xfey", "xy"},  // invalid UTF-8 is dropped, never kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_name(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(SanitizeName, NeverProducesASeparatorOrParentReference) {
    // The embedded \x00 ends the C string early, so the last input reaches sanitize_name as "."
    // alone.
    for (const char* hostile : {"../", "..\\..", "/etc/passwd", "a/../../b", ".\x00."}) {
        const std::string name = sanitize_name(hostile);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
        EXPECT_NE(name, ".");
    }
}

}  // namespace
}  // namespace veltrani::common
