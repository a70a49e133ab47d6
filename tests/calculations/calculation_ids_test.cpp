/*
 * Checks that calculation_id turns an ordered JSON array of parts into a fixed 64-character
 * lowercase hex id. One test pins the ids of reference arrays, covering extra parts, a null part
 * and a nested array. The other shows that non-ASCII text is hashed in its escaped form, so equal
 * characters give equal ids while a changed letter does not.
 */
#include "calculations/calculation_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrani::calculations {
namespace {

using common::ordered_json;

TEST(CalculationIds, ReferenceArraysGiveTheirKnownDigests) {
    // Each case fixes the exact array, including its order, nulls and nested arrays, so any change
    // in how parts are serialized or hashed shows up as a changed id.
    const std::string a(64, 'a');
    const std::string csv_b = std::string(64, 'b') + ".csv";
    const struct {
        ordered_json parts;
        const char* id;
    } cases[] = {
        {ordered_json::array({"1.0.0", a, csv_b, "Q1"}),
         "2579f3922369b20d31bd3cbd5bd660045dc738368f7c5a9e893a18941aaad1a3"},
        {ordered_json::array({"1.0.0", a, csv_b, "rows 2-11, column B", "Q1"}),
         "94fc2f4f06385a48c842fefcd1db743f769da7fdf57e51643e7bd819564c6f7b"},
        {ordered_json::array({"1.0.0", a, csv_b, nullptr}),
         "ac867ecbaede59f691737845f7abdee2dc39b714e6f166d733dd24c9926c8903"},
        {ordered_json::array({"1.0.0", a, std::string(64, 'c') + ".csv",
                              ordered_json::array({"survey_two_header_v1", "Q3"})}),
         "dd2035fd3a65df9e2840e7045e282a7e476e1e9201bc3c91603f2651fcf3d125"},
        {ordered_json::array({"1.1.0", "distinct_project_distribution", std::string(64, 'd'),
                              std::string(64, 'e'),
                              "worksheet index 1; header row 1; columns "
                              "Hanketunnus/Rahoitus/Y-tunnus; complete sheet"}),
         "b2a099f988436ad8685c5b0b77fa2b1ae9e907b2fdea912a2b1c7fa2f4b2fcb1"},
    };
    // The parts are dumped on failure so the message shows which case broke.
    for (const auto& c : cases) EXPECT_EQ(calculation_id(c.parts), c.id) << c.parts.dump();
}

// Non-ASCII is hashed in its escaped form, so the id does not depend on how
// a caller happened to store the text.
TEST(CalculationIds, NonAsciiIsHashedEscaped) {
    // The second string is a four-byte character written as raw UTF-8 bytes; escaped, it becomes a
    // surrogate pair, as the next line checks.
    const ordered_json parts = ordered_json::array({"Kyllä", "\xF0\x9F\x98\x80"});
    EXPECT_EQ(common::compact_dump(parts, true), "[\"Kyll\\u00e4\",\"\\ud83d\\ude00\"]");
    // The same two characters written as universal character names must hash to the same id.
    EXPECT_EQ(calculation_id(parts),
              calculation_id(ordered_json::array({"Kyll\u00e4", "\U0001F600"})));
    // Dropping the accent from a single letter must change the id, so escaping keeps accented
    // letters apart from plain ones.
    EXPECT_NE(calculation_id(parts), calculation_id(ordered_json::array({"Kylla", "\U0001F600"})));
}

}  // namespace
}  // namespace veltrani::calculations
