#include "common/sqlite_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace veltrani::common {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Asked to, a connection creates its file owner-only before SQLite sees it
// (even under a wide umask), narrows an existing file again, and refuses a
// symbolic link; unasked, it never creates a file.
TEST(SqliteConnection, CreatesItsFileOwnerOnlyOnlyWhenAsked) {
    testing::TempDir dir;
    const auto fresh = dir.path() / "fresh.sqlite";
    const mode_t old_mask = ::umask(0);
    {
        SqliteConnection db(fresh, "test database", 1000, CreateOwnerOnly{"test database"});
        db.exec("CREATE TABLE t (x INTEGER)");
    }
    ::umask(old_mask);
    EXPECT_EQ(mode_of(fresh), 0600u);

    ASSERT_EQ(::chmod(fresh.c_str(), 0644), 0);
    { SqliteConnection db(fresh, "test database", 1000, CreateOwnerOnly{"test database"}); }
    EXPECT_EQ(mode_of(fresh), 0600u);

    const auto target = testing::write_file(dir.path() / "target.txt", "kept");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const auto link = dir.path() / "link.sqlite";
    std::filesystem::create_symlink(target, link);
    EXPECT_THROW(SqliteConnection(link, "test database", 1000, CreateOwnerOnly{"test database"}),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(mode_of(target), 0644u);

    const auto missing = dir.path() / "missing.sqlite";
    EXPECT_THROW(SqliteConnection(missing, "test database", 1000), SqliteError);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace veltrani::common
