// The chapter source context subcommand, run as a user would over a scanned
// project.
#include <gtest/gtest.h>

#include "common/json.h"
#include "support/inspect_run.h"
#include "support/temp_dir.h"

namespace veltrani::testing {
namespace {

using common::ordered_json;

// The scan and the context runs share one env map, so the context run reads the catalog that the
// scan wrote under the temporary QUINDORA_DATA_DIR. The library is a single text file, which gives
// one digest and one evidence entry to check.
TEST(InspectContext, ContextReadsTheProjectCatalogsOfTheDataDirectory) {
    TempDir temp;
    const std::string data = (temp.path() / "data").string();
    const auto library = temp.path() / "Aineisto";
    write_file(library / "muistio.txt", "Yhteistyö kuntien kanssa toteutui hyvin.");
    const std::map<std::string, std::string> env{{"QUINDORA_DATA_DIR", data}};

    // Empty stdin; if the scan fails, nothing below it means anything, so ASSERT stops the test
    // here.
    const InspectRun scanned = run_inspect({"scan", "--project", "P1", library.string()}, "", env);
    ASSERT_EQ(scanned.status, 0) << scanned.err << scanned.out;

    ordered_json request = {{"project_id", "P1"},
                            {"project", {{"source_library", {{"roots", {library.string()}}}}}},
                            {"subsection", {{"id", "2"}, {"title", "Yhteistyö"}}}};
    const InspectRun run =
        run_inspect({"context"}, ordered_json{{"request", request}, {"corpus", true}}.dump(), env);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = common::parse_ordered_json(run.out);
    ASSERT_TRUE(out.ok());
    // The digest path is relative to the library root: the file name alone, not the absolute path.
    EXPECT_EQ(out.value()["digests"][0]["path"], "muistio.txt");
    EXPECT_EQ(out.value()["evidence"][0]["id"], "E1");
    EXPECT_TRUE(out.value().contains("corpus"));

    // Another project was never scanned: the user's message, exit 1.
    request["project_id"] = "P9";
    const InspectRun refused =
        run_inspect({"context"}, ordered_json{{"request", request}}.dump(), env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              "{\"error\": \"Päivitä projektin aineistokirjasto ennen analyysiä.\"}\n");
    // A request that is not an object is a usage error (exit 2), distinct from the exit-1 user
    // message above.
    EXPECT_EQ(run_inspect({"context"}, "{\"request\": 3}", env).status, 2);
}

}  // namespace
}  // namespace veltrani::testing
