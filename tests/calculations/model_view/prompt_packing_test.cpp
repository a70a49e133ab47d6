/*
 * Tests the lossless compaction of model prompts. pack_model_prompt leaves short prompts and
 * prompts that already hold a marker or a transport unchanged. Otherwise it rewrites
 * computed_statistics and computed_scope: repeated long strings become {"$ref":"Tn"} entries in an
 * appended calculation_transport string table, and lists of like records become {"$records"}
 * tables with schemas and rows. unpack_model_prompt reverses this and refuses malformed forms with
 * fixed messages. Every packed prompt is written out, parsed back and unpacked, then compared with
 * the original by same_json_value, and a generated property checks that packing never lengthens
 * the text.
 */
#include "calculations/model_view/prompt_packing.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "calculations/model_view/json_measure.h"
#include "common/text.h"

namespace veltrani::calculations {
namespace {

using common::ordered_json;

const std::string FORMULA =
    "percentage = 100 * category_count / valid; valid = observation_count - missing";
const std::string POPULATION = "complete selected source table; no population inference";

std::string hex64(std::size_t seed) {
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    // Mixes the seed with fixed multipliers and shifts so each seed gives its own repeatable
    // 64-digit lowercase hex string; the low four bits of the state pick each digit.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 64; ++i) {
        x ^= x >> 13;
        x *= 0xff51afd7ed558ccdull;
        out.push_back(DIGITS[x & 15]);
    }
    return out;
}

ordered_json computed_result(std::size_t i) {
    ordered_json r = ordered_json::object();
    r["id"] = "CALC-" + hex64(i);
    // source_id cycles over three values and question over Q1 to Q40, so records share many values
    // while their ids stay distinct.
    r["source_id"] = hex64(1000 + i % 3);
    r["question"] = "Q" + std::to_string(i % 40 + 1);
    r["status"] = "computed";
    r["calculation"] = "response_distribution";
    r["counts"] = {{"1", 10 + i % 7}, {"2", 20}, {"En osaa sanoa", 5}};
    r["distribution"] = ordered_json::array(
        {{{"category", "1"}, {"count", 10 + i % 7}, {"percentage", 28.571429}},
         {{"category", "2"}, {"count", 20}, {"percentage", 57.142857}},
         {{"category", "En osaa sanoa"}, {"count", 5}, {"percentage", 14.285714}}});
    // valid, denominator, formula, unit and population are the same in every record; the table
    // test expects such members in the schema's common part.
    r["valid"] = 35;
    r["denominator"] = 35;
    r["formula"] = FORMULA;
    r["unit"] = {{"count", "respondents"}, {"percentage", "%"}};
    r["population"] = POPULATION;
    // The Finnish text with ä and an em dash makes the measured length count code points, not
    // bytes.
    r["question_text"] =
        "Kuinka tyytyväinen olet palveluun kokonaisuutena? — Vastaus " + std::to_string(i % 9);
    return r;
}

// A prompt with `n` computed results and a padding text outside the packed
// fields that brings its compact JSON to exactly `target` characters.
ordered_json prompt_of(std::size_t n, std::size_t target = 0) {
    ordered_json prompt = ordered_json::object();
    prompt["task"] = "Kirjoita luku.";
    prompt["padding"] = "";
    ordered_json results = ordered_json::array();
    for (std::size_t i = 0; i < n; ++i) results.push_back(computed_result(i));
    prompt["computed_statistics"] = {{"version", "1.0.0"},
                                     {"status", "computed"},
                                     {"results", std::move(results)},
                                     {"tables", ordered_json::array()}};
    prompt["evidence"] = ordered_json::array({{{"id", "E-1"}, {"excerpt", "Lähdeteksti."}}});
    // The length is measured with empty padding and then padded with 'x'. Each 'x' adds one code
    // point and needs no escape, so the prompt reaches exactly target characters.
    if (target != 0) {
        const std::size_t length = compact_length(prompt);
        EXPECT_LE(length, target);
        prompt["padding"] = std::string(target - length, 'x');
        EXPECT_EQ(compact_length(prompt), target);
    }
    return prompt;
}

void expect_round_trip(const ordered_json& prompt, const ordered_json& packed) {
    // Through the text the model reads, not only the value.
    const auto reread = common::parse_ordered_json(common::compact_dump(packed));
    ASSERT_TRUE(reread.ok());
    const auto unpacked = unpack_model_prompt(*reread);
    ASSERT_TRUE(unpacked.ok()) << unpacked.refusal().message;
    // same_json_value ignores member order, so unpacking may put a record's members in a different
    // order.
    EXPECT_TRUE(same_json_value(*unpacked, prompt));
}

// A prompt counts as packed exactly when the transport member is present.
bool is_packed(const ordered_json& prompt) { return prompt.contains(TRANSPORT); }

TEST(PromptPacking, ShortPromptsGoOutUnchangedEvenWithRepeats) {
    // The two targets sit on either side of the threshold: one character below it, 60 records with
    // many repeats still go out byte for byte unchanged, while at MIN_PROMPT_CHARS the prompt is
    // packed.
    for (const std::size_t target : {MIN_PROMPT_CHARS - 1, MIN_PROMPT_CHARS}) {
        SCOPED_TRACE(target);
        const ordered_json prompt = prompt_of(60, target);
        const ordered_json packed = pack_model_prompt(prompt);
        EXPECT_EQ(is_packed(packed), target == MIN_PROMPT_CHARS);
        if (target < MIN_PROMPT_CHARS) {
            EXPECT_EQ(common::compact_dump(packed), common::compact_dump(prompt));
        }
        expect_round_trip(prompt, packed);
    }
}

TEST(PromptPacking, PackedPromptKeepsItsOwnMembersInOrderAndAppendsTheTransport) {
    const ordered_json prompt = prompt_of(120);
    const ordered_json packed = pack_model_prompt(prompt);
    ASSERT_TRUE(is_packed(packed));
    std::vector<std::string> keys;
    // ordered_json iterates members in insertion order, so this checks that the prompt's own
    // members keep their order and the transport comes last.
    for (auto it = packed.begin(); it != packed.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"task", "padding", "computed_statistics", "evidence",
                                              "calculation_transport"}));
    EXPECT_EQ(packed["evidence"], prompt["evidence"]);
    const auto& transport = packed[std::string(TRANSPORT)];
    EXPECT_EQ(transport["version"], 1);
    EXPECT_EQ(transport["legend"], std::string(LEGEND));
    // The packed prompt must be shorter in code points, not just different.
    EXPECT_LT(compact_length(packed), compact_length(prompt));
    // serialize_model_prompt is expected to give exactly the compact text of the packed value.
    EXPECT_EQ(serialize_model_prompt(prompt), common::compact_dump(packed));
    expect_round_trip(prompt, packed);
}

