// One bounded read of hostile input in a process of its own, so that a test
// can see its peak memory:
//
//   update_bounds_child version HOST          the launch's version check
//   update_bounds_child http URL              one engine HTTP client GET
//   update_bounds_child package URL           the asset updater (version file, then URL)
//   update_bounds_child install ARCHIVE DIR   the package installer
//   update_bounds_child scripts ARCHIVE       the script-archive loader
//   update_bounds_child store DIR             the user-default store of DIR
//
// Limits come from the environment (REELCORE_* settings). Prints
// "result TEXT", then "rss_start_kb N" (resident size before the read) and
// "peak_kb N" (the process's peak resident size after it); exits 0. Its
// own folder (resources, writable) goes when it returns.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/PackageInstaller.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {
namespace {

using reel::VersionsManager;

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Runs frames until `done` or about 60 s.
template <typename Done>
void runUntil(Done done) {
    for (int frame = 0; !done() && frame < 60000; ++frame) {
        rc::SceneRunner::shared().mainLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Delegate : rc::AssetsManagerDelegateProtocol {
    std::string result;
    void onError(int code) override { result = "error " + std::to_string(code); }
    void onProgress(int) override {}
    void onSuccess() override { result = "success"; }
};

int runMain(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: update_bounds_child MODE ARG [ARG]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string arg = argv[2];
    const rc::test::TempDir folder("update-bounds-child");  // removed when main returns
    const std::string& dir = folder.path();
    rc::FileUtils& files = rc::FileUtils::shared();
    files.setWritablePath(mode == "store" ? arg : dir);
    files.setResourceRoot(dir);
    files.setSearchPaths({""});

    const long start = statusKb("VmRSS:");
    std::string result;
    if (mode == "version") {
        rc::overrideSetting("update_host", arg);
        result = VersionsManager::sharedVersionsManager()->checkUpdate() ? "newer" : "failed";
    } else if (mode == "http") {
        auto* request = new rc::HttpRequest();
        request->setUrl(arg);
        bool done = false;
        request->setResponseCallback(nullptr, [&](rc::HttpClient*, rc::HttpResponse* response) {
            result = std::string(response->succeeded() ? "succeeded" : "failed") + " status " +
                     std::to_string(response->statusCode()) + " body " +
                     std::to_string(response->body().size()) + " error " + response->errorText();
            done = true;
        });
        rc::HttpClient::shared().send(request);
        request->release();
        runUntil([&] { return done; });
    } else if (mode == "package") {
        Delegate delegate;
        auto* updater = new rc::AssetsManager(arg, arg.substr(0, arg.rfind('/')) + "/version", dir);
        updater->setPackageUrl(arg, "00000000000000000000000000000000");
        updater->setDelegate(&delegate);
        if (updater->update()) runUntil([&] { return !delegate.result.empty(); });
        result = delegate.result;
        updater->setDelegate(nullptr);
        updater->release();
    } else if (mode == "install" && argc == 4) {
        rc::PackageInstaller installer(argv[3]);
        result = installer.install(arg) ? "installed" : "refused " + installer.error();
    } else if (mode == "scripts") {
        rc::ScriptEngine::start();
        rc::ScriptEngine* engine = rc::ScriptEngine::current();
        result = engine->addChunksFromZip(arg) ? "loaded" : "not loaded";
    } else if (mode == "store") {
        rc::UserDefault::shared().reload();
        result = "value '" + rc::UserDefault::shared().getStringForKey("key") + "'";
    } else {
        std::fprintf(stderr, "update_bounds_child: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("result %s\nrss_start_kb %ld\npeak_kb %ld\n", result.c_str(), start,
                statusKb("VmHWM:"));
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
