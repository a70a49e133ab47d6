/*
 * Unit tests for the budget policy's pure functions. They cover the byte-exact policy text and its
 * link to the constants, the order of the display exchange-rate members, and cost-unit arithmetic
 * on fixed and generated token counts. They also cover the validation of euro limits, identifiers,
 * measurement labels and usage details, and the inclusive pricing window judged by local date. The
 * `raised` helper turns a BudgetError into a (code, message) pair so that table-driven cases can
 * compare the expected message directly.
 */
#include "budget/budget_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <random>
#include <string>

#include "common/hashing.h"

namespace veltrani::budget {
namespace {

using common::json;
using common::ordered_json;

// The code and message a call raises, or "" when it returns.
template <class F>
std::pair<std::string, std::string> raised(F&& f) {
    // Only BudgetError is caught. Any other exception escapes and fails the test, and every
    // BudgetError seen through this helper is expected to carry status 422.
    try {
        f();
    } catch (const BudgetError& e) {
        EXPECT_EQ(e.status(), 422);
        return {e.code(), e.message()};
    }
    return {"", ""};
}

TEST(BudgetPolicy, PolicyTextIsByteExactAndFollowsTheConstants) {
    // Pins both the length and the digest, so any byte change to the stored policy text, even one
    // in white space, fails here.
    EXPECT_EQ(POLICY.size(), 293u);
    EXPECT_EQ(common::sha256_hex(POLICY),
              "1e2e69ca1732f880d3cafb77e8377bf9461edca7cea16ced2266e848964a68bd");
    // Keys are dumped in sorted order, which is why the cushion member comes first and the version
    // member last.
    EXPECT_TRUE(POLICY.starts_with(R"({"eur_per_usd_cushion": 2, )"));
    EXPECT_TRUE(POLICY.ends_with(R"("version": 1})"));

    // Rebuilds the policy from the public constants. If a constant changes without the stored text
    // changing, or the reverse, the comparison at the end fails.
    ordered_json rates = ordered_json::object();
    for (const ModelRates& r : RATES)
        rates[std::string(r.model)] = {std::string(r.input), std::string(r.output)};
    ordered_json policy;
    policy["version"] = 1;
    policy["pricing_checked"] = std::string(PRICING_CHECKED);
    policy["pricing_valid_until"] = std::string(PRICING_VALID_UNTIL);
    policy["rates"] = rates;
    policy["safety_factor"] = SAFETY_FACTOR;
    policy["eur_per_usd_cushion"] = EUR_PER_USD_CUSHION;
    policy["max_input_tokens"] = MAX_INPUT_TOKENS;
    policy["max_completion_tokens"] = MAX_COMPLETION_TOKENS;
    // sorted_spaced_dump must reproduce the stored text exactly, so its key order and separators
    // are part of the contract.
    EXPECT_EQ(common::sorted_spaced_dump(policy), POLICY);
}

TEST(BudgetPolicy, DisplayRateKeepsItsMemberOrder) {
    // Unlike the sorted policy text, this object keeps its insertion order. The rate is a decimal
    // string, not a double.
    const ordered_json fx = display_fx();
    std::vector<std::string> keys;
    for (const auto& [key, value] : fx.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "usd_per_eur", "source", "basis"}));
    EXPECT_EQ(fx["date"], "2026-10-08");
    EXPECT_EQ(fx["usd_per_eur"], "1.1186");
    EXPECT_EQ(fx["basis"], "dated_ecb_reference_not_billing_rate");
}

TEST(BudgetPolicy, CostsRoundUpInExactDecimal) {
    // Expected units equal four times the rate times the tokens, rounded up. For the first model,
    // 1000 input and 500 output tokens give 10*1000 + 60*500 = 40000.
    struct Case {
        const char* model;
        std::int64_t in, out, units;
    };
    const std::vector<Case> cases{
        {"gpt-5.4", 1000, 500, 40000},
        {"gpt-5.4-mini", 1, 1, 21},
        {"gpt-5.4-mini", 1, 0, 3},
        {"gpt-5.4-mini", 0, 0, 0},
        {"gpt-5.4", 250000, 16000, 3460000},
        {"gpt-5.4-mini", 250000, 16000, 1038000},
        {"gpt-6.1-sol", 250000, 16000, 3140000},
        {"gpt-6.1-sol", 1, 1, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cost_units(c.model, c.in, c.out), std::optional<std::int64_t>(c.units))
            << c.model << " " << c.in;
    }
    // An unknown model and negative token counts give nullopt rather than a cost.
    EXPECT_EQ(cost_units("gpt-4o", 1, 1), std::nullopt);
    EXPECT_EQ(cost_units("gpt-5.4", -1, 0), std::nullopt);
    EXPECT_EQ(cost_units("gpt-5.4", 0, -1), std::nullopt);
}

