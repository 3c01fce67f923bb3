// Analytics events, tracking and the retry store, against the dev server's
// collector role on loopback. Each test runs in its own process (one zaInit
// per process, as in the app); restarts run this binary again as a child.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TempDir.h"
#include "tests/helpers/TestClock.h"
#include "tests/helpers/TestSeed.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

// POSIX leaves this declaration to the program; spawnApp passes it on so that the child gets the
// same environment.
extern char** environ;

namespace rc::test {
namespace {

using rc::devserver::AnalyticsRole;
using rc::test::TempDir;
using Event = AnalyticsRole::Event;

const char* kToken = "secret-token-4711";

// Events with the given name, in order of arrival. They are copies, so they stay valid when the
// collector is cleared; callers that use at(0) get an exception, not a bad read, when there are
// none.
std::vector<Event> named(const std::vector<Event>& events, const std::string& name) {
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.name == name) out.push_back(e);
    return out;
}

// Names of the retry files in dir, without the path. A folder that cannot be opened gives an empty
// list. The order is that of text, so E10 comes before E2.
std::vector<std::string> retryFiles(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // rfind with position 0 tests for the prefix alone. Names with a dot are left out, so
            // something like ZOK_Retry_E3.tmp would not count as a saved event.
            if (name.rfind("ZOK_Retry_E", 0) == 0 && name.find('.') == std::string::npos)
                out.push_back(name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The retry file that holds event_id ("" when none does).
std::string retryFileOf(const std::string& dir, const std::string& eventId) {
    for (const std::string& name : retryFiles(dir))
        if (property(readFile(dir + "/" + name), "event_id") == eventId)
            return name;
    return "";
}

// Gives each test an empty writable folder, a collector and a log capture. SetUp points the SDK at
// them before any zaInit; the tests call zaInit themselves, as some need to act before or during
// start-up.
class Analytics : public ::testing::Test {
protected:
    void SetUp() override {
        zok_setWritablePath(dir.path().c_str());
        rc_setting_override(ZOKA_SETTING_HOST, collector.hostAndPort().c_str());
    }

    void TearDown() override {
        // Nothing may call into this test's objects once they are gone.
        setErrorHandler(nullptr);
        zok_restore();
    }

    // Starts analytics and waits for the start-up events to be answered.
    void startAndSettle(int mode = 1, size_t startupEvents = 2) {
        // In a fresh folder start-up sends two events, ZA0birth and ZA0start, hence the default of
        // 2. Later request counts in the tests build on these two.
        zaInit(kToken, mode);
        ASSERT_TRUE(
            waitUntil([&] { return collector.role().answeredEvents().size() >= startupEvents; }));
        // A second wait is needed: the collector has answered before the SDK has handled the
        // answer and removed the event's file.
        ASSERT_TRUE(waitUntil([&] { return retryFiles(dir.path()).empty(); }));
    }

    // Members are destroyed in reverse order, so the folder outlives the collector and the log
    // capture.
    TempDir dir;
    Collector collector;
    rc::test::LogCapture log;
};

TEST_F(Analytics, TokenIsCheckedAndKept) {
    StdoutCapture out;
    zaInit("", 1);
    EXPECT_TRUE(out.contains("ZOKA ERROR: Invalid token supplied to zaInit!"));
    startAndSettle();
    zaInit("another-token", 0);
    EXPECT_TRUE(
        out.contains("ZOKA ERROR: Detected a redundant call to zaInit - you should only be calling "
                     "this function once!"));

    zaTrack(zaEventCreate("after"));
    ASSERT_TRUE(collector.waitForRequests(3));
    auto events = collector.role().events();
    for (const Event& e : events) {
        EXPECT_EQ(kToken, property(e.text, "ZA0token"));
        EXPECT_EQ(0, numberProperty(e.text, "ZA0debug")) << "mode 1 of the first call";
    }
    EXPECT_EQ(std::string::npos, log.dump().find(kToken)) << "the token reached the log";
    EXPECT_EQ(std::string::npos, out.text().find(kToken)) << "the token reached the console";
}

// The parameter is the mode passed to zaInit.
class AnalyticsMode : public Analytics, public ::testing::WithParamInterface<int> {};

TEST_P(AnalyticsMode, EventsCarryTheStandardProperties) {
    startAndSettle(GetParam());
    cJSON* event = zaEventCreate("level_up");
    zaAddNumber(event, "level", 7);
    zaAddString(event, "world", "forest");
    zaTrack(event);
    ASSERT_TRUE(collector.waitForRequests(3));
    Event e = named(collector.role().events(), "level_up").at(0);
    EXPECT_EQ((std::vector<std::string>{"event", "properties"}),
              memberOrder(e.text, nullptr));
    EXPECT_EQ((std::vector<std::string>{"ZA0ver", "ZA0token", "distinct_id", "uid", "ZA0debug",
                                        "level", "world", "ctime", "event_id"}),
              memberOrder(e.text));
    EXPECT_EQ("1.3.0", property(e.text, "ZA0ver"));
    EXPECT_EQ(GetParam() == 0 ? 1 : 0, numberProperty(e.text, "ZA0debug"));
    std::string ctime = property(e.text, "ctime");
    std::string id = e.eventId;
    ASSERT_EQ(36 + 1 + ctime.size(), id.size());
    EXPECT_EQ("_" + ctime, id.substr(36));
    EXPECT_EQ(36u, property(e.text, "distinct_id").size());
}

INSTANTIATE_TEST_SUITE_P(Modes, AnalyticsMode, ::testing::Values(0, 1));

TEST(Currency, TableOfCodes) {
    // The codes are matched whole and by case: "usd", "US" and "USDX" all fail next to "USD", and
    // a null pointer is answered with 0.
    struct Case {
        const char* code;
        int valid;
    } cases[] = {{"USD", 1}, {"AED", 1}, {"ZWD", 1},  {"EUR", 1}, {"usd", 0},
                 {"US", 0},  {"", 0},    {"USDX", 0}, {"ABC", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, currencyStringCheck(c.code)) << (c.code ? c.code : "NULL");
}

TEST_F(Analytics, ChargeEventsCheckTheCurrencyAndKeepTheirMemberOrder) {
    startAndSettle();
    for (const char* bad : {"usd", "US", ""}) zaCharge(bad, 0.99);
    EXPECT_EQ(3u, log.count("This is not a valid currency: "));
    zaCharge("USD", 0.99);
    zaChargeWithTransaction("T-1", "EUR", 4.99);
    ASSERT_TRUE(collector.waitForRequests(4));
    auto charges = named(collector.role().events(), "ZA0charge");
    ASSERT_EQ(2u, charges.size());
    auto tail = [](std::vector<std::string> keys, size_t n) {
        return std::vector<std::string>(keys.end() - 2 - n,
                                        keys.end() - 2);  // before ctime, event_id
    };
    const Event& plain =
        charges[0].name == "ZA0charge" && hasProperty(charges[0].text, "transaction_id")
            ? charges[1]
            : charges[0];
    const Event& withId = &plain == &charges[0] ? charges[1] : charges[0];
    EXPECT_EQ((std::vector<std::string>{"amount", "currency"}),
              tail(memberOrder(plain.text), 2));
    EXPECT_EQ(0.99, numberProperty(plain.text, "amount"));
    EXPECT_EQ("USD", property(plain.text, "currency"));
    EXPECT_EQ((std::vector<std::string>{"transaction_id", "amount", "currency"}),
              tail(memberOrder(withId.text), 3));
    EXPECT_EQ("T-1", property(withId.text, "transaction_id"));
}

TEST_F(Analytics, SessionEndWithoutStart) {
    // Holding the settings store keeps start-up (and its session start) waiting.
    ASSERT_EQ(0, zok_settings_init());
    zaInit(kToken, 1);
    zaSessionEnd();
    ASSERT_TRUE(collector.waitForRequests(1));
    zok_settings_close();
    Event e = named(collector.role().events(), "ZA0session").at(0);
    EXPECT_EQ(0, numberProperty(e.text, "start"));
    EXPECT_EQ(numberProperty(e.text, "end"), numberProperty(e.text, "length"));
    EXPECT_EQ("", property(e.text, "distinct_id")) << "made before start-up set it";
    ASSERT_TRUE(collector.waitForRequests(3));  // ZA0birth, ZA0start
}

TEST_F(Analytics, RegisterAndLoginSetTheUserId) {
    startAndSettle();
    zaRegister("42");
    zaLogin("43");
    ASSERT_TRUE(collector.waitForRequests(4));
    auto events = collector.role().events();
    EXPECT_EQ("42", property(named(events, "ZA0register").at(0).text, "uid"));
    EXPECT_EQ("43", property(named(events, "ZA0login").at(0).text, "uid"));
    EXPECT_TRUE(log.contains("UserID : 43"));
}

TEST_F(Analytics, UnexpectedAnswersCountAsDelivered) {
    // With the test clock in place a planned resend would show up as a sleeper, so the test can
    // prove that there is none without waiting real seconds.
    rc::test::TestClock clock;
    startAndSettle();
    // One answer that is not JSON and one that is JSON but reports result zero, each with the log
    // line it must cause.
    struct Case {
        AnalyticsRole::Mode mode;
        const char* line;
    } cases[] = {{AnalyticsRole::Mode::NonJson, "Incomplete ZOKA Server Response! \n"},
                 {AnalyticsRole::Mode::ResultZero, "Abnormal Server response! \n"}};
    size_t requests = collector.role().requestCount();
    for (const Case& c : cases) {
        collector.role().setMode(c.mode);
        zaTrack(zaEventCreate("odd_answer"));
        // The count goes up by one per case, so a resend of the first event would be noticed in
        // the final comparison.
        ASSERT_TRUE(collector.waitForRequests(++requests));
        ASSERT_TRUE(waitUntil([&] { return log.contains(c.line); })) << log.dump();
        // The file goes in spite of the odd answer: any answer of this kind ends the event's
        // delivery.
        ASSERT_TRUE(waitUntil([&] { return retryFiles(dir.path()).empty(); }));
    }
    EXPECT_EQ(0, clock.sleepers()) << "nothing is scheduled for a resend";
    EXPECT_EQ(requests, collector.role().requestCount());
}

// ---- Retry store ----------------------------------------------------------

TEST_F(Analytics, FailedEventIsResentTenSecondsLater) {
    rc::test::TestClock clock;
    startAndSettle();
    collector.role().setMode(AnalyticsRole::Mode::Stall);
    collector.role().failNext(1);
    zaTrack(zaEventCreate("flaky"));
    ASSERT_TRUE(clock.waitForSleepers(1));
    std::string id = collector.role().events().back().eventId;
    clock.advance(9.5);
    EXPECT_EQ(3u, collector.role().requestCount()) << "resent before its delay";
    clock.advance(0.5);
    ASSERT_TRUE(collector.waitForRequests(4));
    Event resent = collector.role().events().back();
    EXPECT_EQ(id, resent.eventId);
    EXPECT_EQ(1, resent.numRetries);

    std::string file = retryFileOf(dir.path(), id);
    ASSERT_NE("", file);
    EXPECT_EQ("1", property(readFile(dir.file(file)), "num_retries"));

    collector.role().setMode(AnalyticsRole::Mode::Normal);
    ASSERT_TRUE(waitUntil([&] { return retryFiles(dir.path()).empty(); }));
}

TEST_F(Analytics, SixFailuresGiveUpAndTheNextStartResends) {
    StdoutCapture out;
    rc::test::TestClock clock;
    startAndSettle();
    collector.role().setMode(AnalyticsRole::Mode::Fail);
    zaTrack(zaEventCreate("doomed"));
    const double delays[] = {10, 30, 120, 300, 1000};
    for (int retry = 1; retry <= 5; retry++) {
        ASSERT_TRUE(clock.waitForSleepers(1)) << "retry " << retry;
        clock.advance(delays[retry - 1]);
        ASSERT_TRUE(collector.waitForRequests(3 + retry));
        EXPECT_EQ(retry, collector.role().events().back().numRetries);
    }
    ASSERT_TRUE(waitUntil([&] { return out.contains("Gave up retrying ["); })) << out.text();
    EXPECT_TRUE(out.contains("Retried ["));
    EXPECT_TRUE(out.contains("] enough. \n"));
    EXPECT_EQ(0, clock.sleepers());
    std::string id = collector.role().events().back().eventId;
    std::string file = retryFileOf(dir.path(), id);
    ASSERT_NE("", file) << "the file stays for the next start";
    EXPECT_EQ("5", property(readFile(dir.file(file)), "num_retries"));

    // What the next start does with the saved copy.
    collector.role().setMode(AnalyticsRole::Mode::Normal);
    restoreAllRetries(dir.path().c_str());
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(10);
    ASSERT_TRUE(collector.waitForRequests(9));
    EXPECT_EQ(id, collector.role().events().back().eventId);
    EXPECT_EQ(6, collector.role().events().back().numRetries);
    ASSERT_TRUE(waitUntil([&] { return retryFiles(dir.path()).empty(); }));
}

// A retry file's content with the given event id. The padding makes it longer than 4,500 bytes, so
// restoring has to cope with more than a short file.
std::string savedEvent(const std::string& id) {
    return "{\"event\":\"saved\",\"properties\":{\"ZA0ver\":\"1.3.0\",\"ctime\":100,\"event_id\":"
           "\"" +
           id + "\"," + "\"padding\":\"" + std::string(4500, 'p') + "\"}}";
}

TEST_F(Analytics, SavedEventsAreRestoredAtStart) {
    rc::test::TestClock clock;
    writeFile(dir.file("ZOK_Retry_E3"), savedEvent("three_100"));
    writeFile(dir.file("ZOK_Retry_E7"), savedEvent("seven_100"));
    const std::string damaged = "{\"event\":\"saved\",\"properties\":{\"event_id\":";
    writeFile(dir.file("ZOK_Retry_E5"), damaged);
    collector.role().setMode(AnalyticsRole::Mode::Stall);

    zaInit(kToken, 1);
    ASSERT_TRUE(clock.waitForSleepers(2));
    ASSERT_TRUE(collector.waitForRequests(2));  // ZA0birth, ZA0start
    clock.advance(10);
    ASSERT_TRUE(collector.waitForRequests(4));
    std::set<std::string> resent;
    for (const Event& e : named(collector.role().events(), "saved")) {
        EXPECT_EQ(1, e.numRetries);
        resent.insert(e.eventId);
    }
    EXPECT_EQ((std::set<std::string>{"three_100", "seven_100"}), resent);
    EXPECT_EQ("1", property(readFile(dir.file("ZOK_Retry_E3")), "num_retries"));
    EXPECT_EQ("seven_100",
              property(readFile(dir.file("ZOK_Retry_E7")), "event_id"));
    EXPECT_EQ(damaged, readFile(dir.file("ZOK_Retry_E5")));

    collector.role().setMode(AnalyticsRole::Mode::Normal);
    ASSERT_TRUE(waitUntil(
        [&] { return retryFiles(dir.path()) == std::vector<std::string>{"ZOK_Retry_E5"}; }));
}

// No waiting event's copy is ever overwritten: past 256 waiting events the
// store takes the next numbers (an older build reading the folder still sees
// its own range, 0 to 255, unchanged).
TEST_F(Analytics, WaitingEventsPast256TakeNewNumbers) {
    startAndSettle();
    for (int i = 0; i < 258; i++) {
        cJSON* event = zaEventCreate("waiting");
        zaAddString_internal(event, "event_id", ("id_" + std::to_string(i)).c_str());
        saveEvent(event);
        cJSON_Delete(event);
    }
    EXPECT_EQ(258u, retryFiles(dir.path()).size());
    for (int i : {0, 1, 2, 255, 256, 257}) {
        std::string id = "id_" + std::to_string(i);
        EXPECT_EQ(id, property(
                          readFile(dir.file("ZOK_Retry_E" + std::to_string(i))),
                          "event_id"));
        EXPECT_EQ(i, findID(id.c_str()));
    }
    clearID("id_257");
    clearID("id_1");
    EXPECT_FALSE(fileExists(dir.file("ZOK_Retry_E257")));
    EXPECT_FALSE(fileExists(dir.file("ZOK_Retry_E1")));
    EXPECT_EQ(-1, findID("id_1"));
    // The lowest free number goes to the next copy.
    cJSON* event = zaEventCreate("waiting");
    zaAddString_internal(event, "event_id", "id_next");
    saveEvent(event);
    cJSON_Delete(event);
    EXPECT_EQ(1, findID("id_next"));
}

// ---- Restarts: this binary run again as the app ------------------------------

// One start of the app (tests/sdk/analytics_app.cpp): its arguments, and
// environment entries ("NAME=value") added to this process's.
struct AppRun {
    std::string dir, host;
    int track = 0, answers = 0;
    std::string trackedLog;
    std::vector<std::string> env;
};

// Starts the app in a new process. With out, its standard output goes to a
// pipe whose reading end lands there.
pid_t spawnApp(const AppRun& run, int* out = nullptr) {
    std::vector<std::string> args = {SDK_APP, run.dir, run.host, std::to_string(run.track),
                                     std::to_string(run.answers)};
    if (!run.trackedLog.empty()) args.push_back(run.trackedLog);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envText(run.env);
    for (char** e = environ; *e; e++) envText.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (out) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, SDK_APP, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return rc == 0 ? pid : -1;
}

pid_t spawnApp(const std::string& dir, const std::string& host, int track, int answers,
               const std::string& trackedLog = "", int* out = nullptr) {
    AppRun run;
    run.dir = dir;
    run.host = host;
    run.track = track;
    run.answers = answers;
    run.trackedLog = trackedLog;
    return spawnApp(run, out);
}

// Waits for the process and reaps it. The answer is its exit code, or -1 when a signal such as
// SIGKILL ended it.
int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads fd until a line ending with line arrived (the SDK's console texts
// without a line end may precede it); false at its end.
bool readUntilLine(int fd, const std::string& line, double seconds = 20) {
    std::string seen;
    char c;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The time left is worked out again in each round, so the limit holds for the whole wait
        // and not for each byte.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        // One byte at a time, so nothing after the wanted line is taken from the pipe.
        if (read(fd, &c, 1) != 1) return false;
        if (c != '\n') {
            seen += c;
            continue;
        }
        // Compares the end of the line, so "textinitialised" matches "initialised".
        if (seen.size() >= line.size() &&
            seen.compare(seen.size() - line.size(), line.size(), line) == 0)
            return true;
        seen.clear();
    }
}

TEST_F(Analytics, FirstStartSendsBirthOnceNextStartOnlyStart) {
    pid_t first = spawnApp(dir.path(), collector.hostAndPort(), 0, 2);
    ASSERT_EQ(0, waitExit(first));
    auto events = collector.role().events();
    ASSERT_EQ(2u, events.size());
    // Two transfers run at once: they may reach the collector in either order.
    if (events[0].name != "ZA0birth") std::swap(events[0], events[1]);
    EXPECT_EQ("ZA0birth", events[0].name);
    EXPECT_EQ("ZA0start", events[1].name);

    ASSERT_EQ(0, zok_settings_init());
    const char *uuid = nullptr, *born = nullptr;
    ASSERT_EQ(0, zok_settings_get_str(&uuid, "uuid"));
    ASSERT_EQ(0, zok_settings_get_str(&born, "born"));
    EXPECT_EQ(36u, strlen(uuid));
    EXPECT_STREQ("true", born);
    EXPECT_EQ(uuid, property(events[0].text, "distinct_id"));
    std::string installation = uuid;
    zok_settings_close();

    collector.role().clear();
    pid_t second = spawnApp(dir.path(), collector.hostAndPort(), 0, 1);
    ASSERT_EQ(0, waitExit(second));
    events = collector.role().events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("ZA0start", events[0].name);
    EXPECT_EQ(installation, property(events[0].text, "distinct_id"));
}

TEST_F(Analytics, KilledWithEventsInFlightEveryEventArrivesAfterRestart) {
    collector.role().setMode(AnalyticsRole::Mode::Stall);
    pid_t app = spawnApp(dir.path(), collector.hostAndPort(), 5, 0);
    // Five events, ZA0birth and ZA0start; start-up may resend the early ones
    // from their files as well (at least once allows the copies).
    std::set<std::string> inFlight;
    // Ids are gathered in a set, so copies of an event do not bring the count to 7 early.
    ASSERT_TRUE(waitUntil([&] {
        inFlight.clear();
        for (const Event& e : collector.role().events()) inFlight.insert(e.eventId);
        return inFlight.size() >= 7;
    }));
    kill(app, SIGKILL);
    // The app must be gone before the next one uses the same folder.
    waitExit(app);
    ASSERT_EQ(7u, inFlight.size());
    collector.role().setMode(AnalyticsRole::Mode::Normal);
    // The killed app's requests have to leave the server before clear, or they could be counted
    // among those of the restarted app.
    ASSERT_TRUE(waitUntil([&] { return collector.role().stalled() == 0; }));
    collector.role().clear();

    app = spawnApp(dir.path(), collector.hostAndPort(), 0, 8);  // 7 restored + a new ZA0start
    ASSERT_EQ(0, waitExit(app));
    std::set<std::string> arrived;
    // Counts events that were answered, not merely received, as an unanswered one would still be
    // waiting in its retry file.
    for (const Event& e : collector.role().answeredEvents()) arrived.insert(e.eventId);
    for (const std::string& id : inFlight) EXPECT_TRUE(arrived.count(id)) << id << " was lost";
    EXPECT_TRUE(retryFiles(dir.path()).empty());
}

// The way a user loses events: the app tracks at once after zaInit, the
// collector is stalled (or slow) and the app is killed a few milliseconds
// later, again and again; then one run with the collector answering. Every
// event whose zaTrack returned must have reached the collector. Copies (an
// event that arrived but was killed before its answer) are counted.
TEST_F(Analytics, KilledAtRandomMomentsLosesNoEvent) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    TempDir records;
    const std::string tracked = records.file("tracked");
    const int kKills = 60;
    std::vector<size_t> runStarts;  // index of each run's first arrival
    for (int k = 0; k < kKills; k++) {
        runStarts.push_back(collector.role().requestCount());
        collector.role().setMode(random() % 2 ? AnalyticsRole::Mode::Stall
                                              : AnalyticsRole::Mode::Normal);
        int out = -1;
        const auto spawned = std::chrono::steady_clock::now();
        pid_t app = spawnApp(dir.path(), collector.hostAndPort(), 3, 0, tracked, &out);
        ASSERT_GT(app, 0);
        if (!readUntilLine(out, "initialised")) {
            kill(app, SIGKILL);
            waitExit(app);
            FAIL() << "the app did not start";
        }
        // From at once (tracking has not begun) to a moment when the first
        // answers may have come: 12 ms natively, longer where the app starts
        // slowly (under an emulator everything takes many times as long).
        const long startUs =
            static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - spawned)
                                  .count());
        const long windowUs = std::max(12000L, 2 * startUs);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % windowUs));
        kill(app, SIGKILL);
        waitExit(app);
        close(out);
        // Stalled requests go, so the server's threads stay free; requests the
        // killed app left in the server's queue arrive before the next run:
        // each of its connections is read and closed, then no new request
        // comes for a while (longer where the app starts slowly). Otherwise a
        // late one would count as the next run's.
        collector.role().setMode(AnalyticsRole::Mode::Normal);
        ASSERT_TRUE(waitUntil([&] { return collector.role().stalled() == 0; }));
        ASSERT_TRUE(waitUntil([&] { return collector.openConnections() == 0; }))
            << collector.openConnections() << " connections of the killed app still open";
        const auto quiet = std::chrono::microseconds(std::clamp(startUs, 15000L, 200000L));
        for (size_t before = 0; before != collector.role().requestCount();) {
            before = collector.role().requestCount();
            std::this_thread::sleep_for(quiet);
        }
    }
    runStarts.push_back(collector.role().requestCount());
    ASSERT_EQ(0, waitExit(spawnApp(dir.path(), collector.hostAndPort(), 0, -1)))
        << "the saved events were not all answered";
    runStarts.push_back(collector.role().requestCount());

    std::set<std::string> trackedSeqs;
    {
        std::istringstream lines(readFile(tracked));
        for (std::string line; std::getline(lines, line);) trackedSeqs.insert(line);
    }
    // An event arriving twice within one run was sent twice by that run; one
    // arriving again in a later run had reached the collector but not its
    // answer the app before the kill (delivery is at least once).
    std::vector<Event> events = collector.role().events();
    std::map<std::string, int> arrivals;  // seq, or event id of the SDK's own events
    int inRunCopies = 0;
    for (size_t run = 0; run + 1 < runStarts.size(); run++) {
        std::set<std::string> seen;
        for (size_t i = runStarts[run]; i < runStarts[run + 1] && i < events.size(); i++) {
            const Event& e = events[i];
            std::string key = e.name == "game_event" ? property(e.text, "seq")
                                                     : e.name + " " + e.eventId;
            arrivals[key]++;
            if (!seen.insert(key).second) inRunCopies++;
        }
    }
    int lost = 0, copies = 0;
    for (const std::string& seq : trackedSeqs)
        if (!arrivals.count(seq)) lost++;
    for (const auto& a : arrivals) copies += a.second - 1;
    std::printf(
        "\nkills %d, events tracked %zu, distinct events arrived %zu, lost %d, duplicates %d "
        "(within one run %d, after a kill %d; seed %u)\n",
        kKills, trackedSeqs.size(), arrivals.size(), lost, copies, inRunCopies,
        copies - inRunCopies, seed);
    RecordProperty("kills", kKills);
    RecordProperty("tracked", static_cast<int>(trackedSeqs.size()));
    RecordProperty("lost", lost);
    RecordProperty("duplicates", copies);
    EXPECT_EQ(0, lost) << "seed " << seed;
    EXPECT_EQ(0, inRunCopies) << "an event was sent twice by one run; seed " << seed;
    EXPECT_GT(trackedSeqs.size(), 0u);
    EXPECT_TRUE(retryFiles(dir.path()).empty());
}


