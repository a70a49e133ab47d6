/*
 * Tests the folder walker and its helpers. is_excluded judges a path string alone. walk_roots
 * turns a list of roots into WalkItem records in a fixed order, each with a path, a status (empty
 * when kept, "excluded" or "error") and a reason constant. open_without_links opens an absolute
 * path while refusing a symbolic link at any component. The walk tests build real trees in a
 * temporary directory, including links and an unreadable folder.
 */
#include "sources/catalog/source_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace veltrani::sources {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Office lock names starting with ~$ are excluded only with office suffixes, in any case, so
// ~$muistio.txt is kept. Folder names match whole components in any case and anywhere in the path,
// so build deep in a home path counts while builds and output do not. Key and database suffixes
// such as .pem, .KEY and .sqlite are excluded.
TEST(SourceWalk, ExclusionCoversLockFilesHiddenBuildAndSecretPaths) {
    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"/p/aineisto/raportti.docx", false},
        {"/p/aineisto/~$raportti.docx", true},
        {"/p/aineisto/~$raportti.XLSX", true},
        {"/p/aineisto/~$muistio.txt", false},
        {"/p/aineisto/.~lock.raportti.docx#", true},
        {"/p/.git/config.txt", true},
        {"/home/u/Projektit/build/aineisto", true},
        {"/p/BUILD/a.txt", true},
        {"/p/Node_Modules/a.md", true},
        {"/p/__pycache__/a.txt", true},
        {"/p/outputs/a.txt", true},
        {"/p/output/a.txt", false},
        {"/p/builds/a.txt", false},
        {"/p/avain.pem", true},
        {"/p/AVAIN.KEY", true},
        {"/p/data.sqlite", true},
        {"/p/kuva.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded(c.path), c.excluded) << c.path;
}

// Only the last dot counts and the result is lowercased. A name that starts with its only dot, or
// ends in a dot, has no suffix.
TEST(SourceWalk, SuffixIsTheLastOneInLowerCase) {
    EXPECT_EQ(path_suffix("/a/Raportti.Final.PDF"), ".pdf");
    EXPECT_EQ(path_suffix("/a/.profile"), "");
    EXPECT_EQ(path_suffix("/a/notes."), "");
    EXPECT_EQ(path_suffix("/a/notes"), "");
    EXPECT_EQ(path_name("/a/b/c.txt"), "c.txt");
}

// Within each folder the walk lists excluded folders first, then the files by name with excluded
// files in place, then recurses into kept subfolders by name. Links are reported as excluded and
// never followed, so linkdir does not repeat the contents of sub.
TEST(SourceWalk, OrderIsExcludedFoldersThenFilesThenSubfoldersDepthFirst) {
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    write_file(root / "b.txt", "b");
    write_file(root / "a.txt", "a");
    write_file(root / "sub" / "z.txt", "z");
    write_file(root / "sub" / "deeper" / "y.txt", "y");
    write_file(root / "aa" / "x.txt", "x");
    write_file(root / "build" / "skip.txt", "s");
    write_file(root / ".hidden" / "skip.txt", "s");
    write_file(root / "avain.pem", "k");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    fs::create_directory_symlink(root / "sub", root / "linkdir");

    const auto items = walk_roots({root.string()});
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : items)
        got.emplace_back(fs::path(item.path).lexically_relative(root).string(), item.status);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {".hidden", "excluded"},   {"build", "excluded"},
        {"linkdir", "excluded"},   {"a.txt", ""},
        {"avain.pem", "excluded"}, {"b.txt", ""},
        {"link.txt", "excluded"},  {"aa/x.txt", ""},
        {"sub/z.txt", ""},         {"sub/deeper/y.txt", ""},
    };
    EXPECT_EQ(got, expected);
    // Item 0 is the hidden folder and item 4 the key file, so a folder and a file get different
    // reasons.
    EXPECT_EQ(items[0].reason, EXCLUDED_DIR_REASON);
    EXPECT_EQ(items[4].reason, EXCLUDED_FILE_REASON);
}

// build is refused whole as a root and missing is an error. r/sub and r/a.txt lie inside r, so
// they add nothing. That leaves four items, with the two root records first in the order given.
TEST(SourceWalk, RootsAreCheckedWholeAndOverlapsYieldEachPathOnce) {
    TempDir tmp;
    write_file(tmp.path() / "r" / "a.txt", "a");
    write_file(tmp.path() / "r" / "sub" / "b.txt", "b");
    write_file(tmp.path() / "build" / "c.txt", "c");
    const std::string r = (tmp.path() / "r").string();
    const auto items = walk_roots({(tmp.path() / "build").string(),
                                   (tmp.path() / "missing").string(), r, r + "/sub", r + "/a.txt"});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].status, "excluded");
    EXPECT_EQ(items[0].reason, EXCLUDED_ROOT_REASON);
    EXPECT_EQ(items[1].status, "error");
    EXPECT_EQ(items[1].reason, MISSING_ROOT_REASON);
    EXPECT_EQ(items[2].path, r + "/a.txt");
    EXPECT_EQ(items[3].path, r + "/sub/b.txt");
}

