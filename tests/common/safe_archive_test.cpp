// The package-safety layer on its own: each failure kind at the caller's
// limits (small ones here, so the bounds show at their edges), relationship
// resolution and the relationships of a part.
#include "common/safe_archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/zip_builder.h"

using namespace veltrani::common;
using veltrani::testing::build_zip;
using veltrani::testing::ZipMember;

namespace {

// SMALL allows 3 members, 100 bytes per member and 250 bytes in total. LARGE raises each limit at
// least tenfold.
constexpr ArchiveLimits SMALL{3, 100, 250};
constexpr ArchiveLimits LARGE{10, 1000, 10000};

// "ok" or the failure's kind and diagnostic after opening and reading "a.xml".
struct Outcome {
    std::optional<ArchiveFailure> kind;
    std::string diagnostic;
    bool operator==(const Outcome&) const = default;
};

// Any ArchiveError thrown while opening or reading a.xml becomes an Outcome carrying its kind and
// message. An empty Outcome means both steps passed, and any other exception fails the test.
Outcome open_and_read(const std::string& zip, const ArchiveLimits& limits = SMALL) {
    try {
        const SafeArchive archive(zip, limits);
        archive.read_xml_part("a.xml");
        return {};
    } catch (const ArchiveError& e) {
        return {e.kind(), e.what()};
    }
}

// Success prints as -1, so a failed EXPECT_EQ shows both outcomes readably.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.kind ? static_cast<int>(*o.kind) : -1) << " " << o.diagnostic;
}

}  // namespace

TEST(SafeArchive, EachRefusalHasItsKindAtTheCallersLimits) {
    const std::string xml = "<x/>";
    const std::string filler(100, ' ');
    // Both bounds are checked at their edges. "<x/>" plus 96 blanks is exactly 100 bytes and
    // passes. A 50-byte a.xml plus two 100-byte members is 250 in total and passes, while 51 bytes
    // makes 251 and is refused. In "member declared over" the archive declares 101 bytes up front.
    // In "inflates past its lie" it declares 10, but the 101 bytes actually inflated give
    // member_too_large instead. The encrypted member, b, is refused even though only a.xml is
    // read.
    const std::vector<std::pair<const char*, std::pair<std::string, Outcome>>> cases = {
        {"three members", {build_zip({{"a.xml", xml}, {"b", ""}, {"c", ""}}), {}}},
        {"four members",
         {build_zip({{"a.xml", xml}, {"b", ""}, {"c", ""}, {"d", ""}}),
          {ArchiveFailure::too_many_members, "Archive exceeds MAX_ARCHIVE_MEMBERS."}}},
        {"duplicate",
         {build_zip({{"a.xml", xml}, {"a.xml", xml}}),
          {ArchiveFailure::duplicate_member, "Archive has ambiguous duplicate members."}}},
        {"encrypted",
         {build_zip({{"b", "x", true, 0x0001}, {"a.xml", xml}}),
          {ArchiveFailure::encrypted, "Archive is encrypted; no password was attempted."}}},
        {"member at the bound", {build_zip({{"a.xml", xml + filler.substr(4)}}), {}}},
        {"member declared over",
         {build_zip({{"a.xml", xml, true, 0, 101}}),
          {ArchiveFailure::expansion_too_large,
           "Archive expansion exceeds MAX_MEMBER_BYTES or MAX_ARCHIVE_BYTES."}}},
        {"total at the bound",
         {build_zip({{"a.xml", xml + filler.substr(54)}, {"b", filler}, {"c", filler}}), {}}},
        {"total declared over",
         {build_zip({{"a.xml", xml + filler.substr(53)}, {"b", filler}, {"c", filler}}),
          {ArchiveFailure::expansion_too_large,
           "Archive expansion exceeds MAX_MEMBER_BYTES or MAX_ARCHIVE_BYTES."}}},
        {"inflates past its lie",
         {build_zip({{"a.xml", std::string(101, ' '), true, 0, 10}}),
          {ArchiveFailure::member_too_large, "Archive member exceeds MAX_MEMBER_BYTES."}}},
        {"missing part",
         {build_zip({{"b.xml", xml}}),
          {ArchiveFailure::missing_part, "Required Office XML part is missing."}}},
        {"doctype",
         {build_zip({{"a.xml", "<!DOCTYPE x><x/>"}}),
          {ArchiveFailure::dtd_markup,
           "DTD/entity declarations in Office XML are not supported."}}},
        {"malformed xml",
         {build_zip({{"a.xml", "<a><b></a>"}}), {ArchiveFailure::malformed, "xml_syntax"}}},
        {"not a zip", {"PK\x03\x04 nothing", {ArchiveFailure::malformed, "zip_not_an_archive"}}},
    };
    for (const auto& [name, c] : cases) {
        // Both the kind and the exact diagnostic text must match.
        EXPECT_EQ(open_and_read(c.first), c.second) << name;
    }
    // The same archives pass under larger limits: the bounds are the caller's.
    EXPECT_EQ(open_and_read(build_zip({{"a.xml", xml}, {"b", ""}, {"c", ""}, {"d", ""}}), LARGE),
              Outcome{});
    EXPECT_EQ(open_and_read(build_zip({{"a.xml", xml + filler}}), LARGE), Outcome{});
}