// ---- At least once at any rate, within the budget ----------------------------

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What identifies an event across its copies: the app's "seq" for its own
// events, the name and event id for the SDK's.
std::string eventKey(const std::string& name, const std::string& eventId, const std::string& text) {
    return name == "game_event" ? property(text, "seq") : name + " " + eventId;
}

// Keys of the events whose copy is on disk now.
std::set<std::string> keysOnDisk(const std::string& dir) {
    std::set<std::string> keys;
    for (const std::string& name : retryFiles(dir)) {
        std::string text = readFile(dir + "/" + name);
        cJSON* tree = cJSON_Parse(text.c_str());
        const cJSON* event = cJSON_GetObjectItemCaseSensitive(tree, "event");
        std::string eventName = cJSON_IsString(event) ? event->valuestring : "";
        cJSON_Delete(tree);
        keys.insert(eventKey(eventName, property(text, "event_id"), text));
    }
    return keys;
}

std::set<std::string> keysArrived(const std::vector<Event>& events) {
    std::set<std::string> keys;
    for (const Event& e : events) keys.insert(eventKey(e.name, e.eventId, e.text));
    return keys;
}

// After a kill: requests the killed app left in the server arrive, stalled
// ones are let go (broken, as the app is gone), its connections are read and
// closed, then no request comes for a while; the collector is left in mode.
void settleAfterKill(Collector& collector, AnalyticsRole::Mode mode) {
    collector.role().setMode(AnalyticsRole::Mode::Fail);
    ASSERT_TRUE(waitUntil([&] { return collector.role().stalled() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return collector.openConnections() == 0; }))
        << collector.openConnections() << " connections of the killed app still open";
    for (size_t before = 0; before != collector.role().requestCount();) {
        before = collector.role().requestCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    collector.role().setMode(mode);
}

// Every event whose zaTrack returned (the tracked log) reached the collector
// or has its copy on disk: the oracle after each kill. Lists those that did
// neither.
std::vector<std::string> unaccounted(const Collector& collector, const std::string& dir,
                                     const std::string& trackedLog) {
    std::set<std::string> arrived = keysArrived(const_cast<Collector&>(collector).role().events());
    std::set<std::string> disk = keysOnDisk(dir);
    std::vector<std::string> missing;
    for (const std::string& seq : readLines(trackedLog))
        if (!arrived.count(seq) && !disk.count(seq)) missing.push_back(seq);
    return missing;
}

// The outside test, as a test: the app tracks 400 events at 5 ms
// gaps against a collector that answers after 40 ms (a phone's distance),
// stalled now and then, and is SIGKILLed at a random moment of each of 50
// runs; then one clean start. Nothing is lost (oracle after every kill: each
// tracked event arrived or has its copy on disk); copies that arrived again
// after a kill are counted. The restored copies of the last start go out in
// the order they were tracked.
TEST_F(Analytics, KilledAtRateLosesNoEvent) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    TempDir records;
    const std::string tracked = records.file("tracked");
    collector.role().setDelayMs(40);
    const int kKills = 50;
    int stalledRuns = 0;
    std::vector<size_t> runStarts;
    for (int k = 0; k < kKills; k++) {
        const bool stall = random() % 4 == 0;
        stalledRuns += stall;
        collector.role().setMode(stall ? AnalyticsRole::Mode::Stall : AnalyticsRole::Mode::Normal);
        runStarts.push_back(collector.role().requestCount());
        AppRun run{dir.path(), collector.hostAndPort(), 400, 0, tracked,
                   {"SDK_APP_GAP_US=5000", "SDK_APP_QUIET=1"}};
        int out = -1;
        pid_t app = spawnApp(run, &out);
        ASSERT_GT(app, 0);
        if (!readUntilLine(out, "initialised")) {
            kill(app, SIGKILL);
            waitExit(app);
            FAIL() << "the app did not start";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 680));
        kill(app, SIGKILL);
        waitExit(app);
        close(out);
        settleAfterKill(collector, AnalyticsRole::Mode::Normal);
        std::vector<std::string> missing = unaccounted(collector, dir.path(), tracked);
        ASSERT_TRUE(missing.empty()) << missing.size() << " tracked events (" << missing.front()
                                     << ", ...) neither arrived nor kept on disk after kill "
                                     << k + 1 << "; seed " << seed;
    }
    const size_t finalStart = collector.role().requestCount();
    runStarts.push_back(finalStart);
    AppRun last{dir.path(), collector.hostAndPort(), 0, -1, "", {"SDK_APP_QUIET=1"}};
    ASSERT_EQ(0, waitExit(spawnApp(last))) << "the saved events were not all answered";
    runStarts.push_back(collector.role().requestCount());

    const std::vector<std::string> trackedSeqs = readLines(tracked);
    std::vector<Event> events = collector.role().events();
    std::map<std::string, int> arrivals;
    int inRunCopies = 0;
    for (size_t run = 0; run + 1 < runStarts.size(); run++) {
        std::set<std::string> seen;
        for (size_t i = runStarts[run]; i < runStarts[run + 1] && i < events.size(); i++) {
            std::string key = eventKey(events[i].name, events[i].eventId, events[i].text);
            arrivals[key]++;
            if (!seen.insert(key).second) inRunCopies++;
        }
    }
    int lost = 0, copies = 0;
    for (const std::string& seq : trackedSeqs) lost += !arrivals.count(seq);
    for (const auto& a : arrivals) copies += a.second - 1;

    // Tracking order of the copies the last start restored, against the order
    // they reached the collector in (dozens are on their way at once).
    std::map<std::string, size_t> rank;
    for (const std::string& seq : trackedSeqs) rank.emplace(seq, rank.size());
    std::vector<size_t> ranks;
    std::vector<std::string> rankedTexts;  // each one's text as it arrived, for a failure
    std::set<std::string> seen;
    for (size_t i = finalStart; i < events.size(); i++) {
        std::string key = eventKey(events[i].name, events[i].eventId, events[i].text);
        if (rank.count(key) && seen.insert(key).second) {
            ranks.push_back(rank[key]);
            rankedTexts.push_back(events[i].text);
        }
    }
    std::vector<size_t> sorted = ranks;
    std::sort(sorted.begin(), sorted.end());
    long mostOutOfPlace = 0;
    std::string outOfPlace;
    for (size_t i = 0; i < ranks.size(); i++) {
        long place = std::lower_bound(sorted.begin(), sorted.end(), ranks[i]) - sorted.begin();
        long off = std::labs(place - static_cast<long>(i));
        if (off > mostOutOfPlace)
            outOfPlace = "arrived " + std::to_string(i) + "th, tracked " + std::to_string(place) +
                         "th of them, num_retries " + property(rankedTexts[i], "num_retries") +
                         ", seq " + property(rankedTexts[i], "seq");
        mostOutOfPlace = std::max(mostOutOfPlace, off);
    }
    std::printf(
        "\nkills %d (%d with the collector stalled), events tracked %zu, lost %d, duplicates %d "
        "(within one run %d, after a kill %d), restored at the last start %zu (at most %ld places "
        "from their tracking order); seed %u\n",
        kKills, stalledRuns, trackedSeqs.size(), lost, copies, inRunCopies, copies - inRunCopies,
        ranks.size(), mostOutOfPlace, seed);
    RecordProperty("tracked", static_cast<int>(trackedSeqs.size()));
    RecordProperty("lost", lost);
    RecordProperty("duplicates", copies);
    EXPECT_EQ(0, lost) << "seed " << seed;
    EXPECT_EQ(0, inRunCopies) << "an event was sent twice by one run; seed " << seed;
    EXPECT_LE(mostOutOfPlace, 64) << "restored copies out of their tracking order (the furthest "
                                  << outOfPlace << "); seed " << seed;
    EXPECT_TRUE(retryFiles(dir.path()).empty());
}

