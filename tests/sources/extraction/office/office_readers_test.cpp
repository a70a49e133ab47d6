// The DOCX, PPTX and XLSX readers: packages written by real producers
// (LibreOffice, python-docx, openpyxl), hand-made hostile packages, and small
// in-memory packages at the edges of the rules and limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office/xlsx_coordinates.h"
#include "sources/extraction/source_extraction.h"
#include "support/zip_builder.h"

using namespace veltrani::sources;
using veltrani::testing::build_zip;
using veltrani::testing::ZipMember;

namespace {

// The fixture folder is built from the VELTRANI_FIXTURES_DIR macro, which the build must define.
const std::string OFFICE = std::string(VELTRANI_FIXTURES_DIR) + "/office/";

// A plain copy of the three compared fields, so expect_blocks can report each one on its own.
struct Block {
    std::string locator;
    std::string kind;
    std::string text;
};

std::vector<Block> blocks_of(const ExtractionResult& result) {
    std::vector<Block> out;
    for (const auto& b : result.blocks) out.push_back({b.locator, b.kind, b.text});
    return out;
}

std::vector<std::string> locators_of(const ExtractionResult& result) {
    std::vector<std::string> out;
    for (const auto& b : result.blocks) out.push_back(b.locator);
    return out;
}

// The size is asserted first so the loop never indexes past either vector; each message names the
// block's position or its expected locator.
void expect_blocks(const ExtractionResult& result, const std::vector<Block>& expected) {
    const auto actual = blocks_of(result);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].locator, expected[i].locator) << "block " << i;
        EXPECT_EQ(actual[i].kind, expected[i].kind) << expected[i].locator;
        EXPECT_EQ(actual[i].text, expected[i].text) << expected[i].locator;
    }
}

// The readers' warnings are compared verbatim, so any change of wording must be made here as well.
const std::string STORED_VALUES =
    "Spreadsheet numbers are stored values: display formats (dates, percentages, currency) are not "
    "applied. Verify units against the original workbook before quantitative interpretation.";
const std::string MERGED =
    "Merged cells retain their stored anchor value; covered cells remain empty.";
const std::string UNREAD = "Charts or embedded objects could not be read completely.";
const std::string IMAGES = "Embedded images are not interpreted; no OCR was performed.";
const std::string OUTPUT_LIMIT =
    "Extracted text exceeds MAX_OUTPUT_CHARS; remaining content was not read.";

// Minimal packages: namespaces are real, everything else is as small as the
// readers allow.
const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
// The spreadsheet namespace as default, plus the r prefix that the workbook's sheet element uses
// for r:id.
const std::string S =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
// The prefix that rels() puts before each short type name, such as "worksheet" or "chart".
const std::string REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Ids are numbered from rId1 in vector order. The xlsx and pptx helpers rely on the first pair
// becoming rId1, and the xlsx helper relies on shared strings becoming rId2.
std::string rels(const std::vector<std::pair<std::string, std::string>>& typed_targets) {
    std::string out =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < typed_targets.size(); ++i) {
        out += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + REL_TYPE +
               typed_targets[i].first + "\" Target=\"" + typed_targets[i].second + "\"/>";
    }
    return out + "</Relationships>";
}

// A package holding only the main document part, with no relationships and no other parts.
std::string docx(const std::string& body) {
    return build_zip({{"word/document.xml",
                       "<w:document " + W + "><w:body>" + body + "</w:body></w:document>"}});
}

// Builds one sheet named "S", reached through workbook rId1. With an empty shared_strings
// argument, no shared-strings part or relationship is written at all.
std::string xlsx(const std::string& sheet_xml, const std::string& shared_strings = "") {
    std::vector<ZipMember> members = {
        {"xl/workbook.xml",
         "<workbook " + S +
             "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml", "<worksheet " + S + ">" + sheet_xml + "</worksheet>"}};
    if (shared_strings.empty()) {
        members.push_back(
            {"xl/_rels/workbook.xml.rels", rels({{"worksheet", "worksheets/sheet1.xml"}})});
    } else {
        members.push_back(
            {"xl/_rels/workbook.xml.rels", rels({{"worksheet", "worksheets/sheet1.xml"},
                                                 {"sharedStrings", "sharedStrings.xml"}})});
        members.push_back({"xl/sharedStrings.xml", "<sst " + S + ">" + shared_strings + "</sst>"});
    }
    return build_zip(members);
}

// Chart and drawing namespaces, declared both on a chart space and on the slide's chart reference.
const std::string C =
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";

// One slide holding `slide_body` and one chart whose part is `chart_xml`.
std::string pptx(const std::string& slide_body, const std::string& chart_xml) {
    const std::string p =
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    // The chain runs from presentation rId1 to the slide, then from the slide's rId1 to
    // "../charts/chart1.xml", which resolves to "ppt/charts/chart1.xml". The chart frame comes
    // after slide_body, so the chart follows the slide's text.
    return build_zip({
        {"ppt/presentation.xml", "<p:presentation " + p +
                                     "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/>"
                                     "</p:sldIdLst></p:presentation>"},
        {"ppt/_rels/presentation.xml.rels", rels({{"slide", "slides/slide1.xml"}})},
        {"ppt/slides/slide1.xml",
         "<p:sld " + p + "><p:cSld><p:spTree>" + slide_body +
             "<p:graphicFrame><a:graphic><a:graphicData><c:chart " + C +
             " r:id=\"rId1\"/></a:graphicData></a:graphic></p:graphicFrame>"
             "</p:spTree></p:cSld></p:sld>"},
        {"ppt/slides/_rels/slide1.xml.rels", rels({{"chart", "../charts/chart1.xml"}})},
        {"ppt/charts/chart1.xml", chart_xml},
    });
}

// One shape holding one paragraph of one run.
std::string text_paragraph(const std::string& text) {
    return "<p:sp><p:txBody><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// ptCount is set to the number of values, and the points are numbered from 0 in order. The tag
// lets the same helper build strLit and numLit. Values are pasted in unescaped.
std::string str_cache(const std::vector<std::string>& values, const char* tag = "strCache") {
    std::string out =
        std::string("<c:") + tag + "><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + values[i] + "</c:v></c:pt>";
    }
    return out + "</c:" + tag + ">";
}

}  // namespace

