/*
 * Puts downloaded content on trial and returns to the packaged content when too many launches
 * fail. beforeBoot has to run before the scripts load: it writes this launch down as an attempt
 * and arms the crash note, so a launch that dies leaves its count behind. After a good boot, watch
 * times the frames; either that timer or enteredBackground reaches passWatch, which calls passed
 * to clear the count. When the count reaches kFailedTrials, fallBack moves the recorded files away
 * and refuses the version. The state file carries all this between launches and is read afresh by
 * each method that needs it.
 */
#include "sources/update/LaunchTrial.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/engine/base/Object.h"
#include "platform/engine/files/DurableFile.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/time/Clock.h"
#include "platform/engine/update/ContentVersion.h"
#include "platform/engine/update/InstallRecord.h"
#include "sources/update/CrashNote.h"
#include "zok_libs/zoka/source/ZOKA_files.h"

namespace fs = std::filesystem;

namespace reel {

const char* const LaunchTrial::kRolledBackEvent = "APP_CONTENT_ROLLED_BACK_EVENT";
// Appended to the writable path as it is, so that path has to end in "/".
const char* const LaunchTrial::kStateFileName = ".reelcore-launch-trial";
const char* const LaunchTrial::kRolledBackFolder = ".reelcore-rolled-back";

namespace {

constexpr std::size_t kMaxStateBytes = 64 * 1024;
constexpr std::size_t kMaxVersionBytes = 4096;
constexpr std::size_t kMaxFailedVersions = 32;

// The state file, one field a line:
//   trial V       the version on trial          attempts N   its trials so far
//   signal S      the fatal signal its last launch died of (written by CrashNote)
//   passed V      the last version that passed
//   failed N V    failed trials of an earlier version
//   refused V     a rolled-back version
// Versions are escaped (%XX for "%", control bytes and DEL), so any text
// keeps its bytes on one line.
struct State {
    std::string trial;
    // Above 0 means a trial is recorded. The trial text cannot tell, since an empty version can be
    // on trial too.
    int attempts = 0;
    int signal = 0;
    std::string passed;
    std::vector<std::pair<std::string, int>> failed;
    std::vector<std::string> refused;
    bool damaged = false;
};

// For example, "1%2" becomes "1%252" and a newline becomes "%0A". Spaces and bytes from 0x80 up
// stay as they are; reading the text as unsigned char keeps those high bytes from counting as
// control bytes.
std::string escape(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// False for anything escape() would not have written.
bool unescape(const std::string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c != '%') {
            *out += char(c);
            continue;
        }
        // A "%" with fewer than two characters after it gets -1 here and fails, so nothing is read
        // past the end.
        const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        *out += char(hi * 16 + lo);
        i += 2;
    }
    // Versions are compared by plain equality with normalized text, so one that is not in
    // normalized form could never match and is rejected here.
    return out->size() <= kMaxVersionBytes && rc::normalizedVersion(*out) == *out;
}

// A count of 1..max, plain decimal digits.
bool count(const std::string& text, int max, int* out) {
    // Nine digits give at most 999999999, so v cannot overflow before the range check.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return false;
    *out = v;
    return true;
}

// One line; false when it is not one the writer makes.
bool readField(const std::string& line, State* s, bool* sawTrial) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    std::string v;
    if (key == "trial") {
        // A second trial line is rejected. The attempts and signal lines belong to the trial and
        // are accepted only after it.
        if (*sawTrial || !unescape(value, &v)) return false;
        *sawTrial = true;
        s->trial = v;
        return true;
    }
    if (key == "attempts") return *sawTrial && !s->attempts &&
                                  count(value, LaunchTrial::kMaxAttempts, &s->attempts);
    // The crash note's line stands at the very end, after any refused lines, so this asks only
    // that a trial line came earlier, not directly before.
    if (key == "signal") return *sawTrial && !s->signal && count(value, 64, &s->signal);
    if (key == "passed") return s->passed.empty() && unescape(value, &s->passed);
    if (key == "refused") {
        if (!unescape(value, &v)) return false;
        s->refused.push_back(v);
        return true;
    }
    if (key == "failed") {
        // Only the first space separates; later ones belong to the version. "failed 2 1.4 beta"
        // gives n = 2 and the version "1.4 beta".
        const std::size_t gap = value.find(' ');
        int n = 0;
        if (gap == std::string::npos || !count(value.substr(0, gap), LaunchTrial::kMaxAttempts, &n) ||
            !unescape(value.substr(gap + 1), &v))
            return false;
        s->failed.emplace_back(v, n);
        return true;
    }
    return false;
}

