/*
 * Exact decimal values are kept as digit strings. parse_decimal scans the sign, mantissa and
 * exponent and then normalises, so later code can assume digits without leading or trailing zeros,
 * and zero as the empty string. rounded serves both rounding modes: it truncates to the kept
 * digits, may add one unit with increment, and normalises again. fixed_text and to_scaled_integer
 * turn a value into fixed-point text or an int64 count of 10^-places units.
 */
#include "common/decimal.h"

#include <algorithm>
#include <limits>

namespace veltrani::common {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Removes leading and trailing zeros, moving trailing ones into the exponent.
Decimal normalized(Decimal d) {
    // Digits that are all zeros, as from "0.00", collapse to the canonical zero: no sign, exponent
    // 0.
    const std::size_t first = d.digits.find_first_not_of('0');
    if (first == std::string::npos) return Decimal{};
    d.digits.erase(0, first);
    const std::size_t last = d.digits.find_last_not_of('0');
    // Example: "01200" with exponent -4 becomes "12" with exponent -2, still 0.12.
    const std::size_t trailing = d.digits.size() - 1 - last;
    d.digits.erase(last + 1);
    d.exponent += static_cast<std::int64_t>(trailing);
    return d;
}

// Adds one unit in the last digit of a digit string (no sign).
void increment(std::string& digits) {
    // The carry runs from the right: "199" becomes "200", and "99" turns to zeros and gains a
    // leading 1, giving "100".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

enum class Mode { half_away, toward_positive };

Decimal rounded(const Decimal& value, int places, Mode mode) {
    // With exponent at least -places, no digit weighs less than 10^-places, so the value is
    // already exact.
    if (value.is_zero() || value.exponent >= -static_cast<std::int64_t>(places)) return value;
    // Keep the digits whose weight is at least 10^-places.
    const std::int64_t drop = -static_cast<std::int64_t>(places) - value.exponent;  // > 0
    Decimal out;
    out.negative = value.negative;
    out.exponent = -static_cast<std::int64_t>(places);
    const auto size = static_cast<std::int64_t>(value.digits.size());
    // Example: 1.005 is "1005" with exponent -3. At two places drop is 1, kept is "100", and the
    // dropped '5' raises it to "101", that is 1.01. For 0.004 at one place, drop (2) exceeds the
    // size, so kept is empty and no digit decides.
    std::string kept = drop >= size ? std::string()
                                    : value.digits.substr(0, static_cast<std::size_t>(size - drop));
    bool round_up = false;
    if (mode == Mode::half_away) {
        // The first dropped digit decides; it exists only when drop <= size.
        if (drop <= size) round_up = value.digits[static_cast<std::size_t>(size - drop)] >= '5';
    } else {
        // Any dropped non-zero digit of a positive value moves it up (digits
        // are normalised, so the last one is non-zero and something is dropped).
        round_up = !value.negative;
    }
    if (kept.empty()) kept = "0";
    if (round_up) increment(kept);
    out.digits = std::move(kept);
    return normalized(std::move(out));
}

}  // namespace

std::optional<Decimal> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    Decimal d;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    std::size_t mantissa_digits = 0;
    std::int64_t fraction_digits = 0;
    while (i < text.size() && is_ascii_digit(text[i])) {
        d.digits.push_back(text[i++]);
        ++mantissa_digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_ascii_digit(text[i])) {
            d.digits.push_back(text[i++]);
            ++mantissa_digits;
            ++fraction_digits;
        }
    }
    // A digit on either side of the point suffices: "5." and ".5" parse, while "." and "e3" do
    // not.
    if (mantissa_digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        // "1e" and "1e+" are refused.
        if (i >= text.size() || !is_ascii_digit(text[i])) return std::nullopt;
        while (i < text.size() && is_ascii_digit(text[i])) {
            // Saturate: past the limit the value is already absurd.
            if (exponent < DECIMAL_EXPONENT_LIMIT) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        exponent = std::min(exponent, DECIMAL_EXPONENT_LIMIT);
        if (exp_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    // Fraction digits went into the mantissa, so the exponent drops by their count. "12.50e1"
    // becomes "1250" with exponent 1 - 2 = -1, which normalises to "125" with exponent 0.
    d.exponent = exponent - fraction_digits;
    const bool negative = d.negative;
    Decimal n = normalized(std::move(d));
    // The sign is kept only for non-zero values, so "-0.0" gives unsigned zero.
    n.negative = !n.is_zero() && negative;
    return n;
}

std::int64_t integer_digit_count(const Decimal& value) {
    if (value.is_zero()) return 0;
    // size + exponent is the count of digits left of the point. 12.3 ("123", -1) gives 2, and 0.05
    // ("5", -2) gives -1, clamped to 0.
    return std::max<std::int64_t>(0,
                                  static_cast<std::int64_t>(value.digits.size()) + value.exponent);
}

Decimal round_half_away_from_zero(const Decimal& value, int places) {
    return rounded(value, places, Mode::half_away);
}

Decimal round_toward_positive(const Decimal& value, int places) {
    return rounded(value, places, Mode::toward_positive);
}

std::string fixed_text(const Decimal& value, int places, char point) {
    const auto p = static_cast<std::int64_t>(places);
    std::string all = value.digits;  // digits of value * 10^places
    if (value.is_zero()) {
        all = "0";
    } else {
        const std::int64_t shift = value.exponent + p;  // >= 0 by contract
        // Example: 1.5 ("15", -1) at two places has shift 1, so all is "150" and the result is
        // "1.50".
        all.append(static_cast<std::size_t>(std::max<std::int64_t>(0, shift)), '0');
    }
    if (static_cast<std::int64_t>(all.size()) <= p)
        all.insert(0, static_cast<std::size_t>(p + 1 - static_cast<std::int64_t>(all.size())), '0');
    std::string out;
    if (value.negative && !value.is_zero()) out.push_back('-');
    out.append(all, 0, all.size() - static_cast<std::size_t>(p));
    if (places > 0) {
        out.push_back(point);
        out.append(all, all.size() - static_cast<std::size_t>(p), std::string::npos);
    }
    return out;
}

std::optional<std::int64_t> to_scaled_integer(const Decimal& value, int places) {
    if (value.is_zero()) return 0;
    const std::int64_t shift = value.exponent + places;
    // A negative shift means digits below 10^-places. More than 19 digits cannot fit in int64.
    // push_digit checks the exact limit.
    if (shift < 0 || static_cast<std::int64_t>(value.digits.size()) + shift > 19)
        return std::nullopt;
    std::uint64_t acc = 0;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto push_digit = [&acc, limit](unsigned d) {
        // With integer division, acc * 10 + d stays at or below INT64_MAX exactly when acc <=
        // (limit - d) / 10.
        if (acc > (limit - d) / 10) return false;
        acc = acc * 10 + d;
        return true;
    };
    for (char c : value.digits) {
        if (!push_digit(static_cast<unsigned>(c - '0'))) return std::nullopt;
    }
    for (std::int64_t k = 0; k < shift; ++k) {
        if (!push_digit(0)) return std::nullopt;
    }
    const auto magnitude = static_cast<std::int64_t>(acc);
    // The magnitude never exceeds INT64_MAX, so negating it cannot overflow, and INT64_MIN is
    // refused.
    return value.negative ? -magnitude : magnitude;
}

}  // namespace veltrani::common
