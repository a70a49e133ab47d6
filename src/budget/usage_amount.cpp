/*
 * Computes the USD cost of one call exactly, as a whole coefficient times a power of ten, from
 * decimal rate texts and token counts. call_usage_usd reads both rates, multiplies each by its
 * token count, adds the two parts at the finer exponent and divides the sum by a million. An
 * unreadable rate, a negative count or any overflow gives nullopt, never a rounded or partial
 * amount. usd_text then renders such an amount as text, and usd_to_eur divides it by a rate into a
 * double.
 */
#include "budget/usage_amount.h"

#include <cstdlib>

namespace veltrani::budget {
namespace {

using Wide = UsdAmount::Wide;

// Rate texts are plain decimals ("2.50", "15"); the exponent is what the
// text shows, trailing zeros included, as decimal arithmetic keeps it.
std::optional<UsdAmount> read_rate(std::string_view text) {
    UsdAmount rate;
    bool point = false;
    std::size_t digits = 0;
    for (const char c : text) {
        // A second point falls through to the digit test and is refused; an empty text or a lone
        // point has no digits and is refused below.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9' || digits >= 30) return std::nullopt;
        rate.coefficient = rate.coefficient * 10 + (c - '0');
        ++digits;
        // Each digit after the point lowers the exponent, so "2.50" reads as 250 with exponent -2,
        // keeping its trailing zero.
        if (point) --rate.exponent;
    }
    if (digits == 0) return std::nullopt;
    return rate;
}

// On overflow this returns false with value only partly scaled, so callers must discard it; zero
// or negative times leave value unchanged.
bool times_ten(Wide& value, std::int64_t times) {
    for (std::int64_t i = 0; i < times; ++i) {
        if (__builtin_mul_overflow(value, Wide(10), &value)) return false;
    }
    return true;
}

std::string wide_digits(Wide value) {
    if (value == 0) return "0";
    std::string out;
    while (value > 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return out;
}

int digit_count(Wide value) {
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

std::optional<UsdAmount> product(const UsdAmount& rate, std::int64_t tokens) {
    UsdAmount out = rate;
    // Only the coefficient is multiplied and the rate's exponent carries over: 250e-2 times 1000
    // tokens is 250000e-2.
    if (__builtin_mul_overflow(rate.coefficient, Wide(tokens), &out.coefficient))
        return std::nullopt;
    return out;
}

// x / 1000000: the exact quotient keeps the ideal exponent (the dividend's)
// unless it needs more places, as decimal division does.
UsdAmount per_million(const UsdAmount& x) {
    if (x.coefficient == 0) return x;
    UsdAmount exact{x.coefficient, x.exponent - 6};
    // Strips trailing zeros, but never above the dividend's exponent: 250000e-2 becomes 250000e-8,
    // then 25e-4, which is 0.0025.
    while (exact.coefficient % 10 == 0 && exact.exponent < x.exponent) {
        exact.coefficient /= 10;
        ++exact.exponent;
    }
    return exact;
}

}  // namespace

std::optional<UsdAmount> add_usd(const UsdAmount& a, const UsdAmount& b) {
    UsdAmount x = a;
    UsdAmount y = b;
    // Both parts are aligned to the smaller exponent, so no digit is lost: 25e-4 plus 3e-1 becomes
    // 25 plus 3000, giving 3025e-4.
    const std::int64_t exponent = std::min(x.exponent, y.exponent);
    if (!times_ten(x.coefficient, x.exponent - exponent) ||
        !times_ten(y.coefficient, y.exponent - exponent)) {
        return std::nullopt;
    }
    UsdAmount sum{0, exponent};
    if (__builtin_add_overflow(x.coefficient, y.coefficient, &sum.coefficient)) return std::nullopt;
    return sum;
}

std::optional<UsdAmount> call_usage_usd(std::string_view input_rate, std::string_view output_rate,
                                        std::int64_t input_tokens, std::int64_t output_tokens) {
    if (input_tokens < 0 || output_tokens < 0) return std::nullopt;
    const auto in_rate = read_rate(input_rate);
    const auto out_rate = read_rate(output_rate);
    if (!in_rate || !out_rate) return std::nullopt;
    const auto in_part = product(*in_rate, input_tokens);
    const auto out_part = product(*out_rate, output_tokens);
    if (!in_part || !out_part) return std::nullopt;
    // The parts are summed first, so a single exact division by a million is applied to the whole
    // call.
    const auto sum = add_usd(*in_part, *out_part);
    if (!sum) return std::nullopt;
    return per_million(*sum);
}

std::string usd_text(const UsdAmount& amount) {
    const std::string digits = wide_digits(amount.coefficient);
    const std::int64_t adjusted = amount.exponent + static_cast<std::int64_t>(digits.size()) - 1;
    // Plain notation is used when the exponent is at most zero and the leading digit is no smaller
    // than 1e-6; otherwise the result is scientific, e.g. 15 with exponent 1 gives "1.5E+2".
    if (amount.exponent <= 0 && adjusted >= -6) {
        if (amount.exponent == 0) return digits;
        const std::int64_t places = -amount.exponent;
        if (static_cast<std::int64_t>(digits.size()) > places) {
            const std::size_t point = digits.size() - static_cast<std::size_t>(places);
            return digits.substr(0, point) + "." + digits.substr(point);
        }
        // Zeros pad the gap after the point: 25 with exponent -4 gives "0.0025".
        return "0." + std::string(static_cast<std::size_t>(places) - digits.size(), '0') + digits;
    }
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E";
    out += adjusted < 0 ? "-" : "+";
    out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
    return out;
}

std::optional<double> usd_to_eur(const UsdAmount& amount, std::string_view usd_per_eur) {
    const auto rate = read_rate(usd_per_eur);
    // Rates of more than 8 digits are refused, so the 36-digit dividend divided by the rate still
    // leaves at least 28 quotient digits.
    if (!rate || rate->coefficient == 0 || digit_count(rate->coefficient) > 8) return std::nullopt;
    if (amount.coefficient == 0) return 0.0;
    // Reduce the dividend to at most 20 digits (exactly: only when the
    // dropped digits are zeros; otherwise they are kept as a sticky digit
    // below the 28 that count, which cannot change the rounding).
    Wide c = amount.coefficient;
    std::int64_t e = amount.exponent;
    bool sticky = false;
    while (digit_count(c) > 20) {
        sticky = sticky || c % 10 != 0;
        c /= 10;
        ++e;
    }
    // Scale so that the integer quotient has more than 28 digits.
    const int shift = 36 - digit_count(c);
    Wide n = c;
    times_ten(n, shift);  // at most 36 digits: fits
    Wide q = n / rate->coefficient;
    bool inexact = sticky || n % rate->coefficient != 0;
    // The quotient's value is q times ten to this exponent; the rate's exponent is subtracted
    // because it divides.
    std::int64_t exponent = e - shift - rate->exponent;
    const int extra = digit_count(q) - 28;
    if (extra > 0) {
        Wide scale = 1;
        times_ten(scale, extra);
        const Wide dropped = q % scale;
        q /= scale;
        exponent += extra;
        const Wide half = scale / 2;
        // Rounds half to even at 28 digits; a dropped part of exactly half with a nonzero
        // remainder below it (inexact) is really above half, so it rounds up.
        if (dropped > half || (dropped == half && (inexact || q % 2 == 1))) ++q;
    }
    const std::string text = wide_digits(q) + "e" + std::to_string(exponent);
    // strtod makes the single final rounding to double from the exact decimal text.
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace veltrani::budget