TEST(SourceWalk, UnlistableFolderIsReportedAfterTheRootsWalk) {
    // The superuser ignores permission bits, so the closed folder would be listed and the test
    // would not apply.
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    TempDir tmp;
    const fs::path root = tmp.path() / "r";
    write_file(root / "closed" / "a.txt", "a");
    write_file(root / "z.txt", "z");
    ::chmod((root / "closed").c_str(), 0);
    const auto items = walk_roots({root.string()});
    ::chmod((root / "closed").c_str(), 0700);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, (root / "z.txt").string());
    // The closed folder's error comes after z.txt, at the end of the root's walk, not where the
    // folder would sort by name.
    EXPECT_EQ(items[1].path, (root / "closed").string());
    EXPECT_EQ(items[1].status, "error");
    EXPECT_EQ(items[1].reason, UNLISTABLE_DIR_REASON);
}

// Besides links, open_without_links refuses a relative path and a path with a .. component, both
// with EINVAL; a trailing slash and / itself open.
TEST(SourceWalk, OpeningWithoutLinksRefusesALinkInAnyComponent) {
    TempDir tmp;
    const fs::path base = tmp.path();
    write_file(base / "juuri" / "kansio" / "a.txt", "sisällä");
    write_file(base / "muualla" / "a.txt", "ulkona");
    fs::create_directory_symlink(base / "muualla", base / "juuri" / "linkki");
    fs::create_symlink(base / "juuri" / "kansio" / "a.txt", base / "juuri" / "tiedostolinkki.txt");
    const struct {
        std::string path;
        int flags;
        int error;  // 0: opens
    } cases[] = {
        {(base / "juuri" / "kansio" / "a.txt").string(), O_RDONLY, 0},
        {(base / "juuri" / "kansio").string(), O_RDONLY | O_DIRECTORY, 0},
        {(base / "juuri" / "kansio").string() + "/", O_RDONLY | O_DIRECTORY, 0},
        {"/", O_RDONLY | O_DIRECTORY, 0},
        {(base / "juuri" / "linkki" / "a.txt").string(), O_RDONLY,
         ENOTDIR},  // a linked folder on the way
        {(base / "juuri" / "linkki").string(), O_RDONLY | O_DIRECTORY, ELOOP},
        {(base / "juuri" / "tiedostolinkki.txt").string(), O_RDONLY, ELOOP},
        {(base / "juuri" / "puuttuu.txt").string(), O_RDONLY, ENOENT},
        {(base / "juuri" / ".." / "muualla" / "a.txt").string(), O_RDONLY, EINVAL},
        {"juuri/kansio/a.txt", O_RDONLY, EINVAL},
    };
    for (const auto& c : cases) {
        // errno is cleared so a failure message reports this call's error, not an earlier one.
        errno = 0;
        const int fd = open_without_links(c.path, c.flags);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << c.path << ": " << std::strerror(errno);
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            // A link opened with O_DIRECTORY is refused as ELOOP or ENOTDIR
            // depending on the kernel; both are refusals without following it.
            const bool either = c.error == ELOOP && errno == ENOTDIR;
            if (!either) {
                EXPECT_EQ(errno, c.error) << c.path;
            }
        }
        if (fd >= 0) ::close(fd);
    }
}

TEST(SourceWalk, FolderReplacedByALinkIsNotListedThrough) {
    TempDir tmp;
    write_file(tmp.path() / "muualla" / "salainen.txt", "x");
    fs::create_directories(tmp.path() / "juuri");
    fs::create_directory_symlink(tmp.path() / "muualla", tmp.path() / "juuri" / "kansio");
    // "kansio/." is a folder to lstat, as a folder swapped for a link after
    // the walk met it would be; listing it must not go through the link.
    const std::vector<WalkItem> items =
        walk_roots({(tmp.path() / "juuri" / "kansio").string() + "/."});
    // salainen.txt exists only in the link's target, so any path naming it means the listing went
    // through the link.
    for (const WalkItem& item : items) {
        EXPECT_EQ(item.path.find("salainen"), std::string::npos) << item.path;
    }
}

}  // namespace
}  // namespace veltrani::sources
