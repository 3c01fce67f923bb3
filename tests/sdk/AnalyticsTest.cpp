// Analytics events, tracking and the retry store, against the dev server's
// collector role on loopback. Each test runs in its own process (one zaInit
// per process, as in the app); restarts run this binary again as a child.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TempDir.h"
#include "tests/helpers/TestClock.h"
#include "tests/sdk/SdkTestSupport.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

extern char** environ;

namespace {

using rc::devserver::AnalyticsRole;
using rc::test::TempDir;
using sdktest::Collector;
using sdktest::StdoutCapture;
using sdktest::waitUntil;
using Event = AnalyticsRole::Event;

const char* kToken = "secret-token-4711";

std::vector<Event> named(const std::vector<Event>& events, const std::string& name) {
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.name == name) out.push_back(e);
    return out;
}

std::vector<std::string> retryFiles(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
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
        if (sdktest::property(sdktest::readFile(dir + "/" + name), "event_id") == eventId)
            return name;
    return "";
}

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
        zaInit(kToken, mode);
        ASSERT_TRUE(
            waitUntil([&] { return collector.role().answeredEvents().size() >= startupEvents; }));
        ASSERT_TRUE(waitUntil([&] { return retryFiles(dir.path()).empty(); }));
    }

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
        EXPECT_EQ(kToken, sdktest::property(e.text, "ZA0token"));
        EXPECT_EQ(0, sdktest::numberProperty(e.text, "ZA0debug")) << "mode 1 of the first call";
    }
    EXPECT_EQ(std::string::npos, log.dump().find(kToken)) << "the token reached the log";
    EXPECT_EQ(std::string::npos, out.text().find(kToken)) << "the token reached the console";
}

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
              sdktest::memberOrder(e.text, nullptr));
    EXPECT_EQ((std::vector<std::string>{"ZA0ver", "ZA0token", "distinct_id", "uid", "ZA0debug",
                                        "level", "world", "ctime", "event_id"}),
              sdktest::memberOrder(e.text));
    EXPECT_EQ("1.3.0", sdktest::property(e.text, "ZA0ver"));
    EXPECT_EQ(GetParam() == 0 ? 1 : 0, sdktest::numberProperty(e.text, "ZA0debug"));
    std::string ctime = sdktest::property(e.text, "ctime");
    std::string id = e.eventId;
    ASSERT_EQ(36 + 1 + ctime.size(), id.size());
    EXPECT_EQ("_" + ctime, id.substr(36));
    EXPECT_EQ(36u, sdktest::property(e.text, "distinct_id").size());
}

INSTANTIATE_TEST_SUITE_P(Modes, AnalyticsMode, ::testing::Values(0, 1));

TEST(Currency, TableOfCodes) {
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
        charges[0].name == "ZA0charge" && sdktest::hasProperty(charges[0].text, "transaction_id")
            ? charges[1]
            : charges[0];
    const Event& withId = &plain == &charges[0] ? charges[1] : charges[0];
    EXPECT_EQ((std::vector<std::string>{"amount", "currency"}),
              tail(sdktest::memberOrder(plain.text), 2));
    EXPECT_EQ(0.99, sdktest::numberProperty(plain.text, "amount"));
    EXPECT_EQ("USD", sdktest::property(plain.text, "currency"));
    EXPECT_EQ((std::vector<std::string>{"transaction_id", "amount", "currency"}),
              tail(sdktest::memberOrder(withId.text), 3));
    EXPECT_EQ("T-1", sdktest::property(withId.text, "transaction_id"));
}

TEST_F(Analytics, SessionEndWithoutStart) {
    // Holding the settings store keeps start-up (and its session start) waiting.
    ASSERT_EQ(0, zok_settings_init());
    zaInit(kToken, 1);
    zaSessionEnd();
    ASSERT_TRUE(collector.waitForRequests(1));
    zok_settings_close();
    Event e = named(collector.role().events(), "ZA0session").at(0);
    EXPECT_EQ(0, sdktest::numberProperty(e.text, "start"));
    EXPECT_EQ(sdktest::numberProperty(e.text, "end"), sdktest::numberProperty(e.text, "length"));
    EXPECT_EQ("", sdktest::property(e.text, "distinct_id")) << "made before start-up set it";
    ASSERT_TRUE(collector.waitForRequests(3));  // ZA0birth, ZA0start
}

TEST_F(Analytics, RegisterAndLoginSetTheUserId) {
    startAndSettle();
    zaRegister("42");
    zaLogin("43");
    ASSERT_TRUE(collector.waitForRequests(4));
    auto events = collector.role().events();
    EXPECT_EQ("42", sdktest::property(named(events, "ZA0register").at(0).text, "uid"));
    EXPECT_EQ("43", sdktest::property(named(events, "ZA0login").at(0).text, "uid"));
    EXPECT_TRUE(log.contains("UserID : 43"));
}

