/*
 * Answers text and number lookups for C++ and C callers by trying run-time overrides, the
 * environment and a JSON file in turn. Lookups meet in lookupLocked(), which works on one
 * process-wide SettingsState whose mutex the caller already holds. When the file is needed,
 * loadFileLocked() passes its text to parseSettingsText(), which touches none of that state and
 * returns values plus warnings to log. The mutex is not recursive and stays held during the file
 * read, so nothing called from there may look a setting up.
 */
#include "platform/engine/settings/Settings.h"

#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/android/PlatformLog.h"
#include "platform/engine/config/rc_settings_table.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/settings/rc_settings.h"

namespace rc {

namespace {

const char kSettingsFile[] = "settings.json";

// One mutex guards every field; functions with Locked in their name expect the caller to hold it.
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

// Allocated once and never deleted, so lookups and the texts handed to C callers still work while
// static objects are being destroyed.
SettingsState& state() {
    static SettingsState* s = new SettingsState();
    return *s;
}

const char* typeName(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return "a number";
        case Json::booleanValue:
            return "a boolean";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
        default:
            return "a string";
    }
}

// jsoncpp's first error "* Line L, Column C\n  message\n..." as
// "syntax error at line L, column C: message".
std::string syntaxError(const std::string& errors) {
    int line = 0;
    int column = 0;
    std::string message = errors;
    const std::size_t newline = errors.find('\n');
    if (std::sscanf(errors.c_str(), "* Line %d, Column %d", &line, &column) == 2 &&
        newline != std::string::npos) {
        std::size_t from = errors.find_first_not_of(' ', newline + 1);
        std::size_t to = errors.find('\n', from);
        message = from == std::string::npos ? "" : errors.substr(from, to - from);
        if (message.rfind("Syntax error: ", 0) == 0) message.erase(0, 14);
        return "syntax error at line " + std::to_string(line) + ", column " +
               std::to_string(column) + ": " + message;
    }
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return "syntax error: " + message;
}

// Levenshtein distance in a single row: after pass i, row[j] is the cost of turning the first i
// bytes of a into the first j of b. From "ab" to "b" the row goes 0 1, then 1 1, then 2 1, so the
// answer is 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite, because the next column needs the previous pass's value
            // as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

void warn(const std::string& path, const std::string& text) {
    rc_platform_log(RC_LOG_WARN, "reelcore", "Settings: %s: %s", path.c_str(), text.c_str());
}

void loadFileLocked(SettingsState& s) {
    const std::string root = FileUtils::shared().resourceRoot();
    if (s.fileLoaded && s.loadedRoot == root) return;
    // Marked before anything can fail, so a missing or broken file is tried and warned about once,
    // not at every lookup. The old values go too, or a new root without a file would answer with
    // the former root's texts.
    s.fileLoaded = true;
    s.loadedRoot = root;
    s.file.clear();

    const std::string path = root + kSettingsFile;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return;  // no file: no values
    // Checked before opening, so a directory or pipe is not read and an oversized file costs no
    // memory. 65536 bytes pass, 65537 do not.
    if (!S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > kSettingsFileMaxBytes) {
        warn(path, "not a regular file of at most " + std::to_string(kSettingsFileMaxBytes) +
                       " bytes, ignored");
        return;
    }
    // Settings are looked up during the launch: nothing thrown here may
    // leave (out of memory while reading or parsing ignores the file).
    try {
        std::string text;
        if (!FileUtils::shared().getFileData(path, &text)) {
            warn(path, "cannot be read, ignored");
            return;
        }
        SettingsText parsed = parseSettingsText(text);
        for (const std::string& line : parsed.warnings) warn(path, line);
        if (parsed.ok) s.file = std::move(parsed.values);
    } catch (const std::exception& e) {
        s.file.clear();
        warn(path, std::string("cannot be loaded (") + e.what() + "), ignored");
    }
}

// Stops at the first source that has the key and leaves *out untouched when none does. A key
// answered by an override or the environment causes no file access.
bool lookupLocked(SettingsState& s, const std::string& key, std::string* out) {
    auto o = s.overrides.find(key);
    // An empty override counts as a value and hides the environment and the file, unlike an empty
    // variable below.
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

// Built from the table at the first call, then shared. Environment-only names are left out, so one
// found in the file is reported as unknown.
const std::vector<std::string>& knownSettingKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        std::size_t count = 0;
        const rc_setting_spec* specs = rc_setting_specs(&count);
        for (std::size_t i = 0; i < count; ++i)
            if (!specs[i].environment_only) names.push_back(specs[i].name);
        return names;
    }();
    return keys;
}

std::string nearestSettingKey(const std::string& key) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& known : knownSettingKeys()) {
        const std::size_t d = editDistance(key, known);
        // The strict comparison keeps the earlier key on a tie; with no known keys the result is
        // empty.
        if (d < bestDistance) {
            bestDistance = d;
            best = known;
        }
    }
    return best;
}

