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
// ever with ANSWERS 0 (until killed). Retry delays pass at once.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TestClock.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: sdk_analytics_app DIR HOST TRACK ANSWERS [TRACKED_LOG]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int track = std::atoi(argv[3]);
    const int answers = std::atoi(argv[4]);
    int tracked = -1;
    if (argc == 6) {
        tracked = open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (tracked < 0) return 3;
    }

    rc::test::TestClock clock(rc::ManualClock::Mode::AutoAdvance);
    rc::test::LogCapture log;
    zok_setWritablePath(dir.c_str());
    rc_setting_override(ZOKA_SETTING_HOST, argv[2]);
    zaInit("secret-token-4711", 1);
    std::printf("initialised\n");
    std::fflush(stdout);
    for (int i = 0; i < track; i++) {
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
    if (answers > 0) {
        done = sdktest::waitUntil(
            [&] { return log.count("ZOKA Response:") >= static_cast<size_t>(answers); }, 60);
    } else if (answers < 0) {
        done = sdktest::waitUntil(
            [&] { return log.count("ZOKA Response:") > 0 && !retryFilesLeft(dir); }, 60);
    } else {
        for (;;) pause();
    }
    std::fflush(stdout);
    std::_Exit(done ? 0 : 7);
}
