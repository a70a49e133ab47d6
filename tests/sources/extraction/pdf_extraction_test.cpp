// PDF extraction on real producer output (ReportLab, qpdf) and on
// hand-built documents at the page limits; hostile Office fixtures end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/office_package.h"
#include "sources/extraction/source_extraction.h"

using namespace veltrani::sources;

namespace {

// VELTRANI_FIXTURES_DIR has to be defined as a macro when the test is compiled.
const std::filesystem::path FIXTURES = std::filesystem::path(VELTRANI_FIXTURES_DIR) / "extraction";

// The exact warning expected for a page with no text, with pages numbered from 1.
std::string page_warning(int page) {
    return "Page " + std::to_string(page) +
           " has no extractable text; it may be blank or image-only. No OCR was performed.";
}

// A minimal PDF of `pages` empty pages, the first holding `first_text` when
// it is not empty; offsets in the cross-reference table are exact.
std::string make_pdf(std::size_t pages, const std::string& first_text) {
    // Objects are numbered in push order from 1: catalog 1, page tree 2, font 3, content stream 4,
    // and pages from 5. That is why each page is referenced as 5 + i.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // For pages = 3, kids is "5 0 R 6 0 R 7 0 R ".
    for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids +
                      "] >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The content stream is always emitted as object 4, even when no page refers to it, so the
    // object numbers of the pages never shift.
    const std::string stream = "BT /F1 12 Tf 10 10 Td (" + first_text + ") Tj ET";
    // /Length counts the stream body only, not the line breaks around "stream" and "endstream".
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                      "\nendstream");
    for (std::size_t i = 0; i < pages; ++i) {
        std::string page =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R "
            ">> >>";
        // Only the first page gets contents, and only when there is text. Every other page stays
        // empty, which causes the per-page no-text warnings.
        if (i == 0 && !first_text.empty()) page += " /Contents 4 0 R";
        objects.push_back(page + " >>");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Each offset is recorded before its object is appended, so it is the byte position of that
    // object's "N 0 obj" line, as the cross-reference table needs.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The entry count is objects + 1 because object 0, the free entry, comes first.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // Ten zero-padded digits plus " 00000 n " and the line break make a 20-byte entry,
        // matching the free entry above; the 32-byte buffer holds it.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // startxref gives the offset of the "xref" keyword, recorded before the table was written.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

// A blank middle page gives partial with blocks for pages 1 and 3. All pages blank gives needs_ocr
// with no blocks. Both encryption variants give the same single warning.
TEST(PdfExtraction, ProducerFixtures) {
    struct Case {
        const char* file;
        std::string status;
        std::vector<std::string> locators;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"three_pages_one_blank.pdf", "partial", {"page 1", "page 3"}, {page_warning(2)}},
        {"image_only.pdf", "needs_ocr", {}, {page_warning(1), page_warning(2)}},
        {"encrypted_user_password.pdf",
         "encrypted",
         {},
         {"PDF is encrypted; no password was attempted."}},
        {"encrypted_owner_only.pdf",
         "encrypted",
         {},
         {"PDF is encrypted; no password was attempted."}},
    };
    for (const auto& c : cases) {
        const auto r = extract_document(FIXTURES / c.file);
        EXPECT_EQ(r.status, c.status) << c.file;
        std::vector<std::string> locators;
        for (const auto& b : r.blocks) {
            locators.push_back(b.locator);
            EXPECT_EQ(b.kind, "page");
        }
        EXPECT_EQ(locators, c.locators) << c.file;
        EXPECT_EQ(r.warnings, c.warnings) << c.file;
    }
    // Extracts the document again to check the text itself, including a line break inside page 1
    // and decoded non-ASCII letters.
    const auto r = extract_document(FIXTURES / "three_pages_one_blank.pdf");
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_NE(r.blocks[0].text.find("Ensimmäinen sivu: arviointi\nToinen rivi"), std::string::npos);
    EXPECT_NE(r.blocks[1].text.find("Kolmas sivu"), std::string::npos);
}

// Builds documents in memory with make_pdf so the page limit can be reached without fixtures.
TEST(PdfExtraction, PageCountsDecideTheStatus) {
    const std::string over_limit_message =
        "PDF exceeds MAX_PDF_PAGES; remaining pages were not read.";
    {
        const auto r = extract_bytes(".pdf", make_pdf(1, "Hello"));
        EXPECT_EQ(r.status, "read");
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.blocks[0].locator, "page 1");
        EXPECT_NE(r.blocks[0].text.find("Hello"), std::string::npos);
    }
    {
        // With text on page 1 and one page over the limit, some content is read, so the status is
        // partial. The page after the limit is never read, so it gets no no-text warning of its
        // own.
        const auto r = extract_bytes(".pdf", make_pdf(MAX_PDF_PAGES + 1, "First"));
        EXPECT_EQ(r.status, "partial");
        EXPECT_EQ(r.blocks.size(), 1u);
        ASSERT_EQ(r.warnings.size(), MAX_PDF_PAGES);  // pages 2..10000, then the limit
        EXPECT_EQ(r.warnings.front(), page_warning(2));
        EXPECT_EQ(r.warnings.back(), over_limit_message);
    }
    {
        // The same page count with no text anywhere reads nothing before the limit, so the status
        // is error instead of partial.
        const auto r = extract_bytes(".pdf", make_pdf(MAX_PDF_PAGES + 1, ""));
        EXPECT_EQ(r.status, "error");
        EXPECT_EQ(r.warnings.back(), over_limit_message);
    }
    {
        // Zero pages gives an empty Kids array and Count 0, and only the no-pages warning, with no
        // limit or per-page warnings.
        const auto r = extract_bytes(".pdf", make_pdf(0, ""));
        EXPECT_EQ(r.status, "error");
        EXPECT_EQ(r.warnings, std::vector<std::string>{"PDF contains no pages."});
    }
}