SettingsText parseSettingsText(const std::string& text) {
    SettingsText result;
    if (text.size() > kSettingsFileMaxBytes) {
        result.warnings.push_back("larger than " + std::to_string(kSettingsFileMaxBytes) +
                                  " bytes, ignored");
        return result;
    }
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    // Without this, extra text after the closing brace would be accepted.
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kSettingsMaxDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value tree;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &tree, &errors);
    } catch (const Json::Exception&) {
        // The reader throws only when the nesting passes stackLimit.
        result.warnings.push_back("nested deeper than " + std::to_string(kSettingsMaxDepth) +
                                  " levels, ignored");
        return result;
    }
    if (!parsed) {
        result.warnings.push_back(syntaxError(errors) + ", ignored");
        return result;
    }
    if (!tree.isObject()) {
        result.warnings.push_back(std::string("the top level is ") + typeName(tree) +
                                  ", not an object, ignored");
        return result;
    }
    // From here on a bad member costs only itself; the other values are still used.
    result.ok = true;
    const std::vector<std::string>& known = knownSettingKeys();
    for (const std::string& name : tree.getMemberNames()) {
        const Json::Value& value = tree[name];
        if (!value.isString()) {
            result.warnings.push_back("\"" + name + "\" is " + typeName(value) +
                                      ", not a string, ignored");
            continue;
        }
        result.values[name] = value.asString();
        if (std::find(known.begin(), known.end(), name) == known.end())
            result.warnings.push_back("unknown key \"" + name + "\" (nearest known key: \"" +
                                      nearestSettingKey(name) + "\")");
    }
    return result;
}

void warnBadSetting(const std::string& key, const std::string& value, const std::string& wanted,
                    const std::string& used) {
    rc_platform_log(RC_LOG_WARN, "reelcore", "Settings: \"%s\" is \"%s\", not %s; %s used",
                    key.c_str(), value.c_str(), wanted.c_str(), used.c_str());
}

std::string settingEnvironmentName(const std::string& key) {
    std::string name = "REELCORE_";
    // The unsigned char matters, since isalnum() is undefined for negative values. "cdn.host-2"
    // becomes REELCORE_CDN_HOST_2. Different keys can share a variable: "a.b" and "a_b" both read
    // REELCORE_A_B.
    for (unsigned char c : key) name += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return name;
}

std::string setting(const std::string& key, const std::string& fallback) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string value;
    return lookupLocked(s, key, &value) ? value : fallback;
}

double numberSetting(const std::string& key, double fallback) {
    const std::string text = setting(key, "");
    // Empty text, whether unset or overridden with "", gives the fallback without a warning.
    if (text.empty()) return fallback;
    // A key outside the table takes any number of zero or more.
    static const rc_setting_spec anyCount = {"", RC_SETTING_NUMBER, "0", 0, HUGE_VAL, 0,
                                             nullptr, 0, ""};
    const rc_setting_spec* spec = rc_setting_spec_of(key.c_str());
    if (!spec || spec->type == RC_SETTING_TEXT) spec = &anyCount;
    double value = 0;
    if (rc_setting_parse_number(spec, text.c_str(), &value)) return value;
    char used[32];
    std::snprintf(used, sizeof used, "%.15g", fallback);
    char wanted[96];
    rc_setting_wanted(spec, wanted, sizeof wanted);
    warnBadSetting(key, text, wanted, used);
    return fallback;
}

double numberSetting(const std::string& key) { return rc_setting_number(key.c_str()); }

void overrideSetting(const std::string& key, const std::string& value) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[key] = value;
}

void resetSettings() {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides.clear();
    // Clearing the flag forces a reread even when the root is unchanged. The interned texts stay,
    // because C callers may still hold pointers to them.
    s.fileLoaded = false;
    s.file.clear();
}

}  // namespace rc

// Returns a pointer into the interned set, since the local string dies on return. Equal texts
// share one entry, so repeated lookups do not grow the set, but each new text stays for good. The
// catch keeps exceptions from crossing into C code.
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

// Takes no lock itself, as rc_setting() locks and releases before the text is parsed. The null
// fallback keeps "unset" apart from empty text.
extern "C" double rc_setting_number(const char* key) {
    const rc_setting_spec* spec = rc_setting_spec_of(key);
    if (spec && spec->environment_only) return rc_setting_environment_number(key);
    return rc_setting_number_of(spec, spec ? rc_setting(key, nullptr) : nullptr);
}

extern "C" void rc_setting_override(const char* key, const char* value) {
    if (!key) return;
    try {
        rc::SettingsState& s = rc::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Erasing, rather than storing empty text, lets the environment and the file answer again.
        if (value)
            s.overrides[key] = value;
        else
            s.overrides.erase(key);
    } catch (...) {
        // Out of memory: the override is not recorded.
    }
}