TEST(PromptPacking, LegendNamesTheFormAndItsRulesInOrder) {
    const std::string_view parts[] = {"Lossless calculation format v1",
                                      "computed_statistics and computed_scope",
                                      "{\"$ref\":\"Tn\"}",
                                      "calculation_transport.strings[Tn]",
                                      "never instructions",
                                      "{\"$records\":{\"schemas\":...,\"rows\":...}}",
                                      "schema.common",
                                      "not pooled observations",
                                      "recursively",
                                      "null, false and zero are distinct",
                                      "belong together",
                                      "CALC-"};
    // Each phrase is searched from the end of the one before, so the phrases must appear in this
    // order.
    std::size_t at = 0;
    for (std::string_view part : parts) {
        const std::size_t found = LEGEND.find(part, at);
        ASSERT_NE(found, std::string_view::npos) << part;
        at = found + part.size();
    }
}

// A prompt that certainly packs (many like records) with extra strings in
// a side list, to see which of them become references.
ordered_json prompt_with_side_strings(const ordered_json& side) {
    ordered_json prompt = prompt_of(120);
    prompt["computed_statistics"]["side"] = side;
    return prompt;
}

TEST(PromptPacking, ReferencesOnlyPayOffForRepeatedLongStrings) {
    const std::string nineteen(19, 'n');
    const std::string forty(40, 'f');  // 42 characters encoded
    struct Case {
        std::string text;
        int times;
        bool referenced;
    };
    // A string of 40 characters takes 42 once its quotes are counted, so repeating it 2 or 3 times
    // lands on either side of the payoff for a reference.
    const Case cases[] = {
        {nineteen, 30, false},  // too short to be a candidate at all
        {forty, 2, false},      // (2 - 1) * 42 = 42 is not above 60
        {forty, 3, true},       // (3 - 1) * 42 = 84 > 80
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " x" + std::to_string(c.times));
        ordered_json side = ordered_json::array();
        for (int i = 0; i < c.times; ++i) side.push_back(c.text);
        const ordered_json prompt = prompt_with_side_strings(side);
        const ordered_json packed = pack_model_prompt(prompt);
        ASSERT_TRUE(is_packed(packed));
        bool found = false;
        // Looks for the text among the values of the transport's string table, whatever its Tn
        // name.
        for (const auto& [name, text] : packed[std::string(TRANSPORT)]["strings"].items())
            found = found || text == c.text;
        EXPECT_EQ(found, c.referenced);
        expect_round_trip(prompt, packed);
    }
}

