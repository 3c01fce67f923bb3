/*
 * Checks that engine and platform log calls end up both on standard error and in the capture
 * callback, with the same text. Standard error is pointed at a temporary file while the lines are
 * written, then restored so the file can be read back and compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/android/PlatformLog.h"
#include "platform/engine/log/Log.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {
namespace {

using Line = std::tuple<int, std::string, std::string>;

// Sends standard error to a file for as long as it lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        // Flushed before the switch, so text buffered earlier still goes to the old destination.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        FILE* f = std::fopen(path.c_str(), "wb");
        // Descriptor 2 now refers to the file by itself, so closing `f` next does not end the
        // redirection.
        dup2(fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrToFile() {
        // Pushes remaining output into the file before the saved descriptor takes over again.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(LogTest, EngineAndPlatformLinesReachStderrAndTheCapture) {
    rc::test::TempDir dir;
    std::vector<Line> captured;
    rc::setLogCapture([&](int p, const std::string& tag, const std::string& text) {
        captured.emplace_back(p, tag, text);
    });
    const std::string longText(3000, 'x');
    {
        StderrToFile redirect(dir.file("stderr.txt"));
        rc::log("version %d of %s", 7, "content");
        // The result is the length of the formatted text alone: "event " is 6 and "ZA0charge" 9,
        // without level or tag.
        EXPECT_EQ(rc_platform_log(RC_LOG_DEBUG, "LOG_TAG", "event %s", "ZA0charge"), 15);
        rc_platform_log(RC_LOG_ERROR, "net", "%s", longText.c_str());
    }
    rc::setLogCapture(nullptr);
    // Runs with the capture removed and the redirection over, so it must appear in neither result.
    rc::log("not captured");

    EXPECT_EQ(captured, (std::vector<Line>{
                            {RC_LOG_DEBUG, "reelcore", "version 7 of content"},
                            {RC_LOG_DEBUG, "LOG_TAG", "event ZA0charge"},
                            {RC_LOG_ERROR, "net", longText},
                        }));
    EXPECT_EQ(
        rc::test::readFile(dir.file("stderr.txt")),
        "D/reelcore: version 7 of content\nD/LOG_TAG: event ZA0charge\nE/net: " + longText + "\n");
}

TEST(LogTest, ACaptureThatLogsDoesNotRecurse) {
    int calls = 0;
    rc::setLogCapture([&](int, const std::string&, const std::string&) {
        ++calls;
        rc::log("from inside the capture");
    });
    rc::log("outer");
    rc::setLogCapture(nullptr);
    // Only "outer" is counted; the nested line does not re-enter the capture.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace rc::test
