#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/PlatformLog.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TempDir.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoot = rc::FileUtils::shared().resourceRoot();
        rc::test::writeFile(resources.file("settings.json"), R"({
            // comments are allowed
            "update_host": "file-update.example",
            "account_host": "file-account.example",
            "tls_ca_file": "/etc/ca.pem",
            "port": 8080
        })");
        rc::FileUtils::shared().setResourceRoot(resources.path());
        rc::resetSettings();
    }
    void TearDown() override {
        for (const char* name :
             {"REELCORE_UPDATE_HOST", "REELCORE_ACCOUNT_HOST", "REELCORE_TLS_CA_FILE"})
            unsetenv(name);
        rc::FileUtils::shared().setResourceRoot(savedRoot);
        rc::resetSettings();
    }
    rc::test::TempDir resources;
    std::string savedRoot;
};

TEST_F(SettingsTest, OverrideBeatsEnvironmentBeatsFileBeatsFallback) {
    setenv("REELCORE_UPDATE_HOST", "env-update.example", 1);
    setenv("REELCORE_TLS_CA_FILE", "", 1);  // empty: as if unset
    rc::overrideSetting("account_host", "override-account.example");
    setenv("REELCORE_ACCOUNT_HOST", "env-account.example", 1);

    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"update_host", "env-update.example"},
        {"account_host", "override-account.example"},
        {"tls_ca_file", "/etc/ca.pem"},
        {"port", "fallback"},  // not a string in the file
        {"store_host", "fallback"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rc::setting(c.key, "fallback"), c.expected) << c.key;
        EXPECT_STREQ(rc_setting(c.key, "fallback"), c.expected) << c.key;
    }
    EXPECT_EQ(rc::settingEnvironmentName("facebook.graph-host"), "REELCORE_FACEBOOK_GRAPH_HOST");
}

TEST_F(SettingsTest, FileIsReadAgainWhenTheResourceRootChanges) {
    EXPECT_EQ(rc::setting("update_host", ""), "file-update.example");
    rc::test::TempDir other;
    rc::test::writeFile(other.file("settings.json"), R"({"update_host": "other.example"})");
    rc::FileUtils::shared().setResourceRoot(other.path());
    EXPECT_EQ(rc::setting("update_host", ""), "other.example");
}

TEST_F(SettingsTest, BrokenFileIsIgnored) {
    rc::test::writeFile(resources.file("settings.json"), "{\"update_host\": ");
    rc::resetSettings();
    EXPECT_EQ(rc::setting("update_host", "fallback"), "fallback");
}

TEST_F(SettingsTest, CTextsStayValidAndLookupsAreThreadSafe) {
    const char* first = rc_setting("update_host", "x");
    rc_setting_override("update_host", "changed.example");
    const char* second = rc_setting("update_host", "x");
    EXPECT_STREQ(first, "file-update.example");  // still readable after the change
    EXPECT_STREQ(second, "changed.example");
    rc_setting_override("update_host", nullptr);
    EXPECT_STREQ(rc_setting("update_host", "x"), "file-update.example");
    EXPECT_STREQ(rc_setting(nullptr, "fb"), "fb");
    EXPECT_EQ(rc_setting("absent", nullptr), nullptr);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                std::string key = "k" + std::to_string(t);
                rc_setting_override(key.c_str(), std::to_string(i).c_str());
                const char* v = rc_setting(key.c_str(), "");
                if (std::string(v) != std::to_string(i)) ADD_FAILURE() << key << "=" << v;
                rc_setting("update_host", "");
            }
        });
    }
    for (auto& th : threads) th.join();
}

