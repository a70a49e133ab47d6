// End to end: the registry subcommands of the built veltrani_inspect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/inspect_run.h"

namespace veltrani {
namespace {

using common::ordered_json;

// Gives the path of a file under the registry fixtures directory set at build time.
std::string fixture(const char* name) {
    return (std::filesystem::path(VELTRANI_FIXTURES_DIR) / "registry" / name).string();
}

// A parse failure records a non-fatal failure and returns null, so the test carries on.
ordered_json parsed(const std::string& out) {
    auto r = common::parse_ordered_json(out);
    EXPECT_TRUE(r.ok()) << out;
    return r.ok() ? r.value() : ordered_json();
}

// Every outcome, including unsafe XML, a stale hash and a missing file, is exit 0 with the problem
// reported as a warning code; only a missing path argument is exit 2.
TEST(RegistryCommands, RegistryPrintsTheEnvelopeForEveryOutcome) {
    const auto run = testing::run_inspect({"registry", fixture("registry_libreoffice.xlsx")});
    ASSERT_EQ(run.status, 0) << run.err;
    const ordered_json e = parsed(run.out);
    EXPECT_EQ(e["status"], "computed");
    EXPECT_EQ(e["results"][0]["denominator"], 21);
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_NE(run.out.find("\"version\": \"1.1.0\""), std::string::npos);

    const auto hostile =
        testing::run_inspect({"registry", fixture("hostile/doctype_in_unused_part.xlsx")});
    EXPECT_EQ(hostile.status, 0);
    EXPECT_EQ(parsed(hostile.out)["warnings"][0]["code"], "unsafe_xml");

    const auto stale = testing::run_inspect(
        {"registry", fixture("registry_pandas.xlsx"), "--expected-hash", std::string(64, 'a')});
    EXPECT_EQ(parsed(stale.out)["warnings"][0]["code"], "source_version_mismatch");

    const auto missing = testing::run_inspect({"registry", "/nonexistent/registry.xlsx"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(parsed(missing.out)["warnings"][0]["code"], "malformed_or_unreadable_input");

    EXPECT_EQ(testing::run_inspect({"registry"}).status, 2);
}

TEST(RegistryCommands, DerivedValidateAndModelSources) {
    const auto run = testing::run_inspect({"registry", fixture("registry_pandas.xlsx")});
    const ordered_json result = parsed(run.out)["results"][0];
    // Builds one derived aggregate record: the id is "CALC-" plus the calculation id, and the
    // listed fields are copied from the first registry result.
    ordered_json record = ordered_json::object();
    record["id"] = "CALC-" + result["calculation_id"].get<std::string>();
    for (const char* key :
         {"calculation_id", "source_id", "source_hash", "scope", "status", "calculation",
          "observation_unit", "category_scheme", "unit", "privacy", "denominator", "valid",
          "observation_count", "missing", "counts", "distribution"})
        record[key] = result[key];
    const ordered_json aggregate = {{"version", "derived-registry-v1"},
                                    {"results", ordered_json::array({record})}};

    const auto ok = testing::run_inspect({"derived", "validate"}, common::compact_dump(aggregate));
    ASSERT_EQ(ok.status, 0) << ok.err;
    // A valid aggregate is echoed back unchanged.
    EXPECT_EQ(parsed(ok.out), aggregate);

    ordered_json broken = aggregate;
    // Changing only the missing count is enough for validation to refuse with exit 1.
    broken["results"][0]["missing"] = 1;
    const auto bad = testing::run_inspect({"derived", "validate"}, common::compact_dump(broken));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(parsed(bad.out)["error"],
              "Valitun lähdeluvun rekisterilaskenta on virheellinen. Aiempi analyysi säilyy.");

    // model-sources adds a validation_basis to each result, saying that only the stored aggregate
    // was checked.
    const ordered_json sources = ordered_json::array({{{"computed_statistics", aggregate}}});
    const auto view =
        testing::run_inspect({"derived", "model-sources"}, common::compact_dump(sources));
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(parsed(view.out)[0]["computed_statistics"]["results"][0]["validation_basis"],
              "stored_aggregate_schema_and_arithmetic_only; source_file_not_revalidated");

    EXPECT_EQ(testing::run_inspect({"derived", "validate"}, "not json").status, 2);
    // guidance takes no stdin and mentions the derived statistics field.
    const auto guidance = testing::run_inspect({"derived", "guidance"});
    EXPECT_EQ(guidance.status, 0);
    EXPECT_NE(guidance.out.find("derived_sources.computed_statistics"), std::string::npos);
}

}  // namespace
}  // namespace veltrani