TEST(SafeArchive, TruncatedArchivesFailWithAKind) {
    const std::string zip = build_zip({{"a.xml", "<x/>"}, {"_rels/a.xml.rels", "<x/>"}});
    // Every prefix of a valid archive, including the empty one, must fail with an ArchiveError
    // kind, never succeed.
    for (std::size_t cut = 0; cut < zip.size(); ++cut) {
        EXPECT_TRUE(open_and_read(zip.substr(0, cut)).kind.has_value()) << cut;
    }
}

TEST(SafeArchive, RelationshipTargetsResolveInsideTheArchive) {
    struct Case {
        const char* part;
        const char* target;
        std::optional<std::string> expected;
    };
    // A target resolves against the folder of its source part. Queries, fragments, drive letters,
    // backslashes (even percent-encoded), empty targets and any climb above the root give no
    // result. This holds even when the climb comes back, as "../../word/x.xml" does.
    // Percent-escapes elsewhere are decoded, and an escape that is not valid UTF-8 is refused.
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
        {"word/document.xml", "%FF.xml", std::nullopt},
        {"word/document.xml", "..", std::nullopt},
        {"word/document.xml", "a/../..", std::nullopt},
        {"word/document.xml", "../../word/x.xml", std::nullopt},
        {"presentation.xml", "slides/slide1.xml", "slides/slide1.xml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_relationship_target(c.part, c.target), c.expected)
            << c.part << " " << c.target;
    }
    // The relationships part sits in a _rels folder beside its source part, named after it with
    // ".rels" appended.
    EXPECT_EQ(relationships_part_name("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
    EXPECT_EQ(relationships_part_name("workbook.xml"), "_rels/workbook.xml.rels");
}

TEST(SafeArchive, MemberPathsNormaliseWithoutLeavingTheRoot) {
    // A leading slash, "." segments and empty segments are dropped, and ".." removes the previous
    // segment. A path that ends up empty, or that climbs above the root at any point, gives no
    // value.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/./a//b.xml", "xl/a/b.xml"},
        {"xl/a/../b.xml", "xl/b.xml"},
        {"/xl/b.xml", "xl/b.xml"},
        {"xl/..", std::nullopt},
        {"", std::nullopt},
        {"./.", std::nullopt},
        {"../xl/b.xml", std::nullopt},
        {"xl/../../xl/b.xml", std::nullopt},
        {"a/b/../../c", "c"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(normalized_member_path(path), expected) << path;
    }
}

TEST(SafeArchive, RelationshipsMapIdsToTargetAndType) {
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
    const SafeArchive archive(zip, LARGE);
    // Each type keeps only the text after its last slash. The external target and the one that
    // escapes the package both keep their entries, with no target.
    const Relationships got = archive.relationships("ppt/presentation.xml");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.at("rId1").target, "ppt/slides/slide1.xml");
    EXPECT_EQ(got.at("rId1").type, "slide");
    EXPECT_EQ(got.at("rId2").target, std::nullopt);
    EXPECT_EQ(got.at("rId2").type, "hyperlink");
    EXPECT_EQ(got.at("rId3").target, std::nullopt);
    EXPECT_EQ(got.at("rId3").type, "chart");

    // Each case has a missing, empty or repeated Id. The archive itself opens, and the refusal
    // comes from the relationships call.
    for (const char* bad :
         {"<Relationship Type=\"t\" Target=\"a\"/>", "<Relationship Id=\"\" Target=\"a\"/>",
          "<Relationship Id=\"r\" Target=\"a\"/><Relationship Id=\"r\" Target=\"b\"/>"}) {
        const std::string z =
            build_zip({{"ppt/presentation.xml", "<p/>"},
                       {"ppt/_rels/presentation.xml.rels",
                        std::string("<Relationships>") + bad + "</Relationships>"}});
        const SafeArchive a(z, LARGE);
        try {
            a.relationships("ppt/presentation.xml");
            // Reaching this line means no exception was thrown.
            ADD_FAILURE() << bad;
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.kind(), ArchiveFailure::bad_relationship_id) << bad;
            EXPECT_STREQ(e.what(), "Missing or duplicate Office relationship ID.");
        }
    }
}
