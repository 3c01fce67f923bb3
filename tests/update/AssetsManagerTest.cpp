// The asset updater against a real loopback update server: when it refuses
// to start, what each failure reports, and what a success leaves behind.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/PackageInstaller.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/TestClock.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using rc::devserver::UpdateRole;

// A delegate that writes down its calls in order, so a test can compare the whole sequence or just
// the last call. onError and onSuccess set done and onProgress does not, which makes done the sign
// that an update has ended.
struct Recorder : rc::AssetsManagerDelegateProtocol {
    std::vector<std::string> calls;
    std::vector<int> progress;
    bool done = false;
    bool offMainThread = false;
    // Taken when the Recorder is made, so it has to be made on the thread that runs the frames.
    std::thread::id mainThread = std::this_thread::get_id();

    void note(const std::string& call) {
        calls.push_back(call);
        if (std::this_thread::get_id() != mainThread) offMainThread = true;
    }
    void onError(int code) override {
        note("error " + std::to_string(code));
        done = true;
    }
    void onProgress(int percent) override {
        // The percentage is kept out of the call text and goes into its own list, because its
        // values depend on how the download was split up.
        note("progress");
        progress.push_back(percent);
    }
    void onSuccess() override {
        note("success");
        done = true;
    }
    std::string last() const { return calls.empty() ? "" : calls.back(); }
};

// Sets up an update that is due: version "1" is stored and the server offers "2". The package
// address starts empty, so a test names a package with offer or setPackageUrl before it calls
// update.
class AssetsManagerTest : public UpdateTest {
protected:
    void SetUp() override {
        // Goes first, because the lines below use writable and server from the base class.
        UpdateTest::SetUp();
        storage = writable + "store/";
        updater = rc::Retained<rc::AssetsManager>::adopt(
            new rc::AssetsManager("", server.versionUrl(), storage));
        updater->setConnectionTimeout(3);
        // The updater is given the address of the member. Tests start afresh with "recorder =
        // Recorder()", which keeps that address, so the delegate need not be set again.
        updater->setDelegate(&recorder);
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        server.setVersion("2");
    }
    void TearDown() override {
        // The updater may still have a transfer running, so it goes before the base class is torn
        // down. It also has to go before recorder, which is declared after it and would otherwise
        // be destroyed first while still its delegate.
        updater.reset();
        UpdateTest::TearDown();
    }

    // Serves `entries` as p.zip and points the updater at it.
    void offer(const Entries& entries) {
        // addPackage returns the MD5 of the archive it made, which becomes the checksum the
        // updater expects.
        updater->setPackageUrl(server.packageUrl("p.zip"), server.addPackage("p.zip", entries));
    }
    bool run() {
        return rc::test::runFramesUntil([&] { return recorder.done; }, 20);
    }
    // True while the downloaded archive or the staging folder is still in storage. Finished
    // updates, failed or not, are checked with this in most tests here.
    bool leftovers() const {
        return fileExists(storage + rc::AssetsManager::kTemporaryPackageName) ||
               fileExists(storage + rc::PackageInstaller::kStagingFolderName);
    }

    std::string storage;
    rc::Retained<rc::AssetsManager> updater;
    Recorder recorder;
};

TEST_F(AssetsManagerTest, RefusesWithoutAnyCallOrRequest) {
    struct Case {
        const char* what;
        std::string packageUrl, versionUrl, storagePath;
    } cases[] = {
        {"package address without .zip", server.packageUrl("p.tar"), server.versionUrl(), storage},
        {"no package address", "", server.versionUrl(), storage},
        {"no version file address", server.packageUrl("p.zip"), "", storage},
        {"no storage path", server.packageUrl("p.zip"), server.versionUrl(), ""},
    };
    // Each case sets all three addresses, so just one of them is unusable and nothing is left over
    // from the case before.
    for (const Case& c : cases) {
        updater->setPackageUrl(c.packageUrl, "00");
        updater->setVersionFileUrl(c.versionUrl);
        updater->setStoragePath(c.storagePath);
        EXPECT_FALSE(updater->update()) << c.what;
        EXPECT_FALSE(updater->isUpdating()) << c.what;
    }
    // Frames are run first, so that a call or a request coming late would still be counted by the
    // checks below.
    rc::test::runFrames(20);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(server.role().requestCount(), 0u);
}

TEST_F(AssetsManagerTest, SecondUpdateWhileRunningIsRefused) {
    // The stalled package keeps the first update from finishing, so the second call is sure to
    // meet one that is still running.
    server.role().setMode(UpdateRole::Mode::Stall, UpdateRole::kPackages);
    offer({{"a.txt", "a"}});
    ASSERT_TRUE(updater->update());
    EXPECT_FALSE(updater->update());
    ASSERT_TRUE(server.role().waitForStalled(1, 10));
    // Changed only after the request has arrived and is being held. The first update then
    // completes, and the count of one package request shows that the refused call fetched nothing.
    server.role().setMode(UpdateRole::Mode::Normal);
    ASSERT_TRUE(run());
    EXPECT_EQ(recorder.calls.back(), "success");
    EXPECT_EQ(server.role().requestCount("/packages/p.zip"), 1u);
}