State readState(const std::string& writable) {
    State s;
    const std::string path = writable + LaunchTrial::kStateFileName;
    std::string bytes;
    bool tooLarge = false;
    if (!rc::readSmallFile(path, kMaxStateBytes, &bytes, &tooLarge)) {
        // A file that is missing or cannot be read gives an empty state. Only one over the size
        // cap counts as damaged.
        if (tooLarge) s.damaged = true;
    } else {
        bool sawTrial = false;
        std::size_t start = 0;
        while (start < bytes.size()) {
            const std::size_t end = bytes.find('\n', start);
            // The writer ends each line with a newline, so a last line without one was cut off.
            if (end == std::string::npos) {
                s.damaged = true;
                break;
            }
            // Reading goes on after a bad line, so that the refusals and failed counts further
            // down are still collected.
            if (!readField(bytes.substr(start, end - start), &s, &sawTrial)) s.damaged = true;
            start = end + 1;
        }
        // A trial line without its count says nothing about how many launches failed.
        if (sawTrial && !s.attempts) s.damaged = true;
    }
    if (s.damaged) {
        rc::log("launch trial state %s is damaged; it counts as one failed attempt", path.c_str());
        // Only the refusals and the failed counts are kept.
        s.trial.clear();
        s.attempts = 0;
        s.signal = 0;
        s.passed.clear();
    }
    return s;
}

std::string encodeState(const State& s) {
    std::string text;
    // The trial line has to come before attempts and signal, because readField rejects those two
    // without it.
    if (s.attempts > 0) {
        text += "trial " + escape(s.trial) + "\nattempts " + std::to_string(s.attempts) + "\n";
        if (s.signal) text += "signal " + std::to_string(s.signal) + "\n";
    }
    if (!s.passed.empty()) text += "passed " + escape(s.passed) + "\n";
    for (const auto& [version, n] : s.failed)
        text += "failed " + std::to_string(n) + " " + escape(version) + "\n";
    // The newest refusals that fit well inside the read cap: a file over it
    // would read as damaged.
    std::vector<std::string> refused;
    // Refusals share what the text above leaves of 32768 bytes: 768 bytes of text leave 32000. The
    // min keeps the unsigned subtraction from wrapping when the text is longer than that.
    std::size_t room = kMaxStateBytes / 2 - std::min(text.size(), kMaxStateBytes / 2);
    // Walks from the newest refusal back and stops at the first that does not fit, so the oldest
    // are dropped. Inserting at the front puts the kept ones back in their order, oldest first.
    for (auto it = s.refused.rbegin(); it != s.refused.rend(); ++it) {
        const std::string line = "refused " + escape(*it) + "\n";
        if (line.size() > room) break;
        room -= line.size();
        refused.insert(refused.begin(), line);
    }
    for (const std::string& line : refused) text += line;
    return text;
}

bool writeState(const std::string& writable, const State& s) {
    std::string why;
    if (!rc::writeFileDurably(writable + LaunchTrial::kStateFileName, encodeState(s),
                              rc::Durability::PowerLoss, &why)) {
        rc::log("LaunchTrial: cannot write the trial state: %s", why.c_str());
        return false;
    }
    return true;
}

int failedCount(const State& s, const std::string& version) {
    for (const auto& [v, n] : s.failed)
        if (v == version) return n;
    return 0;
}

// Removes all entries of the version, since a file read back may list it more than once.
void forgetFailed(State* s, const std::string& version) {
    for (auto it = s->failed.begin(); it != s->failed.end();)
        it = it->first == version ? s->failed.erase(it) : it + 1;
}

// The version on trial makes way for another: what it failed is kept.
void setAside(State* s) {
    if (s->attempts <= 0) return;
    // Removing the old entry first leaves one entry per version, placed last as the newest. The
    // limit then drops entries from the front, the oldest ones.
    forgetFailed(s, s->trial);
    s->failed.emplace_back(s->trial, s->attempts);
    while (s->failed.size() > kMaxFailedVersions) s->failed.erase(s->failed.begin());
    s->trial.clear();
    s->attempts = 0;
    s->signal = 0;
}

// The numbers are those of Linux on ARM and x86.
const char* signalName(int sig) {
    switch (sig) {
        case 4: return "SIGILL";
        case 6: return "SIGABRT";
        case 7: return "SIGBUS";
        case 8: return "SIGFPE";
        case 11: return "SIGSEGV";
        default: return "a fatal signal";
    }
}

// A folder name made from a server's version text.
std::string folderName(const std::string& version) {
    // Path separators become "_", so a version cannot lead out of the rolled-back folder:
    // "1.2/beta" gives "1.2_beta" and ".." gives "_..". Different versions can end up with the
    // same name; moveAside then adds a number.
    std::string out;
    for (char c : version)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
                   ? c
                   : '_';
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    // Leaves room for that number within the usual limit of 255 bytes for a file name.
    return out.substr(0, 200);
}