// Each broken or doubtful file gives one warning-priority line that says what
// is wrong where; a file that is not used at all leaves every key at its
// fallback, and nothing is thrown.
TEST_F(SettingsTest, DoubtfulFilesAreNamedInWarnings) {
    struct Case {
        const char* name;
        std::string text;
        const char* warning;
        const char* updateHost;  // what update_host answers afterwards
    } cases[] = {
        {"misspelt key", R"({"updat_host": "a.example", "update_host": "b.example"})",
         "unknown key \"updat_host\" (nearest known key: \"update_host\")", "b.example"},
        {"wrong type", R"({"update_host": 8080})",
         "\"update_host\" is a number, not a string, ignored", "fallback"},
        {"syntax error", "{\n  \"update_host\": \"b.example\"\n  \"tls_ca_file\": \"x\"\n}",
         "syntax error at line 3, column 3: ", "fallback"},
        {"trailing text", "{\"update_host\": \"b.example\"} }",
         "syntax error at line 1, column 30: ", "fallback"},
        {"not an object", "[\"update_host\"]", "the top level is an array, not an object",
         "fallback"},
        {"nested too deep", std::string(5000, '[') + std::string(5000, ']'),
         "nested deeper than 16 levels, ignored", "fallback"},
        {"too large", "{\"update_host\": \"" + std::string(rc::kSettingsFileMaxBytes, 'a') + "\"}",
         "not a regular file of at most 65536 bytes, ignored", "fallback"},
    };
    for (const Case& c : cases) {
        rc::test::writeFile(resources.file("settings.json"), c.text);
        rc::resetSettings();
        rc::test::LogCapture log;
        EXPECT_EQ(rc::setting("update_host", "fallback"), c.updateHost) << c.name;
        bool warned = false;
        for (const rc::test::LogLine& line : log.entries())
            if (line.text.find(c.warning) != std::string::npos) {
                warned = true;
                EXPECT_EQ(line.priority, RC_LOG_WARN) << c.name;
                EXPECT_NE(line.text.find(resources.file("settings.json")), std::string::npos)
                    << c.name << ": the path is not named";
            }
        EXPECT_TRUE(warned) << c.name << ": no warning \"" << c.warning << "\" in\n" << log.dump();
    }
}

// A number setting that is not a plain decimal number of zero or more is a
// warning line naming the key and the value, like the file's other mistakes,
// and the default is used ("5s" is not read as 5).
TEST_F(SettingsTest, BadNumberValuesAreWarningsNamingKeyAndValue) {
    struct Case {
        const char* value;
        double expected;
        bool warned;
    } cases[] = {
        {"5s", 7, true},    {"abc", 7, true}, {"-1", 7, true},     {"inf", 7, true},
        {"1e999", 7, true}, {" ", 7, true},   {"2.5", 2.5, false}, {"0", 0, false},
    };
    for (const Case& c : cases) {
        rc::overrideSetting("image_max_pixels", c.value);
        rc::test::LogCapture log;
        EXPECT_EQ(rc::numberSetting("image_max_pixels", 7), c.expected) << c.value;
        const std::string line = std::string("Settings: \"image_max_pixels\" is \"") + c.value +
                                 "\", not a number of zero or more; 7 used";
        std::size_t warnings = 0;
        for (const rc::test::LogLine& l : log.entries())
            if (l.text.find(line) != std::string::npos && l.priority == RC_LOG_WARN) ++warnings;
        EXPECT_EQ(warnings, c.warned ? 1u : 0u) << c.value << "\n" << log.dump();
    }
}

// The keys the library knows are the keys the README's settings table lists,
// so a new setting cannot be documented or looked up without the other.
TEST_F(SettingsTest, KnownKeysAreTheReadmeTable) {
    std::ifstream readme(std::string(REELCORE_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::set<std::string> documented;
    std::string line;
    bool inTable = false;
    const std::regex key("`([a-z0-9_]+)`");
    while (std::getline(readme, line)) {
        if (line.rfind("| key |", 0) == 0)
            inTable = true;
        else if (inTable && line.rfind("|", 0) != 0)
            break;
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        const std::string firstCell = line.substr(0, line.find('|', 1));
        for (std::sregex_iterator m(firstCell.begin(), firstCell.end(), key), end; m != end; ++m)
            documented.insert((*m)[1]);
    }
    const std::set<std::string> known(rc::knownSettingKeys().begin(), rc::knownSettingKeys().end());
    EXPECT_EQ(known, documented);
    EXPECT_EQ(rc::nearestSettingKey("tls_ca"), "tls_ca_file");
    EXPECT_EQ(rc::nearestSettingKey("acounts_host"), "accounts_host");
}

// The commented example beside the demo parses as it is, without a warning,
// and names every known key.
TEST_F(SettingsTest, TheExampleFileIsClean) {
    std::ifstream file(std::string(REELCORE_SOURCE_DIR) + "/demo/settings.example.json");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const rc::SettingsText parsed = rc::parseSettingsText(text.str());
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings.front();
    for (const std::string& key : rc::knownSettingKeys())
        EXPECT_EQ(parsed.values.count(key), 1u) << key << " is not in the example";
}

}  // namespace
