// Display-only usage amounts of the ledger: token counts priced with a stored
// policy's rate texts, in exact decimal (coefficient and exponent) so that
// trailing zeros that the arithmetic keeps stay ("0.00", "0.00000300"), and
// written in the standard decimal-to-scientific text ("7.5E-7"). Also the
// euro figure shown beside it: the USD amount divided by the dated reference
// rate to 28 significant digits (half even), then the nearest double.
// Pure value functions: thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrani::budget {

// value = coefficient x 10^exponent, coefficient >= 0.
struct UsdAmount {
    __extension__ using Wide = __int128;
    Wide coefficient = 0;
    std::int64_t exponent = 0;
};

// (input x input rate + output x output rate) / 1000000 for one call, with
// the division's exponent chosen as decimal arithmetic does (the ideal
// exponent unless the exact quotient needs more places). nullopt for an
// unreadable rate text or an overflow.
std::optional<UsdAmount> call_usage_usd(std::string_view input_rate, std::string_view output_rate,
                                        std::int64_t input_tokens, std::int64_t output_tokens);

// a + b, exponent the smaller of the two; nullopt on overflow.
std::optional<UsdAmount> add_usd(const UsdAmount& a, const UsdAmount& b);

// The to-scientific-string text: plain when the exponent is at most 0 and the
// adjusted exponent at least -6, else "d.dddE-n".
std::string usd_text(const UsdAmount& amount);

// amount / usd_per_eur (a decimal text such as "1.1186") rounded to 28
// significant digits half even, as the nearest double; nullopt when the rate
// cannot be read or is zero.
std::optional<double> usd_to_eur(const UsdAmount& amount, std::string_view usd_per_eur);

}  // namespace veltrani::budget
