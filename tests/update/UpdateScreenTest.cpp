// The update screen end to end, as the launch runs it: version check,
// manifest, the "Loading" layout, packages installed one by one from a real
// loopback server, markers, and the one update-finished event. The layout's
// font and picture are missing here, so the screen has nothing to draw: the
// packages install all the same (drawing is in UpdateDrawTest).
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/LoadingLayer.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::LoadingLayer;
using reel::VersionsManager;

using rc::devserver::UpdateRole;

// Looked up at each call, because some tests purge the manager halfway and a kept pointer would
// not be the new one.
VersionsManager* manager() { return VersionsManager::sharedVersionsManager(); }

// The update screen is expected as the first child of the running scene. Null when no scene runs,
// when it is empty, or when that child is of another class, so callers can also use it to tell
// that no screen came up.
LoadingLayer* screen() {
    rc::Scene* scene = rc::SceneRunner::shared().runningScene();
    if (!scene || scene->getChildren().empty()) return nullptr;
    return dynamic_cast<LoadingLayer*>(scene->getChildren()[0]);
}

// One snapshot of what the screen shows and the store holds. The comparison lets launch() keep a
// snapshot only when something in it changed.
struct Seen {
    std::string label, package, version, markers;
    bool operator==(const Seen& o) const {
        return label == o.label && package == o.package && version == o.version &&
               markers == o.markers;
    }
};

class UpdateScreen : public UpdateTest {
protected:
    // Installed "1" against offered "2" makes checkUpdate() find an update. The base SetUp() has
    // to run first: it reloads the store and makes the folders that the layout and the version
    // file go into.
    void SetUp() override {
        UpdateTest::SetUp();
        writeLayout();
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
        server.setVersion("2");
    }

    // Offers packages (name -> one file "<name>.txt" holding the name).
    void offer(const std::vector<std::string>& names) {
        // The manifest keeps the order of `names`, so a test can offer packages unsorted. "A.zip"
        // holds one file "A.zip.txt" with the text "A.zip", and its entry carries the MD5 of the
        // archive just stored.
        std::vector<Package> packages;
        for (const std::string& name : names)
            packages.push_back({name, server.addPackage(name, {{name + ".txt", name}})});
        server.setManifest(manifestText(packages, "2"));
    }

    // The launch's part of the update, then frames until it is over; every
    // change of what the screen shows and stores is recorded.
    void launch(const std::vector<std::string>& markerKeys = {}) {
        // A failed ASSERT leaves only launch(), not the test that called it; the callers therefore
        // check events.count() afterwards.
        ASSERT_TRUE(manager()->checkUpdate());
        manager()->getUpdateFilesList();
        // The condition doubles as the recorder. It takes its snapshot before it looks at the
        // event count, so the state at the moment the update ends is recorded too.
        rc::test::runFramesUntil(
            [&] {
                Seen now;
                // Until the screen is up, label and package stay empty, which is why the first
                // recorded label is "".
                if (LoadingLayer* layer = screen()) {
                    if (layer->progressLabel()) now.label = layer->progressLabel()->getString();
                    now.package = layer->currentPackage();
                }
                now.version = stored("current-version-code");
                // Markers are listed in the order of `markerKeys`, not in the order they were
                // stored, each followed by a space: "A.zip b.zip ".
                for (const std::string& key : markerKeys)
                    if (!stored(key).empty()) now.markers += key + " ";
                if (seen.empty() || !(seen.back() == now)) seen.push_back(now);
                return events.count() > 0;
            },
            20);
        // A second event in these frames would raise the count to 2 and fail the tests that expect
        // exactly 1.
        rc::test::runFrames(5);  // nothing else arrives afterwards
    }

    // Neighbouring repeats are merged, since a snapshot is also taken when only the package,
    // version or markers changed under the same label.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (out.empty() || out.back() != s.label) out.push_back(s.label);
        return out;
    }

    FinishedEvents events;
    std::vector<Seen> seen;
};

TEST_F(UpdateScreen, OnePackageReportsProgressThenDownloadOk) {
    // Random bytes hardly compress, so the archive stays near 150 KB and the slowed download has
    // several percentages to report. The fixed seed gives the same bytes on each run.
    std::mt19937 random(3);
    std::string big(150 * 1024, '\0');
    for (char& c : big) c = char(random());
    const std::string md5 = server.addPackage("p.zip", {{"p.txt", "installed"}, {"big.bin", big}});
    server.setManifest(manifestText({{"p.zip", md5}}, "2"));
    // Only the packages are slowed; the version file and the manifest are answered at the usual
    // speed.
    server.role().setMode(UpdateRole::Mode::Slow, UpdateRole::kPackages);
    server.role().setSlowRate(600 * 1000);
    rc::test::LogCapture log;

    launch();
    ASSERT_EQ(events.count(), 1);
    LoadingLayer* layer = screen();
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->isFinished());
    // The finished screen hides its rootView but stays in the scene, so its label and bar can
    // still be read.
    EXPECT_FALSE(layer->rootView()->isVisible());
    EXPECT_EQ(layer->progressBar()->getPercentage(), 100.0f);

    std::vector<std::string> texts = labels();
    // The least possible sequence is the empty label, one percentage and "download ok".
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "");
    EXPECT_EQ(texts.back(), "download ok");
    EXPECT_EQ(texts[texts.size() - 2], "downloading 100%");
    const std::regex progress("downloading (\\d+)%");
    // Starting at -1 lets "downloading 0%" pass. The loop leaves out the first and last text, and
    // growth can be strict because labels() has merged repeats.
    int previous = -1;
    for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(texts[i], m, progress)) << texts[i];
        EXPECT_GT(std::stoi(m[1]), previous);
        previous = std::stoi(m[1]);
    }

    EXPECT_EQ(readFile(writable + "p.txt"), "installed");
    EXPECT_EQ(stored("p.zip"), md5);
    EXPECT_EQ(stored("current-version-code"), "2");
    // The check above read the values in memory; reloading drops those, so the marker must have
    // been saved.
    rc::UserDefault::shared().reload();
    EXPECT_EQ(stored("p.zip"), md5);  // on disk
    EXPECT_TRUE(log.contains("VersionsManager::showLoading ok--"));
}