// True for the files the fallback must keep in place whatever a package
// did to them: the user-default store, the SDK's settings and retry files.
bool keptInPlace(const std::string& writable, const std::string& name, const fs::path& store) {
    std::error_code ec;
    // Compares resolved paths, so a record that spells the store's path differently or goes
    // through a link still matches.
    if (fs::weakly_canonical(writable + name, ec) == store) return true;
    return zoka_is_state_file(name.c_str()) != 0;
}

// Moves every recorded file into the rolled-back folder, except the ones
// kept in place.
void moveAside(const std::string& writable, const std::string& version,
               const rc::InstallRecord& record) {
    std::string target = writable + LaunchTrial::kRolledBackFolder + "/" + folderName(version);
    std::error_code ec;
    // A folder from an earlier rollback is left alone: the next one gets "-2", then "-3".
    for (int n = 2; fs::exists(target, ec); ++n)
        target = writable + LaunchTrial::kRolledBackFolder + "/" + folderName(version) + "-" +
                 std::to_string(n);
    const fs::path store = fs::weakly_canonical(rc::UserDefault::shared().filePath(), ec);
    for (const std::string& name : record.files()) {
        const std::string from = writable + name;
        // symlink_status does not follow links, so links are skipped along with folders and files
        // that are already gone.
        if (!fs::is_regular_file(fs::symlink_status(from, ec))) continue;
        if (keptInPlace(writable, name, store)) continue;
        const std::string to = target + "/" + name;
        fs::create_directories(fs::path(to).parent_path(), ec);
        // A file that cannot be moved is logged and the rest are still moved.
        if (::rename(from.c_str(), to.c_str()) != 0)
            rc::log("LaunchTrial: cannot move %s aside: %s", from.c_str(), std::strerror(errno));
    }
}

void fallBack(const std::string& writable, const std::string& version,
              const rc::InstallRecord& record, State* state) {
    // The moves and the blanking of the package keys come before the record is removed, because
    // the record is what lists both.
    moveAside(writable, version, record);
    rc::UserDefault& store = rc::UserDefault::shared();
    for (const std::string& name : record.packages()) store.setStringForKey(name, "");
    // Empty: the next version check seeds it from the packaged content again.
    store.setStringForKey("current-version-code", "");
    store.flush();
    rc::InstallRecord::remove(writable);
    state->refused.push_back(version);
    forgetFailed(state, version);
    state->trial.clear();
    state->attempts = 0;
    state->signal = 0;
    // Without a passed version, whatever is downloaded next has to go through a trial, even a
    // version that passed before.
    state->passed.clear();
    writeState(writable, *state);
    rc::log(
        "content version %s failed to start %d times; booting the packaged content, the "
        "downloaded files are kept in %s%s/",
        version.c_str(), LaunchTrial::kFailedTrials, writable.c_str(),
        LaunchTrial::kRolledBackFolder);
}

// The running trial of this launch: passes after the trial time of frames
// or at the background path, whichever comes first.
struct TrialWatch : rc::Object {
    std::string writable, version;
    double seconds = 0;
    // Negative until the first frame sets it, so the time the boot takes does not count towards
    // the trial.
    double start = -1;
};
// Null when no trial is being timed.
rc::Retained<TrialWatch> g_watch;

void passWatch(const char* how) {
    // This copy keeps the watch alive after g_watch lets go of it, as its fields are still needed
    // below. Clearing g_watch first makes a second call return at once, so the timer and the
    // background path cannot both record a pass.
    rc::Retained<TrialWatch> watch = g_watch;
    if (!watch) return;
    g_watch.reset();
    rc::Scheduler::shared().unscheduleUpdate(watch.get());
    try {
        LaunchTrial::passed(watch->writable, watch->version);
        rc::log("content version %s passed its launch trial%s", watch->version.c_str(), how);
    } catch (const std::exception& e) {
        rc::log("content version %s: launch trial not recorded: %s", watch->version.c_str(),
                e.what());
    }
}

}  // namespace

double LaunchTrial::trialSeconds() {
    return rc::numberSetting("update_trial_seconds");
}

