/*
 * Tests template import. resolve_template_import_path maps a JSON template_path value to a file,
 * and handle_import_template turns a request body into an HTTP reply. Each test builds a fresh
 * temporary Layout with separate resources, data and inputs folders, and a default template path
 * inside resources. It then writes or copies fixture files into that Layout. Success is checked
 * through the parsed JSON body, and failures are expected as 400 with an error message and the
 * resolved path.
 */
#include "template/template_import.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace veltrani::template_import {
namespace {

namespace fs = std::filesystem;
using common::json;

const fs::path FIXTURES = fs::path(VELTRANI_FIXTURES_DIR) / "template";

// Keeps the temporary root alive for as long as paths is used; the inputs folder sits inside data,
// so relative lookups can reach it both ways.
struct Layout {
    testing::TempDir root;
    TemplatePaths paths;
    Layout() {
        paths.resources_dir = root.path() / "resources";
        paths.data_dir = root.path() / "data";
        paths.inputs_dir = paths.data_dir / "inputs";
        paths.default_template_path = paths.resources_dir / "Raporttipohja.docx";
    }
};

TEST(ResolveTemplateImportPath, LooksUnderDataResourcesAndInputsInThatOrder) {
    Layout l;
    const TemplatePaths& p = l.paths;
    testing::write_file(p.resources_dir / "pohjat" / "raportti.docx", "r");
    testing::write_file(p.data_dir / "both.docx", "d");
    testing::write_file(p.resources_dir / "both.docx", "r");
    testing::write_file(p.inputs_dir / "projekti" / "pohja.docx", "i");
    testing::write_file(p.inputs_dir / "inputs" / "x.docx", "i");
    // The "~/" case expects home expansion when HOME is set, and otherwise a plain relative path
    // under data.
    const char* home = std::getenv("HOME");
    struct Case {
        json value;
        fs::path expected;
    };
    // Null or empty values give the default template, and surrounding whitespace is trimmed. A
    // relative path that exists nowhere falls back to data. A non-string value is used by its JSON
    // text, so 12 becomes "12". "both.docx" exists in both data and resources, and the data copy
    // wins.
    const Case cases[] = {
        {json(), p.default_template_path},
        {json(""), p.default_template_path},
        {json("pohjat/raportti.docx"), p.resources_dir / "pohjat" / "raportti.docx"},
        {json("  pohjat/raportti.docx\n"), p.resources_dir / "pohjat" / "raportti.docx"},
        {json("both.docx"), p.data_dir / "both.docx"},
        {json("projekti/pohja.docx"), p.inputs_dir / "projekti" / "pohja.docx"},
        // A path that already starts with "inputs" is not looked up inside the inputs folder again.
        {json("inputs/x.docx"), p.data_dir / "inputs" / "x.docx"},
        {json("puuttuu.docx"), p.data_dir / "puuttuu.docx"},
        {json("/abs/olut.docx"), fs::path("/abs/olut.docx")},
        {json(12), p.data_dir / "12"},
        {json("~/pohja.docx"), home ? fs::path(home) / "pohja.docx" : p.data_dir / "~/pohja.docx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_template_import_path(c.value, p), c.expected) << c.value;
    }
}

json body_of(const common::HttpResponse& response) { return json::parse(response.body); }

TEST(HandleImportTemplate, BodiesThatNameNoTemplateImportTheDefault) {
    Layout l;
    fs::create_directories(l.paths.resources_dir);
    fs::copy_file(FIXTURES / "front_matter_and_numbering.docx", l.paths.default_template_path);
    // Empty text, invalid JSON, a non-object, a null or empty template_path, an object without the
    // key and invalid UTF-8 bytes all fall back to the default template instead of failing.
    for (const char* body : {"", "not json", "[1, 2]", "{\"template_path\": null}", "{\"x\": 1}",
                             "{\"template_path\": \"\"}", "\xff\xfe"}) {
        const common::HttpResponse response = handle_import_template(body, l.paths);
        ASSERT_EQ(response.status, 200) << body << response.body;
        const json reply = body_of(response);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["template"]["report_name"], "Hankkeen loppuarviointi") << body;
    }
    // Non-ASCII is written as it is.
    EXPECT_NE(handle_import_template("", l.paths).body.find("Mitä opittiin?"), std::string::npos);
}

TEST(HandleImportTemplate, FailuresAnswer400WithTheResolvedPath) {
    Layout l;
    // The file exists but is not a zip archive, so it reaches the unreadable-document error rather
    // than not-found, and the error code appears in parentheses.
    testing::write_file(l.paths.resources_dir / "rikki.docx", "not a zip");
    struct Case {
        std::string body;
        std::string error;
        fs::path path;
    };
    // A missing relative path is reported under data, the resolver's fallback. An empty body, with
    // no default template copied in, reports the default path itself.
    const Case cases[] = {
        {R"({"template_path": "pohjat/puuttuu.docx"})",
         "Template not found: " + (l.paths.data_dir / "pohjat/puuttuu.docx").string(),
         l.paths.data_dir / "pohjat/puuttuu.docx"},
        {"", "Template not found: " + l.paths.default_template_path.string(),
         l.paths.default_template_path},
        {R"({"template_path": "rikki.docx"})",
         "Template is not a readable Word document (zip_not_an_archive).",
         l.paths.resources_dir / "rikki.docx"},
    };
    for (const Case& c : cases) {
        const common::HttpResponse response = handle_import_template(c.body, l.paths);
        EXPECT_EQ(response.status, 400) << c.body;
        const json reply = body_of(response);
        EXPECT_EQ(reply, json({{"error", c.error}, {"path", c.path.string()}})) << c.body;
    }
}

}  // namespace
}  // namespace veltrani::template_import
