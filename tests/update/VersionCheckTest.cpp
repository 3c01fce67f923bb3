// The launch-time version check against a real loopback server: the byte
// comparison, the seed, the log lines, and every way the fetch can fail
// (nothing listening, no connection within 3 seconds, a server that
// accepts and says nothing).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TestClock.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::VersionsManager;

using rc::devserver::UpdateRole;
using VersionCheck = UpdateTest;

// The first call in a test makes the manager, so settings such as "update_host" have to be
// overridden before it; later calls use the same one.
bool check() { return VersionsManager::sharedVersionsManager()->checkUpdate(); }

// The version file's text with the white space and line breaks around it
// trimmed is compared byte for byte with the installed version (trimmed too).
TEST_F(VersionCheck, ComparesTheNormalizedVersionByteForByte) {
    // "Newer" means only "different": file "11" against installed "12" counts, and so does "1.9"
    // against "1.10". Space inside the text is kept, so "1 2" is not "12". The last case gives its
    // length because a plain literal would end at the NUL; that third byte is not trimmed and
    // makes the difference.
    struct Case {
        std::string installed, file;
        bool newer;
    } cases[] = {
        {"12", "12", false},
        {"12", "12\n", false},
        {"12", "12\r\n", false},
        {"12", " 12", false},
        {"12\n", "12", false},
        {"12", "1 2", true},
        {"12", "11", true},
        {"12", "", true},
        {"1.10", "1.9", true},
        {"12", std::string("12\0", 3), true},
    };
    for (const Case& c : cases) {
        rc::UserDefault::shared().setStringForKey("current-version-code", c.installed);
        server.setVersion(c.file);
        EXPECT_EQ(check(), c.newer) << "installed " << c.installed << ", file " << c.file;
        // The second answer must be the same, as a check stores nothing; the installed text even
        // keeps its line break.
        EXPECT_EQ(check(), c.newer) << "asked twice";
        EXPECT_EQ(stored("current-version-code"), c.installed);
    }
}

TEST_F(VersionCheck, LogsWhatItCompared) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "12");
    server.setVersion("12");
    rc::test::LogCapture log;
    EXPECT_FALSE(check());
    server.setVersion("13");
    EXPECT_TRUE(check());
    const std::vector<std::string> lines = log.lines();
    // The installed version comes first and the server's after "_version:". Comparing the whole
    // list also shows that nothing else is logged.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"version: 12, _version:12", "there is not new version",
                                        "version: 12, _version:13", "there is a new version: 13"}))
        << log.dump();
}

TEST_F(VersionCheck, ConstructionConfiguresTheUpdaterAndRecordsTheAddress) {
    VersionsManager* manager = VersionsManager::sharedVersionsManager();
    EXPECT_EQ(VersionsManager::sharedVersionsManager(), manager);
    // The address is put in the store when the manager is made, without a check having run.
    const std::string url =
        "http://" + server.host() + "/static/spinaura/zokandroid/version_1.1.html";
    EXPECT_EQ(stored("version_url"), url);
    rc::AssetsManager* updater = manager->assetsManager();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->getVersionFileUrl(), url);
    EXPECT_EQ(updater->getStoragePath(), writable);
    EXPECT_EQ(updater->getConnectionTimeout(), 3.0);
    // No package address or download list yet: those come with the manifest.
    EXPECT_EQ(updater->getPackageUrl(), "");
    EXPECT_TRUE(manager->downloadList().empty());
    EXPECT_EQ(VersionsManager::manifestUrl(),
              "http://" + server.host() + "/static/spinaura/zokandroid/repository_1.1.json");

    VersionsManager::purgeSharedVersionsManager();
    // Only checked for null, since the new manager may well get the address of the old one.
    EXPECT_NE(VersionsManager::sharedVersionsManager(), nullptr);
}

TEST_F(VersionCheck, WithoutAHostTheEmptyResourceVersionIsTheSeed) {
    // No JVM in this process: the host's resource version is empty text.
    server.setVersion("");
    // No version is stored, so the empty seed is compared with the empty file and they are equal;
    // "1" below then differs from it.
    EXPECT_FALSE(check());
    EXPECT_EQ(stored("current-version-code"), "");
    server.setVersion("1");
    EXPECT_TRUE(check());
}

TEST_F(VersionCheck, AnErrorPageIsComparedLikeAVersion) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "12");
    // The server does answer, so the fetch has not failed: the page's text is compared with "12"
    // and differs.
    server.role().setMode(UpdateRole::Mode::NotFound, UpdateRole::kVersion);
    EXPECT_TRUE(check());
}

TEST_F(VersionCheck, NothingListeningAnswersFalse) {
    // The connection is refused at once here, unlike the silent host further down, and the log
    // shows another code for it.
    rc::overrideSetting("update_host", "127.0.0.1:1");
    rc::test::LogCapture log;
    EXPECT_FALSE(check());
    EXPECT_TRUE(log.contains("can not get version file content, error code is 7")) << log.dump();
}

TEST_F(VersionCheck, DefaultHostIsAClosedLoopbackPort) {
    // Takes back the override made by SetUp(), leaving the built-in host.
    rc::resetSettings();
    EXPECT_EQ(VersionsManager::versionFileUrl(),
              "http://127.0.0.1:1/static/spinaura/zokandroid/version_1.1.html");
    EXPECT_FALSE(check());
}

// A listener whose accept queue is full: further connection attempts get no
// answer at all, as from a host that is down.
class SilentListener {
public:
    SilentListener() {
        // The zeroed address has port 0, so the system picks a free port and getsockname() reads
        // it back. The listener has the smallest queue and does not call accept(), so whatever
        // gets in stays there.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because the connects that find the queue full would otherwise hold the
            // constructor.
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(c);
        }
        // Gives the first connections time to settle in the queue before the test tries its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SilentListener() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Held open until the destructor: closing them earlier could make room in the queue.
    std::vector<int> fillers_;
};

TEST_F(VersionCheck, NoConnectionWithinThreeSecondsAnswersFalse) {
    SilentListener listener;
    rc::overrideSetting("update_host", "127.0.0.1:" + std::to_string(listener.port()));
    rc::test::LogCapture log;
    // Measured on the real clock, as the limit runs in real time here.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(check());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(log.contains("can not get version file content, error code is 28")) << log.dump();
    // The connection limit, not a refusal, ended it.
    EXPECT_GE(seconds, 2.5);
}

TEST_F(VersionCheck, ServerThatAcceptsAndSaysNothingDoesNotHoldTheLaunch) {
    // Lets the test pass the stall limit without waiting for it in real time.
    rc::test::TestClock clock;
    server.role().setMode(UpdateRole::Mode::Stall, UpdateRole::kVersion);
    // A second thread is needed because check() blocks this one until the fetch ends. If no
    // request is held within 10 seconds, the clock is left alone.
    std::thread mover([&] {
        // Time moves on only once the request is held.
        if (server.role().waitForStalled(1, 10)) clock.advance(VersionsManager::kStallSeconds + 1);
    });
    rc::test::LogCapture log;
    EXPECT_FALSE(check());
    // Joined before `clock` goes out of scope, as the thread uses it.
    mover.join();
    // Not the 28 of a connection that was not made in time: this one was accepted, and the stall
    // limit ended it.
    EXPECT_TRUE(log.contains("can not get version file content, error code is 42")) << log.dump();
}

}  // namespace
}  // namespace rc::test