TEST_F(UpdateScreen, ThreePackagesInNameOrderWithMarkersAndEmptiedVersion) {
    offer({"c.zip", "A.zip", "b.zip"});
    launch({"A.zip", "b.zip", "c.zip"});
    ASSERT_EQ(events.count(), 1);

    std::vector<std::string> requested;
    // "/packages/" is 10 characters long, so substr(10) leaves the bare package name; requests for
    // the version file and manifest are passed over.
    for (const auto& r : server.http().requests())
        if (r.path.rfind("/packages/", 0) == 0) requested.push_back(r.path.substr(10));
    EXPECT_EQ(requested, (std::vector<std::string>{"A.zip", "b.zip", "c.zip"}));

    // What the store held while each package was being installed.
    std::vector<std::string> during;
    // Keeps the first snapshot of each package: later ones are skipped while the last line in
    // `during` still begins with the same name.
    for (const Seen& s : seen)
        if (!s.package.empty() && (during.empty() || during.back().rfind(s.package, 0) != 0))
            during.push_back(s.package + " version=" + s.version + " markers=" + s.markers);
    // The installed version stays "1" during the first package and is empty from the second on. An
    // empty version differs from the offered "2", so a launch after an interruption would find the
    // update again.
    EXPECT_EQ(during,
              (std::vector<std::string>{"A.zip version=1 markers=", "b.zip version= markers=A.zip ",
                                        "c.zip version= markers=A.zip b.zip "}));
    EXPECT_EQ(stored("current-version-code"), "2");
    for (const char* name : {"A.zip", "b.zip", "c.zip"})
        EXPECT_EQ(readFile(writable + name + ".txt"), name);
    EXPECT_EQ(screen()->progressLabel()->getString(), "download ok");
}

TEST_F(UpdateScreen, NetworkFailureOnTheSecondPackage) {
    offer({"a.zip", "b.zip", "c.zip"});
    // The manifest still lists b.zip with its MD5; only the file behind the address is gone.
    std::remove((server.content() + "packages/b.zip").c_str());  // answered 404
    launch();
    ASSERT_EQ(events.count(), 1);
    EXPECT_EQ(screen()->progressLabel()->getString(), "network error");
    EXPECT_FALSE(screen()->rootView()->isVisible());
    // What was installed before the failure stays, with its marker. The failed package gets none,
    // and the one after it is not even requested.
    EXPECT_FALSE(stored("a.zip").empty());
    EXPECT_EQ(stored("b.zip"), "");
    EXPECT_EQ(stored("c.zip"), "");
    EXPECT_EQ(server.role().requestCount("/packages/c.zip"), 0u);
    EXPECT_TRUE(fileExists(writable + "a.zip.txt"));
}

