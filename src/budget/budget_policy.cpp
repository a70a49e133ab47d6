/*
 * Implements the budget price policy with exact integer arithmetic. Identifiers and euro limits
 * are checked against their JSON text. Costs are computed from decimal rate texts scaled to a
 * common power of ten in 128-bit integers, with every multiplication and addition checked for
 * overflow. Each public function is a pair of overloads for ordered_json and json over one
 * template, so both JSON flavours follow the same rules.
 */
#include "budget/budget_policy.h"

#include <cmath>
#include <ctime>

#include "common/decimal.h"

namespace veltrani::budget {
namespace {

// A 128-bit signed integer; __extension__ keeps pedantic builds from warning about the
// non-standard type.
__extension__ using Wide = __int128;

bool id_char(char c, bool allow_dot) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || (allow_dot && c == '.');
}

// Yields the text only when it is a JSON string of 1 to 128 characters, each accepted by id_char;
// dots are allowed only when allow_dot is set, as for measurement labels.
template <class Json>
std::optional<std::string> identifier(const Json& value, bool allow_dot) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.template get_ref<const std::string&>();
    if (text.empty() || text.size() > 128) return std::nullopt;
    for (char c : text) {
        if (!id_char(c, allow_dot)) return std::nullopt;
    }
    return text;
}

template <class Json>
std::int64_t limit_units_of(const Json& amount) {
    const auto range_error = [] { return BudgetError("budget_invalid", LIMIT_RANGE_MESSAGE, 422); };
    if (!amount.is_number()) throw range_error();  // booleans are not numbers here
    const double approximate = amount.template get<double>();
    if (!std::isfinite(approximate)) throw range_error();
    // Range on the exact value: the shortest text of the parsed number.
    const auto exact = common::parse_decimal(common::text_form(amount));
    if (!exact || exact->negative || exact->is_zero()) throw range_error();
    // At most MAX_LIMIT_EUR exactly when rounding up to whole euro stays there.
    if (common::integer_digit_count(*exact) > 7) throw range_error();
    // Rounding up before comparing means 1000000.000001 becomes 1000001 and is refused, while
    // exactly 1000000 passes; the seven-digit check above keeps this conversion small.
    const auto whole_euro = common::to_scaled_integer(common::round_toward_positive(*exact, 0), 0);
    if (!whole_euro || *whole_euro > MAX_LIMIT_EUR) throw range_error();
    // 12.5 EUR becomes 12500000 units; an empty result raises the decimals message, as for
    // 0.0000001.
    const auto units = common::to_scaled_integer(*exact, 6);
    if (!units) throw BudgetError("budget_invalid", LIMIT_DECIMALS_MESSAGE, 422);
    return *units;
}

template <class Json>
std::optional<std::int64_t> whole_number_of(const Json& value, std::int64_t min, std::int64_t max) {
    // Unsigned JSON integers are compared as uint64 first, so a value above INT64_MAX is refused
    // instead of wrapping negative; a negative max admits no unsigned value.
    if (value.is_number_unsigned()) {
        const auto v = value.template get<std::uint64_t>();
        if (max < 0 || v > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(v) < min)
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    // is_number_integer is false for floating values such as 5.0 or 1e3, so they are refused even
    // when whole.
    if (!value.is_number_integer()) return std::nullopt;
    const auto v = value.template get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return v;
}

template <class Json>
std::optional<std::int64_t> usage_detail_of(const Json& usage, std::string_view group,
                                            std::string_view key, std::int64_t maximum) {
    // Any missing or non-object level, or a missing key, gives nullopt, as does a value outside 0
    // to maximum.
    if (!usage.is_object()) return std::nullopt;
    const auto g = usage.find(std::string(group));
    if (g == usage.end() || !g->is_object()) return std::nullopt;
    const auto k = g->find(std::string(key));
    if (k == g->end()) return std::nullopt;
    return whole_number_of(*k, 0, maximum);
}

// A non-negative decimal text as coefficient x 10^exponent.
struct ExactRate {
    Wide coefficient = 0;
    std::int64_t exponent = 0;
};

std::optional<ExactRate> exact_rate(std::string_view text) {
    const auto d = common::parse_decimal(text);
    // At most 30 digits keeps the coefficient below 10^30, well inside 128 bits, and the exponent
    // bound limits how many times scaled multiplies by ten.
    if (!d || d->negative || d->digits.size() > 30 || d->exponent < -30 || d->exponent > 30)
        return std::nullopt;
    ExactRate rate;
    for (char c : d->digits) rate.coefficient = rate.coefficient * 10 + (c - '0');
    rate.exponent = d->exponent;
    return rate;
}

bool checked_mul(Wide a, Wide b, Wide& out) { return !__builtin_mul_overflow(a, b, &out); }

// Rewrites coefficient x 10^exponent at the lower exponent to_exponent by multiplying by ten once
// per step, then multiplies by the token count; any overflow gives nullopt.
std::optional<Wide> scaled(const ExactRate& rate, std::int64_t tokens, std::int64_t to_exponent) {
    Wide value = rate.coefficient;
    for (std::int64_t e = rate.exponent; e > to_exponent; --e) {
        if (!checked_mul(value, 10, value)) return std::nullopt;
    }
    if (!checked_mul(value, tokens, value)) return std::nullopt;
    return value;
}

}  // namespace

