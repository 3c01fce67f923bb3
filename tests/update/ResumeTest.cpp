// Resumed package downloads against the dev server's update role: a
// download cut at a random byte keeps its partial file and the next attempt
// asks for the rest (Range, If-Range) and installs byte-identical content;
// answers that do not continue the partial file (200, a Content-Range that
// is off, 416) start again from byte 0; a SHA-256 from a signed manifest is
// checked on the bytes as written; and a launch killed with SIGKILL in the
// middle of the download resumes in the next launch.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/PackageInstaller.h"
#include "sources/update/ManifestSignature.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/TempDir.h"
#include "tests/helpers/TestSeed.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using rc::devserver::UpdateRole;

// Keeps the latest verdict as text. An empty result means that no verdict has arrived yet, which
// is the condition run() waits on.
struct Outcome : rc::AssetsManagerDelegateProtocol {
    std::string result;
    void onError(int code) override { result = "error " + std::to_string(code); }
    void onProgress(int) override {}
    void onSuccess() override { result = "success"; }
};

// Repeatable content: the same size and seed give the same bytes. Random bytes hardly compress, so
// an archive of them stays about as large as its input and leaves a long stretch to cut in.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

class Resume : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        storage = writable + "store/";
        updater = rc::Retained<rc::AssetsManager>::adopt(
            new rc::AssetsManager("", server.versionUrl(), storage));
        updater->setConnectionTimeout(3);
        updater->setDelegate(&outcome);
        server.setVersion("2");
        big = noise(300 * 1024, 5);
        package = zipBytes({{"big.bin", big}, {"small.txt", "small"}});
        server.addRawPackage("p.zip", package);
    }
    // The updater holds a pointer to outcome and talks to the server, so it is let go before the
    // base class tears its part down.
    void TearDown() override {
        updater.reset();
        UpdateTest::TearDown();
    }
    // Makes one update attempt and returns its verdict: "refused" when update() declines to start,
    // "success" or "error N" from the delegate, or "" when no verdict came before the frame limit.
    // An empty sha256 stands for a package without a signed digest. Tests call it twice in a row
    // to get a cut attempt and then its resumption.
    std::string run(const std::string& sha256 = "") {
        outcome.result.clear();
        // Puts the stored version back to 1, below the served 2, so that what an earlier attempt
        // left in the store cannot decide this one.
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        updater->setPackageUrl(server.packageUrl("p.zip"), md5Of(package));
        updater->setPackageSha256(sha256);
        if (!updater->update()) return "refused";
        rc::test::runFramesUntil([&] { return !outcome.result.empty(); }, 20);
        return outcome.result;
    }
    std::string partial() const { return storage + rc::AssetsManager::kTemporaryPackageName; }
    // Keeps the server's order and drops requests for other paths, such as the version file, so
    // that indexes and statuses in the tests refer to package downloads alone.
    std::vector<rc::test::LoggedRequest> packageRequests() {
        std::vector<rc::test::LoggedRequest> out;
        for (const auto& r : server.http().requests())
            if (r.path == "/packages/p.zip") out.push_back(r);
        return out;
    }
    bool installed() const { return readFile(storage + "big.bin") == big; }

    std::string storage, big, package;
    rc::Retained<rc::AssetsManager> updater;
    Outcome outcome;
};