// Empty input, a header line alone and non-PDF bytes all end in the same pdf_unreadable failure.
TEST(PdfExtraction, UnreadableDocumentsAreErrors) {
    const std::string failure =
        "Document extraction failed (pdf_unreadable); unread content was not indexed.";
    for (const std::string& data :
         {std::string(), std::string("%PDF-1.4\n"), std::string("not a pdf at all")}) {
        const auto r = extract_bytes(".pdf", data);
        EXPECT_EQ(r.status, "error");
        EXPECT_EQ(r.warnings, std::vector<std::string>{failure});
    }
    // For the truncated fixture only the status and the absence of blocks are pinned, not the
    // warning text.
    const auto r = extract_document(FIXTURES / "truncated.pdf");
    EXPECT_EQ(r.status, "error");
    EXPECT_TRUE(r.blocks.empty());
}

// The archive refusals again, now through extract_document on files. Each file must give exactly
// one warning and no blocks.
TEST(HostileOfficeFixtures, AreRefusedWithFixedWarnings) {
    struct Case {
        const char* file;
        std::string status;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"duplicate.docx", "error", "Archive has ambiguous duplicate members."},
        {"encrypted_member.xlsx", "encrypted", "Archive is encrypted; no password was attempted."},
        {"oversized_declaration.pptx", "error",
         "Archive expansion exceeds MAX_MEMBER_BYTES or MAX_ARCHIVE_BYTES."},
        {"legacy_binary.docx", "error", "Legacy OLE content is not supported as OOXML."},
        {"password_protected.xlsx", "encrypted", "Office file contains an encrypted package."},
        {"truncated.docx", "error",
         "Document extraction failed (zip_not_an_archive); unread content was not indexed."},
    };
    for (const auto& c : cases) {
        const auto r = extract_document(FIXTURES / c.file);
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning}) << c.file;
        EXPECT_TRUE(r.blocks.empty()) << c.file;
    }
    // The bomb's lie shows only when its part is read.
    const auto bomb = veltrani::common::read_file(FIXTURES / "bomb.docx");
    ASSERT_TRUE(bomb.has_value());
    // Opening succeeds; archive views the bytes held by bomb, which lives until the end of the
    // test.
    const OfficePackage archive(*bomb);
    try {
        // Uses the raw part read, so the expected refusal is the member-size check during
        // inflation, not any XML check.
        archive.read_part("word/document.xml");
        ADD_FAILURE() << "bomb was inflated";
    } catch (const ExtractionFailure& e) {
        EXPECT_STREQ(e.what(), "Archive member exceeds MAX_MEMBER_BYTES.");
    }
}
