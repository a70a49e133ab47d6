/*
 * Checks the JSON measuring helpers against the shared compact writer. Random values built from
 * text pieces chosen to reach every escaping and UTF-8 branch are measured with compact_length and
 * compared with the code-point count of compact_dump's text. same_json_value is then checked to
 * ignore object member order while keeping number kinds, item order, keys and the exact value
 * apart.
 */
#include "calculations/model_view/json_measure.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/text.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;

// Joins 0 to 12 pieces drawn at random, with repeats, so a value may be empty or may mix valid and
// broken sequences.
std::string random_text(std::mt19937& rng) {
    // ASCII, escapes, control characters, two- to four-byte characters and
    // broken sequences, so that every branch of the writer is met.
    static const char* const PIECES[] = {
        "a", "Q1", "\"",   "\\",       "\n",       "\t",           "\x01",     "\x1f", "\x7f", "ä",
        "—", "😀",  "\xC3", "\xE2\x82", "\xF5\x80", "\xED\xA0\x80", "\xC0\xAF", "\x80", " ",    "/"};
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) - 1);
    std::string out;
    for (int i = length(rng); i > 0; --i) out += PIECES[piece(rng)];
    return out;
}

ordered_json random_value(std::mt19937& rng, int depth) {
    // Below depth 4 all eight kinds can be drawn; deeper, only kinds 0 to 5 (scalars and text) are
    // drawn, so nesting stops.
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    switch (kind(rng)) {
        case 0:
            return nullptr;
        case 1:
            return rng() % 2 == 0;
        case 2:
            // rng() yields 0 to 2^32 - 1, so subtracting 2^31 covers negative and positive 32-bit
            // integers alike.
            return static_cast<std::int64_t>(rng()) - (1LL << 31);
        case 3:
            // Dividing by 1 to 7 gives fractions that need many digits, which exercises the number
            // writer.
            return std::uniform_real_distribution<double>(-1e6, 1e6)(rng) / ((rng() % 7) + 1);
        case 4:
        case 5:
            return random_text(rng);
        case 6: {
            ordered_json list = ordered_json::array();
            for (int i = static_cast<int>(rng() % 5); i > 0; --i)
                list.push_back(random_value(rng, depth + 1));
            return list;
        }
        default: {
            ordered_json object = ordered_json::object();
            for (int i = static_cast<int>(rng() % 5); i > 0; --i)
                object[random_text(rng)] = random_value(rng, depth + 1);
            return object;
        }
    }
}

// The measured length is the writer's own text counted in code points, for
// any value, broken UTF-8 and escapes included.
TEST(CompactLength, EqualsTheCodePointsOfTheCompactText) {
    // A fixed seed makes every run draw the same 3000 values, so a failure can be reproduced.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        const ordered_json value = random_value(rng, 0);
        const std::string text = common::compact_dump(value);
        ASSERT_EQ(compact_length(value), common::code_point_count(text)) << text;
    }
    // The writer prints 1e-05 as "1e-05" (5 code points) and 50.0 as "50.0" (4), so both exponent
    // form and the kept ".0" are counted.
    EXPECT_EQ(compact_length(ordered_json(1e-05)), 5u);
    EXPECT_EQ(compact_length(ordered_json(50.0)), 4u);
    EXPECT_EQ(compact_string_length("ä\"\x01"), 2u + 1 + 2 + 6);
}

TEST(SameJsonValue, IgnoresMemberOrderButNotKindsOrItemOrder) {
    const auto a = ordered_json::parse(R"({"x":1,"y":[1,2],"z":{"p":"a","q":null}})");
    const auto reordered = ordered_json::parse(R"({"z":{"q":null,"p":"a"},"y":[1,2],"x":1})");
    // Member order is ignored at every depth, including the nested object.
    EXPECT_TRUE(same_json_value(a, reordered));
    struct Case {
        const char* left;
        const char* right;
        bool same;
    };
    const Case cases[] = {
        {"1", "1.0", false},
        {"[1,2]", "[2,1]", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
        {"-0.0", "0.0", false},
        {"\"a\"", "\"a \"", false},
        {"null", "false", false},
        {"[]", "{}", false},
        {"18446744073709551615", "-1", false},
    };
    // Signed and unsigned integers with the same value are equal, while the unsigned maximum does
    // not equal -1.
    EXPECT_TRUE(same_json_value(ordered_json(std::int64_t{5}), ordered_json(std::uint64_t{5})));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(same_json_value(ordered_json::parse(c.left), ordered_json::parse(c.right)),
                  c.same);
    }
}

}  // namespace
}  // namespace veltrani::calculations