TEST_F(Resume, CutAtARandomByteThenResumedInstallsTheSameBytes) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    // Both ends are inclusive, so the partial file has at least one byte and lacks at least one.
    const std::size_t cut =
        std::uniform_int_distribution<std::size_t>(1, package.size() - 1)(random);
    server.role().setCutBytes(cut);
    server.role().setMode(UpdateRole::Mode::Cut);
    EXPECT_EQ(run(), "error 1");
    EXPECT_FALSE(fileExists(storage + "big.bin"));
    ASSERT_TRUE(fileExists(partial()));
    EXPECT_EQ(readFile(partial()), package.substr(0, cut));

    server.role().setMode(UpdateRole::Mode::Normal);
    // The counter runs on across attempts, so the resumed part is measured as a difference. With a
    // package of 300000 bytes cut at 100000, the second attempt must add 200000; a restart from
    // byte 0 would add 300000.
    const std::size_t sentBefore = server.role().packageBytesSent();
    EXPECT_EQ(run(), "success");
    EXPECT_TRUE(installed());
    EXPECT_EQ(readFile(storage + "small.txt"), "small");
    EXPECT_EQ(server.role().packageBytesSent() - sentBefore, package.size() - cut);
    const auto requests = packageRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    // The bytes on disk are 0 to cut - 1, so the first one missing has offset cut: 1000 bytes kept
    // give "bytes=1000-".
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
    // The quoted MD5 is the entity tag. With If-Range a server sends the rest only while the tag
    // still matches, and the whole package otherwise, so bytes of two packages are not joined.
    EXPECT_EQ(requests[1].header("If-Range"), "\"" + md5Of(package) + "\"");
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_FALSE(fileExists(partial()));
    EXPECT_FALSE(fileExists(storage + rc::AssetsManager::kPartialInfoName));
}

