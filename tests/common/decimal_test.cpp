/*
 * Checks the decimal type parsed from text. Rounding works on the written digits, so 1.005 and
 * 2.675 round up as written. Parsing refuses anything that is not a plain decimal, while huge
 * exponents are clamped rather than refused. It also covers the integer digit count and conversion
 * to a scaled integer.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

namespace veltrani::common {
namespace {

TEST(Decimal, RoundsOnDigitsNeverThroughBinary) {
    struct Case {
        const char* text;
        int places;
        const char* half_away;
        const char* ceiling;
    };
    // -1.005 to two places gives -1.01 half away from zero but -1.00 toward positive. 1e-7 gives
    // 0.00 and 0.01, since any positive remainder lifts the ceiling. -0.004 prints as 0.00, with
    // no minus sign.
    const Case cases[] = {
        {"1.005", 2, "1.01", "1.01"},    {"2.675", 2, "2.68", "2.68"},
        {"-1.005", 2, "-1.01", "-1.00"}, {"0.004", 2, "0.00", "0.01"},
        {"0.005", 2, "0.01", "0.01"},    {"-0.004", 2, "0.00", "0.00"},
        {"12", 0, "12", "12"},           {"12.5", 0, "13", "13"},
        {"-12.5", 0, "-13", "-12"},      {"9.995", 2, "10.00", "10.00"},
        {"1e-7", 2, "0.00", "0.01"},     {"1.5E2", 1, "150.0", "150.0"},
        {"+0.000", 3, "0.000", "0.000"}, {"0.1234567", 6, "0.123457", "0.123457"},
    };
    for (const Case& c : cases) {
        const auto d = parse_decimal(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(fixed_text(round_half_away_from_zero(*d, c.places), c.places), c.half_away)
            << c.text;
        EXPECT_EQ(fixed_text(round_toward_positive(*d, c.places), c.places), c.ceiling) << c.text;
    }
    // The third argument of fixed_text sets the decimal separator.
    EXPECT_EQ(fixed_text(round_half_away_from_zero(*parse_decimal("3.14159"), 2), 2, ','), "3,14");
}

TEST(Decimal, RefusesNonDecimalsAndSaturatesExponents) {
    for (const char* bad :
         {"", "-", ".", "1,5", " 1", "1 ", "NaN", "inf", "1e", "1e+", "0x10", "١٢", "1.2.3"}) {
        EXPECT_FALSE(parse_decimal(bad)) << bad;
    }
    // The exponent is too large for any integer type, so it saturates at DECIMAL_EXPONENT_LIMIT
    // instead of failing the parse.
    const auto huge = parse_decimal("1e99999999999999999999999");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->exponent, DECIMAL_EXPONENT_LIMIT);
    EXPECT_GT(integer_digit_count(*huge), 12);
    const auto tiny = parse_decimal("5e-99999999999999999999999");
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(round_half_away_from_zero(*tiny, 2).is_zero());
    EXPECT_EQ(integer_digit_count(*parse_decimal("123.45")), 3);
    EXPECT_EQ(integer_digit_count(*parse_decimal("0.45")), 0);
    // to_scaled_integer scales by ten to the given places, so 1.25 at 6 places is 1,250,000. It
    // gives no value when a digit would be lost (0.0000001) or when the result is out of range
    // (1e30 times 10^6).
    EXPECT_EQ(to_scaled_integer(*parse_decimal("1.25"), 6), 1250000);
    EXPECT_EQ(to_scaled_integer(*parse_decimal("-0.000001"), 6), -1);
    EXPECT_FALSE(to_scaled_integer(*parse_decimal("0.0000001"), 6));
    EXPECT_FALSE(to_scaled_integer(*parse_decimal("1e30"), 6));
}

}  // namespace
}  // namespace veltrani::common
