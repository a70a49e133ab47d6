// Templates written by python-docx and LibreOffice (see the generators in
// tests/fixtures/template/) read into outlines; broken and hostile files end
// in clear errors.
#include "template/docx_template.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace veltrani::template_import {
namespace {

namespace fs = std::filesystem;
using common::ordered_json;

const fs::path FIXTURES = fs::path(VELTRANI_FIXTURES_DIR) / "template";

// Parses a template and returns its outline as JSON. On failure it records a non-fatal failure
// carrying the parser's error and returns a null JSON value, so the comparison that follows also
// fails with a readable dump.
ordered_json outline_of(const fs::path& path) {
    const TemplateParseResult result = parse_template_docx(path);
    EXPECT_TRUE(result.outline.has_value()) << path << ": " << result.error;
    return result.outline ? to_json(*result.outline) : ordered_json();
}

// Compares the whole outline. Ids follow the document's own numbering, so the expected output has
// 1.1.5 before 1.1.2 and 7.3 under section 2, and a heading whose text carries its number keeps
// that number in its title.
TEST(ParseTemplateDocx, PythonDocxTemplateGivesFrontMatterNumbersAndLists) {
    const ordered_json outline = outline_of(FIXTURES / "front_matter_and_numbering.docx");
    const ordered_json expected = ordered_json::parse(R"({
      "report_name": "Hankkeen loppuarviointi", "date": "xx.xx.2025",
      "sections": [
        {"id": "1", "title": "Johdanto", "subsections": [
          {"id": "1.1", "title": "Taustaa",
           "questions": ["Miten hanke onnistui?", "Mitä opittiin?"],
           "criteria": ["Tavoitteet saavutettiin."],
           "subsubsections": [
             {"id": "1.1.5", "title": "Tarkennus", "questions": ["Toimiko ohjaus?"], "criteria": []},
             {"id": "1.1.2", "title": "Rajaus", "questions": [], "criteria": []},
             {"id": "1.1.3", "title": "Toinen tarkennus", "questions": [], "criteria": []},
             {"id": "1.1.4", "title": "Kolmas tarkennus", "questions": [], "criteria": []},
             {"id": "1.1.6", "title": "Ilman numeroa", "questions": [], "criteria": []}]}]},
        {"id": "2", "title": "2. Tulokset", "subsections": [
          {"id": "7.3", "title": "Vaikutukset", "questions": [],
           "criteria": ["Vaikutukset näkyvät."], "subsubsections": []},
          {"id": "2.2", "title": "Toinen luku", "questions": [], "criteria": [],
           "subsubsections": []}]}]})");
    EXPECT_EQ(outline, expected) << outline.dump(2);
}

// Expects headings found through outline levels and through style names, escaped and replacement
// characters carried into the text, and no caption paragraphs in the outline.
TEST(ParseTemplateDocx, OutlineLevelsAndStyleNamesFindHeadingsButNeverCaptions) {
    const ordered_json outline = outline_of(FIXTURES / "styles_and_levels.docx");
    const ordered_json expected = ordered_json::parse(R"({
      "report_name": "Hanke & arviointi 2024", "date": "1.10.2024",
      "sections": [
        {"id": "1", "title": "Johdanto", "subsections": [
          {"id": "1.1", "title": "Nostettu luku",
           "questions": ["Mikä – toimi ä?", "Mikä ei toiminut?"], "criteria": [],
           "subsubsections": []},
          {"id": "3.1", "title": "Suomeksi nimetty", "questions": [], "criteria": [],
           "subsubsections": [
             {"id": "3.1.1", "title": "Syvempi taso", "questions": [],
              "criteria": ["Kriteeri & tarkka ¬it; \ufffd \ufffd"]}]}]}]})");
    EXPECT_EQ(outline, expected) << outline.dump(2);
}

