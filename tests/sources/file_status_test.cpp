// The status texts are stored in the catalog and answered by the routes, so
// each one is pinned here; two statuses never share a text.
#include "sources/file_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace veltrani::sources;

TEST(FileStatus, EachStatusHasItsOwnFixedText) {
    const std::vector<std::pair<FileStatus, std::string_view>> cases = {
        {FileStatus::read, "read"},           {FileStatus::partial, "partial"},
        {FileStatus::error, "error"},         {FileStatus::encrypted, "encrypted"},
        {FileStatus::needs_ocr, "needs_ocr"}, {FileStatus::unsupported, "unsupported"},
        {FileStatus::image, "image"},         {FileStatus::excluded, "excluded"},
        {FileStatus::duplicate, "duplicate"},
    };
    std::set<std::string_view> seen;
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(to_string(status), text);
        EXPECT_TRUE(has_status(text, status)) << text;
        EXPECT_FALSE(has_status(std::string(text) + " ", status)) << text;
        EXPECT_TRUE(seen.insert(to_string(status)).second) << text;
    }
    EXPECT_FALSE(has_status("", FileStatus::read));
    EXPECT_FALSE(has_status("Read", FileStatus::read));
}
