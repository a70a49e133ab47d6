/*
 * Tests the JSON helpers. It covers text_form for single values, the spaced, canonical, sorted,
 * compact and pretty dumps, truthiness, and shortest round-trip float text. It also covers
 * depth-limited parsing, which refuses rather than throws, and member access that tolerates a
 * value of any type.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace veltrani::common {
namespace {

TEST(TextForm, FollowsTheFixedRulesPerType) {
    EXPECT_EQ(text_form(json("abc")), "abc");
    EXPECT_EQ(text_form(json(42)), "42");
    EXPECT_EQ(text_form(json(-7)), "-7");
    // Floats keep a visible fraction or exponent: 2.0 keeps ".0", and small or large magnitudes
    // use a signed two-digit exponent, as in 1e-05 and 1e+16.
    EXPECT_EQ(text_form(json(2.0)), "2.0");
    EXPECT_EQ(text_form(json(0.5)), "0.5");
    EXPECT_EQ(text_form(json(1e-05)), "1e-05");
    EXPECT_EQ(text_form(json(1e16)), "1e+16");
    // Booleans are written capitalised, True and False.
    EXPECT_EQ(text_form(json(true)), "True");
    EXPECT_EQ(text_form(json(false)), "False");
    // The text of null is not fixed here. It need only be stable and differ from the text of an
    // empty string.
    EXPECT_EQ(text_form(json(nullptr)), text_form(json(nullptr)));
    EXPECT_NE(text_form(json(nullptr)), text_form(json("")));
}

TEST(JsonForms, SpacedCanonicalAndPrettyDiffer) {
    ordered_json v;
    v["b"] = 1;
    v["a"] = "ä";
    EXPECT_EQ(spaced_dump(v), "{\"b\": 1, \"a\": \"ä\"}");
    EXPECT_EQ(spaced_dump(v, true), "{\"b\": 1, \"a\": \"\\u00e4\"}");
    EXPECT_EQ(canonical_dump(json::parse(R"({"b":1,"a":[1,{"d":2,"c":3}]})")),
              R"({"a":[1,{"c":3,"d":2}],"b":1})");
    EXPECT_EQ(pretty_dump(v), "{\n  \"b\": 1,\n  \"a\": \"ä\"\n}");
}

TEST(IsTruthy, EmptyZeroNullAndFalseAreFalse) {
    for (const char* text : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
        EXPECT_FALSE(is_truthy(json::parse(text))) << text;
    }
    for (const char* text : {"true", "1", "-1", "\"x\"", "[0]", "{\"a\":null}"}) {
        EXPECT_TRUE(is_truthy(json::parse(text))) << text;
    }
}

TEST(FloatText, ShortestRoundTripInTheReferenceLayout) {
    // The digits are the shortest that read back to the same double, so 0.1 + 0.2 shows seventeen
    // of them. 0.0001 and 9999999999999998.0 stay plain, while 1e-05 and 1e16 switch to exponent
    // form.
    const std::pair<double, const char*> cases[] = {
        {80.18018, "80.18018"},
        {78.512397, "78.512397"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {2.0, "2.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.976562, "0.976562"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_text(value), text) << text;
        EXPECT_EQ(spaced_dump(ordered_json(value)), text) << text;
        // strtod must read the text back as exactly the same double.
        EXPECT_EQ(std::strtod(float_text(value).c_str(), nullptr), value) << text;
    }
}

TEST(ParseJson, RefusesNestingPastTheLimitWithoutBuildingIt) {
    // Exactly MAX_JSON_DEPTH nested arrays parse; one more level is refused with json_too_deep.
    const std::string at_limit =
        std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    EXPECT_TRUE(parse_json(at_limit).ok());
    const std::string past = "[" + at_limit + "]";
    auto refused = parse_json(past);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal().code, "json_too_deep");
    // 150,000 levels (which used to crash the service) are refused in one pass.
    const std::string huge = std::string(150000, '{');
    // A run of unclosed braces is reported as too deep, not as a syntax error, so depth is checked
    // before the end of the input is reached.
    EXPECT_EQ(parse_ordered_json("{\"a\":" + huge).refusal().code, "json_too_deep");
    // parse_or_discarded signals the same refusal as a discarded value instead of a refusal code.
    EXPECT_TRUE(parse_or_discarded(huge).is_discarded());
    // Brackets inside strings do not count.
    EXPECT_TRUE(parse_json("[\"" + std::string(2000, '[') + "\\\"]\"]").ok());
    // NaN, Infinity, a number beyond double range, a trailing comma, a missing colon and an
    // invalid byte in a string are all json_syntax refusals.
    for (const char* bad : {"NaN", "[Infinity]", "1e400", "[1,]", "{\"a\" 1}", "\"\xff\""}) {
        auto r = parse_json(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.refusal().code, "json_syntax") << bad;
    }
}

TEST(JsonForms, SortedSpacedAndEscapes) {
    auto v = parse_ordered_json(R"({"b":[1,2.50],"a":"\u00e4\n\u0001\ud83d\ude00"})").value();
    EXPECT_EQ(sorted_spaced_dump(v), "{\"a\": \"ä\\n\\u0001😀\", \"b\": [1, 2.5]}");
    EXPECT_EQ(canonical_dump(v), "{\"a\":\"ä\\n\\u0001😀\",\"b\":[1,2.5]}");
    // compact_dump with true keeps insertion order but escapes every non-ASCII character, the
    // emoji as a surrogate pair.
    EXPECT_EQ(compact_dump(v, true), "{\"b\":[1,2.5],\"a\":\"\\u00e4\\n\\u0001\\ud83d\\ude00\"}");
    // pretty_dump indents by two blanks, and an empty array or object stays on one line.
    EXPECT_EQ(pretty_dump(parse_ordered_json(R"({"a":[],"b":{},"c":[1]})").value()),
              "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1\n  ]\n}");
    // A stored string holding an invalid byte is dumped with that byte replaced, so the output
    // stays valid UTF-8.
    EXPECT_EQ(spaced_dump(ordered_json(std::string("a\xff"
                                                   "b"))),
              "\"a\xef\xbf\xbd"
              "b\"");
}

TEST(JsonMembers, AccessIsSafeOnAnyValue) {
    auto v = parse_ordered_json(R"({"o":{"x":1},"t":"yes","f":0,"n":null,"d":2.0})").value();
    // object_member returns a pointer only when the member exists and is itself an object. A
    // string member, or a container that is not an object, gives nullptr.
    EXPECT_NE(object_member(v, "o"), nullptr);
    EXPECT_EQ(object_member(v, "t"), nullptr);
    EXPECT_EQ(object_member(ordered_json::array(), "o"), nullptr);
    EXPECT_TRUE(truthy_member(v, "t"));
    EXPECT_FALSE(truthy_member(v, "f"));
    EXPECT_FALSE(truthy_member(v, "missing"));
    // member_text goes through text_form, so 2.0 keeps its fraction. Null gives NULL_TEXT_FORM,
    // and a missing member gives an empty string.
    EXPECT_EQ(member_text(v, "d"), "2.0");
    EXPECT_EQ(member_text(v, "n"), NULL_TEXT_FORM);
    EXPECT_EQ(member_text(v, "missing"), "");
}

}  // namespace
}  // namespace veltrani::common
