// End to end: the tokens and bound subcommands of the built veltrani_inspect.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "budget/budget_error.h"
#include "common/files.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace veltrani {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for the POSIX shell. Each embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's turns into 'it'\''s'. Paths and env values reach the shell
// unharmed this way.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the command with `input` on stdin and only the given settings.
Outcome inspect(const std::string& args, const std::string& input, const std::string& env = "") {
    testing::TempDir dir;
    const fs::path in = testing::write_file(dir.path() / "in", input);
    const std::string command = "env -u OPENAI_BASE_URL -u QUINDORA_RESOURCES_DIR " + env + " " +
                                quoted(VELTRANI_BINARY_DIR "/bin/veltrani_inspect") + " " + args +
                                " < " + quoted(in.string()) + " > " +
                                quoted((dir.path() / "out").string()) + " 2> " +
                                quoted((dir.path() / "err").string());
    const int status = std::system(command.c_str());
    Outcome run;
    // A run killed by a signal has no exit code and is recorded as -1, which fails every exit-code
    // expectation.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = common::read_file(dir.path() / "out").value_or("");
    run.err = common::read_file(dir.path() / "err").value_or("");
    return run;
}

// Two messages and a 2000-token output cap. The bound tests derive their expected numbers from
// these two counts.
const std::string BODY =
    R"({"model": "gpt-5.4", "messages": [{"role": "system", "content": "Olet arvioija."}, )"
    R"({"role": "user", "content": "Kirjoita luku äänekoskesta."}], "max_completion_tokens": 2000})";

// "bytes" is the UTF-8 length, not the character count: each ä adds two bytes. In --list mode the
// array gives one count per string. "" counts 0, and "<|endoftext|>" counts 7 rather than a single
// token.
TEST(BudgetCommands, TokensCountsTextAndLists) {
    const std::string text = "Hyvää päivää, mitä kuuluu?";
    const Outcome one = inspect("tokens", text);
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.out, "{\"encoding\": \"o200k_base\", \"tokens\": 9, \"bytes\": " +
                           std::to_string(text.size()) + "}\n");

    const Outcome list =
        inspect("tokens --list", R"(["a", "<|endoftext|>", "", "don't DON'T we'LL he'ſ"])");
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "[1, 7, 0, 8]\n");
}

// Every usage error exits 2 with stdout empty and a message on stderr. The cases are invalid UTF-8
// in plain or listed text, a non-string list item, non-JSON input and an extra argument.
TEST(BudgetCommands, TokensRefusesBadInputAndUnverifiedRankFiles) {
    for (const auto& [args, input] :
         std::vector<std::pair<std::string, std::string>>{{"tokens", "abc\xFF"},
                                                          {"tokens --list", "[1]"},
                                                          {"tokens --list", "not json"},
                                                          {"tokens --list", "[\"a\xFF\"]"},
                                                          {"tokens extra", "a"}}) {
        const Outcome run = inspect(args, input);
        EXPECT_EQ(run.exit_code, 2) << args;
        EXPECT_EQ(run.out, "") << args;
        EXPECT_FALSE(run.err.empty()) << args;
    }

    // Unreadable rank data is not a usage error: it exits 1 and reports on stdout.
    testing::TempDir empty;
    const Outcome missing =
        inspect("tokens", "abc", "QUINDORA_RESOURCES_DIR=" + quoted(empty.path().string()));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("cannot be read"), std::string::npos) << missing.out;

    // Replacing only the last byte of the built rank file is enough to be refused against the
    // pinned digest. The built file must exist, since the optional is dereferenced unchecked.
    testing::TempDir altered;
    std::string ranks = *common::read_file(VELTRANI_BINARY_DIR "/o200k_base.tiktoken");
    ranks.back() = ' ';
    testing::write_file(altered.path() / "o200k_base.tiktoken", ranks);
    const Outcome changed =
        inspect("tokens", "abc", "QUINDORA_RESOURCES_DIR=" + quoted(altered.path().string()));
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_NE(changed.out.find("pinned digest"), std::string::npos) << changed.out;
}