TEST_F(UpdateScreen, FailedPackageEndsTheScreenWithNothingOfItInstalled) {
    // The first two cases spoil the package through the server's mode. The third serves a proper
    // archive with its real MD5, in which one entry points out of the writable folder.
    struct Case {
        const char* what;
        UpdateRole::Mode mode;
        Entries entries;
    } cases[] = {
        {"archive that cannot be unpacked", UpdateRole::Mode::BrokenZip, {{"p.txt", "p"}}},
        {"MD5 that does not match", UpdateRole::Mode::WrongMd5, {{"p.txt", "p"}}},
        {"entry with ..", UpdateRole::Mode::Normal, {{"p.txt", "p"}, {"../escaped", "x"}}},
    };
    // Outside the writable folder, named after it so no other test meets it.
    const std::string escaped =
        std::filesystem::path(writable.substr(0, writable.size() - 1)).filename().string() +
        "-escaped.txt";
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the third case has a second entry; its name is set here because it is built from
        // this run's writable folder. The "/" at the end of `writable` is cut off above, as
        // filename() of a path ending in "/" is empty.
        if (c.entries.size() > 1) c.entries[1].first = "../" + escaped;
        server.setManifest(manifestText({{"p.zip", server.addPackage("p.zip", c.entries)}}, "2"));
        server.role().setMode(c.mode);
        launch();
        ASSERT_EQ(events.count(), 1);
        LoadingLayer* layer = screen();
        ASSERT_NE(layer, nullptr);
        EXPECT_FALSE(layer->rootView()->isVisible());
        const std::string label = layer->progressLabel()->getString();
        // No "network error" here, unlike a failed download: the last progress text stays, or ""
        // when none was reported.
        EXPECT_TRUE(label.empty() || label.rfind("downloading ", 0) == 0) << label;  // unchanged
        // p.txt is a good entry that stands before the bad one in the third case, and still must
        // not be left behind.
        EXPECT_FALSE(fileExists(writable + "p.txt"));
        EXPECT_FALSE(fileExists(writable + "../" + escaped));
        EXPECT_EQ(stored("p.zip"), "");
        EXPECT_EQ(stored("current-version-code"), "1");

        // The next launch finds the new version and lists the package again.
        VersionsManager::purgeSharedVersionsManager();
        server.role().setMode(UpdateRole::Mode::Normal);
        EXPECT_TRUE(manager()->checkUpdate());
        // Back to the starting state for the next case: no screen, no snapshots, version "1".
        // Events add up over launches, so without the reset the second case would count 2.
        rc::SceneRunner::shared().reset();
        rc::test::runFrames(1);
        seen.clear();
        events.reset();
        rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    }
}

TEST_F(UpdateScreen, WholeUpdateOverHttps) {
    UpdateServer secure(rc::test::LoopbackServer::Https);
    ASSERT_TRUE(secure.start());
    rc::overrideSetting("update_host", "https://" + secure.host());
    secure.setVersion("2");
    const std::string md5 = secure.addPackage("p.zip", {{"p.txt", "over tls"}});
    secure.setManifest(manifestText({{"p.zip", md5}}, "2"));

    rc::test::LogCapture log;
    EXPECT_FALSE(manager()->checkUpdate());  // the server's certificate cannot be verified
    EXPECT_TRUE(log.contains("can not get version file content, error code is 60")) << log.dump();

    // The same manager is asked again without a purge, so the CA file has to take effect on one
    // that already exists.
    rc::overrideSetting("tls_ca_file", secure.http().caFile());
    ASSERT_TRUE(manager()->checkUpdate());
    manager()->getUpdateFilesList();
    ASSERT_TRUE(runUntilFinished(events));
    // The manifest says only "/packages/"; the stored address must have the scheme and host of the
    // secure server.
    EXPECT_EQ(stored("base_url"), "https://" + secure.host() + "/packages/");
    EXPECT_EQ(readFile(writable + "p.txt"), "over tls");
    EXPECT_EQ(stored("p.zip"), md5);
    secure.stop();
}

TEST_F(UpdateScreen, ScreenThatCannotWorkEndsTheUpdate) {
    // Four cases break the layout and the last one the package address. Each must still post the
    // finished event once, as the launch waits for it, and must not request the package.
    struct Case {
        const char* what;
        std::string layout;  // "" = no layout file
        std::string package;
    } cases[] = {
        {"no layout file", "", "p.zip"},
        {"layout without the progress sprite",
         R"({"root": {"class": "Layer", "customClass": "LoadingLayer", "children": [
              {"class": "Node", "member": "rootView", "children": [
                {"class": "LabelBMFont", "member": "progressLabel"}]}]}})",
         "p.zip"},
        {"label of the wrong kind",
         R"({"root": {"class": "Layer", "customClass": "LoadingLayer", "children": [
              {"class": "Node", "member": "rootView", "children": [
                {"class": "Sprite", "member": "progressSprite"},
                {"class": "Sprite", "member": "progressLabel"}]}]}})",
         "p.zip"},
        {"root that is not a LoadingLayer", R"({"root": {"class": "Layer"}})", "p.zip"},
        {"package address without .zip", kLoadingLayoutSource, "p.tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the layout written by SetUp() or by the case before, so that "no layout file"
        // really has none.
        std::remove((resources + "res/Loading.rcl").c_str());
        if (!c.layout.empty()) writeLayout(c.layout);
        // The package is stored under the listed name even for "p.tar", so a missing file cannot
        // be what keeps it from being installed.
        server.setManifest(
            manifestText({{c.package, server.addPackage(c.package, {{"p.txt", "p"}})}}, "2"));
        launch();
        EXPECT_EQ(events.count(), 1);
        EXPECT_EQ(server.role().requestCount("/packages/" + c.package), 0u);
        EXPECT_FALSE(fileExists(writable + "p.txt"));
        LoadingLayer* layer = screen();
        // Written to pass without a screen or without a rootView, as some of these layouts give
        // neither; a visible rootView is the only failure.
        EXPECT_FALSE(layer && layer->rootView() && layer->rootView()->isVisible());
        // The version is not set back here: launch() asserts that the next check finds an update,
        // so a failed case must not have stored "2".
        VersionsManager::purgeSharedVersionsManager();
        rc::SceneRunner::shared().reset();
        rc::test::runFrames(1);
        events.reset();
    }
}

}  // namespace
}  // namespace rc::test
