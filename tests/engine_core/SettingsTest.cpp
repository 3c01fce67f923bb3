/*
 * Checks how a named setting finds its value and how each kind of bad input is answered. The
 * fixture points the shared FileUtils at a temporary directory holding a settings.json, then
 * resets the settings, so a test starts from that file without overrides. Lookups go through the
 * C++ functions, the C functions and the SDK's zok_setting_ readers, and are expected to agree on
 * order of precedence, defaults and warning text. Several tests also hold the settings table
 * against the README, the example file and the SDK's sources, so a change to a key, default or
 * bound has to be made in all of them together.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/PlatformLog.h"
#include "platform/engine/config/rc_settings_table.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TempDir.h"
#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore.h"

namespace rc::test {
namespace {

// Settings, resource root and environment variables are state of the whole process, so the fixture
// saves or clears what it touches and the tests can run in any order.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old root has to be read before it is replaced below, because TearDown puts this
        // value back for the tests that follow.
        savedRoot = rc::FileUtils::shared().resourceRoot();
        // The file holds a comment line and a numeric port on purpose: the first shows that the
        // reader accepts comments, the second gives the precedence test a key that is present but
        // is no string.
        rc::test::writeFile(resources.file("settings.json"), R"({
            // comments are allowed
            "update_host": "file-update.example",
            "account_host": "file-account.example",
            "tls_ca_file": "/etc/ca.pem",
            "port": 8080
        })");
        rc::FileUtils::shared().setResourceRoot(resources.path());
        // The reset comes after the file and the root are in place, so the first lookup of a test
        // reads this file and not an earlier one.
        rc::resetSettings();
    }
    // Only these three variables are cleared here. A test that sets another one, such as
    // REELCORE_RESOURCE_MAX_FILE_BYTES, has to unset it itself or later tests will see it.
    void TearDown() override {
        for (const char* name :
             {"REELCORE_UPDATE_HOST", "REELCORE_ACCOUNT_HOST", "REELCORE_TLS_CA_FILE"})
            unsetenv(name);
        rc::FileUtils::shared().setResourceRoot(savedRoot);
        // This drops the overrides a test left behind, and it runs after the root is back so that
        // nothing is kept from the temporary directory.
        rc::resetSettings();
    }
    rc::test::TempDir resources;
    std::string savedRoot;
};

TEST_F(SettingsTest, OverrideBeatsEnvironmentBeatsFileBeatsFallback) {
    setenv("REELCORE_UPDATE_HOST", "env-update.example", 1);
    setenv("REELCORE_TLS_CA_FILE", "", 1);  // empty: as if unset
    rc::overrideSetting("account_host", "override-account.example");
    // The variable is set after the override for the same key, so the override has to win by rank
    // and not because it came last.
    setenv("REELCORE_ACCOUNT_HOST", "env-account.example", 1);

    // Each row stops at a different level: update_host at the environment, account_host at the
    // override, tls_ca_file at the file because its variable is empty, and the last two at the
    // caller's fallback.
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
        // Both entry points are asked with the same key and fallback, so the C function cannot
        // drift from the C++ one. The C result is a pointer and needs a comparison of its
        // characters.
        EXPECT_EQ(rc::setting(c.key, "fallback"), c.expected) << c.key;
        EXPECT_STREQ(rc_setting(c.key, "fallback"), c.expected) << c.key;
    }
    // The variable's name is the prefix plus the key in capitals, with both the dot and the hyphen
    // turned into underscores. Two keys that differ only in those characters would therefore share
    // one variable.
    EXPECT_EQ(rc::settingEnvironmentName("facebook.graph-host"), "REELCORE_FACEBOOK_GRAPH_HOST");
}

TEST_F(SettingsTest, FileIsReadAgainWhenTheResourceRootChanges) {
    EXPECT_EQ(rc::setting("update_host", ""), "file-update.example");
    rc::test::TempDir other;
    rc::test::writeFile(other.file("settings.json"), R"({"update_host": "other.example"})");
    // No resetSettings follows, so the change of root alone has to make the next lookup read the
    // new directory's file.
    rc::FileUtils::shared().setResourceRoot(other.path());
    EXPECT_EQ(rc::setting("update_host", ""), "other.example");
}

TEST_F(SettingsTest, BrokenFileIsIgnored) {
    // The text ends right after the colon, so the object is never closed and the key has no value.
    rc::test::writeFile(resources.file("settings.json"), "{\"update_host\": ");
    // The root is the same as in SetUp and only the file's content has changed, so the reset is
    // what asks for a fresh read.
    rc::resetSettings();
    EXPECT_EQ(rc::setting("update_host", "fallback"), "fallback");
}

TEST_F(SettingsTest, CTextsStayValidAndLookupsAreThreadSafe) {
    // This pointer is kept across the change below. The C interface hands out bare pointers, so a
    // caller's text must stay readable after the setting gets another value.
    const char* first = rc_setting("update_host", "x");
    rc_setting_override("update_host", "changed.example");
    const char* second = rc_setting("update_host", "x");
    EXPECT_STREQ(first, "file-update.example");  // still readable after the change
    EXPECT_STREQ(second, "changed.example");
    // A null value removes the override instead of storing an empty one, so the file's value shows
    // through again.
    rc_setting_override("update_host", nullptr);
    EXPECT_STREQ(rc_setting("update_host", "x"), "file-update.example");
    // A null key is answered with the fallback, and a null fallback is handed back as null, so a
    // caller can tell an absent key from an empty text.
    EXPECT_STREQ(rc_setting(nullptr, "fb"), "fb");
    EXPECT_EQ(rc_setting("absent", nullptr), nullptr);

    // Four threads write 500 values each, every thread under its own key (k0 to k3). No other
    // thread touches that key, so a read must return exactly what the same thread has just
    // written, whatever the others do meanwhile.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                std::string key = "k" + std::to_string(t);
                rc_setting_override(key.c_str(), std::to_string(i).c_str());
                const char* v = rc_setting(key.c_str(), "");
                if (std::string(v) != std::to_string(i)) ADD_FAILURE() << key << "=" << v;
                // The answer is not looked at. The call makes all threads read one common key
                // while overrides are being changed.
                rc_setting("update_host", "");
            }
        });
    }
    // A std::thread destroyed while still joinable ends the program, so all of them are joined
    // before the vector goes out of scope.
    for (auto& th : threads) th.join();
}

// Each broken or doubtful file gives one warning-priority line that says what
// is wrong where; a file that is not used at all leaves every key at its
// fallback, and nothing is thrown.
TEST_F(SettingsTest, DoubtfulFilesAreNamedInWarnings) {
    // The misspelt key is the one row whose file is still used: its correct update_host answers
    // b.example beside the warning. Positions count from 1, so in the missing-comma text the third
    // line has two spaces and the unexpected quote stands in column 3. In the trailing-text row
    // the object closes in column 28, a space follows, and the stray brace is column 30. The
    // oversized text is kSettingsFileMaxBytes letters plus 19 bytes of JSON around them.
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
        // Every case rewrites the same path under the same root, so without the reset a lookup
        // could still answer from the case before.
        rc::resetSettings();
        // The capture starts before the lookup because the file is read, and its warning logged,
        // by that lookup and not by the reset.
        rc::test::LogCapture log;
        EXPECT_EQ(rc::setting("update_host", "fallback"), c.updateHost) << c.name;
        // The expected text is searched for inside the line, which leaves the path in front and
        // the parser's own words after "column 3: " free to change.
        bool warned = false;
        for (const rc::test::LogLine& line : log.entries())
            if (line.text.find(c.warning) != std::string::npos) {
                warned = true;
                // Priority and path are checked on the matching line itself, so a path named in
                // some other line does not count.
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
    // "inf" and "1e999" are texts a C number parser may turn into infinity, and a blank is a text
    // without digits; all three must be refused. "0" must be taken as a real value and not be
    // mistaken for "no value", which would give 7.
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
        // The whole sentence is spelled out, including the default as "7" without decimals, so a
        // change to the message's wording or number format fails here.
        const std::string line = std::string("Settings: \"image_max_pixels\" is \"") + c.value +
                                 "\", not a number of zero or more; 7 used";
        // Lines are counted and not merely found: one read of a bad value gives exactly one
        // warning, and a good value gives none.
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
    // Keys are lower-case names between backticks. A variable name in capitals does not match, so
    // environment-only rows add nothing to the set.
    const std::regex key("`([a-z0-9_]+)`");
    while (std::getline(readme, line)) {
        // The table starts at its header row and ends at the first line that does not begin with a
        // bar, so later tables in the README are not read.
        if (line.rfind("| key |", 0) == 0)
            inTable = true;
        else if (inTable && line.rfind("|", 0) != 0)
            break;
        // The header row itself gets past this check, which does no harm because its first cell
        // has no name in backticks.
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        // The search starts at index 1 to step over the leading bar, so the cell ends at the
        // second bar. Backticked words in later columns are thus not taken for keys.
        const std::string firstCell = line.substr(0, line.find('|', 1));
        for (std::sregex_iterator m(firstCell.begin(), firstCell.end(), key), end; m != end; ++m)
            documented.insert((*m)[1]);
    }
    // The two iterators come from two separate calls, which is valid only as long as
    // knownSettingKeys returns a reference to one and the same container.
    const std::set<std::string> known(rc::knownSettingKeys().begin(), rc::knownSettingKeys().end());
    EXPECT_EQ(known, documented);
    // The suggestion has to bridge a missing ending ("_file") as well as a single dropped letter.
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
    // The text goes straight to the parser, without file lookup or logging, so the warnings come
    // back as a list that can be checked for being empty.
    const rc::SettingsText parsed = rc::parseSettingsText(text.str());
    EXPECT_TRUE(parsed.ok);
    // Calling front() is all right here because the streamed message is evaluated only when the
    // check fails, and then the list has at least one entry.
    EXPECT_TRUE(parsed.warnings.empty()) << parsed.warnings.front();
    for (const std::string& key : rc::knownSettingKeys())
        EXPECT_EQ(parsed.values.count(key), 1u) << key << " is not in the example";
}

// The README's settings table gives each key the default of the settings
// table, and names the environment-only ones by their variable. A cell that
// lists several keys gives their defaults in the same order, comma-separated.
TEST_F(SettingsTest, TheReadmeTableGivesTheTableDefaults) {
    std::ifstream readme(std::string(REELCORE_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    // A row with one key stores its whole last cell, and a row with several keys stores one
    // comma-separated part for each.
    std::map<std::string, std::string> defaults;  // key -> its part of the default cell
    std::set<std::string> environmentOnly;
    std::string line;
    bool inTable = false;
    const std::regex key("`([a-z0-9_]+)`");
    const std::regex variable("`REELCORE_([A-Z0-9_]+)`");
    while (std::getline(readme, line)) {
        if (line.rfind("| key |", 0) == 0) {
            // The header is skipped at once, because unlike its first cell its last cell would
            // otherwise be read as a default.
            inTable = true;
            continue;
        }
        if (inTable && line.rfind("|", 0) != 0) break;
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        const std::string firstCell = line.substr(0, line.find('|', 1));
        // The closing bar and blanks are cut off first, so that the last bar left is the one in
        // front of the final cell. From "| `a`, `b` | text | `1`, `2` |" this leaves " `1`, `2`"
        // as the last cell.
        std::string row = line;
        while (!row.empty() && (row.back() == '|' || row.back() == ' ')) row.pop_back();
        const std::string lastCell = row.substr(row.rfind('|') + 1);
        std::vector<std::string> names;
        for (std::sregex_iterator m(firstCell.begin(), firstCell.end(), key), end; m != end; ++m)
            names.push_back((*m)[1]);
        // Variables are appended after the plain keys of the same cell. In a cell that mixes both,
        // the defaults must therefore follow that order and not the order of the text.
        for (std::sregex_iterator m(firstCell.begin(), firstCell.end(), variable), end; m != end;
             ++m) {
            std::string name = (*m)[1];
            // The lower-cased rest of the variable is the key's name in the table, so
            // `REELCORE_AB_CD` becomes ab_cd. The cast to unsigned char is needed because tolower
            // is undefined for negative values.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            names.push_back(name);
            environmentOnly.insert(name);
        }
        std::vector<std::string> parts;
        // A single key's cell is not split, so a default or a remark that contains a comma stays
        // whole.
        if (names.size() > 1) {
            std::stringstream cell(lastCell);
            std::string part;
            while (std::getline(cell, part, ',')) parts.push_back(part);
        }
        // With fewer parts than names, the names left over get the whole cell, so one default
        // written once can stand for several keys.
        for (std::size_t i = 0; i < names.size(); ++i)
            defaults[names[i]] = names.size() > 1 && i < parts.size() ? parts[i] : lastCell;
    }
    std::size_t count = 0;
    const rc_setting_spec* specs = rc_setting_specs(&count);
    // Filled from the table and compared with the README's set after the loop, which catches a key
    // marked environment-only on just one side.
    std::set<std::string> tableEnvironmentOnly;
    for (std::size_t i = 0; i < count; ++i) {
        const rc_setting_spec& spec = specs[i];
        if (spec.environment_only) tableEnvironmentOnly.insert(spec.name);
        // This has to stop the test, since the indexing below would quietly insert an empty cell
        // for a missing key.
        ASSERT_EQ(defaults.count(spec.name), 1u) << spec.name << " is not in the README";
        const std::string& cell = defaults[spec.name];
        // A default must appear between backticks exactly as the table spells it. A row with an
        // empty default must have no backtick in its cell at all, so a remark there has to be
        // plain words.
        if (spec.fallback[0])
            EXPECT_NE(cell.find(std::string("`") + spec.fallback + "`"), std::string::npos)
                << spec.name << ": the README gives \"" << cell << "\", the table "
                << spec.fallback;
        else
            EXPECT_EQ(cell.find('`'), std::string::npos)
                << spec.name << ": the README gives \"" << cell << "\", the table none";
        // A numeric row's own default has to pass the row's type and bounds, otherwise falling
        // back to it would yield a value the parser refuses.
        if (spec.type != RC_SETTING_TEXT) {
            double value = -1;
            EXPECT_TRUE(rc_setting_parse_number(&spec, spec.fallback, &value)) << spec.name;
        }
        EXPECT_TRUE(spec.doc && spec.doc[0]) << spec.name;
    }
    EXPECT_EQ(tableEnvironmentOnly, environmentOnly);
}

// The one number parser takes a plain decimal number of the entry's type
// within its bounds, and nothing else.
TEST_F(SettingsTest, TheNumberParserKeepsEachEntrysTypeAndBounds) {
    // The rows pair a value at a limit with its neighbour: 10000 is taken for sdk_engine_spin_us
    // and 10001 is not. Zero shows that the lower limit belongs to the entry: image_max_pixels
    // takes it, socket_connect_timeout and sdk_host_connections refuse it. "1e3" is refused
    // although it equals 1000, and a text row such as update_host takes no number at all.
    struct Case {
        const char* key;
        const char* text;
        bool taken;
        double value;
    } cases[] = {
        {"image_max_pixels", "0", true, 0},         {"image_max_pixels", "2.5", true, 2.5},
        {"image_max_pixels", "-1", false, 0},       {"image_max_pixels", "5s", false, 0},
        {"image_max_pixels", "inf", false, 0},      {"image_max_pixels", "1e999", false, 0},
        {"image_max_pixels", "", false, 0},         {"socket_connect_timeout", "0", false, 0},
        {"socket_connect_timeout", "0.5", true, 0.5}, {"sdk_engine_spin_us", "10000", true, 10000},
        {"sdk_engine_spin_us", "10001", false, 0},  {"sdk_engine_spin_us", "1.5", false, 0},
        {"sdk_engine_spin_us", "1e3", false, 0},    {"sdk_host_connections", "0", false, 0},
        {"sdk_host_connections", "256", true, 256}, {"update_host", "1", false, 0},
    };
    for (const Case& c : cases) {
        const rc_setting_spec* spec = rc_setting_spec_of(c.key);
        ASSERT_NE(spec, nullptr) << c.key;
        double value = 0;
        EXPECT_EQ(rc_setting_parse_number(spec, c.text, &value) == 1, c.taken)
            << c.key << " \"" << c.text << "\"";
        // The output is compared only when the text was taken; this test promises nothing about it
        // after a refusal.
        if (c.taken) EXPECT_EQ(value, c.value) << c.key << " \"" << c.text << "\"";
    }
    EXPECT_EQ(rc_setting_spec_of("no_such_key"), nullptr);
}

// A table read takes the table's default and warns in the same words.
TEST_F(SettingsTest, TableReadsUseTheTableDefault) {
    // Without a second argument the default comes from the table, so the caller does not repeat
    // the number.
    EXPECT_EQ(rc::numberSetting("update_trial_seconds"), 10);
    rc::overrideSetting("update_trial_seconds", "2.5");
    EXPECT_EQ(rc::numberSetting("update_trial_seconds"), 2.5);
    rc::overrideSetting("socket_connect_timeout", "0");
    // The capture starts after the override is stored, so the line found below was logged by the
    // read.
    rc::test::LogCapture log;
    EXPECT_EQ(rc_setting_number("socket_connect_timeout"), 10);
    EXPECT_NE(log.dump().find("Settings: \"socket_connect_timeout\" is \"0\", not a number of "
                              "seconds above 0; 10 used"),
              std::string::npos)
        << log.dump();
    // The variable is set and later unset with no reset in between, so each read has to ask the
    // environment again and not keep an earlier answer.
    setenv("REELCORE_RESOURCE_MAX_FILE_BYTES", "4096", 1);
    EXPECT_EQ(rc_setting_number("resource_max_file_bytes"), 4096);
    unsetenv("REELCORE_RESOURCE_MAX_FILE_BYTES");
    EXPECT_EQ(rc_setting_number("resource_max_file_bytes"), 64.0 * 1024 * 1024);
}

// The SDK's whole-number settings go through the same parser with the
// table's bounds (sdk_engine_spin_us: 0 to 10000, default 100): a fraction,
// an exponent, trailing text or a value out of bounds is the default.
TEST_F(SettingsTest, SdkWholeNumbersUseTheOneParser) {
    // Every refused text gives 100 and not the nearest bound: 10001 is not cut down to 10000, and
    // -1 is not raised to 0. The last text has 23 digits, more than a 64-bit integer holds, and
    // must not wrap into the valid range.
    struct Case {
        const char* text;
        long expected;
    } cases[] = {
        {"7", 7},         {"0", 0},
        {"10000", 10000}, {"10001", 100},
        {"-1", 100},      {"1.5", 100},
        {"1e2", 100},     {"7s", 100},
        {"", 100},        {"99999999999999999999999", 100},
    };
    for (const Case& c : cases) {
        rc::overrideSetting("sdk_engine_spin_us", c.text);
        EXPECT_EQ(zok_setting_long("sdk_engine_spin_us"), c.expected) << c.text;
    }
}

// Every whole-number row the SDK reads gives the table's default when unset,
// takes its bounds, and falls back to the default (with the table's warning
// line) just outside them; text rows give the table's default when unset.
TEST_F(SettingsTest, SdkReadsTakeTheTablesDefaultsAndBounds) {
    std::size_t count = 0;
    const rc_setting_spec* specs = rc_setting_specs(&count);
    std::size_t sdkRows = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const rc_setting_spec& spec = specs[i];
        // Only rows that zok_setting_long accepts are tried. Environment-only rows are left out
        // because the values below are given as overrides.
        if (spec.type != RC_SETTING_WHOLE || spec.environment_only) continue;
        ++sdkRows;
        const long fallback = std::strtol(spec.fallback, nullptr, 10);
        // A null value clears any override, so the first read shows the bare default.
        rc_setting_override(spec.name, nullptr);
        EXPECT_EQ(zok_setting_long(spec.name), fallback) << spec.name << " unset";
        const long long lo = static_cast<long long>(spec.min);
        const long long hi = static_cast<long long>(spec.max);
        struct Value {
            long long value;
            bool taken;
        };
        // For bounds 1 to 256 the values tried are 1, 0, 256 and 257. With a lower bound of 0 the
        // value below it is left out, so negative numbers are covered by other tests.
        std::vector<Value> values = {{lo, true}};
        if (lo > 0) values.push_back({lo - 1, false});
        // A maximum near the top of the 64-bit range is not tried, because hi + 1 could overflow.
        // Such rows are checked at their lower end only.
        if (spec.max < 9e18) values.push_back({hi, true}), values.push_back({hi + 1, false});
        for (const Value& v : values) {
            const std::string text = std::to_string(v.value);
            rc_setting_override(spec.name, text.c_str());
            rc::test::LogCapture log;
            EXPECT_EQ(zok_setting_long(spec.name), v.taken ? static_cast<long>(v.value) : fallback)
                << spec.name << " = " << text;
            // The text stops before the bounds, so this check does not depend on how a row's range
            // is printed.
            const std::string warning = std::string("Settings: \"") + spec.name + "\" is \"" +
                                        text + "\", not a whole number from ";
            // The two conditions must be equal: a refused value has to be warned about, and an
            // accepted one must leave no such line.
            EXPECT_EQ(log.dump().find(warning) != std::string::npos, !v.taken)
                << spec.name << " = " << text << "\n"
                << log.dump();
        }
        rc_setting_override(spec.name, nullptr);
    }
    // Keeps the test from passing without having checked anything, should the filter above ever
    // skip every row.
    EXPECT_GT(sdkRows, 0u);
    // (tls_ca_file is left out: the fixture's settings.json sets it.)
    for (const char* key : {"analytics_host", "accounts_host", "accounts_stage_host",
                            "analytics_token", "analytics_mode"}) {
        const rc_setting_spec* spec = rc_setting_spec_of(key);
        ASSERT_NE(spec, nullptr) << key;
        EXPECT_STREQ(zok_setting_text(key), spec->fallback) << key;
        // Text rows take a value as it is. The same host-like text is used for the token and the
        // mode too, and comes back unchanged.
        rc_setting_override(key, "set.example:1");
        EXPECT_STREQ(zok_setting_text(key), "set.example:1") << key;
        rc_setting_override(key, nullptr);
    }
    // The defaults the SDK's header keeps for its tests are the table's.
    for (const auto& [key, kept] : std::map<std::string, long>{
             {ZOK_SETTING_HOST_CONNECTIONS, ZOK_DEFAULT_HOST_CONNECTIONS},
             {ZOK_SETTING_HOST_CONNECTIONS_MAX, ZOK_DEFAULT_HOST_CONNECTIONS_MAX},
             {ZOK_SETTING_JSON_MAX_DEPTH, ZOK_DEFAULT_JSON_MAX_DEPTH}}) {
        const rc_setting_spec* spec = rc_setting_spec_of(key.c_str());
        ASSERT_NE(spec, nullptr) << key;
        // The constant is printed and compared as text, so the table has to spell these defaults
        // as plain digits.
        EXPECT_EQ(std::to_string(kept), spec->fallback) << key;
    }
}

// A key the SDK reads that is not a row of the table (or a row of another
// type) stops the program instead of answering a silent default.
TEST_F(SettingsTest, SdkReadOfAKeyOutsideTheTableStops) {
    // The threadsafe style runs the test program anew for each death check instead of going on
    // from a bare fork, which matters once a process has started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(zok_setting_long("sdk_no_such_bound"),
                 "setting \"sdk_no_such_bound\" is not a whole-number row of the settings table");
    // The next two keys are rows of the table but not whole-number rows, so finding the name is
    // not enough; the type has to match as well.
    EXPECT_DEATH(zok_setting_long("analytics_host"), "is not a whole-number row");
    EXPECT_DEATH(zok_setting_long("resource_max_file_bytes"), "is not a whole-number row");
    EXPECT_DEATH(zok_setting_text("analytics_hots"),
                 "setting \"analytics_hots\" is not a text row of the settings table");
    EXPECT_DEATH(zok_setting_text("sdk_max_body_bytes"), "is not a text row");
}

// Every setting read in the SDK's sources names a row of the table of the
// right type, so a key missing from the table fails here even on a path no
// other test runs. Keys are string literals or macros of the SDK's headers.
TEST_F(SettingsTest, EverySdkSettingReadIsARowOfTheTable) {
    namespace fs = std::filesystem;
    const fs::path sdk = fs::path(REELCORE_SOURCE_DIR) / "zok_libs";
    // The macros are gathered from all files before any read is resolved, since a source file may
    // be visited before the header that defines its key.
    std::map<std::string, std::string> macros;
    std::vector<std::pair<std::string, std::string>> texts;  // file, text
    const std::regex define(R"(#define\s+([A-Z0-9_]+)\s+"([^"]*)\")");
    for (const auto& entry : fs::recursive_directory_iterator(sdk)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".c" && ext != ".h")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        for (std::sregex_iterator m(body.begin(), body.end(), define), end; m != end; ++m)
            macros[(*m)[1]] = (*m)[2];
        texts.emplace_back(fs::relative(entry.path(), sdk).string(), body);
    }
    // Captures the function's name and its first argument, a name or a quoted literal. The bracket
    // must follow the function name directly, so rc_setting_override and rc_setting_spec_of are
    // not taken for rc_setting.
    const std::regex read(
        R"(\b(zok_setting_long|zok_setting_text|rc_setting|rc_setting_number)\s*\(\s*([A-Za-z0-9_]+|"[^"]*"))");
    std::size_t reads = 0;
    for (const auto& [file, body] : texts) {
        for (std::sregex_iterator m(body.begin(), body.end(), read), end; m != end; ++m) {
            const std::string call = (*m)[1];
            std::string key = (*m)[2];
            if (key == "key" || key == "const") continue;  // the helpers' own definitions
            // A literal loses its quotes and a macro is replaced by its text. Any other name, such
            // as a local variable, is a failure, because the key could not be checked from the
            // source text.
            if (key[0] == '"')
                key = key.substr(1, key.size() - 2);
            else if (macros.count(key))
                key = macros[key];
            else
                ADD_FAILURE() << file << ": " << call << "(" << key << ") names no known key";
            ++reads;
            // A direct rc_setting call brings its own fallback, which could differ from the
            // table's default, so it is refused even for a known key.
            EXPECT_NE(call, "rc_setting")
                << file << ": reads \"" << key << "\" past the table (use zok_setting_text)";
            const rc_setting_spec* spec = rc_setting_spec_of(key.c_str());
            // The lookup's result is used right below, so a missing row has to end the test here.
            ASSERT_NE(spec, nullptr) << file << ": " << call << " reads \"" << key
                                     << "\", which is not a row of the settings table";
            // The two sides must agree: a text row is read with zok_setting_text, and a row of
            // another type with one of the number readers.
            EXPECT_EQ(spec->type == RC_SETTING_TEXT, call == "zok_setting_text")
                << file << ": " << call << " reads \"" << key << "\", a row of another type";
        }
    }
    // Guards against a search that finds next to nothing, for instance after a reader is renamed,
    // in which case the loop would pass without checking.
    EXPECT_GT(reads, 10u);
}

// The resource-file cap reads its environment variable through the table and
// the one parser: a value the table does not take is a warning and 64 MiB.
TEST_F(SettingsTest, TheResourceFileCapReadsThroughTheTable) {
    // The empty text is the odd one out: it gives the default like the bad values but without a
    // warning, because an empty variable counts as unset. The default of 64 shifted left by 20 is
    // 67108864 bytes.
    struct Case {
        const char* text;
        std::uint64_t expected;
        bool warned;
    } cases[] = {
        {"4096", 4096, false},      {"0", 64ull << 20, true},  {"12k", 64ull << 20, true},
        {"1.5", 64ull << 20, true}, {"-5", 64ull << 20, true}, {"", 64ull << 20, false},
    };
    for (const Case& c : cases) {
        setenv("REELCORE_RESOURCE_MAX_FILE_BYTES", c.text, 1);
        rc::test::LogCapture log;
        EXPECT_EQ(rc::FileUtils::maxFileBytes(), c.expected) << c.text;
        EXPECT_EQ(
            log.dump().find("Settings: \"resource_max_file_bytes\" is \"") != std::string::npos,
            c.warned)
            << c.text << "\n"
            << log.dump();
    }
    // TearDown does not clear this variable, so it is removed here, and the last check shows that
    // the default is back at once.
    unsetenv("REELCORE_RESOURCE_MAX_FILE_BYTES");
    EXPECT_EQ(rc::FileUtils::maxFileBytes(), 64ull << 20);
}

}  // namespace
}  // namespace rc::test
