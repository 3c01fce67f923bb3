#include "sources/update/LaunchTrial.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/engine/log/Log.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/PackageInstaller.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace fs = std::filesystem;

namespace reel {

const char* const LaunchTrial::kRolledBackEvent = "APP_CONTENT_ROLLED_BACK_EVENT";
const char* const LaunchTrial::kStateFileName = ".reelcore-launch-trial";
const char* const LaunchTrial::kRolledBackFolder = ".reelcore-rolled-back";

namespace {

constexpr std::uintmax_t kMaxStateBytes = 64 * 1024;
constexpr std::uintmax_t kMaxRecordBytes = 16 * 1024 * 1024;

// The state file: lines "trial V", "attempts N", "passed V", "refused V".
struct State {
    std::string trial;
    int attempts = 0;
    std::string passed;
    std::vector<std::string> refused;
};

// Lines of a small file; none when it is missing, unreadable or over `cap`.
std::vector<std::string> readLines(const std::string& path, std::uintmax_t cap) {
    std::vector<std::string> lines;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > cap) {
        if (!ec) rc::log("LaunchTrial: %s is over %ju bytes; ignored", path.c_str(), cap);
        return lines;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// "key value" -> value, when the line starts with key and a space.
bool field(const std::string& line, const char* key, std::string* value) {
    const std::size_t n = std::strlen(key);
    if (line.size() <= n || line.compare(0, n, key) != 0 || line[n] != ' ') return false;
    *value = line.substr(n + 1);
    return true;
}

State readState(const std::string& writable) {
    State s;
    for (const std::string& line :
         readLines(writable + LaunchTrial::kStateFileName, kMaxStateBytes)) {
        std::string v;
        if (field(line, "trial", &v))
            s.trial = v;
        else if (field(line, "attempts", &v))
            s.attempts = std::atoi(v.c_str());
        else if (field(line, "passed", &v))
            s.passed = v;
        else if (field(line, "refused", &v))
            s.refused.push_back(v);
    }
    return s;
}

// Versions come from the server: one line each, no line breaks inside.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// Temporary file, synced, renamed over the old one: a kill leaves the old or
// the new state, never half of one.
bool writeState(const std::string& writable, const State& s) {
    std::ostringstream text;
    if (!s.trial.empty())
        text << "trial " << oneLine(s.trial) << "\nattempts " << s.attempts << "\n";
    if (!s.passed.empty()) text << "passed " << oneLine(s.passed) << "\n";
    // The newest refusals that fit well inside the read cap: a file over it
    // would read as empty and forget every refusal.
    std::vector<std::string> refused;
    std::size_t room = kMaxStateBytes / 2;
    for (auto it = s.refused.rbegin(); it != s.refused.rend(); ++it) {
        const std::string line = "refused " + oneLine(*it) + "\n";
        if (line.size() > room) break;
        room -= line.size();
        refused.insert(refused.begin(), line);
    }
    for (const std::string& line : refused) text << line;
    std::string bytes = text.str();
    if (bytes.size() > kMaxStateBytes) bytes.clear();  // versions too long to keep: start afresh
    const std::string path = writable + LaunchTrial::kStateFileName;
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        rc::log("LaunchTrial: cannot create %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        rc::log("LaunchTrial: cannot write %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    const int dir = ::open(writable.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

struct Record {
    std::vector<std::string> files;
    std::vector<std::string> packages;
    std::size_t lines = 0;  // as read, repeats included
};

// The install record; names that could leave the writable directory or
// touch this guard's own files are dropped.
Record readRecord(const std::string& writable) {
    Record r;
    std::set<std::string> seen;
    for (const std::string& line :
         readLines(writable + rc::PackageInstaller::kInstallRecordName, kMaxRecordBytes)) {
        std::string v;
        ++r.lines;
        if (field(line, "file", &v)) {
            if (!rc::PackageInstaller::isSafeEntryName(v) || v.compare(0, 9, ".reelcore") == 0)
                continue;
            if (seen.insert(v).second) r.files.push_back(v);
        } else if (field(line, "package", &v)) {
            r.packages.push_back(v);
        }
    }
    return r;
}

// A folder name made from a server's version text.
std::string folderName(const std::string& version) {
    std::string out;
    for (char c : version)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
                   ? c
                   : '_';
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

// True for the files the fallback must keep in place whatever a package
// did to them: the user-default store, the SDK's settings and retry files.
bool keptInPlace(const std::string& writable, const std::string& name, const fs::path& store) {
    std::error_code ec;
    if (fs::weakly_canonical(writable + name, ec) == store) return true;
    if (name == ZOK_SETTINGS_FILE) return true;
    const std::string retry = std::string(ZOKA_RETRY_FILE).substr(1);  // without its "/"
    return name.compare(0, retry.size(), retry) == 0;
}

// Moves every recorded file into the rolled-back folder, except the ones
// kept in place.
void moveAside(const std::string& writable, const std::string& version, const Record& record) {
    std::string target = writable + LaunchTrial::kRolledBackFolder + "/" + folderName(version);
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec); ++n)
        target = writable + LaunchTrial::kRolledBackFolder + "/" + folderName(version) + "-" +
                 std::to_string(n);
    const fs::path store = fs::weakly_canonical(rc::UserDefault::shared().filePath(), ec);
    for (const std::string& name : record.files) {
        const std::string from = writable + name;
        if (!fs::is_regular_file(fs::symlink_status(from, ec))) continue;
        if (keptInPlace(writable, name, store)) continue;
        const std::string to = target + "/" + name;
        fs::create_directories(fs::path(to).parent_path(), ec);
        if (::rename(from.c_str(), to.c_str()) != 0)
            rc::log("LaunchTrial: cannot move %s aside: %s", from.c_str(), std::strerror(errno));
    }
}

// The record only grows with each install; written again without repeats
// (temporary file renamed over it). Before the boot, when no install runs.
void compactRecord(const std::string& writable, const Record& record) {
    const std::string path = writable + rc::PackageInstaller::kInstallRecordName;
    std::set<std::string> packages(record.packages.begin(), record.packages.end());
    std::string text;
    for (const std::string& f : record.files) text += "file " + f + "\n";
    for (const std::string& p : packages) text += "package " + p + "\n";
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out || std::rename((path + ".tmp").c_str(), path.c_str()) != 0)
        std::remove((path + ".tmp").c_str());
}

}  // namespace

double LaunchTrial::trialSeconds() {
    return rc::numberSetting("update_trial_seconds", kDefaultTrialSeconds);
}

LaunchTrial::Decision LaunchTrial::beforeBoot(const std::string& writable,
                                              const std::string& version) {
    const Record record = readRecord(writable);
    if (record.files.empty()) return Decision::NoTrial;  // nothing downloaded is booted
    if (record.lines >
        record.files.size() +
            std::set<std::string>(record.packages.begin(), record.packages.end()).size())
        compactRecord(writable, record);
    State state = readState(writable);
    if (!version.empty() && state.passed == version) return Decision::NoTrial;
    if (state.trial == version && state.attempts >= kFailedTrials) {
        moveAside(writable, version, record);
        rc::UserDefault& store = rc::UserDefault::shared();
        for (const std::string& name : record.packages) store.setStringForKey(name, "");
        // Empty: the next version check seeds it from the packaged content again.
        store.setStringForKey("current-version-code", "");
        store.flush();
        ::unlink((writable + rc::PackageInstaller::kInstallRecordName).c_str());
        state.refused.push_back(version);
        state.trial.clear();
        state.attempts = 0;
        state.passed.clear();
        writeState(writable, state);
        rc::log(
            "content version %s failed to start %d times; booting the packaged content, the "
            "downloaded files are kept in %s%s/",
            version.c_str(), kFailedTrials, writable.c_str(), kRolledBackFolder);
        return Decision::FellBack;
    }
    state.attempts = state.trial == version ? state.attempts + 1 : 1;
    state.trial = version;
    writeState(writable, state);
    return Decision::OnTrial;
}

void LaunchTrial::passed(const std::string& writable, const std::string& version) {
    State state = readState(writable);
    state.passed = version;
    state.trial.clear();
    state.attempts = 0;
    writeState(writable, state);
}

bool LaunchTrial::isRefusedVersion(const std::string& writable, const std::string& version) {
    for (const std::string& v : readState(writable).refused)
        if (v == oneLine(version)) return true;
    return false;
}

int LaunchTrial::attempts(const std::string& writable, const std::string& version) {
    const State state = readState(writable);
    return state.trial == version ? state.attempts : 0;
}

void LaunchTrial::recordInstalledPackage(const std::string& writable, const std::string& name) {
    std::ofstream out(writable + rc::PackageInstaller::kInstallRecordName,
                      std::ios::binary | std::ios::app);
    out << "package " << oneLine(name) << "\n";
}

}  // namespace reel
