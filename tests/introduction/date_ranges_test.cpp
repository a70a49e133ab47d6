/*
 * Checks that impossible day.month.year ranges are replaced with REMOVED_DATE_RANGE and kept out
 * of nothing else. `without_invalid_date_ranges_in` works on one string and appends each removed
 * range to a caller's vector. `without_invalid_date_ranges` walks a whole JSON value and returns
 * the cleaned copy together with the removed texts. A range is dropped when a date cannot exist or
 * when the end comes before the start. The value walk leaves keys and the input alone, and it must
 * cope with nesting far deeper than a recursive walk would comfortably handle.
 */
#include "introduction/date_ranges.h"

#include <gtest/gtest.h>

namespace veltrani::introduction {
namespace {

using common::ordered_json;

// MARK is the text that takes the place of each removed range.
const std::string MARK = REMOVED_DATE_RANGE;

TEST(DateRanges, ReplacesImpossibleRangesAndKeepsEverythingElse) {
    struct Case {
        std::string text;
        std::string cleaned;
        std::vector<std::string> removed;
    };
    // Removed: end before start, days that cannot exist (31.2, 29.2 in 2023, day 0, day 51), month
    // 13, year 0000, and ranges split by newlines, no-break spaces or an em dash. In "11.1.3.2024"
    // only the valid-looking range from 1.3.2024 is cut. Kept: possible ranges, equal ends, the
    // leap day 2024, two-digit years, a five-digit year, tilde or minus-sign separators, year-only
    // ranges and the empty text.
    const Case cases[] = {
        {"Keruu 1.3.2024–31.1.2024 päättyi.",
         "Keruu " + MARK + " päättyi.",
         {"1.3.2024–31.1.2024"}},
        {"31.2.2024 - 5.3.2024", MARK, {"31.2.2024 - 5.3.2024"}},
        {"29.2.2023–1.3.2023", MARK, {"29.2.2023–1.3.2023"}},
        {"0.1.2024-1.1.2024", MARK, {"0.1.2024-1.1.2024"}},
        {"1.13.2024-1.1.2025", MARK, {"1.13.2024-1.1.2025"}},
        {"51.3.2024–31.1.2025", MARK, {"51.3.2024–31.1.2025"}},
        {"1.1.0000-1.1.2024", MARK, {"1.1.0000-1.1.2024"}},
        {"1.3.2024\n-\n31.1.2024", MARK, {"1.3.2024\n-\n31.1.2024"}},
        {"1.3.2024\u00a0\u2014\u00a031.1.2024", MARK, {"1.3.2024\u00a0\u2014\u00a031.1.2024"}},
        {"2.1.2025—1.1.2025", MARK, {"2.1.2025—1.1.2025"}},
        {"11.1.3.2024–31.1.2024", "11." + MARK, {"1.3.2024–31.1.2024"}},
        {"a 5.5.2024-1.5.2024 ja 9.9.2024-1.9.2024.",
         "a " + MARK + " ja " + MARK + ".",
         {"5.5.2024-1.5.2024", "9.9.2024-1.9.2024"}},
        // Possible, partial or touching ranges stay.
        {"1.3.2024 – 31.3.2024", "1.3.2024 – 31.3.2024", {}},
        {"1.3.2024-1.3.2024", "1.3.2024-1.3.2024", {}},
        {"29.2.2024–1.3.2024", "29.2.2024–1.3.2024", {}},
        {"1.3.24–5.3.24", "1.3.24–5.3.24", {}},
        {"1.3.2024–31.1.20245", "1.3.2024–31.1.20245", {}},
        {"1.3.2024 ~ 31.1.2024", "1.3.2024 ~ 31.1.2024", {}},
        {"1.3.2024 − 31.1.2024", "1.3.2024 − 31.1.2024", {}},  // U+2212 is no dash here
        {"v. 2024–2023", "v. 2024–2023", {}},
        {"", "", {}},
    };
    // removed is filled in the order the ranges occur in the text.
    for (const Case& c : cases) {
        std::vector<std::string> removed;
        EXPECT_EQ(without_invalid_date_ranges_in(c.text, removed), c.cleaned) << c.text;
        EXPECT_EQ(removed, c.removed) << c.text;
    }
}

TEST(DateRanges, WalksEveryTextOfAValueInOrderAndLeavesKeysAndInputAlone) {
    // A range in a key must survive; strings inside arrays and objects are cleaned, while numbers
    // and null stay.
    const ordered_json input = ordered_json::parse(R"({
        "1.3.2024–31.1.2024": "avain säilyy",
        "a": ["5.5.2024-1.5.2024", {"b": "ok 1.1.2024-2.1.2024", "c": 3, "d": null}],
        "e": "9.9.2024-1.9.2024"
    })");
    const ordered_json before = input;
    auto [cleaned, removed] = without_invalid_date_ranges(input);
    // The input is unchanged; the cleaned result is a new value.
    EXPECT_EQ(input, before);
    EXPECT_EQ(removed, (std::vector<std::string>{"5.5.2024-1.5.2024", "9.9.2024-1.9.2024"}));
    EXPECT_EQ(cleaned["1.3.2024–31.1.2024"], "avain säilyy");
    EXPECT_EQ(cleaned["a"][0], MARK);
    EXPECT_EQ(cleaned["a"][1]["b"], "ok 1.1.2024-2.1.2024");
    EXPECT_EQ(cleaned["e"], MARK);
    // A value with no strings comes back equal.
    EXPECT_EQ(without_invalid_date_ranges(ordered_json(5)).first, ordered_json(5));
}

TEST(DateRanges, DeepNestingIsWalkedWithoutRecursion) {
    ordered_json value = "1.3.2024–31.1.2024";
    // Wraps the range in 5000 nested arrays, so the walk must not use one call per level.
    for (int i = 0; i < 5000; ++i) value = ordered_json::array({std::move(value)});
    auto [cleaned, removed] = without_invalid_date_ranges(value);
    EXPECT_EQ(removed, std::vector<std::string>{"1.3.2024–31.1.2024"});
    const ordered_json* inner = &cleaned;
    while (inner->is_array()) inner = &(*inner)[0];
    EXPECT_EQ(*inner, MARK);
}

}  // namespace
}  // namespace veltrani::introduction