TEST_F(AssetsManagerTest, InstallsThePackageAndRecordsItsVersion) {
    // a.txt is in the package and must be replaced; keep.txt is not and must survive the install.
    writeFile(storage + "a.txt", "old a");
    writeFile(storage + "keep.txt", "untouched");
    server.setVersion("2\n");
    // Incompressible bytes, sent slowly enough to be reported in steps.
    std::mt19937 random(7);
    std::string big(200 * 1024, '\0');
    for (char& c : big) c = char(random());
    server.role().setMode(UpdateRole::Mode::Slow, UpdateRole::kPackages);
    server.role().setSlowRate(1000 * 1000);
    offer({{"a.txt", "new a"}, {"dir/", ""}, {"dir/b.txt", "b"}, {"big.bin", big}});

    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(run());
    ASSERT_EQ(recorder.last(), "success");
    EXPECT_FALSE(recorder.offMainThread);

    EXPECT_GE(recorder.progress.size(), 2u);  // in steps (chunks may merge on a busy machine)
    for (std::size_t i = 1; i < recorder.progress.size(); ++i)
        EXPECT_LT(recorder.progress[i - 1], recorder.progress[i]);  // whole-percent changes only
    // front and back are undefined on an empty vector, so this has to stop the test first. The
    // loop above is harmless then, as it starts at 1.
    ASSERT_FALSE(recorder.progress.empty());
    EXPECT_GE(recorder.progress.front(), 0);
    EXPECT_EQ(recorder.progress.back(), 100);

    EXPECT_EQ(readFile(storage + "a.txt"), "new a");
    EXPECT_EQ(readFile(storage + "dir/b.txt"), "b");
    EXPECT_EQ(readFile(storage + "big.bin"), big);
    EXPECT_EQ(readFile(storage + "keep.txt"), "untouched");
    EXPECT_FALSE(leftovers());
    // The storage directory must be searched first, or an older file of the same name elsewhere
    // would hide the one just installed.
    EXPECT_EQ(rc::FileUtils::shared().searchPaths().front(), storage);
    // Stored and on disk: the version file's text without its line break.
    rc::UserDefault::shared().reload();
    EXPECT_EQ(stored("current-version-code"), "2");
}

TEST_F(AssetsManagerTest, VersionEqualToTheInstalledOneIsNoNewVersion) {
    server.setVersion("1");
    offer({{"a.txt", "a"}});
    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(run());
    // The whole list is compared, so even a single progress call before the error would fail the
    // test.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"error 2"});
    // The version is compared before the package is requested, so an up-to-date client costs the
    // server no download.
    EXPECT_EQ(server.role().requestCount("/packages/p.zip"), 0u);
}

TEST_F(AssetsManagerTest, FetchFailuresAreNetworkErrors) {
    struct Case {
        const char* what;
        unsigned notFound;  // targets answered 404
        bool unreachable;
    } cases[] = {
        {"version file 404", UpdateRole::kVersion, false},
        {"package 404", UpdateRole::kPackages, false},
        {"nothing listening", 0, true},
    };
    for (const Case& c : cases) {
        recorder = Recorder();
        offer({{"a.txt", "a"}});
        if (c.notFound) server.role().setMode(UpdateRole::Mode::NotFound, c.notFound);
        // Nothing listens on port 1, so the connection is refused at once and the test does not
        // sit out the 3 s connection timeout.
        if (c.unreachable) updater->setVersionFileUrl("http://127.0.0.1:1/version");
        ASSERT_TRUE(updater->update()) << c.what;
        ASSERT_TRUE(run()) << c.what;
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"error 1"}) << c.what;
        EXPECT_FALSE(fileExists(storage + "a.txt")) << c.what;
        EXPECT_FALSE(leftovers()) << c.what;
        EXPECT_EQ(stored("current-version-code"), "1") << c.what;
        // Takes back this case's fault, so the next case meets only its own.
        server.role().setMode(UpdateRole::Mode::Normal);
        updater->setVersionFileUrl(server.versionUrl());
    }
}

