// Path texts: file names, lower-case suffixes and home-folder expansion,
// the last also from many threads at once.
#include "common/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrani::common {
namespace {

TEST(Paths, FileNameAndLowerSuffix) {
    struct Case {
        const char* path;
        const char* name;
        const char* suffix;
    };
    // Only the last suffix counts, as .gz for .tar.GZ. A leading-dot name, a trailing dot and a
    // dot in a folder name give no suffix.
    for (const Case& c : std::vector<Case>{
             {"/a/b/Raportti.DOCX", "Raportti.DOCX", ".docx"},
             {"Raportti.tar.GZ", "Raportti.tar.GZ", ".gz"},
             {"/a/b/", "", ""},
             {"/a/.profile", ".profile", ""},
             {"/a/notes.", "notes.", ""},
             {"/a.d/README", "README", ""},
             {"", "", ""},
             {"/a/Kysely.ÄÖ", "Kysely.ÄÖ", ".ÄÖ"},  // ASCII letters only are lowered
         }) {
        EXPECT_EQ(file_name(c.path), c.name) << c.path;
        EXPECT_EQ(lower_suffix(c.path), c.suffix) << c.path;
    }
}

// The tests change HOME. SetUp saves the value and TearDown restores it, or unsets it if it was
// absent, so nothing leaks into later tests.
class HomeExpansion : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_ = home;
    }
    void TearDown() override {
        if (saved_)
            ::setenv("HOME", saved_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    std::optional<std::string> saved_;
};

TEST_F(HomeExpansion, TildeFormsExpandAndOthersStay) {
    ::setenv("HOME", "/koti/testi", 1);
    // The home of root is read from the user database, so the expected results match whatever the
    // machine has.
    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    const std::string root_home = root->pw_dir;
    struct Case {
        std::string text;
        std::string expected;
    };
    // Only a leading tilde expands: "~" and "~/" use HOME, and "~name" uses that user's home. An
    // unknown user, a tilde in mid-path, relative paths and empty text come back unchanged.
    for (const Case& c : std::vector<Case>{
             {"~", "/koti/testi"},
             {"~/aineisto/a.txt", "/koti/testi/aineisto/a.txt"},
             {"~root", root_home},
             {"~root/x", root_home + "/x"},
             {"~no-such-user-here/x", "~no-such-user-here/x"},
             {"/abs/~/x", "/abs/~/x"},
             {"rel/x", "rel/x"},
             {"", ""},
         }) {
        EXPECT_EQ(expand_home(c.text), c.expected) << c.text;
    }
    // An empty HOME falls back to the user database.
    ::setenv("HOME", "", 1);
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(expand_home("~/x"), std::string(self->pw_dir) + "/x");
}

TEST_F(HomeExpansion, ManyThreadsExpandAtOnce) {
    // Each thread adds its mismatches to its own slot of wrong, so the counters need no lock. Any
    // result that differs under concurrency shows up as a non-zero count.
    const std::string expected = expand_home("~root/a");
    ASSERT_NE(expected, "~root/a");
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                wrong[t] += expand_home("~root/a") != expected;
                wrong[t] += expand_home("~no-such-user-here") != "~no-such-user-here";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace veltrani::common