// Headings and paragraphs in the body share one counter (heading 1, paragraph 2, heading 3), while
// tables number their own rows. The other parts follow the body, ordered by part name: comments,
// endnotes, footer1, footnotes, header1. A tab and a line break inside paragraph 4 become a tab
// and a line feed.
TEST(DocxReader, WriterDocumentReadsBodyThenPartsInNameOrder) {
    const auto result = extract_document(OFFICE + "writer_report.docx");
    EXPECT_EQ(result.status, "read");
    EXPECT_TRUE(result.warnings.empty());
    // Row 1 keeps an empty middle field, so it has three fields like rows 2 and 3.
    expect_blocks(result, {
                              {"heading 1", "heading", "Johdanto"},  // style "Otsikko 1"
                              {"paragraph 2", "paragraph", "Arvioinnin kohteena on hanke."},
                              {"heading 3", "heading", "Methods"},  // style "Heading 2"
                              {"paragraph 4", "paragraph", "Vastaajia oli\t42\ntoisella rivillä."},
                              {"paragraph 5", "paragraph", "Kommentoitu kappale."},
                              {"paragraph 6", "paragraph", "Lähde mainitaan lopussa."},
                              {"table 1, row 1", "table", "Alue ja vuosi\t\tMäärä"},
                              {"table 1, row 2", "table", "Pohjoinen\t2024\t12"},
                              // The vertically covered cell stays empty; the nested table's
                              // paragraphs belong to its cell, quoted as one TSV field.
                              {"table 1, row 3", "table",
                               "\t2025\t\"Erittely:\nnaiset\n7\nmiehet\n\"\"5\"\"\n\""},
                              {"paragraph 7", "paragraph", "Loppu."},
                              {"comments: paragraph 1", "paragraph", "Tarkista luku."},
                              {"endnotes: paragraph 1", "paragraph", ""},
                              {"endnotes: paragraph 2", "paragraph", ""},
                              {"endnotes: paragraph 3", "paragraph", "\tTilastokeskus 2024."},
                              {"footer1: paragraph 1", "paragraph", "Luottamuksellinen"},
                              {"footnotes: paragraph 1", "paragraph", ""},
                              {"footnotes: paragraph 2", "paragraph", ""},
                              {"footnotes: paragraph 3", "paragraph", "\tHankkeen loppuraportti."},
                              {"header1: paragraph 1", "paragraph", "Arviointiraportti 2025"},
                          });
}

// Headings are found by the style's name rather than its id, or by a direct outline level; outline
// level 9 stays body text. In row 2 the second cell holds a paragraph and a nested table whose
// rows become lines of tab-joined cells, so that field has tabs and line feeds and is quoted.
TEST(DocxReader, PythonDocxHeadingsSpansAndNestedTables) {
    const auto result = extract_document(OFFICE + "python_docx_report.docx");
    EXPECT_EQ(result.status, "read");
    expect_blocks(
        result,
        {
            {"heading 1", "heading", "Introduction"},
            {"paragraph 2", "paragraph", "The programme reached 42 municipalities."},
            {"heading 3", "heading", "Arviointikysymykset"},  // named "Otsikko 2", id "Custom7"
            {"paragraph 4", "paragraph", "Outline level 9 is body text."},
            {"heading 5", "heading", "Direct outline level makes a heading."},
            {"table 1, row 1", "table", "Region\tYears\t"},
            {"table 1, row 2", "table", "\"North\nSouth\"\t\"12\ninner a\ninner\tb\n\"\t15"},
            {"table 1, row 3", "table", "\t7\t9"},
            {"paragraph 6", "paragraph", ""},
            {"paragraph 7", "paragraph", "Tab\tand quote \" in text."},
            {"header1: paragraph 1", "paragraph", "Header: evaluation 2025"},
        });
}

// An image-only body still yields its one empty paragraph, and the two warnings make the result
// partial.
TEST(DocxReader, ImageOnlyBodyIsPartialWithoutOcr) {
    const auto result = extract_document(OFFICE + "python_docx_image_only.docx");
    EXPECT_EQ(result.status, "partial");
    EXPECT_EQ(
        result.warnings,
        (std::vector<std::string>{
            IMAGES,
            "Document body has no extractable text; images were not read. No OCR was performed."}));
    expect_blocks(result, {{"paragraph 1", "paragraph", ""}});
}

TEST(DocxReader, MalformedPartAddsNothingEvenAfterADiagnostic) {
    // The span failure comes first in the stream, but a part that is not
    // well-formed XML is a parse failure and contributes no block.
    const auto broken = extract_bytes(
        ".docx", docx("<w:p><w:r><w:t>first</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:tcPr>"
                      "<w:gridSpan w:val=\"x\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl><w:p>"));
    // The stray opening w:p at the end makes the part not well-formed, so even the earlier "first"
    // paragraph is lost and the status is "error".
    EXPECT_EQ(broken.status, "error");
    EXPECT_EQ(broken.warnings,
              std::vector<std::string>{
                  "Document extraction failed (xml_syntax); unread content was not indexed."});

    const auto diagnostic = extract_bytes(
        ".docx", docx("<w:p><w:r><w:t>first</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:tcPr>"
                      "<w:gridSpan w:val=\"x\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>"));
    // Without the stray element, only the table with the non-numeric span is dropped, with its own
    // warning; the paragraph before it stays.
    EXPECT_EQ(diagnostic.status, "partial");
    EXPECT_EQ(diagnostic.warnings, std::vector<std::string>{"Invalid DOCX table cell span."});
    EXPECT_EQ(locators_of(diagnostic), std::vector<std::string>{"paragraph 1"});
}