TEST(ParseTemplateDocx, LibreOfficeTemplateWithAutomaticNumbering) {
    const ordered_json outline = outline_of(FIXTURES / "libreoffice_outline.docx");
    const ordered_json expected = ordered_json::parse(R"({
      "report_name": "Kuntakokeilun arviointi", "date": "1.10.2024",
      "sections": [
        {"id": "1", "title": "Johdanto", "subsections": [
          {"id": "1.1", "title": "Arvioinnin tausta",
           "questions": ["Miten kokeilu vaikutti palveluihin?", "Mitä kokeilusta opittiin?"],
           "criteria": [], "subsubsections": []}]},
        {"id": "2", "title": "Tulokset", "subsections": [
          {"id": "2.1", "title": "Vaikuttavuus", "questions": [], "criteria": [],
           "subsubsections": [
             {"id": "2.1.1", "title": "Palvelujen saatavuus", "questions": [],
              "criteria": ["Jonot lyhenivät.", "Asiakkaat olivat tyytyväisiä."]}]},
          {"id": "2.2", "title": "Kustannukset", "questions": ["Mitä kokeilu maksoi?"],
           "criteria": [], "subsubsections": []}]}]})");
    EXPECT_EQ(outline, expected) << outline.dump(2);
}

// Checks only the shape of the shipped template: four sections, the second with four subsections,
// and its second subsection holding two subsubsections that start at 2.2.1 and have questions and
// criteria.
TEST(ParseTemplateDocx, ShippedDefaultTemplateImportsAUsefulOutline) {
    const ordered_json outline = outline_of(fs::path(VELTRANI_FIXTURES_DIR) / ".." / ".." /
                                            "resources" / "Raporttipohja.docx");
    EXPECT_EQ(outline["date"], "xx.xx.2026");
    EXPECT_EQ(outline["report_name"], "Arvioitavan hankkeen nimi – loppuarviointi");
    ASSERT_EQ(outline["sections"].size(), 4u);
    const ordered_json& results = outline["sections"][1];
    EXPECT_EQ(results["title"], "Arvioinnin tulokset");
    ASSERT_EQ(results["subsections"].size(), 4u);
    EXPECT_EQ(results["subsections"][0]["questions"].size(), 2u);
    EXPECT_EQ(results["subsections"][0]["criteria"].size(), 2u);
    const ordered_json& effectiveness = results["subsections"][1]["subsubsections"];
    ASSERT_EQ(effectiveness.size(), 2u);
    EXPECT_EQ(effectiveness[0]["id"], "2.2.1");
    EXPECT_FALSE(effectiveness[0]["questions"].empty());
    EXPECT_FALSE(effectiveness[0]["criteria"].empty());
}

// Both fixtures must still give one section whose first subsection holds the question, so a
// missing or malformed styles part must not stop the outline from being read.
TEST(ParseTemplateDocx, StylesPartMissingOrBrokenLeavesStyleIds) {
    for (const char* name : {"no_styles.docx", "malformed_styles.docx"}) {
        const ordered_json outline = outline_of(FIXTURES / name);
        ASSERT_EQ(outline["sections"].size(), 1u) << name;
        EXPECT_EQ(outline["sections"][0]["subsections"][0]["questions"],
                  ordered_json::parse(R"(["Toimiko hanke?"])"))
            << name;
    }
}

TEST(ParseTemplateDocx, UnreadableAndHostileFilesAreRefusedWithAClearMessage) {
    testing::TempDir dir;
    const fs::path fifo = dir.path() / "pipe.docx";
    // A FIFO is created so that the not-a-regular-file message is checked for a pipe as well as
    // for a directory.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {dir.path() / "missing.docx",
         "Template not found: " + (dir.path() / "missing.docx").string()},
        {dir.path(), "Template is not a regular file: " + dir.path().string()},
        {fifo, "Template is not a regular file: " + fifo.string()},
        {FIXTURES / "not_a_zip.docx",
         "Template is not a readable Word document (zip_not_an_archive)."},
        {FIXTURES / "no_document.docx",
         "Template is not a Word document: word/document.xml is missing."},
        {FIXTURES / "malformed_document.docx",
         "Template is not a readable Word document (xml_syntax)."},
        {FIXTURES / "entity_declaration.docx",
         "Template could not be read: DTD/entity declarations in Office XML are not supported."},
        {FIXTURES / "expansion_bomb.docx",
         "Template could not be read: Archive expansion exceeds MAX_MEMBER_BYTES or "
         "MAX_ARCHIVE_BYTES."},
    };
    // Each case must give no outline and exactly the listed message.
    for (const Case& c : cases) {
        const TemplateParseResult result = parse_template_docx(c.path);
        EXPECT_FALSE(result.outline.has_value()) << c.path;
        EXPECT_EQ(result.error, c.message) << c.path;
    }
}

