/*
 * Tests parse_funding_rule on generated nested IF formulas, then the coordinate and dimension
 * parsers; every refusal arrives as a Rejection whose reason or limit flag is checked. clause
 * builds one IF that compares a table's Hakemustyyppi cell with a value, and formula nests such
 * clauses ending in the "Hankerahoitus" default.
 */
#include "calculations/registry/funding_rule.h"

#include <gtest/gtest.h>

#include "calculations/registry/registry_package.h"
#include "calculations/registry/registry_rejection.h"

namespace veltrani::calculations::registry {
namespace {

std::string clause(const std::string& table, const std::string& value, const std::string& label) {
    return "IF(" + table + "[[#This Row],[Hakemustyyppi]]=\"" + value + "\",\"" + label + "\",";
}

// second_table replaces the table name only in clause index 1, values run V0, V1 and so on, and
// the closing parens number clauses plus extra_close, so formula(2, "Rek", -1) ends with one ')'
// instead of two.
std::string formula(int clauses, const std::string& second_table = "Rek", int extra_close = 0) {
    std::string f;
    for (int i = 0; i < clauses; ++i)
        f += clause(i == 1 ? second_table : "Rek", "V" + std::to_string(i), "Yritystuki");
    f += "\"Hankerahoitus\"" + std::string(static_cast<std::size_t>(clauses + extra_close), ')');
    return f;
}

// Any Rejection must carry the reason unsupported_funding_formula; other exceptions are not
// caught.
bool accepted(const std::string& text) {
    try {
        (void)parse_funding_rule(text);
        return true;
    } catch (const Rejection& r) {
        EXPECT_EQ(r.reason(), "unsupported_funding_formula");
        return false;
    }
}

// One to eight clauses are accepted and nine refused; a second table name, an unbalanced paren
// count, a leading '=', a trailing space, a lower-case label, an empty value, a value over 160
// characters, a table name starting with a digit or 65 characters long, and a bare default are all
// refused.
TEST(FundingRule, AcceptsOnlyTheBoundedNestedForm) {
    EXPECT_TRUE(accepted(formula(1)));
    EXPECT_TRUE(accepted(formula(8)));
    EXPECT_FALSE(accepted(formula(9)));
    EXPECT_FALSE(accepted(formula(2, "Other")));
    EXPECT_FALSE(accepted(formula(2, "Rek", 1)));
    EXPECT_FALSE(accepted(formula(2, "Rek", -1)));
    EXPECT_FALSE(accepted("=" + formula(1)));
    EXPECT_FALSE(accepted(formula(1) + " "));
    EXPECT_FALSE(accepted(clause("Rek", "x", "yritystuki") + "\"Hankerahoitus\")"));
    EXPECT_FALSE(accepted(clause("Rek", "", "Yritystuki") + "\"Hankerahoitus\")"));
    EXPECT_FALSE(
        accepted(clause("Rek", std::string(161, 'a'), "Yritystuki") + "\"Hankerahoitus\")"));
    EXPECT_TRUE(
        accepted(clause("Rek", std::string(160, 'a'), "Yritystuki") + "\"Hankerahoitus\")"));
    EXPECT_FALSE(accepted(clause("1Rek", "x", "Yritystuki") + "\"Hankerahoitus\")"));
    EXPECT_FALSE(accepted(clause(std::string(65, 'T'), "x", "Yritystuki") + "\"Hankerahoitus\")"));
    EXPECT_FALSE(accepted("\"Hankerahoitus\""));
}

// Values match under full case folding, so "straße" matches "STRASSE"; " Yritys" matches no clause
// because of its leading space and gets the default.
TEST(FundingRule, MatchesByCaseFoldingAndFallsBackToTheDefault) {
    const FundingRule rule =
        parse_funding_rule(clause("Rek", "Yritys", "Yritystuki") +
                           clause("Rek", "STRASSE", "Neuvontakorvaus") + "\"Hankerahoitus\"))");
    EXPECT_EQ(rule.table, "Rek");
    EXPECT_EQ(rule.classify("yritys"), "Yritystuki");
    EXPECT_EQ(rule.classify("YRITYS"), "Yritystuki");
    EXPECT_EQ(rule.classify("straße"), "Neuvontakorvaus");
    EXPECT_EQ(rule.classify(" Yritys"), "Hankerahoitus");
}

// Columns run up to IV (256) and rows up to 100000, with AA = 27; malformed references give
// invalid_coordinates, while in-form references past those bounds give a limit Rejection.
TEST(Coordinates, ReferencesAndDimensions) {
    EXPECT_EQ(coordinate("A1").row, 1u);
    EXPECT_EQ(coordinate("AA10").column, 27u);
    EXPECT_EQ(coordinate("IV100000").column, 256u);
    for (const char* bad : {"a1", "A01", "A0", "1A", "ABCD1", "A12345678", "A", "$A$1", ""}) {
        SCOPED_TRACE(bad);
        try {
            (void)coordinate(bad);
            ADD_FAILURE();
        } catch (const Rejection& r) {
            EXPECT_EQ(r.reason(), "invalid_coordinates");
        }
    }
    for (const char* big : {"IW1", "A100001"}) {
        try {
            (void)coordinate(big);
            ADD_FAILURE();
        } catch (const Rejection& r) {
            EXPECT_TRUE(r.is_limit());
        }
    }
    EXPECT_EQ(dimension("A1").row, 1u);
    EXPECT_EQ(dimension("A1:E20").column, 5u);
    // A dimension must start at A1 and have at most one ':'; a single cell such as "A1" is
    // accepted, but "A2" is not.
    for (const char* bad : {"B2:D9", "A1:", "A1:B2:C3", "A2"}) {
        SCOPED_TRACE(bad);
        try {
            (void)dimension(bad);
            ADD_FAILURE();
        } catch (const Rejection& r) {
            EXPECT_EQ(r.reason(), "invalid_dimension");
        }
    }
    for (const char* big : {"A1:IW10", "A1:Z100000"}) {
        try {
            (void)dimension(big);
            ADD_FAILURE();
        } catch (const Rejection& r) {
            EXPECT_TRUE(r.is_limit());
        }
    }
}

}  // namespace
}  // namespace veltrani::calculations::registry