TEST(DocxReader, HostileSpansStopAtTheOutputLimitAndNestingIsTakenOnce) {
    // A few KB of XML asking for ~50 million empty fields is refused by the
    // output limit before anything large is built.
    std::string wide = "<w:tbl><w:tr>";
    // 3000 cells asking for 16384 columns each make 49,152,000 fields.
    for (int i = 0; i < 3000; ++i)
        wide += "<w:tc><w:tcPr><w:gridSpan w:val=\"16384\"/></w:tcPr><w:p/></w:tc>";
    wide += "</w:tr></w:tbl>";
    const auto refused =
        extract_bytes(".docx", docx("<w:p><w:r><w:t>kept</w:t></w:r></w:p>" + wide));
    // The row block is refused before it is added, so only the earlier paragraph remains, and the
    // output-limit warning makes the result partial.
    EXPECT_EQ(refused.status, "partial");
    EXPECT_EQ(refused.warnings, std::vector<std::string>{OUTPUT_LIMIT});
    EXPECT_EQ(locators_of(refused), std::vector<std::string>{"paragraph 1"});

    // Paragraphs nested 150 deep in text boxes inside a cell: the innermost
    // text is taken once, not once per enclosing paragraph (151 times would
    // pass the output limit).
    const std::string text(250'000, 'x');
    std::string nested = "<w:tbl><w:tr><w:tc>";
    for (int i = 0; i < 150; ++i) nested += "<w:p><w:r><w:txbxContent>";
    nested += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    for (int i = 0; i < 150; ++i) nested += "</w:txbxContent></w:r></w:p>";
    nested += "</w:tc></w:tr></w:tbl>";
    const auto read =
        extract_bytes(".docx", docx("<w:p><w:r><w:t>kept</w:t></w:r></w:p>" + nested));
    EXPECT_EQ(read.status, "read");
    EXPECT_TRUE(read.warnings.empty());
    ASSERT_GE(read.blocks.size(), 2u);
    EXPECT_EQ(read.blocks[0].text, "kept");
    // Counts the x characters over every table-row chunk. Overlapping chunks repeat some of them,
    // so the check below is a range rather than an exact count.
    std::size_t xs = 0;
    for (std::size_t i = 1; i < read.blocks.size(); ++i) {
        EXPECT_EQ(read.blocks[i].locator.rfind("table 1, row 1", 0), 0u) << read.blocks[i].locator;
        for (char c : read.blocks[i].text) xs += c == 'x';
    }
    // Long blocks are cut into chunks that overlap a little; 151 copies
    // would be over 37 million characters.
    EXPECT_GE(xs, text.size());
    EXPECT_LT(xs, 2 * text.size()) << "the innermost text appears once";
}

TEST(DocxReader, LibreOfficeTextBoxesAreReadOnceOnTheirOwnLines) {
    // LibreOffice writes each text box twice (mc:Choice and mc:Fallback);
    // one branch is read, and the box's paragraphs are lines of their own,
    // in the body and in a table cell alike.
    const auto result = extract_document(OFFICE + "writer_text_boxes.docx");
    EXPECT_EQ(result.status, "read");
    EXPECT_TRUE(result.warnings.empty());
    expect_blocks(result,
                  {
                      {"paragraph 1", "paragraph",
                       "Ennen laatikkoa ja jälkeen tulee tekstiä.\nLaatikko kertoo\ntoisen rivin"},
                      {"paragraph 2", "paragraph", "Tavallinen kappale."},
                      {"table 1, row 1", "table",
                       "\"Solu ennen ja jälkeen\nSolun laatikko\nToinen kappale\"\t42"},
                      {"paragraph 3", "paragraph",
                       "Kappale, jossa laatikko on ankkuroitu alkuun.\nAnkkuroitu laatikko"},
                  });
}

TEST(DocxReader, AlternateContentBranchesAndNestedParagraphs) {
    const std::string mc =
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    const std::string wps =
        "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";
    // A prefix no reader understands, used to force a choice to be skipped.
    const std::string unknown = "xmlns:x9=\"urn:example:not-understood\"";
    auto run = [](const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; };
    // Wraps paragraphs in a text box inside a drawing run; an empty string becomes an empty
    // paragraph.
    auto box = [&](const std::vector<std::string>& paragraphs) {
        std::string out = "<w:r><w:drawing><w:txbxContent>";
        for (const auto& p : paragraphs) out += p.empty() ? "<w:p/>" : "<w:p>" + run(p) + "</w:p>";
        return out + "</w:txbxContent></w:drawing></w:r>";
    };
    auto alternate = [&](const std::string& choices, const std::string& fallback) {
        return "<mc:AlternateContent " + mc + ">" + choices + "<mc:Fallback>" + fallback +
               "</mc:Fallback></mc:AlternateContent>";
    };
    // The namespace declaration goes on the Choice element itself, so the prefix named in Requires
    // is declared there or, as with "zz", nowhere.
    auto choice = [&](const std::string& declaration, const std::string& requirement,
                      const std::string& body) {
        return "<mc:Choice " + declaration + " Requires=\"" + requirement + "\">" + body +
               "</mc:Choice>";
    };
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> texts;  // block texts in order
    };
    // A choice is taken only when every prefix in Requires is declared and understood. The first
    // such choice wins, and later choices and the fallback are skipped. When no choice is taken
    // the fallback is read, and with no fallback nothing is. Text-box paragraphs become lines of
    // their own, with no empty line before a box that opens a paragraph.
    const std::vector<Case> cases = {
        {"box in the middle",
         "<w:p>" + run("ennen") + box({"A", "B"}) + run("jälkeen") + "</w:p>",
         {"ennen\nA\nB\njälkeen"}},
        {"box first: no empty line before it",
         "<w:p>" + box({"A"}) + run("teksti") + "</w:p>",
         {"A\nteksti"}},
        {"box alone", "<w:p>" + box({"A"}) + "</w:p>", {"A"}},
        {"empty box paragraph is an empty line, as in a cell",
         "<w:p>" + run("a") + box({"", "B"}) + "</w:p>",
         {"a\n\nB"}},
        {"box inside a box",
         "<w:p>" + run("a") + "<w:r><w:txbxContent><w:p>" + run("b") + box({"c"}) + run("d") +
             "</w:p></w:txbxContent></w:r></w:p>",
         {"a\nb\nc\nd"}},
        {"understood choice, fallback skipped",
         "<w:p>" + run("a") + alternate(choice(wps, "wps", box({"valinta"})), box({"varalla"})) +
             "</w:p>",
         {"a\nvalinta"}},
        {"unknown requirement gives way to the next choice",
         "<w:p>" +
             alternate(choice(unknown, "x9", box({"tuntematon"})) +
                           choice(wps, "wps", box({"toinen"})) +
                           choice(wps, "wps", box({"kolmas"})),
                       box({"varalla"})) +
             "</w:p>",
         {"toinen"}},
        {"one unknown prefix among several, or an undeclared one: fallback",
         "<w:p>" +
             alternate(choice(wps + " " + unknown, "wps x9", box({"kaksi"})) +
                           choice("", "zz", box({"julistamaton"})),
                       box({"varalla"})) +
             "</w:p>",
         {"varalla"}},
        {"no understood choice and no fallback: nothing",
         "<w:p>" + run("a") + "<mc:AlternateContent " + mc + ">" +
             choice(unknown, "x9", box({"tuntematon"})) + "</mc:AlternateContent></w:p>",
         {"a"}},
        {"alternate paragraphs at body level",
         alternate(choice(wps, "wps", "<w:p>" + run("yksi") + "</w:p>"),
                   "<w:p>" + run("kaksi") + "</w:p>") +
             "<w:p>" + run("loppu") + "</w:p>",
         {"yksi", "loppu"}},
        {"box in a cell: the cell's paragraphs each once",
         "<w:tbl><w:tr><w:tc><w:p>" + run("solu") +
             alternate(choice(wps, "wps", box({"A"})), box({"A"})) + "</w:p><w:p>" + run("toinen") +
             "</w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>",
         {"\"solu\nA\ntoinen\"\t"}},
    };
    // Every case must read cleanly; only the block texts are compared, in order.
    for (const Case& c : cases) {
        const auto result = extract_bytes(".docx", docx(c.body));
        EXPECT_EQ(result.status, "read") << c.name;
        std::vector<std::string> texts;
        for (const auto& block : result.blocks) texts.push_back(block.text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// Slide 1 gives one paragraph, three table rows and two series of four chart points. Slide 2 gives
// two paragraphs and one series of three points. Slide 3 gives no block, only its warning. So
// blocks[9] is series 2, point 1 of the bar chart, and blocks[14] is the first pie point.
TEST(PptxReader, ImpressSlidesTablesAndNativeCharts) {
    const auto result = extract_document(OFFICE + "impress_chart.pptx");
    EXPECT_EQ(result.status, "partial");
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Slide 3 has no extractable text; no OCR was performed."});
    std::vector<std::string> expected = {"slide 1, paragraph 1", "slide 1, block 2, table row 1",
                                         "slide 1, block 3, table row 2",
                                         "slide 1, block 4, table row 3"};
    for (int series = 1; series <= 2; ++series) {
        for (int point = 0; point < 4; ++point) {
            expected.push_back("slide 1, chart 1, series " + std::to_string(series) + ", point " +
                               std::to_string(point));
        }
    }
    for (const char* more :
         {"slide 2, paragraph 1", "slide 2, paragraph 2", "slide 2, chart 1, series 1, point 0",
          "slide 2, chart 1, series 1, point 1", "slide 2, chart 1, series 1, point 2"}) {
        expected.push_back(more);
    }
    EXPECT_EQ(locators_of(result), expected);
    EXPECT_EQ(result.blocks[1].text, "Alue\tMäärä");
    EXPECT_EQ(result.blocks[1].kind, "table");
    EXPECT_EQ(result.blocks[10].kind, "chart");
    // Slide 2's second paragraph keeps its internal line break as a line feed.
    EXPECT_EQ(result.blocks[13].text, "Kysely\nsyksy 2025");

    // The whole record, byte for byte: key order, separators, nulls.
    EXPECT_EQ(
        result.blocks[14].text,
        "{\"slide\": 2, \"slide_context\": \"Vastaajien jakauma\\nKysely\\nsyksy 2025\", "
        "\"slide_context_role\": \"context_only_not_verified_metric\", \"chart_title\": null, "
        "\"chart_type\": \"pieChart\", \"grouping\": null, \"axes\": [], \"series\": \"Osuus\", "
        "\"series_position\": 1, \"point_index\": 0, \"category\": \"Tyytyväinen\", "
        "\"category_format_code\": null, \"cached_value\": \"0.62\", \"value_format_code\": "
        "\"General\", "
        "\"value_role\": \"raw_cache_not_rendered_value\", \"data_labels\": {\"chart\": "
        "{\"defaults\": {}, "
        "\"point\": {}}, \"series\": {\"defaults\": {\"number_format\": null, \"showVal\": \"0\", "
        "\"showPercent\": \"0\", \"showCatName\": \"0\", \"showSerName\": \"0\"}, \"point\": "
        "{}}}}");

    // The slide context is the slide's text, table cells included, one item per line. Cached
    // values stay strings, not numbers.
    const auto bar = veltrani::common::parse_ordered_or_discarded(result.blocks[9].text);
    ASSERT_FALSE(bar.is_discarded());
    EXPECT_EQ(bar["slide_context"], "Osallistujat 2025\nAlue\nMäärä\nPohjoinen\n21\nEtelä\n28");
    EXPECT_EQ(bar["chart_title"], "Osallistujat neljänneksittäin");
    EXPECT_EQ(bar["grouping"], "clustered");
    EXPECT_EQ(bar["series"], "Miehet");
    EXPECT_EQ(bar["series_position"], 2);
    EXPECT_EQ(bar["point_index"], 1);
    EXPECT_EQ(bar["category"], "Q2");
    EXPECT_EQ(bar["cached_value"], "11");
    ASSERT_EQ(bar["axes"].size(), 2u);
    EXPECT_EQ(bar["axes"][0]["type"], "catAx");
    EXPECT_EQ(bar["axes"][0]["title"], "Neljännes");
    EXPECT_EQ(bar["axes"][1]["number_format"]["formatCode"], "General");
}

TEST(PptxReader, ShapesInAlternateContentAreReadOnce) {
    // An understood choice is read and its fallback skipped; an unknown
    // requirement gives way to the next choice, and to the fallback when no
    // choice is understood.
    const auto result = extract_document(OFFICE + "pptx_alternate_content.pptx");
    EXPECT_EQ(result.status, "read");
    EXPECT_TRUE(result.warnings.empty());
    expect_blocks(result, {
                              {"slide 1, paragraph 1", "paragraph", "Otsikko"},
                              {"slide 1, paragraph 2", "paragraph", "Kaava valinnassa"},
                              {"slide 1, paragraph 3", "paragraph", "Toinen valinta"},
                              {"slide 1, paragraph 4", "paragraph", "Varalla"},
                              {"slide 1, paragraph 5", "paragraph", "kaksi riviä"},
                              {"slide 1, paragraph 6", "paragraph", "Loppu"},
                          });
}

TEST(PptxReader, ChartContextTakesOneBranchOfAlternateContent) {
    // The slide context of a chart record comes from the read branch only.
    const std::string mc =
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\"";
    // Both branches hold the same text, so a context built from both would read
    // "Konteksti\nKonteksti".
    const std::string slide = "<mc:AlternateContent " + mc + "><mc:Choice Requires=\"a14\">" +
                              text_paragraph("Konteksti") + "</mc:Choice><mc:Fallback>" +
                              text_paragraph("Konteksti") + "</mc:Fallback></mc:AlternateContent>";
    const std::string chart = "<c:chartSpace " + C +
                              "><c:chart><c:plotArea><c:barChart><c:ser><c:tx><c:v>Sarja</c:v>"
                              "</c:tx><c:cat>" +
                              str_cache({"a"}, "strLit") + "</c:cat><c:val>" +
                              str_cache({"1"}, "numLit") +
                              "</c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
    const auto result = extract_bytes(".pptx", pptx(slide, chart));
    EXPECT_EQ(result.status, "read") << (result.warnings.empty() ? "" : result.warnings.back());
    // Exactly one paragraph from the taken branch and one chart record.
    ASSERT_EQ(result.blocks.size(), 2u);
    EXPECT_EQ(result.blocks[0].text, "Konteksti");
    const auto record = veltrani::common::parse_ordered_json(result.blocks[1].text);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value().at("slide_context"), "Konteksti");
}

// Each slide carries one chart with a different fault. Every fault becomes a warning prefixed with
// its slide and chart, and the chart gives no block. The slides' text still does, so the number of
// paragraph blocks equals the number of warnings.
TEST(PptxReader, EveryBrokenChartOnlyWarnsAndTheSlidesStay) {
    const auto result = extract_document(OFFICE + "hostile_pptx_charts.pptx");
    const std::vector<std::string> messages = {
        "Chart cache is sparse; missing indices were not inferred.",
        "Only single native category charts are supported; combo/XY/extended charts were not "
        "interpreted.",
        "Only single native category charts are supported; combo/XY/extended charts were not "
        "interpreted.",
        "Chart numeric cache contains an unsupported value.",  // "1,5"
        "Chart numeric cache contains an unsupported value.",  // " 2"
        "Chart series label is missing; no group name was inferred.",
        "Chart data extensions are unsupported; cached values were not interpreted.",
        "Chart category/value indices do not align.",
        "Chart cache count is invalid or exceeds MAX_GRID_CELLS.",
        "Chart cache has missing, duplicate or invalid point indices/values.",
        "Chart data-label indices do not align.",
        "Chart has ambiguous data-label collections.",
        "Chart XML is malformed.",
        "DTD/entity declarations in Office XML are not supported.",
        "Native chart plot area is missing.",
        "Chart has no series.",
        "Chart cache type is unsupported or ambiguous.",
        "Chart reference has no unique stored cache.",
        "Chart relationship is missing, external or unsupported.",  // target leaves the archive
    };
    std::vector<std::string> expected;
    // Entry i of messages is expected for slide i + 1, so the list must stay in slide order.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        expected.push_back("Slide " + std::to_string(i + 1) + ", chart 1: " + messages[i]);
    }
    EXPECT_EQ(result.status, "partial");
    EXPECT_EQ(result.warnings, expected);
    ASSERT_EQ(result.blocks.size(), messages.size());
    for (const auto& block : result.blocks) EXPECT_EQ(block.kind, "paragraph");
}

TEST(PptxReader, ChartLabelsAxesAndFormatsReachTheRecord) {
    // Categories in strLit are stored out of order (idx 1 before idx 0) and must be matched by
    // idx. Point 0 has its own formatCode, while point 1 falls back to the cache's. The
    // chart-level dLbls on lineChart become the chart defaults, and the series dLbl with idx 1
    // appears only in point 1's record. This extension list does not raise the data-extension
    // warning.
    const std::string chart =
        "<c:chartSpace " + C +
        "><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Otsikko</a:t></a:r></a:p>"
        "<a:p><a:r><a:t>toinen</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea>"
        "<c:lineChart><c:grouping val=\"standard\"/>"
        "<c:dLbls><c:numFmt formatCode=\"0%\" sourceLinked=\"0\"/><c:showVal val=\"1\"/></c:dLbls>"
        "<c:ser><c:tx><c:v>Sarja</c:v></c:tx>"
        "<c:dLbls><c:dLbl><c:idx val=\"1\"/><c:delete "
        "val=\"1\"/><c:tx><c:rich><a:p><a:r><a:t>oma</a:t></a:r></a:p>"
        "</c:rich></c:tx></c:dLbl><c:showSerName/></c:dLbls>"
        "<c:cat><c:strLit><c:ptCount val=\"2\"/><c:pt idx=\"1\"><c:v>B</c:v></c:pt><c:pt "
        "idx=\"0\"><c:v>A</c:v>"
        "</c:pt></c:strLit></c:cat>"
        "<c:val><c:numRef><c:f>S!B1:B2</c:f><c:numCache><c:formatCode>0.0</c:formatCode><c:ptCount "
        "val=\"2\"/>"
        "<c:pt idx=\"0\" formatCode=\"#,##0\"><c:v>-1.5e3</c:v></c:pt><c:pt "
        "idx=\"1\"><c:v>.5</c:v></c:pt>"
        "</c:numCache></c:numRef></c:val></c:ser></c:lineChart>"
        "<c:valAx><c:title><c:tx><c:strRef><c:strCache><c:ptCount val=\"1\"/><c:pt "
        "idx=\"0\"><c:v>€</c:v></c:pt>"
        "</c:strCache></c:strRef></c:tx></c:title><c:dispUnits><c:builtInUnit val=\"thousands\"/>"
        "<c:dispUnitsLbl><c:tx><c:rich><a:p><a:r><a:t>tuhatta</a:t></a:r></a:p></c:rich></c:tx></"
        "c:dispUnitsLbl>"
        "</c:dispUnits></c:valAx><c:extLst><c:ext><c:showDataLabelsRange "
        "val=\"0\"/></c:ext></c:extLst>"
        "</c:plotArea></c:chart></c:chartSpace>";
    const auto result = extract_bytes(".pptx", pptx(text_paragraph("Kuva 1"), chart));
    EXPECT_EQ(result.status, "read");
    EXPECT_TRUE(result.warnings.empty());
    ASSERT_EQ(
        locators_of(result),
        (std::vector<std::string>{"slide 1, paragraph 1", "slide 1, chart 1, series 1, point 0",
                                  "slide 1, chart 1, series 1, point 1"}));
    // Shared by both records: the two title paragraphs joined by a line feed, and only the value
    // axis. The axis title comes from its string cache, and both display-unit entries appear: the
    // built-in one with empty text and the label with a null value.
    const std::string common_head =
        "{\"slide\": 1, \"slide_context\": \"Kuva 1\", \"slide_context_role\": "
        "\"context_only_not_verified_metric\", "
        "\"chart_title\": \"Otsikko\\ntoinen\", \"chart_type\": \"lineChart\", \"grouping\": "
        "\"standard\", "
        "\"axes\": [{\"type\": \"valAx\", \"title\": \"€\", \"number_format\": null, "
        "\"display_units\": "
        "[{\"type\": \"builtInUnit\", \"value\": \"thousands\", \"text\": \"\"}, {\"type\": "
        "\"dispUnitsLbl\", "
        "\"value\": null, \"text\": \"tuhatta\"}]}], \"series\": \"Sarja\", \"series_position\": "
        "1, ";
    const std::string chart_labels =
        "\"chart\": {\"defaults\": {\"number_format\": {\"formatCode\": \"0%\", \"sourceLinked\": "
        "\"0\"}, "
        "\"showVal\": \"1\"}, \"point\": {}}, ";
    // showSerName has no val attribute, so it is recorded as null.
    const std::string series_defaults =
        "\"defaults\": {\"number_format\": null, \"showSerName\": null}";
    // Cached values keep their raw text, "-1.5e3" and ".5", without normalizing.
    EXPECT_EQ(result.blocks[1].text, common_head +
                                         "\"point_index\": 0, \"category\": \"A\", "
                                         "\"category_format_code\": null, \"cached_value\": "
                                         "\"-1.5e3\", \"value_format_code\": \"#,##0\", "
                                         "\"value_role\": \"raw_cache_not_rendered_value\", "
                                         "\"data_labels\": {" +
                                         chart_labels + "\"series\": {" + series_defaults +
                                         ", \"point\": {}}}}");
    EXPECT_EQ(
        result.blocks[2].text,
        common_head +
            "\"point_index\": 1, \"category\": \"B\", \"category_format_code\": null, "
            "\"cached_value\": \".5\", "
            "\"value_format_code\": \"0.0\", \"value_role\": \"raw_cache_not_rendered_value\", "
            "\"data_labels\": {" +
            chart_labels + "\"series\": {" + series_defaults +
            ", \"point\": {\"number_format\": null, \"delete\": \"1\", \"stored_text\": "
            "\"oma\"}}}}");
}

// Chart records are never chunked or cut. A record whose context makes it longer than CHUNK_CHARS
// is dropped with a warning, while the slide's paragraph is still emitted.
TEST(PptxReader, ChartRecordsNeverTruncateALongSlideContext) {
    const std::string chart = "<c:chartSpace " + C +
                              "><c:chart><c:plotArea><c:barChart><c:ser><c:tx><c:v>S</c:v>"
                              "</c:tx><c:cat>" +
                              str_cache({"a"}, "strLit") + "</c:cat><c:val>" +
                              str_cache({"1"}, "numLit") +
                              "</c:val></c:ser></c:barChart></c:plotArea></c:chart>"
                              "</c:chartSpace>";
    // The record around a 1,500-character context fits; around 2,400 it does
    // not, and a context longer than a chunk cannot fit at all.
    const std::vector<std::pair<std::size_t, bool>> cases = {
        {1500, true}, {2400, false}, {3000, false}};
    for (const auto& [length, fits] : cases) {
        SCOPED_TRACE(length);
        const auto result =
            extract_bytes(".pptx", pptx(text_paragraph(std::string(length, 'k')), chart));
        std::size_t charts = 0;
        for (const auto& block : result.blocks) charts += block.kind == "chart";
        EXPECT_EQ(charts, fits ? 1u : 0u);
        EXPECT_EQ(result.status, fits ? "read" : "partial");
        if (!fits) {
            EXPECT_EQ(result.warnings,
                      std::vector<std::string>{"Slide 1, chart 1: Chart record with context "
                                               "exceeds CHUNK_CHARS; labels were not truncated."});
        }
    }
}

// Sheet names are quoted in locators, with an inner apostrophe doubled. Each row spans all the
// sheet's columns, and formulas read "=expression [cached: value]". The A5 field contains quotes,
// so it is TSV-quoted with each quote doubled.
TEST(XlsxReader, CalcWorkbookSharedStringsFormulasAndQuotedSheetName) {
    const auto result = extract_document(OFFICE + "calc_workbook.xlsx");
    EXPECT_EQ(result.status, "read");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{STORED_VALUES, MERGED}));
    expect_blocks(
        result, {
                    {"sheet 'Vastaukset'!A1:C1", "table", "Alue\tMäärä\tPvm"},
                    {"sheet 'Vastaukset'!A2:C2", "table",
                     "Pohjoinen\t12\t45672"},  // dates stay serial numbers
                    {"sheet 'Vastaukset'!A3:C3", "table", "Etelä\t18\t45716"},
                    {"sheet 'Vastaukset'!A4:C4", "table", "Yhteensä\t=SUM(B2:B3) [cached: 30]\t"},
                    {"sheet 'Vastaukset'!A5:C5", "table",
                     "Teksti\t\"=A2&\"\" ja \"\"&A3 [cached: Pohjoinen ja Etelä]\"\t"},
                    {"sheet 'Vastaukset'!A6:C6", "table", "Yhdistetty huomautus\t\t"},
                    {"sheet 'Q1''s data'!A1:C1", "table", "Kysymys\tVastaus\tOsuus"},
                    {"sheet 'Q1''s data'!A2:C2", "table", "Tyytyväisyys\t4.5\t=B2/5 [cached: 0.9]"},
                    {"sheet 'Q1''s data'!A3:C3", "table", "Vastaajia\t120\t"},
                });
}

