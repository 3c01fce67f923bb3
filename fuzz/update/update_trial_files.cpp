// The launch trial's state file and the install record are files on disk,
// so hostile: any bytes in them lead to a decision, never to an exception,
// a crash, a file moved outside the writable folder or a hang. The input is
// STATE \0 RECORD.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzDir.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/PackageInstaller.h"
#include "sources/update/LaunchTrial.h"

namespace {

std::string g_dir;

void setUpOnce() {
    if (!g_dir.empty()) return;
    const std::string& dir = rc::fuzz::fuzzDir("fuzz-update-trial");
    g_dir = dir + "writable/";
    rc::FileUtils::shared().setWritablePath(g_dir);
    rc::FileUtils::shared().setResourceRoot(dir);
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpOnce();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    std::filesystem::create_directories(g_dir, ec);
    // A canary beside the writable folder: nothing may move it.
    write(g_dir + "../canary", "x");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t at = input.find('\0');
    write(g_dir + reel::LaunchTrial::kStateFileName, input.substr(0, at));
    write(g_dir + rc::PackageInstaller::kInstallRecordName,
          at == std::string::npos ? "file a.txt\n" : input.substr(at + 1));
    write(g_dir + "a.txt", "a");
    rc::UserDefault::shared().reload();
    reel::LaunchTrial::isRefusedVersion(g_dir, "2");
    reel::LaunchTrial::attempts(g_dir, "2");
    reel::LaunchTrial::beforeBoot(g_dir, "2");
    reel::LaunchTrial::beforeBoot(g_dir, "2");
    reel::LaunchTrial::beforeBoot(g_dir, "2");
    if (!std::filesystem::exists(g_dir + "../canary")) __builtin_trap();
    return 0;
}
