// The package layer as the Office readers see it: at the extraction limits,
// every refusal of the shared archive layer arrives as the extraction failure
// with its fixed diagnostic (or the reader's category), plus the
// compound-file test of the dispatcher.
#include "sources/extraction/office_package.h"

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
    // One of "ok", "encrypted", "failure" or "malformed", chosen by which branch of open_and_read
    // returned.
    std::string status;
    // Holds e.what() for encrypted and failure outcomes, the kind() code for malformed ones, and
    // is empty for ok. Comparing it exactly pins each fixed diagnostic, not just the category.
    std::string message;
};

// Construction and the read can each throw, and whichever throws first decides the outcome, so a
// refusal while opening is never hidden by the read. An exception of any type not caught here
// leaves the helper and fails the calling test.
Outcome open_and_read(const std::string& zip) {
    try {
        // The package is local to this scope, and the zip string it is built from is the caller's
        // argument, so the bytes outlive it.
        const OfficePackage archive(zip);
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

// A well-formed document part with no DTD, so in the cases that carry it any outcome other than
// "ok" comes from the archive around it.
const std::string DOC =
    "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body/></w:document>";

}  // namespace

// Runs every hostile archive through one helper and requires both the category and the exact text
// of each refusal.
TEST(OfficePackage, HostileArchivesAreRefused) {
    // many gets MAX_ARCHIVE_MEMBERS + 1 empty members, m0 up to m<limit>, because the loop runs
    // through the limit inclusive. That is one more than allowed; the case labels assume a limit
    // of 10000.
    std::vector<ZipMember> many;
    for (std::size_t i = 0; i <= MAX_ARCHIVE_MEMBERS; ++i)
        many.push_back({"m" + std::to_string(i), "", false});
    // Dropping the last member leaves exactly MAX_ARCHIVE_MEMBERS, and the final one becomes the
    // document part so the read can succeed. The "ok" outcome for this case shows the member limit
    // is inclusive.
    std::vector<ZipMember> just_enough(many.begin(), many.end() - 1);
    just_enough.back() = {"word/document.xml", DOC};

    // One byte more than MAX_MEMBER_BYTES of zeros. The bomb case declares only 100 bytes for it,
    // so the true size shows only while the member is inflated.
    const std::string zeros(MAX_MEMBER_BYTES + 1, '\0');
    struct Case {
        const char* name;
        std::string zip;
        Outcome expected;
    };
    // In "declared total too large", no member declares more than MAX_MEMBER_BYTES, so the refusal
    // can only come from the sum of all nine. The UTF-16 entity string is built with an explicit
    // length of 16 so its embedded NULs are kept. The lower-case doctype case shows the DTD check
    // ignores case. The last case passes raw bytes that are not a valid archive, not build_zip
    // output.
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
    // EXPECT rather than ASSERT lets every case run after an earlier one fails, and the case name
    // tags each mismatch.
    for (const auto& c : cases) {
        const Outcome got = open_and_read(c.zip);
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.message, c.expected.message) << c.name;
    }
}

// Every strict prefix of a valid two-member archive, from empty to one byte short, must be refused
// rather than crash or be read. The second member makes the archive longer, so more cut points
// fall after the document part's own bytes.
TEST(OfficePackage, TruncatedArchivesNeverCrash) {
    const std::string zip =
        build_zip({{"word/document.xml", DOC}, {"word/_rels/document.xml.rels", "<x/>"}});
    for (std::size_t cut = 0; cut < zip.size(); ++cut) {
        const Outcome got = open_and_read(zip.substr(0, cut));
        // Any non-ok status passes; which refusal a given cut gets is not pinned.
        EXPECT_NE(got.status, "ok") << cut;
    }
}

// Every bad Id is the layer's one failure kind (checked there); here only
// that it arrives as the extraction failure with its diagnostic.
TEST(OfficePackage, ABadRelationshipIdIsAnExtractionFailure) {
    // Two relationships share the Id "r", which relationships() must refuse as a duplicate.
    const std::string zip = build_zip({{"ppt/presentation.xml", "<p/>"},
                                       {"ppt/_rels/presentation.xml.rels",
                                        "<Relationships><Relationship Id=\"r\" Target=\"a\"/>"
                                        "<Relationship Id=\"r\" Target=\"b\"/></Relationships>"}});
    const OfficePackage package(zip);  // views the bytes, which must outlive it
    try {
        package.relationships("ppt/presentation.xml");
        // Reached only when no exception was thrown. An exception of another type escapes the try
        // block and fails the test.
        ADD_FAILURE() << "duplicate Id accepted";
    } catch (const ExtractionFailure& e) {
        EXPECT_STREQ(e.what(), "Missing or duplicate Office relationship ID.");
    }
}

// Goes through extract_bytes, the dispatcher, rather than OfficePackage. In these cases, only the
// header followed by both stream names in UTF-16 reads as encrypted. One name alone, or both names
// in single-byte text, gets the legacy error, and bytes that are not an archive get the zip
// failure.
TEST(OfficePackage, CompoundFilesAreLegacyOrEncrypted) {
    // An eight-byte header that every case except the last starts with.
    const std::string magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // Appends a zero byte after each char, so ASCII text becomes little-endian UTF-16;
    // "EncryptedPackage" turns into 32 bytes.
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
    // Each case must give exactly one warning. The warning also labels a status mismatch, since
    // suffixes repeat across cases.
    for (const auto& c : cases) {
        const auto r = extract_bytes(c.suffix, c.data);
        EXPECT_EQ(r.status, c.status) << c.warning;
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
    }
}