// A collector that never answers, and 2,000 events over five runs, each
// killed once its events are tracked: all of them wait on disk (far past the
// 256 names of old), none is lost, none dropped. The last start restores
// them while new events go out among the first, not behind the backlog.
TEST_F(Analytics, StalledCollectorKeepsTwoThousandEventsOverKills) {
    TempDir records;
    const std::string tracked = records.file("tracked");
    collector.role().setMode(AnalyticsRole::Mode::Stall);
    const int kRuns = 5, kEvents = 400;
    for (int k = 0; k < kRuns; k++) {
        AppRun run{dir.path(), collector.hostAndPort(), kEvents, 0, tracked, {"SDK_APP_QUIET=1"}};
        pid_t app = spawnApp(run);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitUntil([&] {
            return readLines(tracked).size() >= static_cast<size_t>(kEvents * (k + 1));
        }, 60));
        kill(app, SIGKILL);
        waitExit(app);
        settleAfterKill(collector, AnalyticsRole::Mode::Stall);
        std::vector<std::string> missing = unaccounted(collector, dir.path(), tracked);
        ASSERT_TRUE(missing.empty()) << missing.size() << " tracked events lost after run "
                                     << k + 1;
    }
    EXPECT_GE(retryFiles(dir.path()).size(), static_cast<size_t>(kRuns * kEvents));
    EXPECT_FALSE(fileExists(dir.file("ZOK_Retry_Dropped")));

    collector.role().setMode(AnalyticsRole::Mode::Normal);
    collector.role().setDelayMs(40);
    const size_t finalStart = collector.role().requestCount();
    AppRun last{dir.path(), collector.hostAndPort(), 10, -1, tracked,
                {"SDK_APP_QUIET=1", "SDK_APP_AFTER_START=1"}};
    ASSERT_EQ(0, waitExit(spawnApp(last))) << "the saved events were not all answered";

    std::vector<Event> events = collector.role().events();
    std::set<std::string> arrived = keysArrived(events);
    std::vector<std::string> trackedSeqs = readLines(tracked);
    int lost = 0;
    for (const std::string& seq : trackedSeqs) lost += !arrived.count(seq);
    EXPECT_EQ(0, lost) << "of " << trackedSeqs.size();
    for (const Event& e : events)
        EXPECT_FALSE(hasProperty(e.text, ZOKA_PROPERTY_DROPPED)) << e.text;
    // The new events of the last run do not wait behind the restored backlog:
    // most of it arrives after each of them.
    for (size_t n = trackedSeqs.size() - 10; n < trackedSeqs.size(); n++) {
        size_t at = finalStart;
        while (at < events.size() &&
               eventKey(events[at].name, events[at].eventId, events[at].text) != trackedSeqs[n])
            at++;
        EXPECT_GT(events.size() - at, static_cast<size_t>(kRuns * kEvents / 2))
            << trackedSeqs[n] << " waited behind the restored backlog";
    }
    EXPECT_TRUE(retryFiles(dir.path()).empty());
}