// With today's rates 4 x rate is whole, so the cost is linear in the tokens;
// any drift in the decimal arithmetic shows up against these closed forms.
TEST(BudgetPolicy, CostsFollowTheClosedFormsOverGeneratedTokenCounts) {
    // A fixed seed makes the 20000 draws the same on every run. The largest value, 10*3e9 + 60*2e7
    // = 3.12e10, stays far inside int64.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        const auto in = static_cast<std::int64_t>(rng() % 3'000'000'000ull);
        const auto out = static_cast<std::int64_t>(rng() % 20'000'000ull);
        // The three closed forms are four times each model's input and output rates per token: 10
        // and 60, 3 and 18, and 10 and 40.
        EXPECT_EQ(*cost_units("gpt-5.4", in, out), 10 * in + 60 * out);
        EXPECT_EQ(*cost_units("gpt-5.4-mini", in, out), 3 * in + 18 * out);
        EXPECT_EQ(*cost_units("gpt-6.1-sol", in, out), 10 * in + 40 * out);
    }
}

TEST(BudgetPolicy, OtherRatesRoundTowardsPositiveInfinity) {
    // Units are ceil(4 x (input rate x input tokens + output rate x output tokens)). Here 4 x
    // 0.001 = 0.004 rounds up to 1.
    EXPECT_EQ(cost_units_at("0.001", "0", 1, 0), 1);      // 0.004 units
    EXPECT_EQ(cost_units_at("0.25", "0", 1, 0), 1);       // exactly 1
    EXPECT_EQ(cost_units_at("0.2500001", "0", 1, 0), 2);  // just above 1
    // Exponent forms in either letter case are read: 4 x (0.01 x 100 + 10 x 1) = 44.
    EXPECT_EQ(cost_units_at("1e-2", "1E1", 100, 1), 44);  // 4 + 40
    EXPECT_EQ(cost_units_at("0.333", "0", 3, 0), 4);      // 3.996
    // Negative or non-numeric rates give nullopt, and so does a product too large for int64.
    EXPECT_EQ(cost_units_at("-1", "0", 1, 0), std::nullopt);
    EXPECT_EQ(cost_units_at("abc", "0", 1, 0), std::nullopt);
    EXPECT_EQ(cost_units_at("1e30", "1e30", INT64_MAX, INT64_MAX), std::nullopt);
}

TEST(BudgetPolicy, LimitsConvertToUnitsOrRaiseTheExactMessage) {
    // Limits are in euros with at most six decimals, and one unit is one millionth of a euro. For
    // example, 12.345678 gives 12345678 units and 1000000 gives 1e12.
    const std::string range = LIMIT_RANGE_MESSAGE;
    const std::string decimals = LIMIT_DECIMALS_MESSAGE;
    struct Case {
        const char* body;  // the JSON value as a front end sends it
        std::int64_t units;
        std::string message;  // "" when accepted
    };
    // Rejection rules shown by the cases: zero and negative values, values above one million
    // euros, booleans, strings, null and arrays all give the range message. Only a positive value
    // with a nonzero part below one millionth gives the decimals message.
    const std::vector<Case> cases{
        {"12.345678", 12345678, ""},
        {"12.3456789", 0, decimals},
        {"1000000", 1000000000000, ""},
        {"1000000.0", 1000000000000, ""},
        {"1000000.5", 0, range},
        {"1000001", 0, range},
        {"0.1", 100000, ""},
        {"1e-06", 1, ""},
        {"1e-07", 0, decimals},
        {"0.000001", 1, ""},
        {"5", 5000000, ""},
        {"true", 0, range},
        {"false", 0, range},
        {"0", 0, range},
        {"0.0", 0, range},
        {"-0.0", 0, range},
        {"-1", 0, range},
        {"\"5\"", 0, range},
        {"null", 0, range},
        {"[5]", 0, range},
        {"1e300", 0, range},
        {"18446744073709551615", 0, range},
    };
    for (const Case& c : cases) {
        // JSON numbers such as 1e-06 and 1000000.0 arrive as floating-point values and must still
        // convert exactly.
        const json value = json::parse(c.body);
        const auto [code, message] =
            raised([&] { EXPECT_EQ(limit_units(value), c.units) << c.body; });
        EXPECT_EQ(message, c.message) << c.body;
        if (!c.message.empty()) EXPECT_EQ(code, "budget_invalid");
        // The ordered reader used by routes gives the same answer.
        EXPECT_EQ(raised([&] { (void)limit_units(ordered_json::parse(c.body)); }).second, c.message)
            << c.body;
    }
    // Infinity and NaN cannot be written in JSON text, so they are built directly. All three must
    // give the range message.
    for (const double bad : {INFINITY, -INFINITY, NAN}) {
        EXPECT_EQ(raised([&] { (void)limit_units(json(bad)); }).second, range);
    }
}