TEST_F(AssetsManagerTest, Md5IsComparedIgnoringCaseBeforeAnythingIsUnpacked) {
    const std::string md5 = server.addPackage("p.zip", {{"a.txt", "a"}});
    std::string upper = md5;
    // The cast matters because toupper is undefined for a negative char.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::string wrong = md5;
    // Puts another valid digit in first place whatever stood there: "0..." becomes "1...", and
    // "7..." becomes "0...". The result still looks like an MD5 but cannot equal the real one.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        std::string expected;
        std::string result;
    } cases[] = {{wrong, "error 3"}, {"", "error 3"}, {upper, "success"}};
    // The order matters: the success comes last because it leaves a.txt in storage, where a
    // failing case after it would find the file. The empty checksum shows that leaving it out does
    // not turn the check off.
    for (const Case& c : cases) {
        recorder = Recorder();
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        updater->setPackageUrl(server.packageUrl("p.zip"), c.expected);
        ASSERT_TRUE(updater->update());
        ASSERT_TRUE(run());
        // Only the last call is compared, because the checksum is taken after the download, which
        // may have reported progress by then.
        EXPECT_EQ(recorder.last(), c.result) << c.expected;
        EXPECT_EQ(fileExists(storage + "a.txt"), c.result == "success") << c.expected;
        EXPECT_FALSE(leftovers());
    }
}

TEST_F(AssetsManagerTest, EntriesThatLeaveTheStorageDirectoryFailTheWholePackage) {
    const std::string outside = writable + "outside.txt";  // storage is writable + "store/"
    // With storage at writable/store/, one ".." leads to writable, and "dir/../../" goes down one
    // level and up two to the same place. The third name is the absolute path of that file, so one
    // existence check covers all three.
    const std::vector<std::string> names = {"../outside.txt", "dir/../../outside.txt", outside};
    for (const std::string& bad : names) {
        recorder = Recorder();
        // The good entry comes first, so it would be left in storage if files were put in place
        // before every name had been checked.
        offer({{"fine.txt", "fine"}, {bad, "escaped"}});
        ASSERT_TRUE(updater->update());
        ASSERT_TRUE(run());
        EXPECT_EQ(recorder.calls.back(), "error 3") << bad;
        EXPECT_FALSE(fileExists(outside)) << bad;
        EXPECT_FALSE(fileExists(storage + "fine.txt")) << bad;
        EXPECT_FALSE(leftovers()) << bad;
        EXPECT_EQ(stored("current-version-code"), "1");
    }
}

TEST_F(AssetsManagerTest, ArchiveThatCannotBeUnpackedInstallsNothing) {
    writeFile(storage + "a.txt", "old a");
    const std::string whole = zipBytes({{"a.txt", "new a"}, {"b.txt", "b"}});
    // A ZIP end record without a comment takes 22 bytes, so cutting 30 removes it and 8 bytes of
    // what stands before it.
    const std::string cut = whole.substr(0, whole.size() - 30);  // the directory is cut off
    server.addRawPackage("p.zip", cut);
    // The checksum is that of the shortened bytes, so the download passes the MD5 check and the
    // failure has to come from unpacking.
    updater->setPackageUrl(server.packageUrl("p.zip"), md5Of(cut));
    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(run());
    EXPECT_EQ(recorder.calls.back(), "error 3");
    EXPECT_EQ(readFile(storage + "a.txt"), "old a");
    EXPECT_FALSE(fileExists(storage + "b.txt"));
    EXPECT_FALSE(leftovers());
}

TEST_F(AssetsManagerTest, StalledDownloadEndsAsNetworkError) {
    rc::test::TestClock clock;
    server.role().setMode(UpdateRole::Mode::Stall, UpdateRole::kPackages);
    offer({{"a.txt", "a"}});
    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(server.role().waitForStalled(1, 10));
    rc::test::runFrames(5);
    // While the clock stands still the stall limit cannot pass, so the error that follows is due
    // to the step below and not to the frames.
    EXPECT_FALSE(recorder.done);
    // One second past the limit, which is read from the updater so that the test still holds if
    // the default changes.
    clock.advance(updater->getStallTimeout() + 1);
    ASSERT_TRUE(run());
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"error 1"});
    EXPECT_FALSE(leftovers());
}

TEST_F(AssetsManagerTest, DestroyingTheUpdaterCancelsItsTransfer) {
    server.role().setMode(UpdateRole::Mode::Stall, UpdateRole::kPackages);
    offer({{"a.txt", "a"}});
    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(server.role().waitForStalled(1, 10));
    // Joins the worker: the transfer is cut off at once, not left to the
    // stall limit (20 s) or the low-speed limit (20 s).
    const auto start = std::chrono::steady_clock::now();
    updater.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Far below both 20 s limits, yet loose enough for a busy machine.
    EXPECT_LT(seconds, 5.0);
    // A call queued before the updater went away would be delivered during these frames, so they
    // are run before the list is checked.
    rc::test::runFrames(10);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(AssetsManagerTest, DeleteVersionStoresTheEmptyText) {
    updater->deleteVersion();
    EXPECT_EQ(stored("current-version-code"), "");
    EXPECT_EQ(updater->getVersion(), "");
}

}  // namespace
}  // namespace rc::test
