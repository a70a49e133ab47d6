// Exact decimal numbers read from text, with rounding done on the digits
// (never through binary floating point: "1.005" to two places is "1.01").
// Used where the shown value must equal what a person computes by hand:
// chart values, money. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrani::common {

// value = (negative ? -1 : 1) * digits * 10^exponent. `digits` holds ASCII
// digits without leading zeros; empty means zero (then negative is false).
struct Decimal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;

    bool is_zero() const { return digits.empty(); }
    bool operator==(const Decimal&) const = default;
};

// Exponents are clamped to this magnitude while parsing, so "1e999999999999"
// can never overflow; such values are far outside anything shown.
inline constexpr std::int64_t DECIMAL_EXPONENT_LIMIT = 1'000'000'000;

// Reads [+-]digits[.digits][(e|E)[+-]digits] with ASCII digits only and at
// least one mantissa digit; nullopt for anything else (blanks, "NaN", "1,5").
std::optional<Decimal> parse_decimal(std::string_view text);

// Number of digits before the decimal point (0 for values below 1).
std::int64_t integer_digit_count(const Decimal& value);

// Rounds to `places` decimals (places >= 0), halves away from zero.
Decimal round_half_away_from_zero(const Decimal& value, int places);
// Rounds to `places` decimals toward positive infinity.
Decimal round_toward_positive(const Decimal& value, int places);

// Fixed-point text with exactly `places` decimals and `point` as separator
// ("-" for negatives, never "-0"). The value must already have at most
// `places` decimals; callers bound integer_digit_count() before asking.
std::string fixed_text(const Decimal& value, int places, char point = '.');

// The whole number of units of 10^-places the value holds, when it has at
// most `places` decimals and fits in int64; nullopt otherwise.
std::optional<std::int64_t> to_scaled_integer(const Decimal& value, int places);

}  // namespace veltrani::common
