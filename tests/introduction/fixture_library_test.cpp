// The planning choice over a small real library: files made by ReportLab,
// python-docx and a survey export (tests/fixtures/introduction/generate.py),
// read by the real extractors.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "common/hashing.h"
#include "introduction/planning_documents.h"
#include "sources/extraction/source_extraction.h"
#include "sources/source_error.h"

namespace veltrani::introduction {
namespace {

using common::ordered_json;

// The fixture files sit under VELTRANI_FIXTURES_DIR.
const std::filesystem::path LIBRARY = std::filesystem::path(VELTRANI_FIXTURES_DIR) / "introduction";

// Blocks as the catalog would give them: identity from the file's content.
ordered_json library_blocks() {
    // Each file must extract with status read. Its hash is the SHA-256 of its bytes with the
    // extension appended, each block id hashes that hash with the block's index, and source_id is
    // the file stem.
    ordered_json blocks = ordered_json::array();
    for (const char* file : {"Kyselyn_vastaukset.csv", "Tarjous_arviointi.pdf",
                             "Vastaajalistaus.pdf", "Tyosuunnitelma.docx", "Muistio.txt"}) {
        const std::filesystem::path path = LIBRARY / file;
        const sources::ExtractionResult result = sources::extract_document(path);
        EXPECT_EQ(result.status, "read") << file;
        const std::string hash =
            common::sha256_hex(common::read_file(path).value_or("")) + path.extension().string();
        for (std::size_t i = 0; i < result.blocks.size(); ++i) {
            ordered_json block = ordered_json::object();
            block["locator"] = result.blocks[i].locator;
            block["text"] = result.blocks[i].text;
            block["kind"] = result.blocks[i].kind;
            block["source_id"] = path.stem().string();
            block["name"] = file;
            block["path"] = path.string();
            block["content_hash"] = hash;
            block["id"] = common::sha256_hex(hash + ":" + std::to_string(i));
            block["ordinal"] = i;
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

// Collects the id of each item in order.
std::vector<std::string> ids_of(const ordered_json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"].get<std::string>());
    return out;
}

TEST(FixtureLibrary, TenderAndWorkPlanBecomePlanningDocumentsAndRespondentFilesNeverDo) {
    const ordered_json blocks = library_blocks();
    // A null choice lets the selection pick planning documents by their content.
    const ordered_json selection = select_planning_documents(blocks, nullptr);
    // The tender becomes the proposal and the work plan becomes the workplan.
    EXPECT_EQ(ids_of(selection["documents"]),
              (std::vector<std::string>{"Tarjous_arviointi", "Tyosuunnitelma"}));
    EXPECT_EQ(selection["documents"][0]["role"], "proposal");
    EXPECT_EQ(selection["documents"][1]["role"], "workplan");
    // The survey export and the respondent listing are unsafe; the memo is only a candidate.
    EXPECT_EQ(ids_of(selection["candidates"]),
              (std::vector<std::string>{"Tarjous_arviointi", "Tyosuunnitelma", "Muistio"}));
    // The respondent column header appears nowhere in the selection.
    const std::string dumped = common::compact_dump(selection);
    EXPECT_EQ(dumped.find("Vastaajan ID"), std::string::npos);
    // The schedule table of the work plan is no excerpt; the tab-stop paragraph is, trimmed.
    bool tab_stop_paragraph = false;
    // No excerpt may contain a tab, and the tab-stop paragraph must appear trimmed.
    for (const auto& excerpt : selection["documents"][1]["excerpts"]) {
        const std::string text = excerpt["text"];
        EXPECT_EQ(text.find('\t'), std::string::npos) << text;
        tab_stop_paragraph =
            tab_stop_paragraph || text == "Tavoitteena on tuottaa tietoa ohjelman jatkosta.";
    }
    EXPECT_TRUE(tab_stop_paragraph);

    for (const char* unsafe : {"Vastaajalistaus", "Kyselyn_vastaukset"}) {
        // An explicit choice of an unsafe source must throw SourceError with this message; a
        // returned value is a failure.
        try {
            (void)select_planning_documents(blocks, ordered_json{unsafe});
            ADD_FAILURE() << unsafe;
        } catch (const sources::SourceError& e) {
            EXPECT_STREQ(e.what(), "Tuntematon, poissuljettu tai soveltumaton suunnitelmalähde.");
        }
    }
    // An explicit choice of the memo makes it the only document, with the role assignment.
    const ordered_json memo = select_planning_documents(blocks, ordered_json{"Muistio"});
    EXPECT_EQ(ids_of(memo["documents"]), std::vector<std::string>{"Muistio"});
    EXPECT_EQ(memo["documents"][0]["role"], "assignment");
}

}  // namespace
}  // namespace veltrani::introduction