// With the budget at 500 events and a collector that never answers, 602
// events (ZA0birth, ZA0start, 600 of the app's): the 32 in flight stay, the
// 102 oldest of the others are dropped, exactly those; the drop is logged
// once, and the next events report it (ZA0dropped), the last count at the
// next start. Every other event arrives.
TEST_F(Analytics, PastTheBudgetTheOldestAreDroppedAndReported) {
    TempDir records;
    const std::string appLog = records.file("app.log");
    collector.role().setMode(AnalyticsRole::Mode::Stall);
    AppRun run{dir.path(), collector.hostAndPort(), 600, 0, "",
               {"REELCORE_SDK_RETRY_MAX_EVENTS=500", "SDK_APP_AFTER_START=1", "SDK_APP_QUIET=1",
                "SDK_APP_EXIT_TRACKED=1", "SDK_APP_LOG=" + appLog}};
    ASSERT_EQ(0, waitExit(spawnApp(run)));
    settleAfterKill(collector, AnalyticsRole::Mode::Normal);

    auto gameNumbers = [](const std::vector<Event>& events) {
        std::set<int> numbers;
        for (const Event& e : events)
            if (e.name == "game_event") numbers.insert(static_cast<int>(numberProperty(e.text, "n")));
        return numbers;
    };
    // On disk: ZA0birth, ZA0start and the first 30 (they were in flight when
    // the store filled up), and the newest 468.
    std::set<int> expected;
    for (int n = 0; n < 600; n++)
        if (n < 30 || n >= 132) expected.insert(n);
    std::set<int> onDisk;
    std::set<std::string> sdkEventsOnDisk;
    for (const std::string& name : retryFiles(dir.path())) {
        std::string text = readFile(dir.file(name));
        if (hasProperty(text, "n"))
            onDisk.insert(static_cast<int>(numberProperty(text, "n")));
        else
            sdkEventsOnDisk.insert(text.find("\"ZA0birth\"") != std::string::npos ? "ZA0birth"
                                                                                   : "ZA0start");
    }
    EXPECT_EQ(500u, retryFiles(dir.path()).size());
    EXPECT_EQ((std::set<std::string>{"ZA0birth", "ZA0start"}), sdkEventsOnDisk);
    EXPECT_EQ(expected, onDisk) << "dropped: exactly the oldest not in flight";
    size_t dropLines = 0;
    for (const std::string& line : readLines(appLog))
        dropLines += line.find("retry store over its budget") != std::string::npos;
    EXPECT_EQ(1u, dropLines)
        << "the drop is logged once per run";

    // The next start (the budget as by default) sends them all; its ZA0start
    // reports the last drop.
    AppRun next{dir.path(), collector.hostAndPort(), 0, -1, "", {"SDK_APP_QUIET=1"}};
    ASSERT_EQ(0, waitExit(spawnApp(next)));
    std::vector<Event> events = collector.role().events();
    EXPECT_EQ(expected, gameNumbers(events));
    EXPECT_FALSE(named(events, "ZA0birth").empty());
    std::map<std::string, double> reported;  // each event once, however often it arrived
    for (const Event& e : events)
        if (hasProperty(e.text, ZOKA_PROPERTY_DROPPED))
            reported[e.eventId] = numberProperty(e.text, ZOKA_PROPERTY_DROPPED);
    double total = 0;
    for (const auto& r : reported) total += r.second;
    EXPECT_EQ(102, total) << reported.size() << " events reported drops";
    EXPECT_TRUE(retryFiles(dir.path()).empty());
    EXPECT_FALSE(fileExists(dir.file("ZOK_Retry_Dropped")));
}

