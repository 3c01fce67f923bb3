// The app as analytics sees it, in a process of its own, for tests that
// restart or kill it:
//
//   sdk_analytics_app DIR HOST TRACK ANSWERS [TRACKED_LOG]
//
// Starts analytics with DIR as the writable path and HOST as the collector,
// prints "initialised" once zaInit has returned, then tracks TRACK
// "game_event" events at once. With TRACKED_LOG, each event carries a "seq"
// text ("<pid>-<n>") that is appended to that file, one a line, once zaTrack
// has returned. Then it stays until ANSWERS answers arrived (exit 0; 7 after
// 60 s), or, with ANSWERS -1, until DIR holds no retry file (exit 0), or for
// ever with ANSWERS 0 (until killed); it stops the request engine before it
// exits, so an answer being handled is handled in full. Retry delays pass at
// once.
//
// Environment (all optional):
//   SDK_APP_GAP_US=N        microseconds between two events (default 0)
//   SDK_APP_AFTER_START=1   tracks only once start-up has tracked ZA0start
//   SDK_APP_EXIT_TRACKED=1  exits (0) as soon as the last event is tracked
//   SDK_APP_QUIET=1         after "initialised", standard output and the log
//                           (standard error) go to /dev/null, or the log to
//                           the file SDK_APP_LOG names
// Settings come from the environment as usual (REELCORE_SDK_RETRY_MAX_EVENTS=N).
// The log is counted, not kept, so the app's memory shows the SDK's own.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/android/PlatformLog.h"
#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/TestClock.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace rc::test {
namespace {

std::atomic<long> g_answers{0}, g_startTracked{0};

void countLines(int, const char*, const char* text) {
    if (std::strncmp(text, "ZOKA Response:", 14) == 0) g_answers++;
    if (std::strstr(text, "Track Event : ZA0start ")) g_startTracked++;
}

bool retryFilesLeft(const std::string& dir) {
    bool left = false;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("ZOK_Retry_E", 0) == 0 && name.find('.') == std::string::npos)
                left = true;
        }
        closedir(d);
    }
    return left;
}

bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

void redirect(int fd, const char* path) {
    int to = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (to < 0) return;
    dup2(to, fd);
    close(to);
}

int runMain(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: sdk_analytics_app DIR HOST TRACK ANSWERS [TRACKED_LOG]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int track = std::atoi(argv[3]);
    const int answers = std::atoi(argv[4]);
    const long gapUs = std::getenv("SDK_APP_GAP_US") ? std::atol(std::getenv("SDK_APP_GAP_US")) : 0;
    int tracked = -1;
    if (argc == 6) {
        tracked = open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (tracked < 0) return 3;
    }

    rc::test::TestClock clock(rc::ManualClock::Mode::AutoAdvance);
    rc_platform_log_set_capture(countLines);
    zok_setWritablePath(dir.c_str());
    rc_setting_override(ZOKA_SETTING_HOST, argv[2]);
    zaInit("secret-token-4711", 1);
    std::printf("initialised\n");
    std::fflush(stdout);
    if (envFlag("SDK_APP_QUIET")) {
        redirect(STDOUT_FILENO, "/dev/null");
        const char* log = std::getenv("SDK_APP_LOG");
        redirect(STDERR_FILENO, log && log[0] ? log : "/dev/null");
    }
    if (envFlag("SDK_APP_AFTER_START") && !waitUntil([] { return g_startTracked > 0; }, 60))
        std::_Exit(8);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < track; i++) {
        if (gapUs > 0) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(gapUs);
        }
        cJSON* event = zaEventCreate("game_event");
        zaAddNumber(event, "n", i);
        std::string seq = std::to_string(getpid()) + "-" + std::to_string(i);
        if (tracked >= 0) zaAddString(event, "seq", seq.c_str());
        zaTrack(event);
        if (tracked >= 0) {
            seq += "\n";
            if (write(tracked, seq.data(), seq.size()) != static_cast<ssize_t>(seq.size()))
                return 4;
        }
    }
    bool done = false;
    if (envFlag("SDK_APP_EXIT_TRACKED")) {
        done = true;
    } else if (answers > 0) {
        done = waitUntil([&] { return g_answers >= answers; }, 60);
    } else if (answers < 0) {
        done = waitUntil([&] { return g_answers > 0 && !retryFilesLeft(dir); }, 60);
    } else {
        for (;;) pause();
    }
    // The response line comes before the SDK has removed the answered copy:
    // stopping the engine waits for the answer being handled to be done.
    zok_restore();
    std::fflush(stdout);
    std::_Exit(done ? 0 : 7);
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