TEST(BudgetPolicy, IdentifiersAndMeasurementLabels) {
    struct Case {
        json value;
        bool budget_id;
        bool label;
    };
    // Budget ids accept letters, digits, '-' and '_' up to 128 characters. Labels also accept '.'.
    // Empty strings, white space, '/', non-ASCII bytes and non-strings fail both checks.
    const std::vector<Case> cases{
        {"run-1_A", true, true},
        {std::string(128, 'x'), true, true},
        {std::string(129, 'x'), false, false},
        {"", false, false},
        {"draft.retry", false, true},
        {"abc\n", false, false},
        {"a b", false, false},
        {"\xC3\xA4", false, false},
        {"a/b", false, false},
        {5, false, false},
        {nullptr, false, false},
        {true, false, false},
    };
    for (const Case& c : cases) {
        const auto [code, message] = raised([&] {
            // On success the id comes back unchanged, as the same string.
            const std::string id = validate_id(c.value);
            EXPECT_EQ(id, c.value.get<std::string>());
        });
        EXPECT_EQ(code.empty(), c.budget_id) << c.value.dump();
        // Every rejected id gives the same message, whatever the reason.
        if (!c.budget_id) EXPECT_EQ(message, BUDGET_ID_INVALID_MESSAGE);
        EXPECT_EQ(measurement_id(c.value).has_value(), c.label) << c.value.dump();
    }
}

TEST(BudgetPolicy, UsageDetailsAreWholeNumbersInRange) {
    // Only the cached_tokens value 40 and the zero value are well-formed whole numbers. The others
    // test a boolean, a float written as 5.0, an exponent form, a negative, a string and a value
    // just above int64.
    const json usage = json::parse(R"({
        "prompt_tokens_details": {"cached_tokens": 40, "zero": 0, "bool": true, "float": 5.0,
                                   "exp": 1e3, "negative": -1, "text": "5", "big": 18446744073709551615},
        "flat": 3})");
    // The last argument is an inclusive upper bound: 40 is accepted with bound 40 and refused with
    // bound 39.
    EXPECT_EQ(usage_detail(usage, "prompt_tokens_details", "cached_tokens", 40), 40);
    EXPECT_EQ(usage_detail(usage, "prompt_tokens_details", "cached_tokens", 39), std::nullopt);
    EXPECT_EQ(usage_detail(usage, "prompt_tokens_details", "zero", 0), 0);
    // The float 5.0 and the exponent form 1e3 are refused even though their values are whole. Only
    // integer-typed JSON counts.
    for (const char* key : {"bool", "float", "exp", "negative", "text", "big", "missing"}) {
        EXPECT_EQ(usage_detail(usage, "prompt_tokens_details", key, 1000000), std::nullopt) << key;
    }
    // A group that is not an object, a missing group and a non-object root all give nullopt
    // instead of throwing.
    EXPECT_EQ(usage_detail(usage, "flat", "x", 10), std::nullopt);
    EXPECT_EQ(usage_detail(usage, "missing", "x", 10), std::nullopt);
    EXPECT_EQ(usage_detail(json::array(), "prompt_tokens_details", "cached_tokens", 10),
              std::nullopt);
    // whole_number takes inclusive bounds: 16000 passes with a maximum of 16000 and 16001 does
    // not.
    EXPECT_EQ(whole_number(ordered_json(16000), 1, 16000), 16000);
    EXPECT_EQ(whole_number(ordered_json(16001), 1, 16000), std::nullopt);
}

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies, so the fields are read as the local
    // wall-clock time whatever the season.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// The window is inclusive at both ends, by the local calendar date.
TEST(BudgetPolicy, PricingWindowByLocalDateWithAnInjectedClock) {
    // Each pair of checks straddles an edge of the window: the last second before its first day,
    // that day's first second, a day inside, the last second of its final day, the first second
    // after it, and a day well past it.
    EXPECT_FALSE(pricing_window_open(local_time(2026, 10, 5, 23, 59, 59)));
    EXPECT_TRUE(pricing_window_open(local_time(2026, 10, 6, 0, 0, 0)));
    EXPECT_TRUE(pricing_window_open(local_time(2026, 10, 20, 12, 0, 0)));
    EXPECT_TRUE(pricing_window_open(local_time(2026, 11, 5, 23, 59, 59)));
    EXPECT_FALSE(pricing_window_open(local_time(2026, 11, 6, 0, 0, 0)));
    EXPECT_FALSE(pricing_window_open(local_time(2026, 12, 15, 9, 0, 0)));
    // The date comes from local time, so the last second of a day still reports that day in
    // YYYY-MM-DD form.
    EXPECT_EQ(local_date(local_time(2026, 11, 5, 23, 59, 59)), "2026-11-05");
}

}  // namespace
}  // namespace veltrani::budget
