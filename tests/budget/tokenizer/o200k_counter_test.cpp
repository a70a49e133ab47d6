#include "budget/tokenizer/o200k_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace veltrani::budget {
namespace {

const std::filesystem::path SOURCE_RESOURCES = VELTRANI_FIXTURES_DIR "/../../resources";

const O200kEncoding& encoding() {
    const O200kEncoding* shipped = shipped_o200k(SOURCE_RESOURCES);
    if (shipped == nullptr) throw std::runtime_error("the rank file in resources/ did not load");
    return *shipped;
}

std::int64_t tokens(std::string_view text) {
    const TokenCount count = encoding().count(text);
    EXPECT_EQ(count.status, TokenCount::Status::counted);
    return count.tokens;
}

// Pairs counted by the reference package (tests/fixtures/tokens/generate.sh):
// Finnish prose, every Unicode category, white-space variants, emoji, CJK,
// combining marks, digits of every script, special-token look-alikes.
TEST(O200kCounter, CountsEqualTheReferenceTable) {
    const auto text = common::read_file(VELTRANI_FIXTURES_DIR "/tokens/o200k_counts.json");
    ASSERT_TRUE(text.has_value());
    const auto table = common::parse_json(*text);
    ASSERT_TRUE(table.ok());
    ASSERT_GE(table->size(), 500u);
    int mismatches = 0;
    for (const auto& row : *table) {
        const std::string s = row[0].get<std::string>();
        const std::int64_t expected = row[1].get<std::int64_t>();
        if (tokens(s) != expected) {
            ++mismatches;
            ADD_FAILURE() << "count of " << common::spaced_dump(common::ordered_json(s)) << " is "
                          << tokens(s) << ", the reference says " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Single-character runs: the reference package needs quadratic time here and
// a regex engine overflows its stack on white space. (The megabyte runs of
// every character are timed by bench/token_conformance.sh.)
TEST(O200kCounter, SingleCharacterRunsCountExactly) {
    struct Run {
        std::string unit;
        std::size_t repeat;
        std::int64_t expected;
    };
    const std::vector<Run> runs{
        {"a", 100000, 12500},       {" ", 100000, 782},     {"\n", 100000, 6250},
        {"\xC3\xA4", 50000, 25000}, {"^", 100000, 12500},   {"ab", 50000, 25000},
        {"1", 100000, 33334},       {"a", 1048576, 131072}, {"1", 1048576, 349526},
    };
    for (const Run& run : runs) {
        std::string text;
        text.reserve(run.unit.size() * run.repeat);
        for (std::size_t i = 0; i < run.repeat; ++i) text += run.unit;
        EXPECT_EQ(tokens(text), run.expected) << run.repeat << " x '" << run.unit << "'";
    }
}

TEST(O200kCounter, LimitsAndErrorsGiveNoCountNeverAPartOne) {
    const std::string words = "Arvioinnin tavoitteena oli selvittää hankkeen vaikutukset. ";
    std::string text;
    for (int i = 0; i < 200; ++i) text += words;
    const std::int64_t full = tokens(text);
    EXPECT_EQ(encoding().count(text, full).status, TokenCount::Status::counted);
    const TokenCount stopped = encoding().count(text, full - 1);
    EXPECT_EQ(stopped.status, TokenCount::Status::above_limit);
    EXPECT_EQ(stopped.tokens, 0);

    EXPECT_EQ(encoding().count("valid then \xFF").status, TokenCount::Status::refused);
    EXPECT_EQ(encoding().count(std::string(O200K_MAX_TEXT_BYTES + 1, 'a')).status,
              TokenCount::Status::refused);
    EXPECT_EQ(encoding().count("").tokens, 0);
}

// A long run is refused from its lower bound before any merging, and only
// when even the bound passes the limit: one token less than the count is
// refused, the count itself is counted in full, on both sides of the bound.
TEST(O200kCounter, LongRunsAreRefusedExactlyAtTheirLimit) {
    struct Case {
        std::string unit;
        std::size_t repeat;
        std::int64_t count;
    };
    for (const Case& c : std::vector<Case>{{"a", 100000, 12500},
                                           {" ", 100000, 782},
                                           {"\n", 100000, 6250},
                                           {"ab", 50000, 25000}}) {
        std::string text;
        for (std::size_t i = 0; i < c.repeat; ++i) text += c.unit;
        const TokenCount at = encoding().count(text, c.count);
        EXPECT_EQ(at.status, TokenCount::Status::counted) << c.unit;
        EXPECT_EQ(at.tokens, c.count) << c.unit;
        EXPECT_EQ(encoding().count(text, c.count - 1).status, TokenCount::Status::above_limit)
            << c.unit;
        EXPECT_EQ(encoding().count("Alku. " + text, c.count).status,
                  TokenCount::Status::above_limit)
            << c.unit;
    }
}

TEST(O200kCounter, SpecialTokenTextsCountAsOrdinaryText) {
    EXPECT_EQ(tokens("<|endoftext|>"), 7);
    EXPECT_EQ(tokens("<|endofprompt|>"), 7);
}

TEST(O200kCounter, MissingOrAlteredRankFilesAreRefused) {
    testing::TempDir dir;
    EXPECT_EQ(O200kEncoding::load(dir.path() / O200K_RANK_FILE).refusal().code,
              "rank_file_missing");
    EXPECT_EQ(shipped_o200k(dir.path()), nullptr);

    auto bytes = common::read_file(SOURCE_RESOURCES / O200K_RANK_FILE);
    ASSERT_TRUE(bytes.has_value());
    std::string altered = *bytes;
    altered[altered.size() / 2] ^= 0x01;
    EXPECT_EQ(O200kEncoding::from_bytes(altered).refusal().code, "rank_file_altered");
    // A well-formed table with one rank changed is still not the verified one.
    std::string reordered = *bytes;
    reordered.replace(reordered.find(" 0\n"), 3, " 7\n");
    EXPECT_EQ(O200kEncoding::from_bytes(reordered).refusal().code, "rank_file_altered");

    testing::TempDir altered_dir;
    testing::write_file(altered_dir.path() / O200K_RANK_FILE, altered);
    EXPECT_EQ(shipped_o200k(altered_dir.path()), nullptr);
}

TEST(O200kCounter, TheServiceModelsMapToO200kBase) {
    EXPECT_EQ(encoding_for_model("gpt-5.4"), std::optional<std::string_view>("o200k_base"));
    EXPECT_EQ(encoding_for_model("gpt-5.4-mini"), std::optional<std::string_view>("o200k_base"));
    EXPECT_EQ(encoding_for_model("gpt-6.1-sol"), std::nullopt);
    EXPECT_EQ(encoding_for_model("gpt-4o"), std::nullopt);
    EXPECT_EQ(encoding().name(), "o200k_base");
    EXPECT_EQ(shipped_o200k(SOURCE_RESOURCES), &encoding());  // loaded once
}

}  // namespace
}  // namespace veltrani::budget
