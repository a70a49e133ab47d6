#include "common/normalized_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/text.h"

namespace veltrani::common {
namespace {

// The general path written out: NFC, white-space runs to one blank, trim,
// then full case folding.
std::string reference_normalized(std::string_view text, bool fold) {
    std::string out;
    bool pending = false;
    for (char32_t cp : utf8_to_u32_dropping_invalid(nfc(text))) {
        if (is_space(cp)) {
            pending = true;
            continue;
        }
        if (pending && !out.empty()) out.push_back(' ');
        pending = false;
        append_utf8(out, cp);
    }
    return fold ? casefold(out) : out;
}

TEST(NormalizedText, CollapsesWhiteSpaceAndComposes) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Hanke \t\n  eteni\r\n", "Hanke eteni"},
        {"45,7\u00a0%", "45,7 %"},
        {"a\u202fb\u2028c", "a b c"},
        {"A\u0308iti", "\u00c4iti"},  // combining diaeresis composes
        {"\x1c x \x1f", "x"},
        {"", ""},
        {"\xff ok \xfe", "ok"},  // invalid bytes are dropped
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalized_text(in), out) << in;
    EXPECT_EQ(folded_text("STRASSE Straße ÄÖÅ \u00b5"), "strasse strasse äöå \u03bc");
    EXPECT_EQ(normalized(json(12)), "12");
    EXPECT_EQ(normalized(json(" a  b ")), "a b");
}

// The Latin fast path must give exactly what the general path gives, on
// texts mixing ASCII, Latin-1, other scripts, combining marks, white space
// of every kind and invalid bytes.
TEST(NormalizedText, FastPathEqualsTheGeneralPath) {
    const std::vector<std::string> pieces = {
        "a", "Z", " ", "\t", "\n", "\xc2\xa0", "\xc2\x85", "\xc3\x84", "ö", "\xc3\x97", "\xc3\x9f",
        "\xc2\xb5", "ÿ", "\xce\xa3", "\xcc\x88", "\xe2\x80\xaf", "ﬁ", "İ", "\xff", "\xc3", "_", "?",
        "1", "\x1d",
        // Dashes and quotes take the fast path; the spaces and the quads
        // of the same block (which decompose) must not.
        "\u2014", "\u201d", "\u2026", "\u205e", "\u2000", "\u2001", "\u200b", "\u2028", "\u205f",
        "\u2060", "\xe2\x80", "\xe2"};
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int k = 0, n = static_cast<int>(random() % 12); k < n; ++k)
            text += pieces[random() % pieces.size()];
        EXPECT_EQ(normalized_text(text), reference_normalized(text, false)) << text;
        EXPECT_EQ(folded_text(text), reference_normalized(text, true)) << text;
    }
}

TEST(NormalizedText, LinesSplitAtEveryBreakForm) {
    EXPECT_EQ(text_lines("a\nb\r\nc\rd"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_EQ(text_lines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(text_lines(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(text_lines("\r\n"), (std::vector<std::string_view>{""}));
}

// The line reader against a byte-by-byte split, on texts of LF, CR, CR LF
// and runs of either (CR alone included, as old Mac files break lines).
TEST(NormalizedText, LinesEqualAByteByByteSplit) {
    const auto reference = [](std::string_view text) {
        std::vector<std::string_view> lines;
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n' && text[i] != '\r') continue;
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        if (start < text.size() || lines.empty()) lines.push_back(text.substr(start));
        return lines;
    };
    const char* const pieces[] = {"a", "bc", "\n", "\r", "\r\n", "\n\r", "ä"};
    std::mt19937 random(11);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int k = 0, n = static_cast<int>(random() % 14); k < n; ++k)
            text += pieces[random() % std::size(pieces)];
        EXPECT_EQ(text_lines(text), reference(text)) << testing::PrintToString(text);
    }
}

TEST(NormalizedText, WholeWordsOnCodePoints) {
    struct Case {
        const char* text;
        const char* word;
        std::size_t at;
    };
    const std::size_t none = std::string_view::npos;
    const Case cases[] = {
        {"ryhmäkeskustelu", "keskustelu", none},
        {"ryhmä keskustelu", "keskustelu", 7},
        {"keskustelu_", "keskustelu", none},
        {"keskusteluä", "keskustelu", none},
        {"ääkeskustelu keskustelu", "keskustelu", 15},
        {"kutsu.", "kutsu", 0},
        {"\xce\xa3kutsu", "kutsu", none},
        {"x\xcc\x88kutsu", "kutsu", 3},  // a combining mark is no word character
    };
    for (const Case& c : cases) EXPECT_EQ(find_whole_word(c.text, c.word), c.at) << c.text;
    EXPECT_TRUE(starts_with_whole_word("kerro, miten", "kerro"));
    EXPECT_FALSE(starts_with_whole_word("kerrottu", "kerro"));
    EXPECT_FALSE(starts_with_whole_word("", ""));
    EXPECT_EQ(find_whole_word("abc", "", 0), none);
}

}  // namespace
}  // namespace veltrani::common
