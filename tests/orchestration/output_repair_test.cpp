/*
 * Tests parse_json_text, which recovers one JSON value from a model's answer. It repairs fences,
 * surrounding prose, trailing commas, missing commas between members separated by line breaks, raw
 * breaks and control characters in strings, a byte order mark, broken surrogates and bad UTF-8. It
 * refuses other input with fixed message texts and codes. Further tests cover single repair_steps
 * functions and the prose cleanups strip_evidence_ids, fix_sentence_boundaries and
 * is_corrupted_text. Seeded random property tests check that parsed values survive a dump and
 * parse round trip, and that the cleanups keep UTF-8 valid and are idempotent.
 */
#include "orchestration/output_repair.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace veltrani::orchestration {
namespace {

using common::ordered_json;

// A refusal is reported together with its message and input, and a null value is returned so the
// calling test can go on.
ordered_json parsed(std::string_view text) {
    auto r = parse_json_text(text);
    EXPECT_TRUE(r.ok()) << "refused: " << (r.ok() ? "" : r.refusal().message)
                        << "\ninput: " << text;
    return r.ok() ? *r : ordered_json();
}

// The reverse helper: a success is a test failure, and the refusal message is returned for
// comparison.
std::string error_of(std::string_view text) {
    auto r = parse_json_text(text);
    EXPECT_FALSE(r.ok()) << "parsed: " << (r.ok() ? common::compact_dump(*r) : "");
    return r.ok() ? "" : r.refusal().message;
}

struct RepairCase {
    const char* name;
    std::string answer;
    // Each case names a broken answer and gives the compact dump its repaired value must produce.
    std::string expected;  // compact JSON of the value
};

// Answers as models actually write them, each with the value it must give.
TEST(ParseJsonText, RealisticBrokenAnswersParseToTheIntendedValue) {
    // Unpaired surrogate escapes and the invalid byte become U+FFFD (EF BF BD). A valid pair
    // decodes to one four-byte character. A raw tab stays a tab, while raw line feeds and CR are
    // kept as the same characters in the value.
    const std::vector<RepairCase> cases = {
        {"fenced json", "```json\n{\"a\": 1}\n```", R"({"a":1})"},
        {"fence without language", "```\n{\"a\": [1, 2]}\n```", R"({"a":[1,2]})"},
        {"fence with trailing comma", "```json\n{\"a\": 1,\n}\n```", R"({"a":1})"},
        {"prose around the object", "Tässä vastaus:\n{\"text\": \"ok\"}\nKiitos!",
         R"({"text":"ok"})"},
        {"fence not followed by a line break", "```json {\"a\": 1} ```", R"({"a":1})"},
        {"trailing commas in arrays and objects", "{\"a\": [1, 2, ], \"b\": {\"c\": 3,\n\t},}",
         R"({"a":[1,2],"b":{"c":3}})"},
        {"array members separated only by a line break", "[{\"a\": 1}\n{\"a\": 2}\n[3]]",
         R"([{"a":1},{"a":2},[3]])"},
        {"raw line feed inside a string", "{\"text\": \"Ensimmäinen\nToinen\"}",
         R"({"text":"Ensimmäinen\nToinen"})"},
        {"raw CR LF inside a string", "{\"text\": \"a\r\nb\"}", R"({"text":"a\r\nb"})"},
        {"raw tab inside a string (lenient)", "{\"text\": \"a\tb\"}", R"({"text":"a\tb"})"},
        {"raw tab and line feed together", "{\"text\": \"a\tb\nc\"}", R"({"text":"a\tb\nc"})"},
        // A truncated array yields the stretch from its first "{" to its last "}".
        {"truncated array", "[{\"a\": 1}, {\"b\": ", R"({"a":1})"},
        {"top-level array unchanged", "[1, \"kaksi\", null]", R"([1,"kaksi",null])"},
        {"byte order mark before the object", "\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})"},
        {"smart quotes inside a string value", "{\"text\": \"hän sanoi \u201dkyllä\u201d\"}",
         "{\"text\":\"hän sanoi \u201dkyllä\u201d\"}"},
        {"escaped quote and backslash kept", R"({"a": "say \"hi\" \\ ok"})",
         R"({"a":"say \"hi\" \\ ok"})"},
        {"unpaired high surrogate", R"({"a": "x\ud800y"})", "{\"a\":\"x\xEF\xBF\xBDy\"}"},
        {"unpaired low surrogate", R"({"a": "\udc00"})", "{\"a\":\"\xEF\xBF\xBD\"}"},
        {"surrogate pair kept", R"({"a": "\ud83d\ude00"})", "{\"a\":\"\xF0\x9F\x98\x80\"}"},
        {"broken UTF-8 byte", "{\"a\": \"x\xFFy\"}", "{\"a\":\"x\xEF\xBF\xBDy\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::compact_dump(parsed(c.answer)), c.expected);
    }
}

