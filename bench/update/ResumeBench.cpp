// A 50 MB content package whose download is cut at 50 %, then resumed by
// the asset updater (Range from the partial file), against a full
// re-download of the same package after the same cut (the partial file
// thrown away, as before resume existed), over the same loopback update
// server in the same run. Three runs of each; medians reported. Figures: the
// bytes the second attempt transfers (goal: at most 55 % of the package) and
// the second attempt's time (measured only: on loopback the unpack and the
// file syncs of the install, the same on both sides, outweigh the transfer;
// over a phone's network the saving follows the bytes). The updater's log lines go to
// update_resume_bench.log in the working directory.
#include <httplib.h>
#include <minizip/zip.h>
#include <stdlib.h>

#include <algorithm>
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
using rc::devserver::UpdateRole;

struct Done : rc::AssetsManagerDelegateProtocol {
    bool done = false, ok = false;
    void onError(int) override { done = true; }
    void onProgress(int) override {}
    void onSuccess() override { done = ok = true; }
};

// One update attempt; seconds taken, and whether it installed.
double attempt(rc::AssetsManager* updater, bool* ok) {
    rc::UserDefault::shared().setStringForKey("current-version-code", "1");
    Done done;
    updater->setDelegate(&done);
    const auto start = Clock::now();
    if (!updater->update()) return -1;
    while (!done.done) {
        rc::Scheduler::shared().runPendingTasks();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    updater->setDelegate(nullptr);
    *ok = done.ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Second {
    double seconds = -1;
    double bytes = 0;
};

// Cut at half, then the second attempt: resumed, or from byte 0.
Second cutThenAgain(UpdateRole& role, const std::string& storage, const std::string& versionUrl,
                    const std::string& packageUrl, const std::string& md5, std::size_t size,
                    bool resume) {
    std::filesystem::remove_all(storage);
    rc::Retained<rc::AssetsManager> updater =
        rc::Retained<rc::AssetsManager>::adopt(new rc::AssetsManager("", versionUrl, storage));
    updater->setConnectionTimeout(3);
    updater->setPackageUrl(packageUrl, md5);
    role.setCutBytes(size / 2);
    role.setMode(UpdateRole::Mode::Cut);
    bool ok = true;
    if (attempt(updater.get(), &ok) < 0 || ok) return {};
    role.setMode(UpdateRole::Mode::Normal);
    if (!resume) {
        std::remove((storage + rc::AssetsManager::kTemporaryPackageName).c_str());
        std::remove((storage + rc::AssetsManager::kPartialInfoName).c_str());
    }
    const std::size_t before = role.packageBytesSent();
    Second s;
    s.seconds = attempt(updater.get(), &ok);
    s.bytes = double(role.packageBytesSent() - before);
    if (!ok) s.seconds = -1;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int runMain() {
    if (!std::freopen("update_resume_bench.log", "w", stderr)) return 1;
    const std::string dir = tempDir("rc-resume-bench");
    if (dir.empty()) return 1;
    const std::string content = dir + "content/";
    std::string md5;
    if (!writeContent(content, &md5, stdout)) return 1;
    const std::size_t packageSize = std::filesystem::file_size(content + "packages/p.zip");

    UpdateRole role;
    role.setContentDir(content);
    httplib::Server server;
    role.attach(server);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string versionUrl = base + UpdateRole::kVersionPath;
    const std::string packageUrl = base + "/packages/p.zip";
    rc::FileUtils::shared().setWritablePath(dir + "writable");
    rc::UserDefault::shared().reload();

    std::vector<double> resumedSeconds, resumedBytes, fullSeconds, fullBytes;
    int status = 0;
    for (int run = 0; run < 3 && status == 0; ++run) {
        const Second r =
            cutThenAgain(role, dir + "resumed/", versionUrl, packageUrl, md5, packageSize, true);
        const Second f =
            cutThenAgain(role, dir + "full/", versionUrl, packageUrl, md5, packageSize, false);
        if (r.seconds < 0 || f.seconds < 0) {
            std::fprintf(stdout, "update.resume: a run failed (see update_resume_bench.log)\n");
            status = 1;
            break;
        }
        resumedSeconds.push_back(r.seconds);
        resumedBytes.push_back(r.bytes);
        fullSeconds.push_back(f.seconds);
        fullBytes.push_back(f.bytes);
    }
    if (status == 0) {
        const double mb = 1024.0 * 1024.0;
        bench::report("update.resume 2nd attempt bytes", median(resumedBytes) / mb,
                      median(fullBytes) / mb, "full re-dl", "MB", bench::Better::Lower, 1.8);
        bench::report("update.resume 2nd attempt time", median(resumedSeconds), median(fullSeconds),
                      "full re-dl", "s", bench::Better::Lower, 0);
        bench::reportFigure("update.resume 2nd attempt share",
                            100.0 * median(resumedBytes) / double(packageSize), "% of pkg",
                            bench::Better::Lower, 55);
    }
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);
    return status;
}

}  // namespace
}  // namespace rc::bench

int main() { return rc::bench::runMain(); }
