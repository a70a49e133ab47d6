// The bounded ZIP reader: member table, reads that never trust declared
// sizes, CRC checks and refusal of broken framing.
#include "common/zip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zip_builder.h"

using namespace veltrani::common;
using veltrani::testing::build_zip;

// The first member is stored (method 0) and the second deflated (method 8); entries keep archive
// order. read refuses with too_large as soon as the content exceeds the given limit, so a limit
// equal to the size succeeds and one byte less fails.
TEST(ZipReader, ListsAndReadsMembers) {
    const std::string body(100000, 'x');
    auto opened = ZipArchive::open(build_zip({{"a.txt", "hello", false}, {"dir/b.xml", body}}));
    ASSERT_EQ(opened.status, ZipOpenStatus::ok);
    const auto& entries = opened.archive->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].uncompressed_size, body.size());
    EXPECT_EQ(entries[1].crc32, crc32_of(body));
    // local_header reads the member's own local header, whose name has to agree with the central
    // directory's.
    const auto local = opened.archive->local_header(entries[1]);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->name, "dir/b.xml");
    EXPECT_EQ(opened.archive->read(entries[0], 5).data, "hello");
    EXPECT_EQ(opened.archive->read(entries[1], body.size()).data, body);
    EXPECT_EQ(opened.archive->read(entries[1], body.size() - 1).status, ZipReadStatus::too_large);
    EXPECT_EQ(opened.archive->read(entries[0], 4).status, ZipReadStatus::too_large);
    // find returns a pointer into the entries vector, or null for an unknown name.
    EXPECT_EQ(opened.archive->find("dir/b.xml"), &entries[1]);
    EXPECT_EQ(opened.archive->find("nope"), nullptr);
}

// The member holds 1 MiB but declares an uncompressed size of ten. The entry reports the declared
// value, yet read judges too_large by the bytes it actually produces, and with a large enough
// limit it returns every byte.
TEST(ZipReader, DeclaredSizesAreNotTrusted) {
    const std::string big(1 << 20, 'z');
    auto opened = ZipArchive::open(build_zip({{"m", big, true, 0, 10}}));
    ASSERT_EQ(opened.status, ZipOpenStatus::ok);
    const auto& e = opened.archive->entries()[0];
    EXPECT_EQ(e.uncompressed_size, 10u);
    EXPECT_EQ(opened.archive->read(e, 1000).status, ZipReadStatus::too_large);
    EXPECT_EQ(opened.archive->read(e, big.size()).data, big);  // a low declared size does not cut
}

TEST(ZipReader, BrokenFramingIsReported) {
    std::string zip = build_zip({{"m", "content content content"}});
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t max_entries;
        ZipOpenStatus open;
        ZipReadStatus read;
    };
    // Changing the first signature byte leaves the central directory intact, so the archive still
    // opens and only reading the member fails.
    std::string bad_local = zip;
    bad_local[0] = 'X';
    std::string bad_data = zip;
    // Offset 31 follows the 30-byte fixed local header and the one-byte name "m", so it is the
    // first data byte.
    bad_data[30 + 1] ^= 0x55;  // inside the deflate stream
    const std::vector<Case> cases = {
        {"empty", "", 10, ZipOpenStatus::not_an_archive, ZipReadStatus::ok},
        {"too many", zip, 0, ZipOpenStatus::too_many_entries, ZipReadStatus::ok},
        {"bad local header", bad_local, 10, ZipOpenStatus::ok, ZipReadStatus::bad_local_header},
        {"bad deflate data", bad_data, 10, ZipOpenStatus::ok, ZipReadStatus::corrupt_data},
        {"wrong crc", build_zip({{"m", "x", true, 0, std::nullopt, 7}}), 10, ZipOpenStatus::ok,
         ZipReadStatus::crc_mismatch},
        {"encrypted", build_zip({{"m", "x", true, 1}}), 10, ZipOpenStatus::ok,
         ZipReadStatus::encrypted},
    };
    for (const auto& c : cases) {
        auto opened = ZipArchive::open(c.bytes, c.max_entries);
        EXPECT_EQ(opened.status, c.open) << c.name;
        // An archive that fails to open has no member to read.
        if (opened.status != ZipOpenStatus::ok) continue;
        const auto r = opened.archive->read(opened.archive->entries()[0], 1000);
        // corrupted deflate data may also surface as a CRC mismatch
        if (c.read == ZipReadStatus::corrupt_data && r.status == ZipReadStatus::crc_mismatch)
            continue;
        EXPECT_EQ(r.status, c.read) << c.name;
    }
}
