#include "common/json.h"

#include <gtest/gtest.h>

namespace veltrani::common {
namespace {

TEST(TextForm, FollowsTheFixedRulesPerType) {
    EXPECT_EQ(text_form(json("abc")), "abc");
    EXPECT_EQ(text_form(json(42)), "42");
    EXPECT_EQ(text_form(json(-7)), "-7");
    EXPECT_EQ(text_form(json(2.0)), "2.0");
    EXPECT_EQ(text_form(json(0.5)), "0.5");
    EXPECT_EQ(text_form(json(1e-05)), "1e-05");
    EXPECT_EQ(text_form(json(1e16)), "1e+16");
    EXPECT_EQ(text_form(json(true)), "True");
    EXPECT_EQ(text_form(json(false)), "False");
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

}  // namespace
}  // namespace veltrani::common