TEST(ParseTemplateDocx, PathSwappedBetweenAFileAndAPipeNeverBlocks) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "pohja.docx";
    const fs::path other = dir.path() / "vaihto.docx";
    fs::copy_file(FIXTURES / "no_styles.docx", path);
    ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    // The path turns into a pipe and back as fast as the system allows, so a
    // reader that checks the path and then opens it again meets the pipe in
    // its blocking open sooner or later.
    std::atomic<bool> stop{false};
    // renameat2 with RENAME_EXCHANGE swaps the two names atomically, so path always exists but
    // alternates between the copied document and the FIFO.
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    // The 400 imports run on another thread so the main thread can time out instead of hanging.
    // Each import must either give an outline or refuse with the not-a-regular-file message.
    auto imports = std::async(std::launch::async, [&] {
        int outlines = 0;
        for (int i = 0; i < 400; ++i) {
            const TemplateParseResult result = parse_template_docx(path);
            if (result.outline) {
                ++outlines;
            } else {
                EXPECT_EQ(result.error, "Template is not a regular file: " + path.string());
            }
        }
        return outlines;
    });
    const bool finished = imports.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The swapper is stopped before the release below, so the paths stay put while the pipes are
    // opened.
    stop = true;
    swapper.join();
    if (!finished) {
        // Release the reader stuck in open so the test can end.
        for (const fs::path& p : {path, other}) {
            // Opening a FIFO for writing with O_NONBLOCK completes a reader blocked in open; with
            // no reader the open fails, and that failure is simply ignored.
            const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    EXPECT_TRUE(finished) << "an import blocked on a named pipe";
    // Waits for the future even after a timeout, so the reader finishes before the locals it
    // captures by reference go away.
    imports.wait();
}

// MAX_TEMPLATE_PARAGRAPHS + 1 empty paragraphs, one over the limit, are packed into a minimal
// archive holding only word/document.xml. Parsing must stop with the paragraph-limit message
// rather than keep them.
TEST(ParseTemplateDocx, MillionsOfEmptyParagraphsAreRefusedNotKept) {
    testing::TempDir dir;
    const std::string head =
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    std::string xml = head;
    for (std::size_t i = 0; i <= MAX_TEMPLATE_PARAGRAPHS; ++i) xml += "<w:p/>";
    xml += "</w:body></w:document>";
    const fs::path docx = testing::write_file(dir.path() / "tyhjat.docx",
                                              testing::build_zip({{"word/document.xml", xml}}));
    const TemplateParseResult result = parse_template_docx(docx);
    EXPECT_FALSE(result.outline.has_value());
    EXPECT_EQ(result.error,
              "Template could not be read: Template document exceeds MAX_TEMPLATE_PARAGRAPHS.");
}

TEST(ReadParagraphItems, ParagraphsAndElementsAreBoundedAtTheirLimits) {
    const std::string head =
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    const std::string tail = "</w:body></w:document>";
    // Returns `times` copies of piece, with the space reserved up front because the counts reach
    // the limits.
    auto repeated = [](std::string_view piece, std::size_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    // document, body and p are elements too: with the runs they make one
    // element over the bound.
    const struct {
        const char* label;
        std::string xml;
        const char* refusal;  // nullptr: read
    } cases[] = {
        {"paragraphs at the bound", head + repeated("<w:p/>", MAX_TEMPLATE_PARAGRAPHS) + tail,
         nullptr},
        {"one paragraph over", head + repeated("<w:p/>", MAX_TEMPLATE_PARAGRAPHS + 1) + tail,
         "Template document exceeds MAX_TEMPLATE_PARAGRAPHS."},
        {"one element over",
         head + "<w:p>" + repeated("<w:r/>", MAX_TEMPLATE_ELEMENTS - 2) + "</w:p>" + tail,
         "Template document exceeds MAX_TEMPLATE_ELEMENTS."},
    };
    // With an element limit of 10, for example, the third case has 8 runs, and with document, body
    // and p that makes 11 elements.
    for (const auto& c : cases) {
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(read_paragraph_items(c.xml, {})) << c.label;
            continue;
        }
        // A refusal must be a TemplateTooLarge carrying exactly the expected message; any other
        // exception type fails the test.
        try {
            read_paragraph_items(c.xml, {});
            ADD_FAILURE() << c.label << ": read without refusal";
        } catch (const TemplateTooLarge& e) {
            EXPECT_STREQ(e.what(), c.refusal) << c.label;
        }
    }
    // The style reader has its own bound: MAX_TEMPLATE_PARAGRAPHS + 1 style entries must be
    // refused as well.
    const std::string styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
        repeated(R"(<w:style w:styleId="s"/>)", MAX_TEMPLATE_PARAGRAPHS + 1) + "</w:styles>";
    EXPECT_THROW(read_style_map(styles), TemplateTooLarge);
}

// Expects three items: the outer heading paragraph, whose text includes the text-box paragraph
// nested in it; the nested paragraph itself after it; and the custom-style paragraph. The
// whitespace-only paragraph and the one whose only text is in a foreign namespace give no item.
TEST(ReadParagraphItems, NestedParagraphsKeepDocumentOrderAndOuterTextIncludesInner) {
    const std::string xml =
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
        xmlns:o="urn:other"><w:body>
      <w:p><w:pPr><w:pStyle w:val="Heading2"/><w:outlineLvl w:val="x"/></w:pPr>
        <w:r><w:t>Ulompi </w:t></w:r>
        <w:r><w:txbxContent><w:p><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:r><w:t>sisempi</w:t></w:r></w:p></w:txbxContent></w:r>
      </w:p>
      <w:p><w:r><w:t>  </w:t></w:r></w:p>
      <w:p><w:r><o:t>vieras nimiavaruus</o:t></w:r></w:p>
      <w:p><w:pPr><w:pStyle w:val="Oma"/></w:pPr><w:r><w:t>a</w:t><w:t xml:space="preserve"> b</w:t></w:r></w:p>
    </w:body></w:document>)";
    StyleMap styles;
    styles["Oma"] = StyleInfo{"Oma tyyli", 2};
    const std::vector<ParagraphItem> items = read_paragraph_items(xml, styles);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Ulompi sisempi");
    EXPECT_EQ(items[0].heading_level, 2);  // a non-numeric own level leaves the style's
    EXPECT_EQ(items[1].text, "sisempi");
    // An outlineLvl of 0 gives heading level 1, and the "Oma" style's outline level 2 gives level
    // 3, so the heading level is one more than the stored outline level.
    EXPECT_EQ(items[1].heading_level, 1);
    EXPECT_EQ(items[2].text, "a b");
    EXPECT_EQ(items[2].style_name, "Oma tyyli");
    EXPECT_EQ(items[2].heading_level, 3);
}

// Only direct style children with a non-empty styleId are kept, so the empty id and the style
// inside latentStyles are dropped. A missing name gives an empty string, a non-integer outline
// level gives none, and unparsable XML gives an empty map.
TEST(ReadStyleMap, OnlyTopLevelStylesWithIdsAndIntegerOutlineLevels) {
    const std::string xml =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
      <w:style w:styleId="A"><w:name w:val="Alpha"/><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>
      <w:style w:styleId="B"><w:pPr><w:outlineLvl w:val="one"/></w:pPr></w:style>
      <w:style w:styleId=""><w:name w:val="Tyhjä"/></w:style>
      <w:latentStyles><w:style w:styleId="C"><w:name w:val="Sisäkkäinen"/></w:style></w:latentStyles>
    </w:styles>)";
    const StyleMap styles = read_style_map(xml);
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles.at("A").name, "Alpha");
    EXPECT_EQ(styles.at("A").outline_level, 1);
    EXPECT_EQ(styles.at("B").name, "");
    EXPECT_EQ(styles.at("B").outline_level, std::nullopt);
    EXPECT_TRUE(read_style_map("<w:styles").empty());
}

}  // namespace
}  // namespace veltrani::template_import
