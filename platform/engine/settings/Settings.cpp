#include "platform/engine/settings/Settings.h"

#include <json/json.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/settings/rc_settings.h"

namespace rc {

namespace {

const char kSettingsFile[] = "settings.json";

struct SettingsState {
    std::mutex mutex;
    bool fileLoaded = false;
    std::string loadedRoot;
    std::map<std::string, std::string> file;
    std::map<std::string, std::string> overrides;
    // Texts handed to C callers; a set never moves its strings, so every
    // pointer stays valid for the process.
    std::set<std::string> interned;
};

SettingsState& state() {
    static SettingsState* s = new SettingsState();
    return *s;
}

void loadFileLocked(SettingsState& s) {
    const std::string root = FileUtils::shared().resourceRoot();
    if (s.fileLoaded && s.loadedRoot == root) return;
    s.fileLoaded = true;
    s.loadedRoot = root;
    s.file.clear();

    std::string text;
    const std::string path = root + kSettingsFile;
    if (!FileUtils::shared().getFileData(path, &text)) return;  // no file: no values

    Json::CharReaderBuilder builder;
    Json::Value tree;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &tree, &errors) || !tree.isObject()) {
        log("Settings: %s is not a JSON object, ignored: %s", path.c_str(), errors.c_str());
        return;
    }
    for (const std::string& name : tree.getMemberNames()) {
        const Json::Value& value = tree[name];
        if (value.isString())
            s.file[name] = value.asString();
        else
            log("Settings: %s: \"%s\" is not a string, ignored", path.c_str(), name.c_str());
    }
}

bool lookupLocked(SettingsState& s, const std::string& key, std::string* out) {
    auto o = s.overrides.find(key);
    if (o != s.overrides.end()) {
        *out = o->second;
        return true;
    }
    const char* env = std::getenv(settingEnvironmentName(key).c_str());
    if (env && *env) {
        *out = env;
        return true;
    }
    loadFileLocked(s);
    auto f = s.file.find(key);
    if (f != s.file.end()) {
        *out = f->second;
        return true;
    }
    return false;
}

}  // namespace

std::string settingEnvironmentName(const std::string& key) {
    std::string name = "REELCORE_";
    for (unsigned char c : key) name += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return name;
}

std::string setting(const std::string& key, const std::string& fallback) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string value;
    return lookupLocked(s, key, &value) ? value : fallback;
}

void overrideSetting(const std::string& key, const std::string& value) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[key] = value;
}

void resetSettings() {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides.clear();
    s.fileLoaded = false;
    s.file.clear();
}

}  // namespace rc

extern "C" const char* rc_setting(const char* key, const char* fallback) {
    try {
        rc::SettingsState& s = rc::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::string value;
        if (key && rc::lookupLocked(s, key, &value)) return s.interned.insert(value).first->c_str();
        if (!fallback) return nullptr;
        return s.interned.insert(fallback).first->c_str();
    } catch (...) {
        return fallback;
    }
}

extern "C" void rc_setting_override(const char* key, const char* value) {
    if (!key) return;
    try {
        rc::SettingsState& s = rc::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (value)
            s.overrides[key] = value;
        else
            s.overrides.erase(key);
    } catch (...) {
        // Out of memory: the override is not recorded.
    }
}