// Structural repairs never touch string contents: a quoted passage still
// occurs verbatim in the parsed value.
TEST(ParseJsonText, RepairsLeaveStringContentsAsWritten) {
    // The first member of each object holds the passage that must survive byte for byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A trailing-comma-looking passage inside a string keeps its comma.
        {"{\"before\": \"kunnat, ]ja alueet, }\",}", "kunnat, ]ja alueet, }"},
        // A bracket pair inside a string gets no comma inserted.
        {"{\"t\": \"} {\", \"u\": [{\"x\": 1}\n{\"y\": 2}]}", "} {"},
        // CR stays one CR, never a second line break.
        {"{\"t\": \"a\rb\"}", "a\rb"},
        {"{\"t\": \"a\r\n\r\nb\"}", "a\r\n\r\nb"},
    };
    for (const auto& [answer, text] : cases) {
        SCOPED_TRACE(answer);
        const ordered_json value = parsed(answer);
        ASSERT_TRUE(value.is_object());
        const auto& member = value.begin().value();
        ASSERT_TRUE(member.is_string());
        EXPECT_EQ(member.get<std::string>(), text);
    }
}

TEST(ParseJsonText, FailuresCarryTheFixedTexts) {
    // An empty text has its own message and code. A whitespace-only text is treated as having no
    // object, not as empty.
    EXPECT_EQ(error_of(""), "Tyhjä JSON-teksti");
    EXPECT_EQ(parse_json_text("").refusal().code, EMPTY_JSON_CODE);
    EXPECT_EQ(error_of("Ei JSONia tässä lainkaan."), "JSONDecodeError: ei löydetty JSON-objektia");
    EXPECT_EQ(error_of("   \n\t "), "JSONDecodeError: ei löydetty JSON-objektia");
    // A closing brace before the only opening brace gives no object to extract.
    EXPECT_EQ(error_of("} ei objektia {"), "JSONDecodeError: ei löydetty JSON-objektia");
    // Two objects side by side are not one value even after the comma goes in.
    const std::string side_by_side = error_of("{\"a\": 1}\n{\"b\": 2}");
    EXPECT_TRUE(common::starts_with(side_by_side, "JSONDecodeError: ")) << side_by_side;
    EXPECT_NE(side_by_side, NO_JSON_OBJECT);
    EXPECT_EQ(parse_json_text("{\"a\": 1}\n{\"b\": 2}").refusal().code, JSON_DECODE_CODE);
    // Truncated answers (the model ran out of tokens) are decode errors, never a guessed prefix.
    for (const char* truncated :
         {"{\"points\": [{\"a\": 1}, {\"b\": 2}], \"more\": [", "```json\n{\"text\": \"kesken"}) {
        SCOPED_TRACE(truncated);
        const std::string error = error_of(truncated);
        EXPECT_TRUE(common::starts_with(error, "JSONDecodeError: ")) << error;
    }
    // Smart quotes as JSON quotes are not JSON.
    EXPECT_TRUE(common::starts_with(error_of("{\u201ca\u201d: 1}"), "JSONDecodeError: "));
}

TEST(ParseJsonText, OnlyStandardJsonNumbersAndLiterals) {
    // NaN, Infinity, the out-of-range 1e400, single quotes, unquoted keys and leading zeros are
    // all refused.
    for (const char* bad : {"{\"a\": NaN}", "{\"a\": Infinity}", "{\"a\": -Infinity}",
                            "{\"a\": 1e400}", "{\"a\": 'single'}", "{a: 1}", "{\"a\": 01}"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(common::starts_with(error_of(bad), "JSONDecodeError: "));
    }
    // 1e300 dumps as 1e+300, and the largest unsigned 64-bit value is kept exactly.
    EXPECT_EQ(
        common::compact_dump(parsed("{\"a\": 1e300, \"b\": -0.5, \"c\": 18446744073709551615}")),
        R"({"a":1e+300,"b":-0.5,"c":18446744073709551615})");
}

TEST(ParseJsonText, NestingIsBounded) {
    // Builds depth nested objects around the value 1, for example depth 2 gives {"a":{"a":1}}.
    auto nested = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
        s += "1";
        s.append(depth, '}');
        return s;
    };
    // Exactly MAX_JSON_DEPTH levels parse; one more is refused, and the message names "512".
    EXPECT_TRUE(parse_json_text(nested(common::MAX_JSON_DEPTH)).ok());
    const std::string too_deep = error_of(nested(common::MAX_JSON_DEPTH + 1));
    EXPECT_TRUE(common::starts_with(too_deep, "JSONDecodeError: ")) << too_deep;
    EXPECT_NE(too_deep.find("512"), std::string::npos) << too_deep;
    // A million opening brackets: refused quickly, never built.
    EXPECT_EQ(error_of(std::string(1000000, '[')), NO_JSON_OBJECT);
    EXPECT_TRUE(common::starts_with(error_of(std::string(1000000, '{')), "JSONDecodeError: "));
}

