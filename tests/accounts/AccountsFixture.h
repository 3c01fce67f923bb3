// Shared pieces of the account tests: a real HTTPS server on loopback (with a
// CA made at test time) that the SDK's account module is pointed at, and a
// capture of the caller functions, which run on the SDK's engine thread.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tests/helpers/LoopbackServer.h"
#include "zok_libs/zok_user/source/ZOKLeaderboard.h"
#include "zok_libs/zok_user/source/ZOKU.h"

namespace rc::test {

// What the caller functions of one request received.
struct Capture {
    enum Result { None, SessionResult, InfoResult, TextResult, PostResult, ScoresResult };

    std::mutex mutex;
    std::condition_variable changed;
    int successes = 0;
    int errors = 0;
    Result result = None;
    ZOKUserSession session{};
    std::unique_ptr<ZOKUserInfo> info;
    std::string text;   // forgot: the e-mail; scores: the printed response
    std::string error;  // the error function's text
    void* userData = nullptr;

    // Waits until one of the functions was called; false on time-out.
    bool wait(double seconds = 20);
    int calls();

    static void onSession(void* result, void* self);
    static void onInfo(void* result, void* self);
    static void onText(void* result, void* self);
    static void onPost(void* self);
    static void onScores(cJSON* response, void* self);
    static void onError(const char* text, void* self);
};

// SDK writable path for the process (its temporary folder, removed at exit;
// ends with "/"), set once.
const std::string& sdkWritableDir();
// Removes the SDK settings file, so that a test starts without a stored login.
void removeSettingsFile();
// The text of a settings member, or "<absent>".
std::string storedSetting(const char* key);
// The user id that analytics puts into new events.
std::string analyticsUserId();
// SHA-256 of text in lower-case hex.
std::string sha256Hex(const std::string& text);
// A loopback port on which nothing listens.
int closedPort();
// Waits until no more than `baseline` callback records of the account module
// are alive (all released when 0).
bool waitForRecordsReleased(int baseline = 0, double seconds = 20);

inline constexpr const char* kGameId = "reel-test";

// Starts an HTTPS loopback server (routes added by the test in routes())
// and initialises the account module against it; the reverse at the end.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Registers the server's routes (before it starts).
    virtual void routes(httplib::Server& server) = 0;

    // Records still alive from earlier tests, each its own failure.
    int recordsBefore_ = 0;
    LoopbackServer server_{LoopbackServer::Https};
    bool initialised_ = false;
};

}  // namespace rc::test
