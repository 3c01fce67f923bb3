// Installing a 50 MB content package with the asset updater (version file,
// download from a loopback server, MD5, staged unpack and renames), against
// the same steps done by curl, md5sum and unzip in the same run, over the
// same server. Each side runs three times; the best run counts. One report
// line (bench/helpers/BenchReport.h): both times and the speed-up.
#include <httplib.h>
#include <minizip/zip.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/BenchReport.h"
#include "bench/update/BenchPackage.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "tools/devserver/update/UpdateRole.h"

namespace rc::bench {
namespace {

using Clock = std::chrono::steady_clock;

// installOnce polls `done`, which both outcomes set; `ok` tells them apart, since only onSuccess
// sets it.
struct Done : rc::AssetsManagerDelegateProtocol {
    bool done = false, ok = false;
    void onError(int code) override {
        std::fprintf(stderr, "update.bench: asset updater failed with %d\n", code);
        done = true;
    }
    void onProgress(int) override {}
    void onSuccess() override { done = ok = true; }
};

// Seconds from the call of update() to the end callback, or -1 when update() returns false or the
// install ends in an error.
double installOnce(const std::string& storage, const std::string& versionUrl,
                   const std::string& packageUrl, const std::string& md5) {
    // Storage starts empty, so nothing kept from an earlier run can shorten this one.
    std::filesystem::remove_all(storage);
    // Has to differ from the "2" that writeContent puts in the version file, or there would be no
    // newer version to install.
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    rc::Retained<rc::AssetsManager> updater =
        rc::Retained<rc::AssetsManager>::adopt(new rc::AssetsManager("", versionUrl, storage));
    Done done;
    updater->setDelegate(&done);
    updater->setConnectionTimeout(3);
    updater->setPackageUrl(packageUrl, md5);
    const auto start = Clock::now();
    if (!updater->update()) return -1;
    // Runs the scheduler's pending tasks on this thread until a callback sets `done`. The pause
    // adds about one 200 µs step at the end, some 0.1 % of a 0.2 s install.
    while (!done.done) {
        rc::Scheduler::shared().runPendingTasks();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return done.ok ? s : -1;
}

double toolsOnce(const std::string& dir, const std::string& versionUrl,
                 const std::string& packageUrl) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The && chain stops at the first failing step and passes on its non-zero status; -f makes
    // curl fail on an HTTP error too. The digest is computed but not compared.
    const std::string command = "curl -sf -o /dev/null '" + versionUrl + "' && curl -sf -o '" +
                                dir + "p.zip' '" + packageUrl + "' && md5sum '" + dir +
                                "p.zip' > /dev/null && unzip -o -q '" + dir + "p.zip' -d '" + dir +
                                "out'";
    const auto start = Clock::now();
    // system() waits for the shell, so the time includes starting it and the four tool processes.
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int runMain() {
    const std::string dir = tempDir("rc-update-bench");
    if (dir.empty()) return 1;
    const std::string content = dir + "content/";
    std::string md5;
    if (!writeContent(content, &md5, stderr)) return 1;

    rc::devserver::UpdateRole role;
    role.setContentDir(content);
    httplib::Server server;
    role.attach(server);
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), hence the thread. The port is already bound, so the
    // URLs can be built at once.
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string versionUrl = base + "/static/spinaura/zokandroid/version_1.1.html";
    const std::string packageUrl = base + "/packages/p.zip";

    rc::FileUtils::shared().setWritablePath(dir + "writable");
    rc::UserDefault::shared().reload();

    // Above any real time, so the first run replaces it: min(1e9, 2.0) is 2.0.
    double ours = 1e9, tools = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double a = installOnce(dir + "ours/", versionUrl, packageUrl, md5);
        const double b = toolsOnce(dir + "tools/", versionUrl, packageUrl);
        // Checked before the minimum is taken, because a -1 would win it and be reported as the
        // best time.
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "update.bench: a run failed (updater %.3f, tools %.3f)\n", a, b);
            server.stop();
            serving.join();
            std::filesystem::remove_all(dir);
            return 1;
        }
        ours = std::min(ours, a);
        tools = std::min(tools, b);
    }
    bench::report("update.install 50 MB", ours, tools, "curl+md5sum+unzip", "s",
                  bench::Better::Lower, 0);
    // stop() must come before join(), which otherwise waits forever; the folder goes last, once
    // nothing serves from it.
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main() { return rc::bench::runMain(); }