TEST_F(Analytics, UnexpectedAnswersCountAsDelivered) {
    rc::test::TestClock clock;
    startAndSettle();
    struct Case {
        AnalyticsRole::Mode mode;
        const char* line;
    } cases[] = {{AnalyticsRole::Mode::NonJson, "Incomplete ZOKA Server Response! \n"},
                 {AnalyticsRole::Mode::ResultZero, "Abnormal Server response! \n"}};
    size_t requests = collector.role().requestCount();
    for (const Case& c : cases) {
        collector.role().setMode(c.mode);
        zaTrack(zaEventCreate("odd_answer"));
        ASSERT_TRUE(collector.waitForRequests(++requests));
        ASSERT_TRUE(waitUntil([&] { return log.contains(c.line); })) << log.dump();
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
    EXPECT_EQ("1", sdktest::property(sdktest::readFile(dir.file(file)), "num_retries"));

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
    EXPECT_EQ("5", sdktest::property(sdktest::readFile(dir.file(file)), "num_retries"));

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

std::string savedEvent(const std::string& id) {
    return "{\"event\":\"saved\",\"properties\":{\"ZA0ver\":\"1.3.0\",\"ctime\":100,\"event_id\":"
           "\"" +
           id + "\"," + "\"padding\":\"" + std::string(4500, 'p') + "\"}}";
}

TEST_F(Analytics, SavedEventsAreRestoredAtStart) {
    rc::test::TestClock clock;
    sdktest::writeFile(dir.file("ZOK_Retry_E3"), savedEvent("three_100"));
    sdktest::writeFile(dir.file("ZOK_Retry_E7"), savedEvent("seven_100"));
    const std::string damaged = "{\"event\":\"saved\",\"properties\":{\"event_id\":";
    sdktest::writeFile(dir.file("ZOK_Retry_E5"), damaged);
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
    EXPECT_EQ("1", sdktest::property(sdktest::readFile(dir.file("ZOK_Retry_E3")), "num_retries"));
    EXPECT_EQ("seven_100",
              sdktest::property(sdktest::readFile(dir.file("ZOK_Retry_E7")), "event_id"));
    EXPECT_EQ(damaged, sdktest::readFile(dir.file("ZOK_Retry_E5")));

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
        EXPECT_EQ(id, sdktest::property(
                          sdktest::readFile(dir.file("ZOK_Retry_E" + std::to_string(i))),
                          "event_id"));
        EXPECT_EQ(i, findID(id.c_str()));
    }
    clearID("id_257");
    clearID("id_1");
    EXPECT_FALSE(sdktest::fileExists(dir.file("ZOK_Retry_E257")));
    EXPECT_FALSE(sdktest::fileExists(dir.file("ZOK_Retry_E1")));
    EXPECT_EQ(-1, findID("id_1"));
    // The lowest free number goes to the next copy.
    cJSON* event = zaEventCreate("waiting");
    zaAddString_internal(event, "event_id", "id_next");
    saveEvent(event);
    cJSON_Delete(event);
    EXPECT_EQ(1, findID("id_next"));
}

// ---- Restarts: this binary run again as the app ------------------------------

// Starts the app (tests/sdk/analytics_app.cpp) in a new process. With
// out, its standard output goes to a pipe whose reading end lands there.
pid_t spawnApp(const std::string& dir, const std::string& host, int track, int answers,
               const std::string& trackedLog = "", int* out = nullptr) {
    std::vector<std::string> args = {SDK_APP, dir, host, std::to_string(track),
                                     std::to_string(answers)};
    if (!trackedLog.empty()) args.push_back(trackedLog);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (out) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, SDK_APP, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return rc == 0 ? pid : -1;
}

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
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        if (read(fd, &c, 1) != 1) return false;
        if (c != '\n') {
            seen += c;
            continue;
        }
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
    EXPECT_EQ(uuid, sdktest::property(events[0].text, "distinct_id"));
    std::string installation = uuid;
    zok_settings_close();

    collector.role().clear();
    pid_t second = spawnApp(dir.path(), collector.hostAndPort(), 0, 1);
    ASSERT_EQ(0, waitExit(second));
    events = collector.role().events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("ZA0start", events[0].name);
    EXPECT_EQ(installation, sdktest::property(events[0].text, "distinct_id"));
}

TEST_F(Analytics, KilledWithEventsInFlightEveryEventArrivesAfterRestart) {
    collector.role().setMode(AnalyticsRole::Mode::Stall);
    pid_t app = spawnApp(dir.path(), collector.hostAndPort(), 5, 0);
    // Five events, ZA0birth and ZA0start; start-up may resend the early ones
    // from their files as well (at least once allows the copies).
    std::set<std::string> inFlight;
    ASSERT_TRUE(waitUntil([&] {
        inFlight.clear();
        for (const Event& e : collector.role().events()) inFlight.insert(e.eventId);
        return inFlight.size() >= 7;
    }));
    kill(app, SIGKILL);
    waitExit(app);
    ASSERT_EQ(7u, inFlight.size());
    collector.role().setMode(AnalyticsRole::Mode::Normal);
    ASSERT_TRUE(waitUntil([&] { return collector.role().stalled() == 0; }));
    collector.role().clear();

    app = spawnApp(dir.path(), collector.hostAndPort(), 0, 8);  // 7 restored + a new ZA0start
    ASSERT_EQ(0, waitExit(app));
    std::set<std::string> arrived;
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
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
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
        std::istringstream lines(sdktest::readFile(tracked));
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
            std::string key = e.name == "game_event" ? sdktest::property(e.text, "seq")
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

}  // namespace