TEST(ParseJsonText, ErrorTextsStayShortOnHugeTokens) {
    // An unterminated string of a megabyte: the message quotes a bounded piece.
    const std::string answer = "{\"a\": \"" + std::string(1 << 20, 'x') + "}";
    const std::string error = error_of(answer);
    EXPECT_TRUE(common::starts_with(error, "JSONDecodeError: "));
    EXPECT_LT(error.size(), 400u);
    EXPECT_TRUE(common::is_valid_utf8(error));
}

// Property: whatever the input, the result is either a value whose dump
// parses back to the same value, or one of the two error forms.
TEST(ParseJsonText, AnyInputGivesAValueOrADecodeError) {
    std::mt19937 rng(1234);
    // The pieces mix structural characters, escapes, a lone surrogate, fences, numbers, a valid
    // two-byte letter and an invalid byte.
    const std::vector<std::string> pieces = {
        "{",     "}",   "[",    "]",        ",",    ":",   "\"",     "\\",   "\\u",
        "d800",  "\n",  "\r",   " ",        "\t",   "1",   "-2.5e3", "true", "null",
        "\"a\"", "```", "json", "\xC3\xA4", "\xFF", "E12", "x"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 24);
        for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
        auto r = parse_json_text(text);
        if (r.ok()) {
            const std::string dumped = common::compact_dump(*r);
            // A successful value must dump and then parse back under the strict parser to the same
            // value.
            auto again = common::parse_ordered_json(dumped);
            ASSERT_TRUE(again.ok()) << text;
            EXPECT_EQ(*again, *r) << text;
        } else if (text.empty()) {
            EXPECT_EQ(r.refusal().message, EMPTY_JSON_TEXT);
        } else {
            EXPECT_TRUE(common::starts_with(r.refusal().message, JSON_DECODE_PREFIX)) << text;
            EXPECT_TRUE(common::is_valid_utf8(r.refusal().message)) << text;
        }
    }
}

TEST(RepairSteps, EachStepWorksOutsideOrInsideStringsOnly) {
    using namespace repair_steps;
    // A comma directly before a closing bracket goes, but a comma inside a string stays.
    EXPECT_EQ(remove_trailing_commas("[1, 2 , ]"), "[1, 2 ]");
    EXPECT_EQ(remove_trailing_commas("{\"a\": \", }\",\n }"), "{\"a\": \", }\"}");
    // One pass: of ", , ]" only the last comma goes (the stretch pass repeats it).
    EXPECT_EQ(remove_trailing_commas("[1, , ]"), "[1, ]");
    EXPECT_EQ(remove_trailing_commas(R"(["\\ud800", "\ud800\udc00", "\udbff"])"),
              R"(["\\ud800", "\ud800\udc00", "\ufffd"])");
    // Only breaks inside strings become escapes; the line feed between tokens stays raw.
    EXPECT_EQ(escape_string_breaks("{\"a\":\n\"x\ny\rz\"}"), "{\"a\":\n\"x\\ny\\rz\"}");
    // A comma goes between "}{" and "] [", even across blank lines, but not inside strings.
    EXPECT_EQ(insert_missing_commas("}{ ] [ \"}{\" }\n\n{"), "},{ ], [ \"}{\" },\n\n{");
    // A closing bracket followed by a string or a number gets no comma.
    EXPECT_EQ(insert_missing_commas("} \"a\" ] 1"), "} \"a\" ] 1");
    EXPECT_EQ(escape_string_controls("\x01{\"a\x01\"}"), "\x01{\"a\\u0001\"}");
    // An unterminated string runs to the end (and stays linear).
    EXPECT_EQ(escape_string_breaks("\"abc\n"), "\"abc\\n");
}

struct StripCase {
    const char* input;
    const char* expected;
};

