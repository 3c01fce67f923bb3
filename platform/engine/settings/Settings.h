// Settings: named texts that change per deployment (server hosts, the TLS CA
// file, ...) without a rebuild. A value comes from, first to last:
//   1. an override set at run time (overrideSetting, rc_setting_override);
//   2. the environment: key "update_host" is read from REELCORE_UPDATE_HOST
//      (upper-cased, every character other than a letter or digit turned
//      into "_"); an empty variable counts as unset;
//   3. "settings.json" in the packaged-resource root: one flat JSON object
//      whose members are strings;
//   4. the caller's fallback.
// The file is read at the first lookup and again whenever the resource root
// has changed since. Any thread; the resource root itself is set on the main
// thread at start-up, before other threads look settings up.
#pragma once

#include <string>

namespace rc {

std::string setting(const std::string& key, const std::string& fallback);

// Makes `key` answer `value` from now on, over the environment and the file.
void overrideSetting(const std::string& key, const std::string& value);
// Drops every override and forgets the file, so the next lookup reads it again.
void resetSettings();

// The environment variable that holds `key`.
std::string settingEnvironmentName(const std::string& key);

}  // namespace rc
