/*
 * Tests two evidence helpers: collect_evidence_ids, which gathers cited ids from a list of points,
 * and filter_evidence_list, which keeps evidence items whose ids are allowed. The fixed cases
 * cover order, repeats, malformed entries and limits. A seeded random property check compares the
 * filter with a simple reference model.
 */
#include "orchestration/evidence_selection.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace veltrani::orchestration {
namespace {

using common::ordered_json;

ordered_json j(std::string_view text) { return ordered_json::parse(text); }

// Builds document evidence items with ids "E<n>" and a short excerpt per number.
ordered_json evidence(std::initializer_list<int> numbers) {
    ordered_json list = ordered_json::array();
    for (int n : numbers) {
        list.push_back({{"id", "E" + std::to_string(n)},
                        {"source_type", "document"},
                        {"excerpt", "ote " + std::to_string(n)}});
    }
    return list;
}

std::vector<std::string> ids_of(const ordered_json& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item["id"].get<std::string>());
    return ids;
}

// Ids come in first-appearance order. Non-object points and non-array evidence_ids are skipped.
// Inside a list, null, a blank string, a nested array and an object are skipped. The number 7
// counts by its text form, which is why "7" comes before "E2" and the later string "7" is a
// repeat.
TEST(CollectEvidenceIds, FirstAppearanceOrderEachOnce) {
    const ordered_json points = j(R"([
        {"text": "a", "evidence_ids": ["E3", "E1", "E3"]},
        "ei piste",
        {"text": "b"},
        {"text": "c", "evidence_ids": "E9"},
        {"text": "d", "evidence_ids": ["E1", null, "  ", 7, ["E8"], {"id": "E8"}, "E2", "7"]}
    ])");
    EXPECT_EQ(collect_evidence_ids(points), (std::vector<std::string>{"E3", "E1", "7", "E2"}));
    EXPECT_TRUE(collect_evidence_ids(j("{}")).empty());
}

TEST(FilterEvidenceList, AllowedOrderLimitAndEachIdOnce) {
    // The output follows the allowed order, not the item order; the unknown "E9" is dropped.
    EXPECT_EQ(ids_of(filter_evidence_list(evidence({1, 2, 3, 4}), j(R"(["E3", "E1", "E9"])"))),
              (std::vector<std::string>{"E3", "E1"}));
    // A repeated allowed id is emitted once.
    EXPECT_EQ(ids_of(filter_evidence_list(evidence({1, 2}), j(R"(["E2", "E2", "E1", "E2"])"))),
              (std::vector<std::string>{"E2", "E1"}));
    // A later item with the same id replaces the earlier one.
    ordered_json doubled = evidence({1, 1});
    doubled[1]["excerpt"] = "uudempi";
    const ordered_json kept = filter_evidence_list(doubled, j(R"(["E1"])"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["excerpt"], "uudempi");
    // Ids compare by text form.
    EXPECT_EQ(filter_evidence_list(j(R"([{"id": 5}, "x", {"no_id": 1}])"), j(R"(["5"])")).size(),
              1u);
    // Empty inputs and non-positive limits.
    EXPECT_EQ(filter_evidence_list(j("[]"), j(R"(["E1"])")), j("[]"));
    EXPECT_EQ(filter_evidence_list(evidence({1}), j("[]")), j("[]"));
    // A limit of zero or below gives an empty list; the calls without a third argument use a
    // default limit.
    EXPECT_EQ(filter_evidence_list(evidence({1}), j(R"(["E1"])"), 0), j("[]"));
    EXPECT_EQ(filter_evidence_list(evidence({1}), j(R"(["E1"])"), -3), j("[]"));
}

// Property over generated lists: the result is the allowed order filtered to
// known ids, without repeats, cut at the limit.
TEST(FilterEvidenceList, ResultIsTheAllowedOrderCutAtTheLimit) {
    // A fixed seed makes every run generate the same 500 cases.
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        ordered_json items = ordered_json::array();
        std::set<std::string> known;
        for (int k = 0; k < static_cast<int>(rng() % 20); ++k) {
            const std::string id = "E" + std::to_string(rng() % 15);
            items.push_back({{"id", id}});
            known.insert(id);
        }
        ordered_json allowed = ordered_json::array();
        for (int k = 0; k < static_cast<int>(rng() % 30); ++k)
            allowed.push_back("E" + std::to_string(rng() % 20));
        // The limit ranges from 0 to 15, so the zero limit is exercised too.
        const std::int64_t limit = static_cast<std::int64_t>(rng() % 16);

        std::vector<std::string> expected;
        std::set<std::string> seen;
        for (const auto& a : allowed) {
            const std::string id = a.get<std::string>();
            // The limit check comes before the add, so the reference never exceeds the limit.
            if (static_cast<std::int64_t>(expected.size()) >= limit) break;
            if (known.count(id) && seen.insert(id).second) expected.push_back(id);
        }
        if (items.empty()) expected.clear();
        EXPECT_EQ(ids_of(filter_evidence_list(items, allowed, limit)), expected);
    }
}

}  // namespace
}  // namespace veltrani::orchestration