TEST(StripEvidenceIds, CitationMarkersGoAndTheProseStays) {
    const std::vector<StripCase> cases = {
        {"Tulokset paranivat [E-abc12; CALC-x1] selvästi (E3, E4).",
         "Tulokset paranivat selvästi."},
        {"Kasvu jatkui [E-a_1,E-b-2 ,  CALC-9] .", "Kasvu jatkui."},
        {"Katso [E1, E2] ja (E5) sekä E7.", "Katso ja sekä."},
        {"Kyselyn mukaan E12 vastaajaa", "Kyselyn mukaan vastaajaa"},
        // Names, not citations.
        {"E18-tie ja E18-tiellä kulkee", "E18-tie ja E18-tiellä kulkee"},
        {"E10-polttoaine", "E10-polttoaine"},
        {"Koodi AE12 ja E12b ja E-", "Koodi AE12 ja E12b ja E-"},
        {"[E-] jää ja [CALC-] jää", "[E-] jää ja [CALC-] jää"},
        // Unclosed or mixed lists stay (their bare references still go).
        {"(E3, kappale 4)", "(, kappale 4)"},
        {"[E-a; muuta]", "[E-a; muuta]"},
        // White space before punctuation, doubled blanks, blanks before line breaks.
        {"Lause (E1) .\nToinen  \t rivi \t\nkolmas", "Lause.\nToinen rivi\nkolmas"},
        {"  alku\u00a0(E2)\u00a0:  loppu  ", "alku: loppu"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_evidence_ids(c.input), c.expected);
    }
}

TEST(FixSentenceBoundaries, BreaksRestoredWhileUnitsBrandsAndCodesStay) {
    const std::vector<StripCase> cases = {
        {"kasvoiKeskiarvo nousi", "kasvoi. Keskiarvo nousi"},
        {"2024.Tulokset", "2024. Tulokset"},
        {"vuonna 2024Tulokset paranivat", "vuonna 2024. Tulokset paranivat"},
        {"hyvääÄänestys", "hyvää. Äänestys"},
        {"käyttiOmaKantaa", "käytti. OmaKantaa"},
        {"Kulutus 5 kWh ja 3D-tulostus, 5G-verkko", "Kulutus 5 kWh ja 3D-tulostus, 5G-verkko"},
        {"iPhone, YouTube, PowerPoint, LinkedIn, mRNA, 4H-yhdistys, eBay",
         "iPhone, YouTube, PowerPoint, LinkedIn, mRNA, 4H-yhdistys, eBay"},
        {"aBcD", "aBcD"},
        {"hanke.Öljy", "hanke. Öljy"},
        {"  liian   monta\t\tvälilyöntiä ", "liian monta välilyöntiä"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fix_sentence_boundaries(c.input), c.expected);
    }
}

TEST(IsCorruptedText, BrokenCharactersAreFound) {
    // NUL, the replacement character, DEL, BEL, an encoded surrogate, a cut multibyte sequence and
    // a stray continuation byte count as corrupted. Tab, line feed, CR and ordinary non-ASCII
    // letters do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"tavallinen teksti\tja\nrivit\r\n", false},
        {"ääkköset ja €", false},
        {std::string("nul\0merkki", 10), true},
        {"korvattu \xEF\xBF\xBD merkki", true},
        {"del \x7F", true},
        {"bell \x07", true},
        {"surrogaatti \xED\xA0\x80", true},
        {"katkennut \xC3", true},
        {"irrallinen \x80", true},
    };
    for (const auto& [text, corrupted] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_corrupted_text(text), corrupted);
    }
    // An unpaired surrogate escape in an answer parses and then reads as corrupted.
    const ordered_json value = parsed(R"({"text": "tulos \ud800 on"})");
    EXPECT_TRUE(is_corrupted_text(value["text"].get<std::string>()));
}

// Property: the scanners never grow text except by their inserted breaks,
// keep valid UTF-8 valid, and are idempotent.
TEST(ProseRepair, ScannersAreIdempotentAndKeepUtf8) {
    std::mt19937 rng(99);
    const std::vector<std::string> pieces = {
        "a",  "B", "Ä", "ö", "1", "23",  ".",     ",", " ", "  ",     "\t",     "\n",    "E",
        "E1", "(", ")", "[", "]", "E-x", "CALC-", ";", "-", "\u00a0", "kasvoi", "Keski", "kWh"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 20);
        for (int k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
        // Only the stripped text is checked for size, since fix_sentence_boundaries inserts ". "
        // and may grow the text.
        const std::string stripped = strip_evidence_ids(text);
        const std::string fixed = fix_sentence_boundaries(text);
        EXPECT_TRUE(common::is_valid_utf8(stripped)) << text;
        EXPECT_TRUE(common::is_valid_utf8(fixed)) << text;
        EXPECT_LE(stripped.size(), text.size()) << text;
        EXPECT_EQ(fix_sentence_boundaries(fixed), fixed) << text;
    }
}

}  // namespace
}  // namespace veltrani::orchestration
