// Content updates against servers that code their answers without being
// asked: nginx with "gzip_static always" (the Debian package, run by the
// test on loopback; the tests that need it skip, saying so, only when it is
// not installed) for whole launches and for a download killed and resumed;
// and loopback servers for what nginx does not send: a coded range, and
// codings libcurl cannot decode.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/ContentCoding.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/NginxServer.h"
#include "tests/helpers/TempDir.h"
#include "tests/update/CraftedZip.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using rc::devserver::UpdateRole;
using rc::test::NginxServer;

#define SKIP_WITHOUT_NGINX()                                                            \
    if (!NginxServer::installed())                                                      \
    GTEST_SKIP() << "nginx is not installed (deps/debian-packages.txt lists it; ./run " \
                    "installs it): the test against it did not run"

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

std::string lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + ": the reels spin, the story goes on\n";
    return text;
}

struct Outcome : rc::AssetsManagerDelegateProtocol {
    std::string result;
    void onError(int code) override { result = "error " + std::to_string(code); }
    void onProgress(int) override {}
    void onSuccess() override { result = "success"; }
};

class CodingServers : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        device = makeTempDir("coding-device");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(device, ignored);
        UpdateTest::TearDown();
    }

    // Writes a file under nginx's root, and its gzip beside it when asked
    // (what "gzip -k" leaves for gzip_static).
    static void publish(const NginxServer& nginx, const std::string& path, const std::string& bytes,
                        bool gz = true) {
        writeFile(nginx.root() + path, bytes);
        if (gz) writeFile(nginx.root() + path + ".gz", rc::test::gzipped(bytes));
    }
    // A manifest naming the packages at their address on nginx.
    static std::string nginxManifest(const NginxServer& nginx,
                                     const std::vector<Package>& packages) {
        std::string text = manifestText(packages, "2");
        const std::string relative = "\"/packages/\"";
        text.replace(text.find(relative), relative.size(), "\"" + nginx.url("/packages/") + "\"");
        return text;
    }

    // A launch's update in a child process against `host`.
    pid_t spawnLaunch(const std::string& host) {
        const std::string out = logs.file("child.log");
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(UPDATE_CHILD, UPDATE_CHILD, device.c_str(), resources.c_str(), host.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    int launch(const std::string& host) {
        int status = 0;
        waitpid(spawnLaunch(host), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string childLog() const { return readFile(logs.file("child.log")); }
    std::string partial() const { return device + rc::AssetsManager::kTemporaryPackageName; }

    std::string device;
    const rc::test::TempDir logs{"rc-coding-log"};
};

TEST_F(CodingServers, WholeLaunchAgainstNginxWithGzipStaticAlways) {
    SKIP_WITHOUT_NGINX();
    NginxServer nginx("gzip_static always;");
    ASSERT_TRUE(nginx.start()) << nginx.error();
    writeLayout();
    // Stored entries: the package's gzip is far shorter than the package,
    // so the answer's Content-Length is not the package's size.
    CraftedZip stored;
    stored.entries = {{"story.txt", lines(4000), 0}, {"data/table.csv", lines(500), 0}};
    ASSERT_TRUE(writeCraftedZip(device + "text.zip", stored));
    const std::string text = readFile(device + "text.zip");
    std::filesystem::remove(device + "text.zip");
    const std::string game = noise(150 * 1024, 7);
    const std::string deflated = zipBytes({{"game.bin", game}});
    publish(nginx, "packages/text.zip", text);
    publish(nginx, "packages/game.zip", deflated);
    publish(nginx, UpdateRole::kVersionPath + 1, "2");
    publish(nginx, UpdateRole::kManifestPath + 1,
            nginxManifest(nginx, {{"text.zip", md5Of(text)}, {"game.zip", md5Of(deflated)}}));
    ASSERT_GT(text.size(), 4 * rc::test::gzipped(text).size());

    EXPECT_EQ(launch(nginx.hostAndPort()), 0) << childLog();
    EXPECT_TRUE(readFile(device + "story.txt") == lines(4000)) << childLog();
    EXPECT_TRUE(readFile(device + "data/table.csv") == lines(500));
    EXPECT_TRUE(readFile(device + "game.bin") == game);
    // Every answer was gzip, none asked for.
    std::vector<std::string> uris;
    for (const auto& r : nginx.requests()) {
        uris.push_back(r.uri);
        EXPECT_EQ(r.status, 200) << r.uri;
        EXPECT_EQ(r.acceptEncoding, "identity") << r.uri;
        EXPECT_EQ(r.contentEncoding, "gzip") << r.uri;
    }
    for (const char* uri : {UpdateRole::kVersionPath, UpdateRole::kManifestPath,
                            "/packages/text.zip", "/packages/game.zip"})
        EXPECT_NE(std::find(uris.begin(), uris.end(), uri), uris.end()) << uri;
}

TEST_F(CodingServers, DownloadKilledAgainstNginxResumesInTheNextLaunch) {
    SKIP_WITHOUT_NGINX();
    struct Case {
        const char* what;
        bool gz;
        int resumeStatus;  // nginx's answer to the range
    } cases[] = {
        // gzip_static sends the whole .gz whatever the range: the download
        // starts again, decoded.
        {"package with its .gz beside it", true, 200},
        {"package alone", false, 206},
    };
    writeLayout();
    const std::string game = noise(600 * 1024, 11);
    const std::string bytes = zipBytes({{"game.bin", game}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NginxServer nginx("gzip_static always;\n    location /packages/ { limit_rate 1m; }");
        ASSERT_TRUE(nginx.start()) << nginx.error();
        publish(nginx, "packages/g.zip", bytes, c.gz);
        publish(nginx, UpdateRole::kVersionPath + 1, "2");
        publish(nginx, UpdateRole::kManifestPath + 1,
                nginxManifest(nginx, {{"g.zip", md5Of(bytes)}}));
        std::filesystem::remove_all(device);
        std::filesystem::create_directories(device);

        const pid_t first = spawnLaunch(nginx.hostAndPort());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code ec;
        int status = 0;
        bool ended = false;  // before the kill: the launch never got to the package
        while (std::chrono::steady_clock::now() < deadline &&
               (std::filesystem::file_size(partial(), ec) < 64 * 1024 || ec) &&
               !(ended = waitpid(first, &status, WNOHANG) == first))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!ended) {
            ::kill(first, SIGKILL);
            waitpid(first, &status, 0);
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << childLog();
        const std::string held = readFile(partial());
        ASSERT_GE(held.size(), 64u * 1024);
        ASSERT_LT(held.size(), bytes.size());
        EXPECT_TRUE(held == bytes.substr(0, held.size()));  // the package's bytes, decoded

        EXPECT_EQ(launch(nginx.hostAndPort()), 0) << childLog();
        EXPECT_TRUE(readFile(device + "game.bin") == game) << childLog();
        EXPECT_FALSE(fileExists(partial()));
        std::vector<NginxServer::Logged> ranged;
        for (const auto& r : nginx.requests())
            if (r.uri == "/packages/g.zip" && !r.range.empty()) ranged.push_back(r);
        ASSERT_EQ(ranged.size(), 1u);
        EXPECT_EQ(ranged[0].range, "bytes=" + std::to_string(held.size()) + "-");
        EXPECT_EQ(ranged[0].status, c.resumeStatus);
        if (c.resumeStatus == 206) {
            EXPECT_EQ(ranged[0].bytesSent, (long long)(bytes.size() - held.size()));
        }
    }
}

// What nginx does not send, from a loopback server: a package whose range
// answer is coded (a range of the coded bytes), and a whole coded package.
TEST_F(CodingServers, CodedPackageAnswersInstallTheRightBytes) {
    const std::string big = noise(200 * 1024, 13);
    const std::string package = zipBytes({{"big.bin", big}, {"small.txt", lines(3000)}});
    const std::string coded = rc::test::gzipped(package);
    const std::size_t cut = package.size() / 3;
    std::mutex mutex;
    bool cutNext = true;
    rc::test::LoopbackServer http;
    http.http().Get("/p.zip", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string range = req.get_header_value("Range");
        const_cast<httplib::Request&>(req).ranges.clear();  // answered here
        res.set_header("ETag", "\"p1\"");
        std::lock_guard<std::mutex> lock(mutex);
        if (!range.empty()) {
            // A range over the coded bytes, as a server that ranges its
            // gzip representation answers.
            const std::size_t first = std::stoul(range.substr(6));
            res.status = 206;
            res.set_header("Content-Encoding", "gzip");
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(coded.size() - 1) + "/" +
                                                std::to_string(coded.size()));
            res.set_content(coded.substr(std::min(first, coded.size())), "application/zip");
            return;
        }
        res.status = 200;
        const bool cutting = cutNext;
        cutNext = false;
        res.set_content_provider(package.size(), "application/zip",
                                 [&package, cut, cutting](std::size_t offset, std::size_t length,
                                                          httplib::DataSink& sink) {
                                     if (cutting && offset >= cut) return false;
                                     std::size_t n = std::min<std::size_t>(length, 64 * 1024);
                                     if (cutting) n = std::min(n, cut - offset);
                                     return sink.write(package.data() + offset, n);
                                 });
    });
    http.http().Get("/whole.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(coded, "application/zip");
    });
    ASSERT_TRUE(http.start());
    server.setVersion("2");

    const std::string storage = writable + "store/";
    Outcome outcome;
    auto updater = rc::Retained<rc::AssetsManager>::adopt(
        new rc::AssetsManager("", server.versionUrl(), storage));
    updater->setDelegate(&outcome);
    auto run = [&](const std::string& path) {
        outcome.result.clear();
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        updater->setPackageUrl(http.url(path), md5Of(package));
        if (!updater->update()) return std::string("refused");
        rc::test::runFramesUntil([&] { return !outcome.result.empty(); }, 20);
        return outcome.result;
    };

    // A whole coded answer: its Content-Length is the coded size, shorter
    // than the package.
    ASSERT_LT(coded.size(), package.size());
    EXPECT_EQ(run("/whole.zip"), "success");
    EXPECT_TRUE(readFile(storage + "big.bin") == big);
    std::filesystem::remove_all(storage);

    // A cut download, then a coded range: not appended; the download starts
    // again from byte 0 without a range.
    EXPECT_EQ(run("/p.zip"), "error 1");
    ASSERT_EQ(readFile(storage + rc::AssetsManager::kTemporaryPackageName), package.substr(0, cut));
    http.clearRequests();
    rc::test::LogCapture log;
    EXPECT_EQ(run("/p.zip"), "success") << log.dump();
    EXPECT_TRUE(readFile(storage + "big.bin") == big);
    EXPECT_EQ(readFile(storage + "small.txt"), lines(3000));
    std::vector<std::string> answers;
    for (const auto& r : http.requests())
        answers.push_back(r.header("Range") + " " + std::to_string(r.status));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"bytes=" + std::to_string(cut) + "- 206", " 200"}));
    EXPECT_TRUE(log.contains("refused the resume at byte " + std::to_string(cut) +
                             " (Content-Encoding gzip)"))
        << log.dump();
}