// Formulas with no cached value are marked "[cached result unavailable]"; that adds a warning and
// makes the result partial.
TEST(XlsxReader, OpenpyxlWorkbookWithoutCachedResultsAndWithAChart) {
    const auto result = extract_document(OFFICE + "openpyxl_workbook.xlsx");
    EXPECT_EQ(result.status, "partial");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{STORED_VALUES,
                                        "Formula cells without cached results were not calculated.",
                                        MERGED, UNREAD}));
    const auto blocks = blocks_of(result);
    ASSERT_EQ(blocks.size(), 14u);
    EXPECT_EQ(
        blocks[3].text,
        "Total\t=SUM(B2:B3) [cached result unavailable]\t=C2+C3 [cached result unavailable]\t");
    EXPECT_EQ(blocks[4].text, "Yes/no\t1\t\"tab\tin text\"\t\"quote \"\" here\"");
    EXPECT_EQ(blocks[5].text, "\t\t\t");  // row 6 has no cells
    EXPECT_EQ(blocks[9].locator, "sheet 'Q1''s data'!A3:C3");
    EXPECT_EQ(blocks[13].locator, "sheet 'Chart'!A4:B4");
}

// The inline string's runs are joined ("inline"), the boolean and the error keep their stored
// text, and shared string 1 includes its phonetic run ("tokaph"). Cells without r follow the
// previous cell, and F2 widens both rows to six columns, leaving D2 and E2 empty. A shared formula
// with no stored text gets a placeholder and the warning that makes the result partial. The
// escaped ampersand is decoded. A formula cell of type "s" looks up its cached 0 as a shared
// string, giving "eka".
TEST(XlsxReader, StoredValuesAndFormulaForms) {
    const auto result = extract_bytes(
        ".xlsx",
        xlsx("<sheetData><row><c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
             "<c t=\"b\"><v>1</v></c><c t=\"e\"><v>#DIV/0!</v></c><c t=\"s\"><v>1</v></c></row>"
             "<row><c><f t=\"shared\" si=\"0\"/><v>4</v></c><c "
             "t=\"str\"><f>A1&amp;\"\"</f><v></v></c>"
             "<c t=\"s\"><f>X1</f><v>0</v></c><c r=\"F2\"><v>7</v></c></row></sheetData>",
             "<si><t>eka</t></si><si><r><t>toka</t></r><rPh><t>ph</t></rPh></si>"));
    EXPECT_EQ(result.status, "partial");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  STORED_VALUES,
                  "Some formula expressions are stored indirectly and are not reconstructed."}));
    expect_blocks(result, {
                              {"sheet 'S'!A1:F1", "table", "inline\t1\t#DIV/0!\ttokaph\t\t"},
                              {"sheet 'S'!A2:F2", "table",
                               "=[shared/array formula expression unavailable] [cached: "
                               "4]\t\"=A1&\"\"\"\" [cached: ]\"\t"
                               "=X1 [cached: eka]\t\t\t7"},
                          });
}

