#include "calculations/percentages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json.h"

namespace veltrani::calculations {
namespace {

struct Share {
    std::int64_t count;
    std::int64_t denominator;
    double value;
    const char* text;
};

// Ties on the exact binary value go to even (5/512, 1/512); multiplying
// before dividing keeps 23/2560 and 49/2560 on the right side of the tie.
TEST(Percentages, KnownSharesRoundToSixPlacesAndPrintWithoutTrailingZeros) {
    const Share cases[] = {
        {5, 512, 0.976562, "0.976562"},
        {1, 512, 0.195312, "0.195312"},
        {23, 2560, 0.898438, "0.898438"},
        {49, 2560, 1.914062, "1.914062"},
        {1, 3, 33.333333, "33.333333"},
        {2, 3, 66.666667, "66.666667"},
        {1, 8, 12.5, "12.5"},
        {1, 2, 50.0, "50"},
        {0, 7, 0.0, "0"},
        {7, 7, 100.0, "100"},
        {1, 3000, 0.033333, "0.033333"},
        {1, 2999, 0.033344, "0.033344"},
    };
    for (const Share& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.denominator));
        const double p = percentage(c.count, c.denominator);
        EXPECT_EQ(p, c.value);
        EXPECT_EQ(percent_text(p), c.text);
    }
}

// The JSON form of a rounded share is its shortest text, never a 17-digit
// neighbour, and a whole share stays a float ("50.0").
TEST(Percentages, JsonTextOfRoundedSharesIsShortest) {
    EXPECT_EQ(common::float_text(percentage(89, 111)), "80.18018");
    EXPECT_EQ(common::float_text(percentage(95, 121)), "78.512397");
    EXPECT_EQ(common::compact_dump(common::ordered_json(percentage(1, 2))), "50.0");
}

// Property over every count <= denominator <= 600: the rounding equals the
// correctly rounded "%.6f" read back (the reference recipe), the text reads
// back to the same double with at most six decimals and no trailing zero.
TEST(Percentages, EveryShareMatchesTheExactSixDecimalRounding) {
    char buffer[64];
    for (std::int64_t v = 1; v <= 600; ++v) {
        for (std::int64_t c = 0; c <= v; ++c) {
            const double raw = (100.0 * static_cast<double>(c)) / static_cast<double>(v);
            std::snprintf(buffer, sizeof buffer, "%.6f", raw);
            const double expected = std::strtod(buffer, nullptr);
            const double got = percentage(c, v);
            ASSERT_EQ(got, expected) << c << "/" << v;
            const std::string text = percent_text(got);
            ASSERT_EQ(std::strtod(text.c_str(), nullptr), got) << text;
            const auto point = text.find('.');
            if (point != std::string::npos) {
                ASSERT_LE(text.size() - point - 1, 6u) << text;
                ASSERT_NE(text.back(), '0') << text;
            }
        }
    }
}

TEST(Percentages, TextKeepsThePointUnderACommaLocale) {
    const char* chosen = nullptr;
    for (const char* name : {"fi_FI.UTF-8", "fi_FI.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
    const std::string text = percent_text(percentage(1, 3));
    const double rounded = round6(12.3456789);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "33.333333");
    EXPECT_EQ(rounded, 12.345679);
}

}  // namespace
}  // namespace veltrani::calculations