// Each case leaves a partial file by a cut at one third, may alter what is on disk, then makes a
// second attempt. The expected statuses tell two ways of starting again apart: a 200 already
// carries the whole package and needs no other request, while a wrong 206 or a 416 brings nothing
// usable and costs a second request.
TEST_F(Resume, AnswersThatDoNotContinueThePartialFileStartAgain) {
    struct Case {
        const char* what;
        UpdateRole::Mode mode;
        std::vector<int> statuses;  // of the second attempt's requests
    } cases[] = {
        {"200 to a range", UpdateRole::Mode::NoRange, {200}},
        {"206 with another Content-Range", UpdateRole::Mode::BadRange, {206, 200}},
        {"416", UpdateRole::Mode::Normal, {416, 200}},
        {"a validator that changed", UpdateRole::Mode::Normal, {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, big.bin from the previous case would satisfy installed() even if nothing
        // was downloaded.
        std::filesystem::remove_all(storage);
        server.role().setCutBytes(package.size() / 3);
        server.role().setMode(UpdateRole::Mode::Cut);
        ASSERT_EQ(run(), "error 1");
        ASSERT_TRUE(fileExists(partial()));
        const std::string what = c.what;
        if (what == "416") {
            // More bytes on disk than the package has, with no size known.
            writeFile(partial(), package + "extra");
            std::string info = readFile(storage + rc::AssetsManager::kPartialInfoName);
            // The URL and MD5 still name this package, so the oversized file counts as its partial
            // download. The request then starts at package.size() + 5, past the last byte, which
            // is what draws the 416.
            writeFile(storage + rc::AssetsManager::kPartialInfoName,
                      server.packageUrl("p.zip") + "\n" + md5Of(package) + "\n\n0\n\n");
        }
        if (what == "a validator that changed") {
            std::string info = readFile(storage + rc::AssetsManager::kPartialInfoName);
            // The MD5 can occur more than once in this file, and the last occurrence is the
            // validator. Replacing its 32 digits by as many others leaves the rest intact, so the
            // server sees a tag that does not match and answers 200.
            info.replace(info.rfind(md5Of(package)), 32, std::string(32, 'f'));
            writeFile(storage + rc::AssetsManager::kPartialInfoName, info);
        }
        // Drops the cut attempt's request, so that only the second attempt's statuses are
        // compared.
        server.http().clearRequests();
        server.role().setMode(c.mode);
        EXPECT_EQ(run(), "success");
        EXPECT_TRUE(installed());
        std::vector<int> statuses;
        for (const auto& r : packageRequests()) statuses.push_back(r.status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_FALSE(fileExists(partial()));
        server.role().setMode(UpdateRole::Mode::Normal);
    }
}

TEST_F(Resume, SignedDigestIsCheckedOnTheBytesWritten) {
    std::string wrong = reel::sha256Hex(package);
    // Changes one digit whatever it was: 'a' becomes 'b' and anything else becomes 'a'. The text
    // remains a well-formed digest and the MD5 passed by run() is still right, so only the SHA-256
    // check can fail.
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    EXPECT_EQ(run(wrong), "error 3");
    EXPECT_FALSE(fileExists(storage + "big.bin"));
    // Bytes that failed the digest must not stay behind, or the next attempt would continue from
    // them.
    EXPECT_FALSE(fileExists(partial()));
    // A resumed download is checked as a whole too.
    server.role().setCutBytes(package.size() / 2);
    server.role().setMode(UpdateRole::Mode::Cut);
    EXPECT_EQ(run(reel::sha256Hex(package)), "error 1");
    server.role().setMode(UpdateRole::Mode::Normal);
    // The digest covers the whole package, so this succeeds only if the half written by the first
    // attempt is counted together with the resumed half.
    EXPECT_EQ(run(reel::sha256Hex(package)), "success");
    EXPECT_TRUE(installed());
}

TEST_F(Resume, KilledLaunchResumesInTheNextLaunch) {
    writeLayout();
    const std::string game = noise(2 * 1024 * 1024, 9);
    const std::string bytes = zipBytes({{"game.bin", game}});
    server.addRawPackage("g.zip", bytes);
    server.setManifest(manifestText({{"g.zip", md5Of(bytes)}}, "2"));
    const std::string device = makeTempDir("resume-device");
    const rc::test::TempDir logs("rc-resume-log");  // the children's output, beside the device
    const std::string log = logs.file("child.log");
    const std::string host = server.host();
    // Starts one launch as a separate process, so that SIGKILL ends it without any cleanup. Both
    // launches append to the same log, which the assertions print on failure. If execl fails,
    // _exit(127) leaves without running the test process's exit handlers, and the status checks
    // below then fail.
    auto spawn = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(UPDATE_CHILD, UPDATE_CHILD, device.c_str(), resources.c_str(), host.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    // Between 10% and 90% of the package, so the kill lands neither before the download is under
    // way nor at its very end.
    const std::size_t killAt = std::uniform_int_distribution<std::size_t>(
        bytes.size() / 10, bytes.size() * 9 / 10)(random);
    // Slow enough to be killed in the middle: about 1.5 s for the package.
    server.role().setSlowRate(1400 * 1024);
    server.role().setMode(UpdateRole::Mode::Slow, UpdateRole::kPackages);
    const pid_t first = spawn();
    // Bounds the wait, so a child that never gets as far as downloading cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.role().packageBytesSent() < killAt && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    // Shows that the signal ended a running child; one that had already finished would report a
    // normal exit here.
    ASSERT_TRUE(WIFSIGNALED(status)) << readFile(log);
    // The length is read from the file and not taken from killAt, because bytes the server has
    // sent may still have been in transit when the child died.
    const std::size_t onDisk = readFile(device + rc::AssetsManager::kTemporaryPackageName).size();
    EXPECT_GT(onDisk, 0u);
    EXPECT_EQ(readFile(device + rc::AssetsManager::kTemporaryPackageName), bytes.substr(0, onDisk));

    server.role().setMode(UpdateRole::Mode::Normal);
    server.http().clearRequests();
    const pid_t second = spawn();
    waitpid(second, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(log);
    EXPECT_EQ(readFile(device + "game.bin"), game);
    // The killed launch's request may be logged late (when the server
    // notices the dead connection): only requests with a range are looked at.
    std::vector<std::string> ranges;
    for (const auto& r : server.http().requests())
        if (r.path == "/packages/g.zip" && !r.header("Range").empty())
            ranges.push_back(r.header("Range") + " " + std::to_string(r.status));
    // Exactly one ranged request is expected, starting where the file ended: 500000 bytes on disk
    // give "bytes=500000- 206".
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(onDisk) + "- 206"});
    EXPECT_FALSE(fileExists(device + rc::AssetsManager::kTemporaryPackageName));
    std::filesystem::remove_all(device);
}

}  // namespace
}  // namespace rc::test