// Column ALL is 1·676 + 12·26 + 12 = 1000, so the dimension asks for 1000 × 2000 = 2,000,000
// cells. An empty sheetData still yields every row, each with 1000 empty fields joined by 999
// tabs.
TEST(XlsxReader, GridLimitIsInclusiveAndEarlierSheetsStay) {
    const auto at_limit =
        extract_bytes(".xlsx", xlsx("<dimension ref=\"A1:ALL2000\"/><sheetData/>"));
    EXPECT_EQ(at_limit.status, "read");
    ASSERT_EQ(at_limit.blocks.size(), 2000u);
    EXPECT_EQ(at_limit.blocks.back().locator, "sheet 'S'!A2000:ALL2000");
    EXPECT_EQ(at_limit.blocks.back().text, std::string(999, '\t'));

    // Past the grid limit the reader stops at that sheet: the earlier sheet's block stays and no
    // later sheet is read.
    const auto past = extract_document(OFFICE + "hostile_xlsx_grid.xlsx");
    EXPECT_EQ(past.status, "partial");
    EXPECT_EQ(past.warnings,
              (std::vector<std::string>{
                  STORED_VALUES,
                  "Worksheet alignment exceeds MAX_GRID_CELLS; remaining sheets were not read."}));
    EXPECT_EQ(locators_of(past), std::vector<std::string>{"sheet 'Small'!A1:B1"});
}

