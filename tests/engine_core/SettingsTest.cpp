#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/settings/rc_settings.h"
#include "tests/engine_core/TempDir.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoot = rc::FileUtils::shared().resourceRoot();
        enginetest::writeFile(resources.file("settings.json"), R"({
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
    enginetest::TempDir resources;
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
    enginetest::TempDir other;
    enginetest::writeFile(other.file("settings.json"), R"({"update_host": "other.example"})");
    rc::FileUtils::shared().setResourceRoot(other.path());
    EXPECT_EQ(rc::setting("update_host", ""), "other.example");
}

TEST_F(SettingsTest, BrokenFileIsIgnored) {
    enginetest::writeFile(resources.file("settings.json"), "{\"update_host\": ");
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

}  // namespace