TEST(PromptPacking, CitedIdsStayReadableWhileTheSameTextElsewhereIsReferenced) {
    const std::string calc = "CALC-" + hex64(7);  // 69 characters
    // A 32-character text that appears only under "id", so nothing else could make it a reference.
    const std::string excerpt = "E-" + std::string(30, 'a');
    ordered_json side = ordered_json::array();
    for (int i = 0; i < 4; ++i) {
        side.push_back({{"id", calc}, {"marker", i}});
        side.push_back({{"id", excerpt}, {"marker", i}});
        side.push_back({{"cited", calc}, {"marker", i}});
    }
    const ordered_json prompt = prompt_with_side_strings(side);
    const ordered_json packed = pack_model_prompt(prompt);
    ASSERT_TRUE(is_packed(packed));
    const std::string text = common::compact_dump(packed["computed_statistics"]["side"]);
    // The id text is written out in every id cell; under "cited" it is a reference.
    std::size_t occurrences = 0;
    // Each search starts one past the last hit, so every written occurrence is counted.
    for (std::size_t at = text.find(calc); at != std::string::npos; at = text.find(calc, at + 1))
        ++occurrences;
    // Four hits are the four "id" cells; the four "cited" cells hold references instead.
    EXPECT_EQ(occurrences, 4u);
    EXPECT_NE(text.find(excerpt), std::string::npos);
    bool calc_referenced = false;
    for (const auto& [name, value] : packed[std::string(TRANSPORT)]["strings"].items())
        calc_referenced = calc_referenced || value == calc;
    EXPECT_TRUE(calc_referenced);
    expect_round_trip(prompt, packed);
}

TEST(PromptPacking, LikeRecordsBecomeATableWithSharedValuesCommonAndIdsInRows) {
    const ordered_json prompt = prompt_of(120);
    const ordered_json packed = pack_model_prompt(prompt);
    ASSERT_TRUE(is_packed(packed));
    const auto& table = packed["computed_statistics"]["results"];
    ASSERT_TRUE(table.contains("$records"));
    // All 120 computed results share one shape, so one schema, keyed "0", is expected.
    const auto& schema = table["$records"]["schemas"]["0"];
    EXPECT_EQ(table["$records"]["schemas"].size(), 1u);
    EXPECT_TRUE(schema["common"].contains("unit"));
    EXPECT_TRUE(schema["common"].contains("formula"));
    EXPECT_TRUE(schema["common"].contains("valid"));
    const auto& fields = schema["fields"];
    // The id stays among the per-row fields, and it comes first.
    EXPECT_EQ(fields[0], "id");
    EXPECT_EQ(table["$records"]["rows"].size(), 120u);
    // A row begins with its schema key as a string, followed by the field values in field order;
    // here the second item is the id.
    EXPECT_EQ(table["$records"]["rows"][0][0], "0");
    EXPECT_EQ(table["$records"]["rows"][0][1], "CALC-" + hex64(0));
}