const ModelRates* rates_for(std::string_view model) {
    // Linear search over the three RATES entries; the returned pointer refers to static storage.
    for (const ModelRates& r : RATES) {
        if (r.model == model) return &r;
    }
    return nullptr;
}

common::ordered_json display_fx() {
    // ordered_json keeps insertion order, which gives the member order the header promises.
    common::ordered_json fx;
    fx["date"] = "2026-10-08";
    fx["usd_per_eur"] = std::string(DISPLAY_FX_USD_PER_EUR);
    fx["source"] =
        "https://www.ecb.europa.eu/stats/policy_and_exchange_rates/euro_reference_exchange_rates/"
        "html/index.en.html";
    fx["basis"] = "dated_ecb_reference_not_billing_rate";
    return fx;
}

// localtime_r fills the caller's tm, so concurrent calls share no buffer; the 16-byte buffer holds
// the ten characters and the terminator.
std::string local_date(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

bool pricing_window_open(std::chrono::system_clock::time_point now) {
    const std::string today = local_date(now);
    // Fixed-width YYYY-MM-DD texts sort like dates, so plain string comparison gives the inclusive
    // window.
    return today >= PRICING_CHECKED && today <= PRICING_VALID_UNTIL;
}

std::string validate_id(const common::ordered_json& value) {
    auto id = identifier(value, false);
    if (!id) throw BudgetError("budget_invalid", BUDGET_ID_INVALID_MESSAGE, 422);
    return *id;
}
std::string validate_id(const common::json& value) {
    auto id = identifier(value, false);
    if (!id) throw BudgetError("budget_invalid", BUDGET_ID_INVALID_MESSAGE, 422);
    return *id;
}

std::int64_t limit_units(const common::ordered_json& amount) { return limit_units_of(amount); }
std::int64_t limit_units(const common::json& amount) { return limit_units_of(amount); }

std::optional<std::int64_t> cost_units_at(std::string_view input_rate, std::string_view output_rate,
                                          std::int64_t input_tokens, std::int64_t output_tokens) {
    if (input_tokens < 0 || output_tokens < 0) return std::nullopt;
    const auto in_rate = exact_rate(input_rate);
    const auto out_rate = exact_rate(output_rate);
    if (!in_rate || !out_rate) return std::nullopt;
    // The common exponent is the lower rate exponent, never above 0, so both parts are integers at
    // the same scale. Example: rates 25 x 10^-1 and 15 x 10^0 give -1. Then 1000 input tokens give
    // 25000 and 100 output tokens give 150 x 100 = 15000. The sum 40000 times 4 is 160000, and
    // dividing by 10 gives 16000 units.
    const std::int64_t exponent =
        std::min<std::int64_t>({in_rate->exponent, out_rate->exponent, 0});
    const auto in_part = scaled(*in_rate, input_tokens, exponent);
    const auto out_part = scaled(*out_rate, output_tokens, exponent);
    if (!in_part || !out_part) return std::nullopt;
    Wide total;
    if (__builtin_add_overflow(*in_part, *out_part, &total)) return std::nullopt;
    // Both factors are applied to the summed products before dividing, so rounding happens only
    // once.
    if (!checked_mul(total, SAFETY_FACTOR * EUR_PER_USD_CUSHION, total)) return std::nullopt;
    Wide divisor = 1;
    // divisor is 10^-exponent, which brings the total back to exponent 0.
    for (std::int64_t e = exponent; e < 0; ++e) divisor *= 10;
    const Wide units = (total + divisor - 1) / divisor;  // towards positive infinity; total >= 0
    if (units > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(units);
}

std::optional<std::int64_t> cost_units(std::string_view model, std::int64_t input_tokens,
                                       std::int64_t output_tokens) {
    // An unknown model gives nullopt before any arithmetic.
    const ModelRates* rates = rates_for(model);
    if (!rates) return std::nullopt;
    return cost_units_at(rates->input, rates->output, input_tokens, output_tokens);
}

std::optional<std::string> measurement_id(const common::ordered_json& value) {
    return identifier(value, true);
}
std::optional<std::string> measurement_id(const common::json& value) {
    return identifier(value, true);
}

std::optional<std::int64_t> whole_number(const common::ordered_json& value, std::int64_t min,
                                         std::int64_t max) {
    return whole_number_of(value, min, max);
}
std::optional<std::int64_t> whole_number(const common::json& value, std::int64_t min,
                                         std::int64_t max) {
    return whole_number_of(value, min, max);
}

std::optional<std::int64_t> usage_detail(const common::ordered_json& usage, std::string_view group,
                                         std::string_view key, std::int64_t maximum) {
    return usage_detail_of(usage, group, key, maximum);
}
std::optional<std::int64_t> usage_detail(const common::json& usage, std::string_view group,
                                         std::string_view key, std::int64_t maximum) {
    return usage_detail_of(usage, group, key, maximum);
}

}  // namespace veltrani::budget