// A version file in a coding libcurl cannot decode: the launch's check and
// the updater fail, and their log lines name the coding; one it can decode
// is compared decoded.
TEST_F(CodingServers, VersionFileCodingsAreDecodedOrNamed) {
    std::mutex mutex;
    std::string coding;
    rc::test::LoopbackServer http;
    http.http().Get(UpdateRole::kVersionPath, [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        res.set_header("Content-Encoding", coding);
        res.set_content(coding == "gzip" ? rc::test::gzipped("3") : "\xff\xff no coded body",
                        "text/html");
    });
    ASSERT_TRUE(http.start());
    rc::overrideSetting("update_host", http.hostAndPort());
    struct Case {
        const char* coding;
        bool decoded;
    } cases[] = {{"gzip", true}, {"compress", false}, {"br", false}};  // "3" is no brotli stream
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding);
        {
            std::lock_guard<std::mutex> lock(mutex);
            coding = c.coding;
        }
        rc::UserDefault::shared().setStringForKey("current-version-code", "2");
        rc::test::LogCapture log;
        EXPECT_EQ(reel::VersionsManager::sharedVersionsManager()->checkUpdate(), c.decoded);
        if (c.decoded) {
            EXPECT_TRUE(log.contains("there is a new version: 3")) << log.dump();
        } else {
            EXPECT_TRUE(log.contains("(Content-Encoding: " + std::string(c.coding) + ")"))
                << log.dump();
        }

        // The updater: "3" installed already is no new version.
        rc::UserDefault::shared().setStringForKey("current-version-code", "3");
        Outcome outcome;
        auto updater = rc::Retained<rc::AssetsManager>::adopt(new rc::AssetsManager(
            http.url("/none.zip"), http.url(UpdateRole::kVersionPath), writable + "store/"));
        updater->setDelegate(&outcome);
        ASSERT_TRUE(updater->update());
        rc::test::runFramesUntil([&] { return !outcome.result.empty(); }, 20);
        EXPECT_EQ(outcome.result, c.decoded ? "error 2" : "error 1");
        if (!c.decoded) {
            EXPECT_TRUE(log.contains("cannot fetch version file")) << log.dump();
            EXPECT_TRUE(log.contains("(Content-Encoding: " + std::string(c.coding) + ")"))
                << log.dump();
        }
    }
}

}  // namespace
}  // namespace rc::test
