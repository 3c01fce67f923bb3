// Settings: named texts that change per deployment (server hosts, the TLS CA
// file, ...) without a rebuild. A value comes from, first to last:
//   1. an override set at run time (overrideSetting, rc_setting_override);
//   2. the environment: key "update_host" is read from REELCORE_UPDATE_HOST
//      (upper-cased, every character other than a letter or digit turned
//      into "_"); an empty variable counts as unset;
//   3. "settings.json" in the packaged-resource root: one flat JSON object
//      whose members are strings (comments allowed);
//   4. the caller's fallback.
// The file is read at the first lookup and again whenever the resource root
// has changed since. It comes from outside the process, so it is bounded: a
// file over kSettingsFileMaxBytes is not read, nesting deeper than
// kSettingsMaxDepth fails the parse, and any failure leaves the file's values
// out with one warning line; nothing is thrown. Members that are not strings
// are dropped with a warning; an unknown key is kept but warned about, naming
// the nearest known key. Any thread; the resource root itself is set on the
// main thread at start-up, before other threads look settings up.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace rc {

std::string setting(const std::string& key, const std::string& fallback);

// A setting read as a number: the fallback when unset, empty, not a number,
// or negative (a warning line through warnBadSetting, except when unset).
double numberSetting(const std::string& key, double fallback);
// Number setting `key` of the settings table (rc_settings_table.h), its
// default and bounds from the table; a value it does not take is a warning
// line naming key and value, and the default.
double numberSetting(const std::string& key);

// Makes `key` answer `value` from now on, over the environment and the file.
void overrideSetting(const std::string& key, const std::string& value);
// Drops every override and forgets the file, so the next lookup reads it again.
void resetSettings();

// Logs that `key`'s value `value` is not used, as a warning line (priority W,
// tag "reelcore") like the file's other mistakes:
//   Settings: "KEY" is "VALUE", not WANTED; USED used
void warnBadSetting(const std::string& key, const std::string& value, const std::string& wanted,
                    const std::string& used);

// The environment variable that holds `key`.
std::string settingEnvironmentName(const std::string& key);

// Bounds of settings.json.
constexpr std::size_t kSettingsFileMaxBytes = 64 * 1024;
constexpr unsigned kSettingsMaxDepth = 16;

// Every key the library looks up in the settings (the settings table's keys
// but the environment-only ones; the README's settings table lists the same).
const std::vector<std::string>& knownSettingKeys();
// The known key nearest to `key` by edit distance (ties: the first listed).
std::string nearestSettingKey(const std::string& key);

// settings.json text taken apart. `ok` is false when the text is not used at
// all (too large, too deep, a syntax error, not an object); `warnings` then
// holds the one reason, with line and column for a syntax error. When `ok`,
// `values` holds the string members and `warnings` one line per member that
// was dropped or has an unknown key. Never throws but for out of memory.
struct SettingsText {
    bool ok = false;
    std::map<std::string, std::string> values;
    std::vector<std::string> warnings;
};
SettingsText parseSettingsText(const std::string& text);

}  // namespace rc