TEST(XlsxReader, RepeatedSharedStringsAndLongSheetsMeetTheLimits) {
    // One 1 MB shared string referenced by 40 cells of one row: the row's
    // text would pass MAX_OUTPUT_CHARS, so nothing of it is built or added.
    std::string row = "<row r=\"2\">";
    // Cells without r fill columns A to AN (40 = 1·26 + 14), so row 1's locator spans A:AN too,
    // although it has one value.
    for (int i = 0; i < 40; ++i) row += "<c t=\"s\"><v>0</v></c>";
    const auto wide = extract_bytes(
        ".xlsx", xlsx("<sheetData><row r=\"1\"><c><v>1</v></c></row>" + row + "</row></sheetData>",
                      "<si><t>" + std::string(1'000'000, 'y') + "</t></si>"));
    EXPECT_EQ(wide.status, "partial");
    EXPECT_EQ(wide.warnings, (std::vector<std::string>{STORED_VALUES, OUTPUT_LIMIT}));
    EXPECT_EQ(locators_of(wide), std::vector<std::string>{"sheet 'S'!A1:AN1"});

    // A one-cell dimension at row 100001 asks for 100001 one-field rows; reading stops at
    // MAX_BLOCKS with the block-limit warning.
    const auto tall = extract_bytes(".xlsx", xlsx("<dimension ref=\"A100001\"/><sheetData/>"));
    EXPECT_EQ(tall.status, "partial");
    EXPECT_EQ(
        tall.warnings,
        (std::vector<std::string>{
            STORED_VALUES, "Block count exceeds MAX_BLOCKS; remaining content was not read."}));
    EXPECT_EQ(tall.blocks.size(), MAX_BLOCKS);
    // Each of these rows is a lone empty field, so its text is a quoted empty string.
    EXPECT_EQ(tall.blocks.back().text, "\"\"");
}

