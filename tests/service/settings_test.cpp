/*
 * Checks the environment-variable parsers and load_settings, which builds a Settings value from
 * variables such as the environment name, retention periods, directories, tokens and port.
 * EnvGuard records each variable's value the first time a test touches it and puts it back in its
 * destructor, so tests can set and unset variables freely. The fixture first unsets every name in
 * ALL_VARIABLES through the same guard, so each test starts from defaults whatever shell it runs
 * in. The table tests feed each value through one variable name and compare the parsed result.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltrani::service {
namespace {

// Sets or unsets variables for one test and restores them afterwards.
class EnvGuard {
  public:
    // Restores every touched variable: a saved string is written back, and a saved nullopt means
    // the variable was absent before, so it is removed again.
    ~EnvGuard() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const char* value) {
        // Only the first set of a name saves the old value; a later set in the same test must not
        // overwrite it with the test's own value, or the destructor would restore that instead.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

  private:
    // Maps a variable name to its value from before the test, with nullopt when it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

constexpr const char* ALL_VARIABLES[] = {"QUINDORA_RESOURCES_DIR",
                                         "QUINDORA_DATA_DIR",
                                         "QUINDORA_TEMPLATE_PATH",
                                         "QUINDORA_SESSION_TOKEN",
                                         "QUINDORA_ENV",
                                         "NODE_ENV",
                                         "QUINDORA_RETENTION_DAYS_INPUTS",
                                         "QUINDORA_RETENTION_DAYS_OUTPUTS",
                                         "QUINDORA_RETENTION_MIN_INTERVAL_SECONDS",
                                         "QUINDORA_OPENAI_RAW_DEBUG_LOGS",
                                         "QUINDORA_GDPR_SERVICE_TOKEN",
                                         "QUINDORA_INTEGRATION_SERVICE_TOKEN",
                                         "QUINDORA_PORT"};

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unsetting through env means the destructor brings the caller's values back after each
        // test.
        for (const char* name : ALL_VARIABLES) env.set(name, nullptr);
    }
    EnvGuard env;
};

// Traced through the table: "-5", "1.5", "12abc" and the 23-digit overflow all give the default 7,
// while surrounding spaces and a leading plus are accepted, and "0" is a real value, not a
// fallback.
TEST_F(SettingsTest, NonNegativeIntParserFallsBackOnAnythingButAWholeNumber) {
    const struct {
        const char* value;
        std::int64_t expected;
    } cases[] = {
        {nullptr, 7}, {"", 7},   {"   ", 7},   {"12", 12},
        {" 12 ", 12}, {"0", 0},  {"-5", 7},    {"abc", 7},
        {"1.5", 7},   {"+3", 3}, {"12abc", 7}, {"99999999999999999999999", 7},
    };
    for (const auto& c : cases) {
        // Reusing one name is fine because the guard saved its original only on the first
        // iteration.
        env.set("VELTRANI_TEST_INT", c.value);
        EXPECT_EQ(parse_non_negative_int("VELTRANI_TEST_INT", 7), c.expected)
            << (c.value ? c.value : "<unset>");
    }
}

// Matching ignores case and surrounding spaces (" YES ", "On"); any word outside the two lists,
// such as "2", gives nullopt, exactly like an unset or empty variable.
TEST_F(SettingsTest, OptionalBoolKnowsTwoWordListsAndNothingElse) {
    const struct {
        const char* value;
        std::optional<bool> expected;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"1", true},
        {" YES ", true},
        {"On", true},
        {"TRUE", true},
        {"0", false},
        {"no", false},
        {"Off", false},
        {"false", false},
        {"maybe", std::nullopt},
        {"2", std::nullopt},
    };
    for (const auto& c : cases) {
        env.set("VELTRANI_TEST_BOOL", c.value);
        EXPECT_EQ(parse_optional_bool("VELTRANI_TEST_BOOL"), c.expected)
            << (c.value ? c.value : "<unset>");
    }
}

TEST_F(SettingsTest, PortDefaultsAndRejectsNonNumbers) {
    // Unset and empty both give 5005, but a non-number gives nullopt instead of the default, so a
    // bad value stays distinguishable from an absent one.
    EXPECT_EQ(parse_port("QUINDORA_PORT"), 5005);
    env.set("QUINDORA_PORT", "");
    EXPECT_EQ(parse_port("QUINDORA_PORT"), 5005);
    env.set("QUINDORA_PORT", "8080");
    EXPECT_EQ(parse_port("QUINDORA_PORT"), 8080);
    env.set("QUINDORA_PORT", "http");
    EXPECT_EQ(parse_port("QUINDORA_PORT"), std::nullopt);
}

// With every variable cleared: the development environment, no retention (0 days), a 300-second
// cleanup interval and raw debug logs on; the resource and data directories fall back to base_dir,
// and output folders sit under data_dir/outputs.
TEST_F(SettingsTest, DefaultsWithNoVariables) {
    const Settings s = load_settings();
    EXPECT_EQ(s.app_env, "development");
    EXPECT_FALSE(s.is_production);
    EXPECT_EQ(s.inputs_retention_days, 0);
    EXPECT_EQ(s.outputs_retention_days, 0);
    EXPECT_EQ(s.retention_cleanup_min_interval_seconds, 300);
    EXPECT_TRUE(s.openai_raw_debug_logs_enabled);
    EXPECT_EQ(s.gdpr_service_token, "");
    EXPECT_EQ(s.local_session_token, "");
    EXPECT_EQ(s.resources_dir, s.base_dir);
    EXPECT_EQ(s.data_dir, s.base_dir);
    EXPECT_EQ(s.default_template_path, s.base_dir / "Raporttipohja.docx");
    EXPECT_EQ(s.outputs_dir, s.data_dir / "outputs" / "analysis_requests");
    EXPECT_EQ(s.gdpr_exports_dir, s.data_dir / "outputs" / "gdpr_exports");
}

TEST_F(SettingsTest, ProductionChangesDefaultsButExplicitValuesWin) {
    // Surrounding spaces and capitals are ignored, so " Production " selects production, which
    // raises retention to 30 and 90 days and turns raw logs off.
    env.set("QUINDORA_ENV", " Production ");
    Settings s = load_settings();
    EXPECT_TRUE(s.is_production);
    EXPECT_EQ(s.inputs_retention_days, 30);
    EXPECT_EQ(s.outputs_retention_days, 90);
    EXPECT_FALSE(s.openai_raw_debug_logs_enabled);

    // "-5" is rejected by the non-negative parser and falls back to the production 30, while "0"
    // is accepted and overrides 90; "YES" turns the logs back on.
    env.set("QUINDORA_RETENTION_DAYS_INPUTS", "-5");
    env.set("QUINDORA_RETENTION_DAYS_OUTPUTS", "0");
    env.set("QUINDORA_OPENAI_RAW_DEBUG_LOGS", "YES");
    s = load_settings();
    EXPECT_EQ(s.inputs_retention_days, 30);
    EXPECT_EQ(s.outputs_retention_days, 0);
    EXPECT_TRUE(s.openai_raw_debug_logs_enabled);

    // An unrecognised word counts as unset, so the production default of false applies.
    env.set("QUINDORA_OPENAI_RAW_DEBUG_LOGS", "sometimes");
    EXPECT_FALSE(load_settings().openai_raw_debug_logs_enabled);
}

TEST_F(SettingsTest, EmptyEnvFallsThroughToNodeEnv) {
    // An empty QUINDORA_ENV is treated as absent, so NODE_ENV is used and lowercased; a non-empty
    // QUINDORA_ENV takes precedence over it.
    env.set("QUINDORA_ENV", "");
    env.set("NODE_ENV", "PRODUCTION");
    EXPECT_EQ(load_settings().app_env, "production");
    env.set("QUINDORA_ENV", "staging");
    EXPECT_EQ(load_settings().app_env, "staging");
}

TEST_F(SettingsTest, DirectoriesChainAndTokensTrim) {
    // Only the resources directory is set, so data_dir and the template path derive from it.
    env.set("QUINDORA_RESOURCES_DIR", "/opt/res");
    env.set("QUINDORA_SESSION_TOKEN", " secret ");
    env.set("QUINDORA_GDPR_SERVICE_TOKEN", "   ");
    env.set("QUINDORA_INTEGRATION_SERVICE_TOKEN", " tok ");
    Settings s = load_settings();
    EXPECT_EQ(s.resources_dir, "/opt/res");
    EXPECT_EQ(s.data_dir, "/opt/res");
    EXPECT_EQ(s.default_template_path, "/opt/res/Raporttipohja.docx");
    EXPECT_EQ(s.local_session_token, " secret ");  // taken unchanged
    // The whitespace-only GDPR token counts as missing, so the integration token is used instead,
    // trimmed to "tok".
    EXPECT_EQ(s.gdpr_service_token, "tok");

    // Explicit data and template settings override the chain, and inputs_dir follows data_dir.
    env.set("QUINDORA_DATA_DIR", "/var/data");
    env.set("QUINDORA_TEMPLATE_PATH", "/t/x.docx");
    s = load_settings();
    EXPECT_EQ(s.data_dir, "/var/data");
    EXPECT_EQ(s.inputs_dir, "/var/data/inputs");
    EXPECT_EQ(s.default_template_path, "/t/x.docx");
}

}  // namespace
}  // namespace veltrani::service