LaunchTrial::Decision LaunchTrial::beforeBoot(const std::string& writable,
                                              const std::string& rawVersion) {
    const std::string version = rc::normalizedVersion(rawVersion);
    rc::InstallRecord record = rc::InstallRecord::read(writable);
    if (record.files().empty()) return Decision::NoTrial;  // nothing downloaded is booted
    // Taken before the record is rewritten, so that the repair does not hide the damage from the
    // count below.
    const bool recordDamaged = record.damaged();
    if (record.untidy()) record.write(writable);  // repeats and damaged lines dropped
    State state = readState(writable);
    const bool damaged = state.damaged || recordDamaged;
    // Damage sends even a passed version back on trial. An empty version cannot be skipped here,
    // because an empty passed field means that none has passed.
    if (!damaged && !version.empty() && state.passed == version) return Decision::NoTrial;

    if (state.trial == version && state.attempts > 0 && state.signal)
        rc::log("content version %s: its last launch died of signal %d (%s) during its trial",
                version.c_str(), state.signal, signalName(state.signal));
    // Counts the earlier launches of this version that never reached passed, whether it is still
    // the one on trial or was set aside for another.
    int before = state.trial == version ? state.attempts : failedCount(state, version);
    if (state.trial != version) setAside(&state);
    // readState has cleared the trial of a damaged file, so the failed list is what remains to
    // count from: a version listed there with 1 comes to 2.
    if (damaged) before += 1;
    if (before >= kFailedTrials) {
        // A note left armed would write the old trial's state back over the one fallBack saves.
        disarmCrashNote();
        fallBack(writable, version, record, &state);
        return Decision::FellBack;
    }
    forgetFailed(&state, version);
    state.trial = version;
    // Counted before the scripts run, so a launch that dies in any way is already on disk. A new
    // version has before = 0 and stores 1; if passed is not reached, the next launch has before =
    // 1 and stores 2, until before reaches kFailedTrials.
    state.attempts = before + 1;
    // Has to be 0 before encoding: the prepared bytes would otherwise hold one signal line and
    // gain another, and readField rejects the second as damage.
    state.signal = 0;
    // Reached when a damaged record puts a passed version back on trial. If the field stayed, the
    // next launch would take the version as passed and ignore this attempt.
    if (state.passed == version) state.passed.clear();
    writeState(writable, state);
    // The bytes end in an unfinished "signal " line; the handler adds the number and the newline.
    // The note replaces the whole state file, so it has to repeat the state just written.
    armCrashNote(writable + kStateFileName, encodeState(state) + "signal ");
    return Decision::OnTrial;
}

void LaunchTrial::passed(const std::string& writable, const std::string& rawVersion) {
    // Comes first, since a later crash would otherwise overwrite the pass with the trial's
    // prepared state.
    disarmCrashNote();
    const std::string version = rc::normalizedVersion(rawVersion);
    State state = readState(writable);
    forgetFailed(&state, version);
    state.passed = version;
    state.trial.clear();
    state.attempts = 0;
    state.signal = 0;
    writeState(writable, state);
}

void LaunchTrial::watch(const std::string& writable, const std::string& version) {
    rc::Retained<TrialWatch> watch = rc::Retained<TrialWatch>::adopt(new TrialWatch());
    watch->writable = writable;
    watch->version = rc::normalizedVersion(version);
    watch->seconds = trialSeconds();
    g_watch = watch;
    TrialWatch* w = watch.get();
    // The scheduler holds the watch (captured) until it unschedules it.
    rc::Scheduler::shared().scheduleUpdate(w, [watch](float) {
        const double now = rc::clockNow();
        // With a trial time of 10 and a first frame at clock 5, the trial passes at the first
        // frame at or after 15.
        if (watch->start < 0) watch->start = now;
        if (now - watch->start < watch->seconds) return;
        // A watch replaced by a later call must not pass the newer one's trial.
        if (g_watch.get() == watch.get()) passWatch("");
    });
}

// Does nothing when no trial is being timed, so it may be called each time the app leaves the
// foreground.
void LaunchTrial::enteredBackground() { passWatch(" (the app went to the background)"); }

bool LaunchTrial::isRefusedVersion(const std::string& writable, const std::string& version) {
    const std::string wanted = rc::normalizedVersion(version);
    // Refusals survive a damaged state file, so a rolled-back version stays refused as long as its
    // line can be read.
    for (const std::string& v : readState(writable).refused)
        if (v == wanted) return true;
    return false;
}

int LaunchTrial::attempts(const std::string& writable, const std::string& rawVersion) {
    const std::string version = rc::normalizedVersion(rawVersion);
    const State state = readState(writable);
    // During a trial the count includes the current launch, as beforeBoot has already added it. A
    // version that has passed gives 0.
    return state.trial == version && state.attempts > 0 ? state.attempts
                                                        : failedCount(state, version);
}

void LaunchTrial::recordInstalledPackage(const std::string& writable, const std::string& name) {
    rc::InstallRecord record = rc::InstallRecord::read(writable);
    // Adds to the record read from disk, keeping what earlier packages put there. fallBack blanks
    // the keys of the packages listed here, so a name that could not be written keeps its key
    // after a rollback.
    record.addPackage(name);
    std::string why;
    if (!record.write(writable, &why))
        rc::log("LaunchTrial: cannot record package %s: %s", name.c_str(), why.c_str());
}

}  // namespace reel