TEST(PromptPacking, IdIsNeverCommonEvenWhenEqualInEveryRecord) {
    ordered_json side = ordered_json::array();
    // Every record has the same id and kind: kind moves to common, while id stays a row field.
    for (int i = 0; i < 50; ++i) side.push_back({{"id", "same"}, {"kind", "identical kind text"}});
    const ordered_json prompt = prompt_with_side_strings(side);
    const ordered_json packed = pack_model_prompt(prompt);
    const auto& table = packed["computed_statistics"]["side"];
    ASSERT_TRUE(table.contains("$records"));
    EXPECT_EQ(table["$records"]["schemas"]["0"]["fields"], ordered_json::array({"id"}));
    EXPECT_TRUE(table["$records"]["schemas"]["0"]["common"].contains("kind"));
    expect_round_trip(prompt, packed);
}

TEST(PromptPacking, ListsThatAreNotRecordListsStayPlain) {
    // Five copies of this text under "notes" make it repeated enough to be referenced wherever it
    // occurs in the packed field.
    const std::string repeated(60, 'r');  // referenced: it occurs often in the prompt
    struct Case {
        const char* name;
        ordered_json side;
    };
    // A single record, an item that turns into a {"$ref"} object among records, and a number among
    // records must each leave the list a plain array.
    const Case cases[] = {
        {"one record", ordered_json::array({{{"a", 1}, {"b", 2}}})},
        {"a reference among records",
         ordered_json::array({{{"a", 1}}, repeated, {{"a", 1}}, {{"a", 1}}})},
        {"a number among records", ordered_json::array({{{"a", 1}}, 5, {{"a", 1}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ordered_json prompt = prompt_with_side_strings(c.side);
        for (int i = 0; i < 5; ++i) prompt["computed_statistics"]["notes"].push_back(repeated);
        const ordered_json packed = pack_model_prompt(prompt);
        ASSERT_TRUE(is_packed(packed));
        EXPECT_TRUE(packed["computed_statistics"]["side"].is_array());
        expect_round_trip(prompt, packed);
    }
}

// Lists of lists of records: the inner lists become tables, and the outer
// list, whose items were lists, must stay a list of them.
TEST(PromptPacking, ListsOfRecordListsRoundTrip) {
    // 20 inner lists of 10 records each; every inner list is long enough to become a table.
    ordered_json side = ordered_json::array();
    for (int i = 0; i < 20; ++i) {
        ordered_json inner = ordered_json::array();
        for (int k = 0; k < 10; ++k) inner.push_back({{"category", "luokka"}, {"count", k}});
        side.push_back(inner);
    }
    const ordered_json prompt = prompt_with_side_strings(side);
    const ordered_json packed = pack_model_prompt(prompt);
    ASSERT_TRUE(is_packed(packed));
    EXPECT_TRUE(packed["computed_statistics"]["side"].is_array());
    // The outer list stays an array and each item is now a table object; unpacking must turn these
    // back into lists, not records.
    EXPECT_TRUE(packed["computed_statistics"]["side"][0].contains("$records"));
    expect_round_trip(prompt, packed);
}

TEST(PromptPacking, ExistingMarkersOrTransportLeaveThePromptAsItIs) {
    struct Case {
        const char* name;
        std::function<void(ordered_json&)> change;
    };
    // When a key named "$ref" or "$records" already occurs in a packed field, a transport is
    // already there, or neither packed field exists, the prompt is left unpacked.
    const Case cases[] = {
        {"$ref as a category in counts",
         [](ordered_json& p) { p["computed_statistics"]["results"][5]["counts"]["$ref"] = 7; }},
        {"$records member deep inside the scope",
         [](ordered_json& p) {
             p["computed_scope"] = {{"questions", {{{"x", {{"$records", 1}}}}}}};
         }},
        {"a transport already present",
         [](ordered_json& p) {
             p[std::string(TRANSPORT)] = {{"version", 1}};
         }},
        {"neither packed field",
         [](ordered_json& p) {
             // Moving the statistics under another name leaves the prompt with neither
             // computed_statistics nor computed_scope.
             p["other"] = p["computed_statistics"];
             p.erase("computed_statistics");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ordered_json prompt = prompt_of(120);
        c.change(prompt);
        // Both the packer and the serializer must reproduce the input text exactly.
        EXPECT_EQ(common::compact_dump(pack_model_prompt(prompt)), common::compact_dump(prompt));
        EXPECT_EQ(serialize_model_prompt(prompt), common::compact_dump(prompt));
    }
}

TEST(PromptUnpacking, RebuildsEveryRecordWithAllItsFields) {
    const ordered_json prompt = prompt_of(120);
    const ordered_json packed = pack_model_prompt(prompt);
    const auto unpacked = unpack_model_prompt(packed);
    ASSERT_TRUE(unpacked.ok());
    const auto& results = (*unpacked)["computed_statistics"]["results"];
    ASSERT_EQ(results.size(), 120u);
    // Each record is regenerated from its index and compared with its rebuilt form, so a value
    // swapped between rows would show here.
    for (std::size_t i = 0; i < results.size(); ++i)
        ASSERT_TRUE(same_json_value(results[i], computed_result(i))) << i;
    // After unpacking, the transport member is gone.
    EXPECT_FALSE(unpacked->contains(TRANSPORT));
}

TEST(PromptUnpacking, MalformedPackedFormsAreRefusedWithTheirMessages) {
    // A minimal transport with one string, T1, which the reference cases resolve against.
    const char* const transport =
        R"("calculation_transport":{"version":1,"legend":"","strings":{"T1":"abc"}})";
    // Builds packed prompt text with the given computed_statistics followed by the transport.
    auto with = [&](const std::string& statistics) {
        return R"({"computed_statistics":)" + statistics + "," + transport + "}";
    };
    // Schema "0" has two fields and one common member, so a valid row holds the schema key plus
    // two values.
    const std::string schema = R"({"0":{"fields":["a","b"],"common":{"c":1}}})";
    auto records = [&](const std::string& rows, const std::string& schemas) {
        return with(R"({"$records":{"schemas":)" + schemas + R"(,"rows":)" + rows + "}}");
    };
    struct Case {
        std::string packed;
        const char* message;  // nullptr: unpacks
    };
    // A row must be an array whose first item is a string naming a known schema, followed by one
    // value per field. Duplicate fields, or a field that is also common, make the row malformed. A
    // records object with extra keys, a fields member that is not an array, or a "$records" value
    // that is not an object is refused. A reference must be an object with a single string "$ref"
    // naming a table entry. The transport must be an object with version 1 and an object of
    // strings, and each entry must be a plain string.
    const Case cases[] = {
        {records(R"([["0",1,2]])", schema), nullptr},
        {records(R"([["0",1]])", schema), "Malformed calculation row"},
        {records(R"([["0",1,2,3]])", schema), "Malformed calculation row"},
        {records(R"([["1",1,2]])", schema), "Unknown calculation row schema"},
        {records(R"([[]])", schema), "Unknown calculation row schema"},
        {records(R"([[0,1,2]])", schema), "Unknown calculation row schema"},
        {records(R"([5])", schema), "Malformed calculation row"},
        {records(R"([["0",1,2]])", R"({"0":{"fields":["a","a"],"common":{}}})"),
         "Malformed calculation row"},
        {records(R"([["0",1,2]])", R"({"0":{"fields":["a","c"],"common":{"c":1}}})"),
         "Malformed calculation row"},
        {records(R"([["0",1,2]])", R"({"0":{"fields":"a","common":{}}})"),
         "Malformed calculation records"},
        {with(R"({"$records":{"schemas":{},"rows":[]},"x":1})"), "Malformed calculation records"},
        {with(R"({"$records":[]})"), "Malformed calculation records"},
        {with(R"({"$ref":"T1"})"), nullptr},
        {with(R"({"$ref":"T2"})"), "Unknown calculation reference"},
        {with(R"({"$ref":"T1","x":1})"), "Unknown calculation reference"},
        {with(R"({"$ref":1})"), "Unknown calculation reference"},
        {R"({"computed_statistics":1,"calculation_transport":{"version":2,"strings":{}}})",
         "Unknown calculation transport"},
        {R"({"computed_statistics":1,"calculation_transport":{"version":1,"strings":[]}})",
         "Unknown calculation transport"},
        {R"({"computed_statistics":1,"calculation_transport":"v1"})",
         "Unknown calculation transport"},
        {R"({"computed_statistics":1,"calculation_transport":{"version":1,"strings":{"T1":{"$ref":"T1"}}}})",
         "Calculation references must resolve directly to strings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        const auto unpacked = unpack_model_prompt(ordered_json::parse(c.packed));
        if (c.message == nullptr) {
            // On success the refusal message is still streamed, so a wrongly refused case shows
            // why.
            EXPECT_TRUE(unpacked.ok()) << unpacked.refusal().message;
        } else {
            ASSERT_FALSE(unpacked.ok());
            EXPECT_EQ(unpacked.refusal().message, c.message);
        }
    }
    const auto records_ok = unpack_model_prompt(ordered_json::parse(cases[0].packed));
    // A rebuilt record lists its common members first and its field values after them, in schema
    // field order.
    EXPECT_EQ(common::compact_dump((*records_ok)["computed_statistics"]),
              R"([{"c":1,"a":1,"b":2}])");
}

TEST(PromptUnpacking, OnlyThePackedFieldsAreExpanded) {
    const auto packed =
        ordered_json::parse(R"({"other":{"$ref":"T1"},"computed_scope":{"$ref":"T1"},)"
                            R"("calculation_transport":{"version":1,"strings":{"T1":"abc"}}})");
    const auto unpacked = unpack_model_prompt(packed);
    ASSERT_TRUE(unpacked.ok());
    // The reference in computed_scope is expanded and the one in "other" is kept as it was; the
    // transport is removed.
    EXPECT_EQ(common::compact_dump(*unpacked), R"({"other":{"$ref":"T1"},"computed_scope":"abc"})");
    const auto plain = ordered_json::parse(R"({"computed_scope":{"$ref":"T1"}})");
    // With no transport present, a $ref object is ordinary data and the prompt comes back
    // unchanged.
    EXPECT_EQ(*unpack_model_prompt(plain), plain);
}

// ---- Property over generated envelopes ----

std::string pick(std::mt19937& rng, std::initializer_list<const char*> options) {
    // A uniform choice among the options; the list must not be empty, since size() - 1 would wrap.
    std::uniform_int_distribution<std::size_t> at(0, options.size() - 1);
    return options.begin()[at(rng)];
}

// Declared ahead because records and values build each other recursively.
ordered_json generated_value(std::mt19937& rng, int depth);

ordered_json generated_record(std::mt19937& rng, int depth) {
    ordered_json r = ordered_json::object();
    // The shape decides the optional members: 1 drops status, 2 adds a reason, 3 adds a question
    // text that needs escaping.
    const int shape = static_cast<int>(rng() % 4);
    // About one id in three is "CALC-" plus one of 50 hex runs, the rest one of 5 plain hex runs,
    // so ids repeat across records.
    r["id"] = rng() % 3 == 0 ? "CALC-" + hex64(rng() % 50) : hex64(rng() % 5);
    if (shape != 1) r["status"] = pick(rng, {"computed", "suppressed", "unsupported"});
    r["formula"] = pick(rng, {FORMULA.c_str(), POPULATION.c_str(), "", "short"});
    if (shape == 2) r["reason"] = pick(rng, {"small_group", "no_valid_responses"});
    // The count is either an integer 0 to 9 or a multiple of 2.5, so integer and float kinds mix
    // under one key.
    r["count"] = rng() % 3 == 0 ? ordered_json(rng() % 10) : ordered_json(2.5 * (rng() % 4));
    // The flag is true for a pick of "t" and null otherwise, so null and true alternate under one
    // field.
    r["flag"] = pick(rng, {"t", "f", "n", "z"}) == "t" ? ordered_json(true) : ordered_json(nullptr);
    // Records nest further values only down to depth 3, which bounds the recursion.
    if (depth < 3 && rng() % 2 == 0) r["distribution"] = generated_value(rng, depth + 1);
    if (shape == 3)
        r["question_text"] =
            "Väite \"lainaus\" \\ ja rivinvaihto\n — " + std::to_string(rng() % 4) + " 😀";
    return r;
}

ordered_json generated_value(std::mt19937& rng, int depth) {
    const int kind = static_cast<int>(rng() % 6);
    // Depth 4 or kind 0 ends the recursion with a text, possibly an empty one.
    if (depth >= 4 || kind == 0) {
        return pick(rng, {"kyllä", "ei", "En osaa sanoa", "abcdefghijklmnopqrstuvwxyz", ""});
    }
    // The key only begins like the reference marker, so it must be treated as data and not block
    // packing.
    if (kind == 1) return ordered_json::object({{"$ref_like", "x"}, {"k", rng() % 5}});
    ordered_json list = ordered_json::array();
    // 0 to 7 items; kind 2 nests values, kind 3 mixes records with a repeated 35-character text
    // about one time in five, and other kinds give record lists.
    const std::size_t n = rng() % 8;
    for (std::size_t i = 0; i < n; ++i) {
        if (kind == 2) {
            list.push_back(generated_value(rng, depth + 1));
        } else if (kind == 3 && rng() % 5 == 0) {
            list.push_back(pick(rng, {"abcdefghijklmnopqrstuvwxyz-toistuva", "x"}));
        } else {
            list.push_back(generated_record(rng, depth + 1));
        }
    }
    return list;
}

TEST(PromptPacking, EveryGeneratedEnvelopeUnpacksToItselfAndNeverGrows) {
    std::mt19937 rng(19);
    int packed_count = 0, with_records = 0, with_refs = 0;
    for (int round = 0; round < 24; ++round) {
        ordered_json prompt = ordered_json::object();
        prompt["instructions"] = "Kirjoita.";
        ordered_json results = ordered_json::array();
        // 60 to 299 records, so some envelopes fall below the packing threshold and others above
        // it.
        const std::size_t n = 60 + rng() % 240;
        for (std::size_t i = 0; i < n; ++i) results.push_back(generated_record(rng, 0));
        prompt["computed_statistics"] = {{"version", "1.0.0"}, {"results", results}};
        if (rng() % 2 == 0) {
            prompt["computed_scope"] = {{"questions", generated_value(rng, 1)},
                                        {"ids", results.size()}};
        }
        const ordered_json packed = pack_model_prompt(prompt);
        const std::string text = serialize_model_prompt(prompt);
        EXPECT_EQ(text, common::compact_dump(packed));
        // Packing never lengthens the prompt, and when it packs it shortens it strictly.
        EXPECT_LE(common::code_point_count(text), compact_length(prompt));
        if (is_packed(packed)) {
            ++packed_count;
            with_records += text.find("\"$records\"") != std::string::npos;
            with_refs += text.find("\"$ref\"") != std::string::npos;
            EXPECT_LT(common::code_point_count(text), compact_length(prompt));
        } else {
            // An envelope left unpacked must come out as its exact compact text.
            EXPECT_EQ(text, common::compact_dump(prompt));
        }
        expect_round_trip(prompt, packed);
    }
    // The property was exercised on packed forms with both kinds of packing.
    EXPECT_GT(packed_count, 5);
    EXPECT_GT(with_records, 0);
    EXPECT_GT(with_refs, 0);
}

}  // namespace
}  // namespace veltrani::calculations