// The cases show letters then digits, each optionally after one dollar sign, letters in either
// case, no leading zero and a row of at least 1. More than three letters or seven digits is
// refused as invalid syntax. A well-formed coordinate past XFD or row 1048576 gets the
// format-limits message instead.
TEST(XlsxReader, CellCoordinates) {
    struct Case {
        const char* text;
        std::uint32_t row;
        std::uint32_t column;
        const char* failure;  // nullptr when valid
    };
    const std::vector<Case> cases = {
        {"A1", 1, 1, nullptr},
        {"$b$7", 7, 2, nullptr},
        {"AA10", 10, 27, nullptr},
        {"XFD1048576", 1048576, 16384, nullptr},
        {"XFE1", 0, 0, "Spreadsheet coordinate exceeds format limits."},
        {"A1048577", 0, 0, "Spreadsheet coordinate exceeds format limits."},
        {"ZZZ9999999", 0, 0, "Spreadsheet coordinate exceeds format limits."},
        {"A0", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"A01", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"AAAA1", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"A12345678", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"1A", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"A1 ", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"$$A1", 0, 0, "Invalid spreadsheet cell coordinate."},
        {"", 0, 0, "Invalid spreadsheet cell coordinate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.failure == nullptr) {
            const CellCoordinate at = parse_cell_coordinate(c.text);
            EXPECT_EQ(at.row, c.row);
            EXPECT_EQ(at.column, c.column);
        } else {
            try {
                parse_cell_coordinate(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const ExtractionFailure& e) {
                EXPECT_EQ(std::string(e.what()), c.failure);
            }
        }
    }
}

// The status is "error" when no block is kept and "partial" when some are. Every spreadsheet case
// starts with the stored-values warning, even the ones that end in error.
TEST(OfficeReaders, HostilePackagesEndInStatusesAndFixedWarnings) {
    struct Case {
        const char* file;
        const char* status;
        std::vector<std::string> warnings;
        std::vector<std::string> locators;
    };
    // In the parts-order case "header10" comes before "header2", so parts are ordered by name as
    // text, not by number. In the cells case, a sheet with a missing relationship is skipped and
    // one with bad coordinates is refused, leaving the four rows of "Fine".
    const std::vector<Case> cases = {
        {"hostile_docx_missing_document.docx",
         "error",
         {"Required Office XML part is missing."},
         {}},
        {"hostile_docx_doctype.docx",
         "error",
         {"DTD/entity declarations in Office XML are not supported."},
         {}},
        {"hostile_docx_utf16_doctype_header.docx",
         "partial",
         {"DTD/entity declarations in Office XML are not supported."},
         {"paragraph 1"}},
        {"hostile_docx_bomb.docx", "error", {"Archive member exceeds MAX_MEMBER_BYTES."}, {}},
        {"hostile_docx_malformed.docx",
         "error",
         {"Document extraction failed (xml_syntax); unread content was not indexed."},
         {}},
        {"hostile_docx_bad_grid.docx", "partial", {"Invalid DOCX table grid."}, {"paragraph 1"}},
        {"hostile_docx_bad_span.docx",
         "partial",
         {"Invalid DOCX table cell span."},
         {"table 1, row 1", "table 1, row 2"}},
        {"hostile_docx_parts_order.docx",
         "partial",
         {UNREAD},
         {"heading 1", "paragraph 2", "heading 3", "heading 4", "paragraph 5", "paragraph 6",
          "footer1: paragraph 1", "footnotes: paragraph 1", "footnotes: paragraph 2",
          "header10: paragraph 1", "header2: paragraph 1"}},
        {"hostile_pptx_missing_slide.pptx",
         "partial",
         {"Slide relationship is missing or unsupported."},
         {"slide 1, paragraph 1"}},
        {"hostile_pptx_escaping_slide.pptx",
         "error",
         {"Slide relationship is missing or unsupported."},
         {}},
        {"hostile_pptx_duplicate_rel.pptx",
         "error",
         {"Missing or duplicate Office relationship ID."},
         {}},
        {"hostile_xlsx_cells.xlsx",
         "partial",
         {STORED_VALUES, "Workbook contains a sheet with an unsupported or missing relationship.",
          "Worksheet has inconsistent or duplicate cell coordinates."},
         {"sheet 'Fine'!A1:C1", "sheet 'Fine'!A2:C2", "sheet 'Fine'!A3:C3", "sheet 'Fine'!A4:C4"}},
        {"hostile_xlsx_shared_string.xlsx",
         "error",
         {STORED_VALUES, "Worksheet has an invalid shared-string reference."},
         {}},
        {"hostile_xlsx_coordinate.xlsx",
         "error",
         {STORED_VALUES, "Spreadsheet coordinate exceeds format limits."},
         {}},
        {"hostile_xlsx_no_sheets.xlsx",
         "error",
         {STORED_VALUES, "Workbook sheet list is missing."},
         {}},
    };
    // Each fixture is checked on status, warnings and locators together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result = extract_document(OFFICE + c.file);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.warnings, c.warnings);
        EXPECT_EQ(locators_of(result), c.locators);
    }
    // The dimension A1:C4 with values in A1 and C2 only: four rows of three fields.
    const auto cells = extract_document(OFFICE + "hostile_xlsx_cells.xlsx");
    ASSERT_EQ(cells.blocks.size(), 4u);
    EXPECT_EQ(cells.blocks[0].text, "plain\t\t");
    // The rich-text cell's runs and its phonetic run are joined into one field.
    EXPECT_EQ(cells.blocks[1].text, "\t\trich textphon");
    EXPECT_EQ(cells.blocks[3].text, "\t\t");
}
