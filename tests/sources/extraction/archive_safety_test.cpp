// The archive layer under the Office readers: member checks at open, bounded
// part reads, the DTD refusal and relationship resolution, plus the
// compound-file test of the dispatcher.
#include "sources/extraction/archive_safety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/extraction/extraction_failure.h"
#include "sources/extraction/source_extraction.h"
#include "support/zip_builder.h"

using namespace veltrani::sources;
using veltrani::testing::build_zip;
using veltrani::testing::ZipMember;

namespace {

// What opening and reading "word/document.xml" gives: "ok", or the warning
// and status that extract_document reports for the failure.
struct Outcome {
    // Set by open_and_read to one of "ok", "encrypted", "failure" or "malformed", one value per
    // branch below.
    std::string status;
    // Holds the exception's what() for encrypted input and extraction failures, but the kind()
    // code such as "zip_crc_mismatch" for malformed input; it is empty on success.
    std::string message;
};

// Opening and reading happen inside one try, so a refusal at open and a refusal at read end in the
// same Outcome. The handlers are tried in order, so EncryptedInput is matched before
// ExtractionFailure. Any other exception type escapes and fails the calling test.
Outcome open_and_read(const std::string& zip) {
    try {
        const SafeArchive archive(zip);
        // The returned part is discarded; only whether the read throws matters here.
        archive.read_xml_part("word/document.xml");
        return {"ok", ""};
    } catch (const EncryptedInput& e) {
        return {"encrypted", e.what()};
    } catch (const ExtractionFailure& e) {
        return {"failure", e.what()};
    } catch (const MalformedInput& e) {
        return {"malformed", e.kind()};
    }
}

// A minimal well-formed part with no DTD, so the cases that carry it can reach "ok".
const std::string DOC =
    "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body/></w:document>";

}  // namespace

TEST(ArchiveSafety, HostileArchivesAreRefused) {
    // many gets MAX_ARCHIVE_MEMBERS + 1 empty members, because the loop runs while i <=
    // MAX_ARCHIVE_MEMBERS.
    std::vector<ZipMember> many;
    for (std::size_t i = 0; i <= MAX_ARCHIVE_MEMBERS; ++i)
        many.push_back({"m" + std::to_string(i), "", false});
    // Dropping the last member leaves exactly MAX_ARCHIVE_MEMBERS. Turning the new last member
    // into the document part lets the read succeed, so this case shows the member limit is
    // inclusive.
    std::vector<ZipMember> just_enough(many.begin(), many.end() - 1);
    just_enough.back() = {"word/document.xml", DOC};

    // One byte over the per-member limit. The bomb case declares only 100 bytes for it, so the
    // refusal must come from counting bytes while inflating, not from the declared size.
    const std::string zeros(MAX_MEMBER_BYTES + 1, '\0');
    struct Case {
        const char* name;
        std::string zip;
        Outcome expected;
    };
    // In "declared total too large" each declared size equals MAX_MEMBER_BYTES, which the
    // per-member check allows, so only the archive-wide total can refuse it. The lower-case
    // doctype and the UTF-16 entity cases show that the DTD check matches lower case and sees
    // through interleaved zero bytes. "not a zip" begins like a zip member header and holds
    // nothing else a reader can use.
    const std::vector<Case> cases = {
        {"plain", build_zip({{"word/document.xml", DOC}}), {"ok", ""}},
        {"10000 members", build_zip(just_enough), {"ok", ""}},
        {"10001 members", build_zip(many), {"failure", "Archive exceeds MAX_ARCHIVE_MEMBERS."}},
        {"duplicate name",
         build_zip({{"word/document.xml", DOC}, {"word/document.xml", DOC}}),
         {"failure", "Archive has ambiguous duplicate members."}},
        {"encrypted member",
         build_zip({{"a", "x", true, 0x0001}, {"word/document.xml", DOC}}),
         {"encrypted", "Archive is encrypted; no password was attempted."}},
        {"declared member too large",
         build_zip({{"word/document.xml", DOC, true, 0, MAX_MEMBER_BYTES + 1}}),
         {"failure", "Archive expansion exceeds MAX_MEMBER_BYTES or MAX_ARCHIVE_BYTES."}},
        {"declared total too large",
         build_zip({{"a", "", true, 0, MAX_MEMBER_BYTES},
                    {"b", "", true, 0, MAX_MEMBER_BYTES},
                    {"c", "", true, 0, MAX_MEMBER_BYTES},
                    {"d", "", true, 0, MAX_MEMBER_BYTES},
                    {"e", "", true, 0, MAX_MEMBER_BYTES},
                    {"f", "", true, 0, MAX_MEMBER_BYTES},
                    {"g", "", true, 0, MAX_MEMBER_BYTES},
                    {"h", "", true, 0, MAX_MEMBER_BYTES},
                    {"word/document.xml", DOC, true, 0, 1}}),
         {"failure", "Archive expansion exceeds MAX_MEMBER_BYTES or MAX_ARCHIVE_BYTES."}},
        {"bomb lying about its size",
         build_zip({{"word/document.xml", zeros, true, 0, 100}}),
         {"failure", "Archive member exceeds MAX_MEMBER_BYTES."}},
        {"missing part",
         build_zip({{"word/other.xml", DOC}}),
         {"failure", "Required Office XML part is missing."}},
        {"doctype lower case",
         build_zip({{"word/document.xml", "<?xml version=\"1.0\"?><!doctype x><x/>"}}),
         {"failure", "DTD/entity declarations in Office XML are not supported."}},
        {"entity in UTF-16",
         build_zip({{"word/document.xml", std::string("<\0!\0E\0N\0T\0I\0T\0Y\0", 16)}}),
         {"failure", "DTD/entity declarations in Office XML are not supported."}},
        {"malformed xml",
         build_zip({{"word/document.xml", "<a><b></a>"}}),
         {"malformed", "xml_syntax"}},
        {"crc mismatch",
         build_zip({{"word/document.xml", DOC, true, 0, std::nullopt, 1234}}),
         {"malformed", "zip_crc_mismatch"}},
        {"not a zip", "PK\x03\x04 nothing else", {"malformed", "zip_not_an_archive"}},
    };
    // Each case runs on its own bytes, and the case name is streamed so a failing expectation
    // names it.
    for (const auto& c : cases) {
        const Outcome got = open_and_read(c.zip);
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.message, c.expected.message) << c.name;
    }
}