// --print-body writes the body as sent, with service_tier and store appended after the caller's
// fields. input_bound is encoded bytes + 16384 + 64 per message; reserved_units is 10 per input
// plus 60 per output unit. For a 300-byte body: 300+16384+128 = 16812, and 168120+120000 = 288120.
TEST(BudgetCommands, BoundPrintsTheRecordAndTheBodyToSend) {
    testing::TempDir dir;
    const fs::path sent = dir.path() / "sent.json";
    const Outcome run = inspect("bound --print-body " + quoted(sent.string()), BODY);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string encoded = *common::read_file(sent);
    EXPECT_TRUE(encoded.ends_with(
        R"("max_completion_tokens": 2000, "service_tier": "default", "store": false})"));
    const std::int64_t input_bound = static_cast<std::int64_t>(encoded.size()) + 16384 + 2 * 64;
    EXPECT_EQ(run.out, "{\"model\": \"gpt-5.4\", \"messages\": 2, \"encoded_body_bytes\": " +
                           std::to_string(encoded.size()) +
                           ", \"input_bound\": " + std::to_string(input_bound) +
                           ", \"output_bound\": 2000, \"reserved_units\": " +
                           std::to_string(10 * input_bound + 60 * 2000) +
                           ", \"estimate_used\": false, \"token_count\": null}\n");
}

// Past about 300000 characters of content the token estimate replaces the byte count. The bound
// becomes 2 × token_count + 16384 + 64 for the one message, and here it must stay within 250000.
TEST(BudgetCommands, BoundUsesTheTokenEstimateForLargeBodies) {
    std::string content;
    while (content.size() < 300000) content += "Arvioinnin tavoitteena oli selvittää vaikutukset. ";
    const std::string body =
        R"({"model": "gpt-5.4-mini", "messages": [{"role": "user", "content": ")" + content +
        R"("}], "max_completion_tokens": 100})";
    const Outcome run = inspect("bound", body);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto record = common::parse_json(run.out);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ((*record)["estimate_used"], true);
    EXPECT_EQ((*record)["input_bound"],
              2 * (*record)["token_count"].get<std::int64_t>() + 16384 + 64);
    EXPECT_LE((*record)["input_bound"].get<std::int64_t>(), 250000);
}

TEST(BudgetCommands, BoundRefusalsAreTheBudgetErrorBody) {
    const std::string unsupported = std::string("{\"error\": \"") +
                                    budget::UNSUPPORTED_REQUEST_MESSAGE +
                                    "\", \"code\": \"budget_unsupported\", \"status\": 422}\n";
    std::string streaming = BODY;
    streaming.insert(1, "\"stream\": true, ");
    // Each case exits 1 and prints the same 422 unsupported body on stdout: streaming, non-JSON, a
    // foreign URL, GET, and a URL differing from the configured OPENAI_BASE_URL.
    for (const auto& [args, input, env] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"bound", streaming, ""},
             {"bound", "not json", ""},
             {"bound --url https://example.com/v1/chat/completions", BODY, ""},
             {"bound --method GET", BODY, ""},
             {"bound --url https://api.openai.com/v1/chat/completions", BODY,
              "OPENAI_BASE_URL=https://127.0.0.1:9443/v1"},
         }) {
        const Outcome run = inspect(args, input, env);
        EXPECT_EQ(run.exit_code, 1) << args;
        EXPECT_EQ(run.out, unsupported) << args;
    }
    // The configured provider address is the one accepted.
    const Outcome local = inspect("bound", BODY, "OPENAI_BASE_URL=https://127.0.0.1:9443/v1");
    EXPECT_EQ(local.exit_code, 0) << local.out;
    // A non-https base address is a configuration error (exit 2), not a budget refusal.
    const Outcome bad_base = inspect("bound", BODY, "OPENAI_BASE_URL=http://127.0.0.1/v1");
    EXPECT_EQ(bad_base.exit_code, 2);

    // 260000 characters of " x" is shorter than the prose body above, yet it is refused as too
    // large. The outcome therefore does not follow character length alone.
    std::string dense = R"({"model": "gpt-5.4", "messages": [{"role": "user", "content": ")";
    for (int i = 0; i < 130000; ++i) dense += " x";
    dense += R"("}], "max_completion_tokens": 100})";
    const Outcome too_large = inspect("bound", dense);
    EXPECT_EQ(too_large.exit_code, 1);
    EXPECT_EQ(too_large.out, std::string("{\"error\": \"") + budget::INPUT_TOO_LARGE_MESSAGE +
                                 "\", \"code\": \"budget_input_too_large\", \"status\": 422}\n");
}

}  // namespace
}  // namespace veltrani
