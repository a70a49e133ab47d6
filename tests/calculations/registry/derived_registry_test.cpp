/*
 * Checks that validate_statistics accepts derived-registry aggregates built from recipe records
 * and refuses each broken rule with the one DERIVED_ERROR message, and that model_sources adds
 * policy texts to a copy of its input. stored_record runs registry_envelope on synthetic counts
 * and keeps only the stored keys plus a "CALC-" id, aggregate wraps such records under version
 * "derived-registry-v1", and valid turns a SourceError into false after checking its text. Each
 * rule case edits one fresh record, so no case can leak into the next.
 */
#include "calculations/registry/derived_registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "calculations/registry/registry_analysis.h"
#include "sources/source_error.h"

namespace veltrani::calculations::registry {
namespace {

using common::ordered_json;

// A stored record as the calculation context keeps it: the recipe's result
// reduced to the stored keys, with the "CALC-" id.
ordered_json stored_record(std::array<std::uint32_t, 4> projects, char source = 'a') {
    // The four project counts fill the category slots, known applicants are fixed at 9 in every
    // slot, and total is the sum of projects, so {7, 0, 14, 0} gives a total of 21.
    RegistryCounts counts;
    counts.projects = projects;
    counts.known_applicants = {9, 9, 9, 9};
    for (const auto n : projects) counts.total += n;
    // The source id is 64 copies of the source character and the hash 64 'b's, so records built
    // with different characters differ in source_id.
    const ordered_json result =
        registry_envelope(counts, std::string(64, source), std::string(64, 'b'))["results"][0];
    ordered_json r = ordered_json::object();
    // Only these keys are copied; every other member of the envelope result is dropped, which is
    // the shape the validator must accept.
    for (const char* key :
         {"calculation_id", "source_id", "source_hash", "scope", "status", "calculation",
          "observation_unit", "category_scheme", "unit", "privacy", "denominator", "valid",
          "observation_count", "missing", "counts", "distribution"})
        r[key] = result[key];
    // The prefixed id is what the "id without prefix" case undoes to show the bare calculation id
    // is refused.
    r["id"] = "CALC-" + result["calculation_id"].get<std::string>();
    return r;
}

// Records are taken by value and moved into "results" in the order given.
ordered_json aggregate(std::vector<ordered_json> records) {
    ordered_json a = ordered_json::object();
    a["version"] = "derived-registry-v1";
    a["results"] = ordered_json::array();
    for (auto& r : records) a["results"].push_back(std::move(r));
    return a;
}

// A SourceError with any other text fails the test even though false is still returned; exceptions
// of other types are not caught and propagate.
bool valid(const ordered_json& a) {
    try {
        (void)validate_statistics(a);
        return true;
    } catch (const sources::SourceError& e) {
        EXPECT_STREQ(e.what(), std::string(DERIVED_ERROR).c_str());
        return false;
    }
}

// Validation returns an accepted aggregate unchanged, so running it again on its own output gives
// the same value.
TEST(DerivedRegistry, RecipeRecordsValidateAndRevalidateUnchanged) {
    const ordered_json a = aggregate({stored_record({7, 0, 14, 0})});
    const ordered_json once = validate_statistics(a);
    EXPECT_EQ(once, a);
    EXPECT_EQ(validate_statistics(once), once);
    // An empty object is filled in to the canonical empty aggregate, with "version" ahead of
    // "results".
    const ordered_json empty = validate_statistics(ordered_json::object());
    EXPECT_EQ(common::compact_dump(empty), R"({"version":"derived-registry-v1","results":[]})");
}

// Every case starts from the {7, 0, 14, 0} record, whose denominator is 21; ok is true only for
// the edits the validator must still accept.
TEST(DerivedRegistry, EachBrokenRuleIsRefused) {
    using Edit = std::function<void(ordered_json&)>;
    struct Case {
        const char* label;
        Edit edit;  // applied to the first record
        bool ok;
    };
    const std::vector<Case> cases = {
        {"short percentage", [](ordered_json& r) { r["distribution"][0]["percentage"] = 33.3333; },
         false},
        {"whole percentage as integer",
         [](ordered_json& r) {
             // The whole record is replaced: with {10, 10, 0, 0} the first share is 10/20 = 50
             // exactly, so the integer 50 equals the rounded percentage.
             r = stored_record({10, 10, 0, 0});
             r["distribution"][0]["percentage"] = 50;
         },
         true},
        {"extra key reason", [](ordered_json& r) { r["reason"] = "small_group"; }, false},
        {"no privacy", [](ordered_json& r) { r.erase("privacy"); }, false},
        {"other classification", [](ordered_json& r) { r["classification_policy"] = "x"; }, false},
        {"recipe classification",
         [](ordered_json& r) { r["classification_policy"] = CLASSIFICATION_POLICY; }, true},
        {"count of three",
         [](ordered_json& r) {
             // The count is changed in both counts and distribution, so the refusal cannot come
             // from the two disagreeing with each other.
             r["counts"]["Hankerahoitus"] = 3;
             r["distribution"][0]["count"] = 3;
         },
         false},
        {"zero count with the rest summing",
         [](ordered_json& r) {
             // A zero category is added to both counts and distribution with percentage 0.0; the
             // other counts still sum to 21, and this is accepted.
             r["counts"]["Yritystuki"] = 0;
             ordered_json item = {{"category", "Yritystuki"}, {"count", 0}, {"percentage", 0.0}};
             r["distribution"].push_back(item);
         },
         true},
        {"denominator four", [](ordered_json& r) { r["denominator"] = 4; }, false},
        {"missing one", [](ordered_json& r) { r["missing"] = 1; }, false},
        {"boolean count", [](ordered_json& r) { r["counts"]["Hankerahoitus"] = true; }, false},
        {"text count", [](ordered_json& r) { r["counts"]["Hankerahoitus"] = "7"; }, false},
        {"float denominator", [](ordered_json& r) { r["denominator"] = 21.0; }, false},
        {"upper-case hash", [](ordered_json& r) { r["source_hash"] = std::string(64, 'B'); },
         false},
        {"id without prefix", [](ordered_json& r) { r["id"] = r["calculation_id"]; }, false},
        {"unknown category key",
         [](ordered_json& r) {
             // The counts are copied, edited and assigned back, moving the Hankerahoitus count
             // under the key "Muu" so the total stays the same while the key set changes.
             ordered_json c = r["counts"];
             c["Muu"] = c["Hankerahoitus"];
             c.erase("Hankerahoitus");
             r["counts"] = c;
         },
         false},
        {"repeated distribution category",
         [](ordered_json& r) { r["distribution"][1] = r["distribution"][0]; }, false},
        {"NaN-like negative percentage",
         [](ordered_json& r) { r["distribution"][0]["percentage"] = -1.0; }, false},
        {"valid differs", [](ordered_json& r) { r["valid"] = 20; }, false},
    };
    // A fresh record per case keeps each edit isolated, and SCOPED_TRACE names the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ordered_json record = stored_record({7, 0, 14, 0});
        c.edit(record);
        EXPECT_EQ(valid(aggregate({record})), c.ok);
    }
}

// Non-object aggregates, another version string, duplicate records and more than eight results are
// all refused.
TEST(DerivedRegistry, AggregateLevelRules) {
    EXPECT_FALSE(valid(ordered_json::array()));
    EXPECT_FALSE(valid(ordered_json("x")));
    ordered_json wrong_version = aggregate({});
    wrong_version["version"] = "derived-registry-v2";
    EXPECT_FALSE(valid(wrong_version));
    // Two identical records in one aggregate are refused.
    EXPECT_FALSE(valid(aggregate({stored_record({7, 0, 14, 0}), stored_record({7, 0, 14, 0})})));
    std::vector<ordered_json> eight, nine;
    // The characters '0' through '7' give eight records with distinct source ids; eight are
    // accepted, and adding a ninth with 'f' is refused.
    for (char c = '0'; c < '8'; ++c) eight.push_back(stored_record({5, 5, 0, 0}, c));
    nine = eight;
    nine.push_back(stored_record({5, 5, 0, 0}, 'f'));
    EXPECT_TRUE(valid(aggregate(eight)));
    EXPECT_FALSE(valid(aggregate(nine)));
}

// model_sources must leave its argument untouched, append seven policy members to each result of
// the view, pass through chapters whose computed_statistics is null or absent, and throw when the
// statistics do not validate.
TEST(DerivedRegistry, ModelSourcesAddPolicyTextsToACopy) {
    ordered_json sources = ordered_json::array();
    sources.push_back(
        {{"chapter_id", "1"}, {"computed_statistics", aggregate({stored_record({7, 0, 14, 0})})}});
    sources.push_back({{"chapter_id", "2"}, {"computed_statistics", nullptr}});
    sources.push_back({{"chapter_id", "3"}});
    const ordered_json before = sources;
    const ordered_json view = model_sources(sources);
    EXPECT_EQ(sources, before);
    const ordered_json& r = view[0]["computed_statistics"]["results"][0];
    EXPECT_EQ(r["validation_basis"], VALIDATION_BASIS);
    EXPECT_EQ(r["classification_policy"], LITERAL_CLASSIFICATION);
    EXPECT_EQ(r["population"], POPULATION);
    std::vector<std::string> tail;
    for (const auto& item : r.items()) tail.push_back(item.key());
    // The seven added members must be the last seven keys, in exactly this order.
    const std::vector<std::string> added(tail.end() - 7, tail.end());
    EXPECT_EQ(added, (std::vector<std::string>{"population", "deduplication_policy", "formula",
                                               "denominator_policy", "missing_policy",
                                               "classification_policy", "validation_basis"}));
    EXPECT_EQ(view[1], before[1]);
    EXPECT_EQ(view[2], before[2]);
    // Setting missing to 2 breaks the stored record, and model_sources throws rather than skipping
    // that chapter.
    ordered_json broken = sources;
    broken[0]["computed_statistics"]["results"][0]["missing"] = 2;
    EXPECT_THROW(model_sources(broken), sources::SourceError);
}

// GUIDANCE must end in a space and name both the dotted field path and the bare field.
TEST(DerivedRegistry, GuidanceEndsInASpaceAndNamesTheFields) {
    EXPECT_EQ(GUIDANCE.back(), ' ');
    EXPECT_NE(GUIDANCE.find("derived_sources.computed_statistics"), std::string_view::npos);
    EXPECT_NE(GUIDANCE.find(" computed_statistics"), std::string_view::npos);
}

}  // namespace
}  // namespace veltrani::calculations::registry
