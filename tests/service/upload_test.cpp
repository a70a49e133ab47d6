// Storing the files of one upload: all or none, and again when a concurrent
// sweep removes the folder in the middle.
#include "service/upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace veltrani::service {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::function<bool(int)> writes(std::string text) {
    return [text](int fd) {
        return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StoreFiles, StartsAgainWhenTheFolderVanishesMeanwhile) {
    TempDir dir;
    const fs::path folder = dir.path() / "inputs" / "p" / "c";
    int calls = 0;
    // The first write finds its folder pruned away, as an empty-folder sweep
    // of a data-subject job or retention would do between create and store.
    auto pruned_once = [&](int fd) {
        if (++calls == 1) fs::remove_all(dir.path() / "inputs" / "p");
        return writes("first")(fd);
    };
    store_files(folder, {{"a.txt", pruned_once}, {"b.txt", writes("second")}});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(read_text(folder / "a.txt"), "first");
    EXPECT_EQ(read_text(folder / "b.txt"), "second");
}

TEST(StoreFiles, StoresNoneWhenOneCannotBeWrittenAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path folder = dir.path() / "c";
    testing::write_file(folder / "a.txt", "old");
    const std::vector<FileToStore> files = {
        {"a.txt", writes("new")}, {"b.txt", [](int) { return false; }}, {"c.txt", writes("c")}};
    EXPECT_THROW(store_files(folder, files), std::runtime_error);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(read_text(folder / "a.txt"), "old");
}

TEST(StoreFiles, NameOfTheLargestSizeIsStoredAndReplacesAnEarlierFile) {
    TempDir dir;
    const std::string longest(MAX_UPLOAD_NAME_BYTES - 4, 'n');
    store_files(dir.path(), {{longest + ".txt", writes("one")}});
    store_files(dir.path(), {{longest + ".txt", writes("two")}});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{longest + ".txt"}));
    EXPECT_EQ(read_text(dir.path() / (longest + ".txt")), "two");
}

}  // namespace
}  // namespace veltrani::service