// Every prefix, from zero bytes up to one byte short of the full archive, must end in a refusal. A
// prefix that opens and reads "ok" fails the test, and an exception outside the three caught types
// escapes open_and_read and aborts it.
TEST(ArchiveSafety, TruncatedArchivesNeverCrash) {
    const std::string zip =
        build_zip({{"word/document.xml", DOC}, {"word/_rels/document.xml.rels", "<x/>"}});
    for (std::size_t cut = 0; cut < zip.size(); ++cut) {
        const Outcome got = open_and_read(zip.substr(0, cut));
        EXPECT_NE(got.status, "ok") << cut;
    }
}

// Relative targets resolve against the folder of the source part, and a leading slash resolves
// against the archive root; nullopt marks a refused target.
TEST(ArchiveSafety, RelationshipTargetsResolveInsideTheArchive) {
    struct Case {
        const char* part;
        const char* target;
        std::optional<std::string> expected;
    };
    // Tracing "../customXml/item1.xml" from "word/document.xml": the folder is "word", ".." drops
    // it, and "customXml/item1.xml" is left. "../../outside.xml" climbs above the root, while ".."
    // and "a/../.." climb back to the root itself, and all three are refused. Query and fragment
    // marks, a drive prefix, backslashes (even percent-encoded) and the empty target are refused
    // too. "./", doubled slashes and UTF-8 percent escapes are normalized.
    const std::vector<Case> cases = {
        {"word/document.xml", "media/image1.png", "word/media/image1.png"},
        {"word/document.xml", "/word/document.xml", "word/document.xml"},
        {"word/document.xml", "../../outside.xml", std::nullopt},
        {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
        {"word/document.xml", "media/image1.png?x", std::nullopt},
        {"word/document.xml", "media/a#b", std::nullopt},
        {"word/document.xml", "c:/x.xml", std::nullopt},
        {"word/document.xml", "media\\x.png", std::nullopt},
        {"word/document.xml", "media%5Cx.png", std::nullopt},
        {"word/document.xml", "", std::nullopt},
        {"word/document.xml", "./media//%C3%A4.png", "word/media/ä.png"},
        {"word/document.xml", "..", std::nullopt},
        {"word/document.xml", "a/../..", std::nullopt},
        {"presentation.xml", "slides/slide1.xml", "slides/slide1.xml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_relationship_target(c.part, c.target), c.expected)
            << c.part << " " << c.target;
    }
    // The relationships part sits in a "_rels" folder beside the source part and is named after it
    // with ".rels" appended; a part at the root has an empty folder.
    EXPECT_EQ(relationships_part_name("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
    EXPECT_EQ(relationships_part_name("workbook.xml"), "_rels/workbook.xml.rels");
}

TEST(ArchiveSafety, RelationshipsMapIdsToTargetAndType) {
    // rId1 has a Type ending in "/slide" and a relative target, rId2 is external, and rId3 climbs
    // out of the archive.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://x/officeDocument/2006/relationships/slide\" "
        "Target=\"slides/slide1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://x/relationships/hyperlink\" "
        "Target=\"https://example.org\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rId3\" Type=\"chart\" Target=\"../../escape.xml\"/>"
        "</Relationships>";
    const std::string zip =
        build_zip({{"ppt/presentation.xml", "<p/>"}, {"ppt/_rels/presentation.xml.rels", rels}});
    const SafeArchive archive(zip);
    const Relationships got = archive.relationships("ppt/presentation.xml");
    // All three entries stay in the map: an external or escaping target becomes nullopt instead of
    // dropping the relationship or throwing.
    ASSERT_EQ(got.size(), 3u);
    // Resolved from "ppt/presentation.xml", so the "ppt" folder is prefixed.
    EXPECT_EQ(got.at("rId1").target, "ppt/slides/slide1.xml");
    // The type kept is the last path segment of the Type URI.
    EXPECT_EQ(got.at("rId1").type, "slide");
    EXPECT_EQ(got.at("rId2").target, std::nullopt);
    EXPECT_EQ(got.at("rId2").type, "hyperlink");
    EXPECT_EQ(got.at("rId3").target, std::nullopt);

    // A missing Id, an empty Id and a repeated Id each make relationships() throw the same
    // failure; these Relationships elements carry no namespace.
    for (const char* bad :
         {"<Relationship Type=\"t\" Target=\"a\"/>", "<Relationship Id=\"\" Target=\"a\"/>",
          "<Relationship Id=\"r\" Target=\"a\"/><Relationship Id=\"r\" Target=\"b\"/>"}) {
        const std::string z =
            build_zip({{"ppt/presentation.xml", "<p/>"},
                       {"ppt/_rels/presentation.xml.rels",
                        std::string("<Relationships>") + bad + "</Relationships>"}});
        const SafeArchive a(z);
        try {
            a.relationships("ppt/presentation.xml");
            // Reached only if relationships() returned; it records a failure without stopping the
            // loop.
            ADD_FAILURE() << bad;
        } catch (const ExtractionFailure& e) {
            EXPECT_STREQ(e.what(), "Missing or duplicate Office relationship ID.");
        }
    }
}

TEST(ArchiveSafety, CompoundFilesAreLegacyOrEncrypted) {
    // Every case but the last starts with this signature; only the bytes after it differ.
    const std::string magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // Widens each byte to two with a zero second byte, which gives the UTF-16LE form of ASCII
    // text.
    auto utf16 = [](const std::string& s) {
        std::string out;
        for (char c : s) out += std::string{c, '\0'};
        return out;
    };
    struct Case {
        const char* suffix;
        std::string data;
        std::string status;
        std::string warning;
    };
    // Only the case with both "EncryptionInfo" and "EncryptedPackage" in UTF-16 form reports
    // "encrypted". One name alone, or both names as 8-bit text, counts as legacy content. Data
    // without the signature goes to the zip reader, and its malformed kind is quoted inside the
    // generic error warning.
    const std::vector<Case> cases = {
        {".docx", magic + std::string(100, '\0'), "error",
         "Legacy OLE content is not supported as OOXML."},
        {".xlsx", magic + utf16("EncryptionInfo") + "..." + utf16("EncryptedPackage"), "encrypted",
         "Office file contains an encrypted package."},
        {".pptx", magic + utf16("EncryptedPackage"), "error",
         "Legacy OLE content is not supported as OOXML."},
        {".docx", magic + "EncryptionInfo EncryptedPackage", "error",
         "Legacy OLE content is not supported as OOXML."},
        {".docx", "not a zip at all", "error",
         "Document extraction failed (zip_not_an_archive); unread content was not indexed."},
    };
    for (const auto& c : cases) {
        const auto r = extract_bytes(c.suffix, c.data);
        EXPECT_EQ(r.status, c.status) << c.warning;
        // Each result carries exactly one warning.
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
    }
}
