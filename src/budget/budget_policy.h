// The price policy of the spending guard and its exact arithmetic: the policy
// constants and the POLICY text stored with every budget, identifiers,
// limits in whole micro-euro units (1 EUR = 1000000 units), the conservative
// cost formula, and the readers of whole numbers in provider usage records.
// Money is never held in binary floating point: amounts are read from their
// shortest exact text and computed in exact decimal with integers.
// Pure functions over constants: thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "budget/budget_error.h"
#include "common/json.h"

namespace veltrani::budget {

inline constexpr std::string_view PRICING_SOURCE = "https://openai.com/api/pricing/";
inline constexpr std::string_view PRICING_CHECKED = "2026-10-06";
// The last local day on which new requests may be dispatched under POLICY.
inline constexpr std::string_view PRICING_VALID_UNTIL = "2026-11-05";
inline constexpr std::int64_t SAFETY_FACTOR = 2;
inline constexpr std::int64_t EUR_PER_USD_CUSHION = 2;  // a cushion, not an exchange rate
inline constexpr std::int64_t MAX_INPUT_TOKENS = 250000;
inline constexpr std::int64_t MAX_COMPLETION_TOKENS = 16000;
inline constexpr std::int64_t UNITS_PER_EUR = 1000000;
inline constexpr std::int64_t MAX_LIMIT_EUR = 1000000;

// USD per one million tokens, as exact decimal texts.
struct ModelRates {
    std::string_view model;
    std::string_view input;
    std::string_view output;
};
inline constexpr std::array<ModelRates, 3> RATES{{
    {"gpt-5.4", "2.50", "15"},
    {"gpt-5.4-mini", "0.75", "4.50"},
    {"gpt-6.1-sol", "2.50", "10"},
}};
// The rates of a model of RATES, or nullptr.
const ModelRates* rates_for(std::string_view model);

// The policy text stored with every budget and compared with stored policies
// character by character: sorted keys at every level, ", " and ": ".
inline constexpr std::string_view POLICY =
    R"({"eur_per_usd_cushion": 2, "max_completion_tokens": 16000, "max_input_tokens": 250000, )"
    R"("pricing_checked": "2026-10-06", "pricing_valid_until": "2026-11-05", "rates": )"
    R"({"gpt-5.4": ["2.50", "15"], "gpt-5.4-mini": ["0.75", "4.50"], "gpt-6.1-sol": ["2.50", "10"]}, )"
    R"("safety_factor": 2, "version": 1})";

// The dated reference rate used only to show estimates in euro:
// {"date", "usd_per_eur", "source", "basis"} in this order.
common::ordered_json display_fx();
inline constexpr std::string_view DISPLAY_FX_USD_PER_EUR = "1.1186";

// Whether the local calendar date of `now` lies from PRICING_CHECKED to
// PRICING_VALID_UNTIL inclusive. Callers pass their own clock's time.
bool pricing_window_open(std::chrono::system_clock::time_point now);
// "YYYY-MM-DD" of `now` in the process's local time zone.
std::string local_date(std::chrono::system_clock::time_point now);

// A budget identifier: a text of 1 to 128 characters from A-Z, a-z, 0-9, "_"
// and "-". Anything else raises budget_invalid (422).
std::string validate_id(const common::ordered_json& value);
std::string validate_id(const common::json& value);

// A euro limit in units: a JSON number (never a boolean), finite, above 0 and
// at most 1000000, with at most six decimals in its shortest exact text
// (0.1 is one tenth). Raises budget_invalid (422) with the range or the
// decimals message.
std::int64_t limit_units(const common::ordered_json& amount);
std::int64_t limit_units(const common::json& amount);

// ceil((input x input rate + output x output rate) x SAFETY_FACTOR x
// EUR_PER_USD_CUSHION) in exact decimal: micro-euro, because the rates are
// USD per million tokens. nullopt for a model outside RATES, negative token
// counts, unreadable rate texts or a result beyond 64 bits.
std::optional<std::int64_t> cost_units(std::string_view model, std::int64_t input_tokens,
                                       std::int64_t output_tokens);
// The same with given rate texts (for policies stored with other rates).
std::optional<std::int64_t> cost_units_at(std::string_view input_rate, std::string_view output_rate,
                                          std::int64_t input_tokens, std::int64_t output_tokens);

// A measurement label (request, chapter, stage): the text itself when it has
// 1 to 128 characters from A-Z, a-z, 0-9, "_", "." and "-"; else nullopt.
std::optional<std::string> measurement_id(const common::ordered_json& value);
std::optional<std::string> measurement_id(const common::json& value);

// A JSON integer (not a boolean, not 5.0 or 1e3) from `min` to `max`; else nullopt.
std::optional<std::int64_t> whole_number(const common::ordered_json& value, std::int64_t min,
                                         std::int64_t max);
std::optional<std::int64_t> whole_number(const common::json& value, std::int64_t min,
                                         std::int64_t max);

// usage[group][key] when it is a whole number from 0 to `maximum`; else nullopt.
std::optional<std::int64_t> usage_detail(const common::ordered_json& usage, std::string_view group,
                                         std::string_view key, std::int64_t maximum);
std::optional<std::int64_t> usage_detail(const common::json& usage, std::string_view group,
                                         std::string_view key, std::int64_t maximum);

}  // namespace veltrani::budget
