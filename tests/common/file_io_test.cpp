// Descriptor primitives: ownership of a descriptor, whole-file reads at and
// around their bound (whatever size was expected), piecewise reads and the
// nanosecond modification time.
#include "common/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace veltrani::common;
using veltrani::testing::TempDir;

namespace {

// fcntl with F_GETFD returns -1 for a descriptor that is not open, so it tests openness without
// reading the file.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_read(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

TEST(UniqueFd, ClosesWhatItOwnsOnceAndGivesUpWhatItReleases) {
    const TempDir dir;
    const auto path = veltrani::testing::write_file(dir.path() / "a", "x");
    int first = -1;
    int second = -1;
    {
        UniqueFd a(open_read(path));
        first = a.get();
        ASSERT_TRUE(a.ok());
        // Moving empties the source: a then reports not ok, and the descriptor number belongs to b
        // alone.
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(b.get(), first);
        UniqueFd c(open_read(path));
        second = c.get();
        c = std::move(b);  // closes c's own descriptor
        EXPECT_FALSE(is_open(second));
        EXPECT_TRUE(is_open(first));
    }
    // The descriptor passed from a to b to c, so leaving the scope closes it once, through c, its
    // last owner.
    EXPECT_FALSE(is_open(first));

    int kept = -1;
    {
        UniqueFd d(open_read(path));
        // release returns the number without closing it. It stays open after d is destroyed, until
        // a new owner resets it.
        kept = d.release();
        EXPECT_FALSE(d.ok());
    }
    EXPECT_TRUE(is_open(kept));
    UniqueFd owner(kept);
    owner.reset();
    EXPECT_FALSE(is_open(kept));
    // A default-constructed UniqueFd owns no descriptor.
    const UniqueFd none;
    EXPECT_FALSE(none.ok());
}

TEST(BoundedRead, WholeFilesAtAndAroundTheBoundWhateverSizeWasExpected) {
    const TempDir dir;
    const std::size_t bound = 10'000;
    // Sizes 0, 1, 9,999, 10,000, 10,001 and 30,000 probe each side of the 10,000-byte bound.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, bound - 1, bound, bound + 1, 3 * bound}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        const auto path = veltrani::testing::write_file(dir.path() / std::to_string(size), content);
        // The expected size is only a hint and must not change the result. For the 10,000-byte
        // file the hints are 0, 10,000, 5,000 and 40,007.
        for (const std::size_t expected : {std::size_t{0}, size, size / 2, size * 4 + 7}) {
            for (const bool from_start : {false, true}) {
                const UniqueFd fd(open_read(path));
                const BoundedRead got = from_start ? read_from_start(fd.get(), bound, expected)
                                                   : read_to_end(fd.get(), bound, expected);
                const auto label = std::to_string(size) + " expected " + std::to_string(expected) +
                                   (from_start ? " pread" : " read");
                // Files up to the bound come back whole. A larger file gives too_large and no
                // bytes at all, not a truncated prefix.
                if (size <= bound) {
                    EXPECT_EQ(got.status, BoundedReadStatus::ok) << label;
                    EXPECT_EQ(got.bytes, content) << label;
                } else {
                    EXPECT_EQ(got.status, BoundedReadStatus::too_large) << label;
                    EXPECT_TRUE(got.bytes.empty()) << label;
                }
            }
        }
    }
}

TEST(BoundedRead, FromStartIgnoresAndKeepsTheOffsetToEndStartsAtIt) {
    const TempDir dir;
    const auto path = veltrani::testing::write_file(dir.path() / "f", "0123456789");
    const UniqueFd fd(open_read(path));
    // With the offset at 4, read_from_start still returns the whole file and leaves the offset at
    // 4, while read_to_end reads from 4 onward.
    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    EXPECT_EQ(read_from_start(fd.get(), 100).bytes, "0123456789");
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 4);
    EXPECT_EQ(read_to_end(fd.get(), 100).bytes, "456789");
    // No bound at all.
    EXPECT_EQ(read_from_start(fd.get(), SIZE_MAX).bytes, "0123456789");
}

TEST(BoundedRead, AFailedReadIsReported) {
    const TempDir dir;
    // A directory opens read-only but fails on read, which gives a read error without any special
    // file.
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(read_to_end(folder.get(), 100).status, BoundedReadStatus::failed);
    EXPECT_EQ(read_from_start(folder.get(), 100).status, BoundedReadStatus::failed);
    std::string buffer(16, '\0');
    // for_each_piece reports a failure as an errno value, here EISDIR, and success as 0.
    EXPECT_EQ(for_each_piece(folder.get(), buffer, [](std::string_view) { return true; }), EISDIR);
}

TEST(ForEachPiece, HandsOverEveryPieceInOrderAndStopsWhenAsked) {
    const TempDir dir;
    std::string content;
    for (int i = 0; i < 1000; ++i) content += std::to_string(i) + ",";
    const auto path = veltrani::testing::write_file(dir.path() / "f", content);
    // The content holds 2,890 digits plus 1,000 commas, 3,890 bytes in all. A seven-byte buffer
    // therefore forces at least 555 pieces, each no longer than the buffer.
    std::string buffer(7, '\0');
    {
        const UniqueFd fd(open_read(path));
        std::string joined;
        std::size_t pieces = 0;
        EXPECT_EQ(for_each_piece(fd.get(), buffer,
                                 [&](std::string_view piece) {
                                     EXPECT_LE(piece.size(), buffer.size());
                                     joined += piece;
                                     ++pieces;
                                     return true;
                                 }),
                  0);
        EXPECT_EQ(joined, content);
        EXPECT_GE(pieces, content.size() / buffer.size());
    }
    {
        const UniqueFd fd(open_read(path));
        std::size_t pieces = 0;
        // The callback returns false on its third call, so reading stops there. Stopping early
        // still counts as success, 0.
        EXPECT_EQ(for_each_piece(fd.get(), buffer, [&](std::string_view) { return ++pieces < 3; }),
                  0);
        EXPECT_EQ(pieces, 3u);
    }
}

TEST(MtimeNs, KeepsEveryNanosecond) {
    const TempDir dir;
    const auto path = veltrani::testing::write_file(dir.path() / "f", "x");
    const std::vector<timespec> times = {
        {1'700'000'000, 123'456'789}, {0, 1}, {1'700'000'000, 999'999'999}, {-1, 500}};
    for (const timespec& t : times) {
        const timespec both[2] = {t, t};
        // Both entries are set to t, so the second one, the modification time, is t.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(mtime_ns(st), static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec)
            << t.tv_sec << "." << t.tv_nsec;
    }
}