// The copies on disk are the queue: events waiting for a collector that never
// answers, within a budget of 2 MiB of copies, take the sending process no
// more memory at 30,000 than at 10,000 (both past the budget), and little
// more than 100 of them do.
TEST_F(Analytics, PeakMemoryStaysWithinTheBudget) {
    collector.role().setMode(AnalyticsRole::Mode::Stall);
    const long kBudget = 2L << 20;
    std::vector<std::unique_ptr<TempDir>> dirs;  // each start from an empty folder
    auto peakKb = [&](int events) {
        dirs.push_back(std::make_unique<TempDir>());
        AppRun run{dirs.back()->path(), collector.hostAndPort(), events, 0, "",
                   {"REELCORE_SDK_RETRY_MAX_BYTES=" + std::to_string(kBudget),
                    "REELCORE_SDK_RETRY_MAX_EVENTS=1000000", "SDK_APP_QUIET=1",
                    "SDK_APP_EXIT_TRACKED=1"}};
        pid_t app = spawnApp(run);
        int status = 0;
        rusage usage{};
        wait4(app, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        settleAfterKill(collector, AnalyticsRole::Mode::Stall);
        return usage.ru_maxrss;
    };
    const long few = peakKb(100), past = peakKb(10000), farPast = peakKb(30000);
    long bytes = 0;
    const std::string last = dirs.back()->path();
    for (const std::string& name : retryFiles(last))
        bytes += static_cast<long>(readFile(last + "/" + name).size());
    std::printf("\npeak RSS: %ld KiB with 100 events, %ld KiB with 10,000, %ld KiB with 30,000 "
                "(%zu copies, %ld bytes on disk; budget %ld bytes)\n",
                few, past, farPast, retryFiles(last).size(), bytes, kBudget);
    EXPECT_LE(bytes, kBudget);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory and quarantine count in the peak";
#elif defined(SDK_UNDER_EMULATOR)
    GTEST_SKIP() << "under qemu-user the peak is the emulator's, whose code cache grows";
#else
    EXPECT_LE(farPast - past, kBudget / 1024) << "KiB more with a backlog three times longer";
    EXPECT_LE(farPast - few, 2 * kBudget / 1024) << "KiB more than with 100 events";
#endif
}

// Copies restored at a start go out in the order they were tracked, also when
// their numbers were reused out of that order: here numbers 0 to 4 hold the
// newest five of ten copies. One connection makes the sending order the
// order of arrival.
TEST_F(Analytics, RestoredCopiesGoOutInTrackingOrder) {
    startAndSettle();
    auto save = [](int n) {
        cJSON* event = zaEventCreate("ordered");
        zaAddString_internal(event, "event_id", ("ordered_" + std::to_string(n)).c_str());
        saveEvent(event);
        cJSON_Delete(event);
    };
    for (int n = 0; n < 10; n++) save(n);
    for (int n = 0; n < 5; n++) clearID(("ordered_" + std::to_string(n)).c_str());
    for (int n = 10; n < 15; n++) save(n);
    ASSERT_EQ(0, findID("ordered_10"));
    ASSERT_EQ(5, findID("ordered_5"));

    collector.role().clear();
    AppRun run{dir.path(), collector.hostAndPort(), 0, 11, "",
               {"REELCORE_SDK_HOST_CONNECTIONS=1", "REELCORE_SDK_HOST_CONNECTIONS_MAX=1"}};
    ASSERT_EQ(0, waitExit(spawnApp(run)));
    std::vector<std::string> order;
    for (const Event& e : named(collector.role().events(), "ordered")) order.push_back(e.eventId);
    std::vector<std::string> tracked;
    for (int n = 5; n < 15; n++) tracked.push_back("ordered_" + std::to_string(n));
    EXPECT_EQ(tracked, order);
}

}  // namespace
}  // namespace rc::test
