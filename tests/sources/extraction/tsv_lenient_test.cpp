#include "sources/extraction/tsv_lenient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrani::sources {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(ReadTsvLenient, FragmentsOfTablesReadWithoutRefusal) {
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"", {}},
        {"a\tb\nc\td", {{"a", "b"}, {"c", "d"}}},
        {"a\tb\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}},
        {"a\n\n\nb", {{"a"}, {"b"}}},
        {"\"x\ty\"\t\"say \"\"hi\"\"\"", {{"x\ty", "say \"hi\""}}},
        {"\"multi\nline\"\tz", {{"multi\nline", "z"}}},
        // Characters after a closing quote stay in the field.
        {"\"ab\"cd\te", {{"abcd", "e"}}},
        // An unterminated quoted field runs to the end of the text.
        {"a\t\"open\nstill\topen", {{"a", "open\nstill\topen"}}},
        // A quote inside an unquoted field is an ordinary character.
        {"5\" screen\t2", {{"5\" screen", "2"}}},
        {"\t", {{"", ""}}},
    };
    for (const auto& [text, rows] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_tsv_lenient(text), rows);
    }
}

}  // namespace
}  // namespace veltrani::sources
