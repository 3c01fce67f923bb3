// The SDK settings file is read at every start from the writable directory:
// whatever it holds, opening never crashes or hangs, and a file that opens
// commits and opens again to the same members.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/FuzzDir.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = rc::fuzz::fuzzDir("rc-sdk-fuzz");
    zok_setWritablePath(dir.c_str());
    const std::string file = dir + ZOK_SETTINGS_FILE;
    std::filesystem::remove(file + ".damaged");
    rc::fuzz::writeInput(file, data, size);
    if (zok_settings_init() != 0) return 0;
    const char* uuid = nullptr;
    std::string before = zok_settings_get_str(&uuid, "uuid") == 0 ? uuid : "(none)";
    if (zok_settings_set_str("born", "true") != 0) std::abort();
    int committed = zok_settings_commit();
    zok_settings_close();
    if (committed != 0) return 0;                // over the size cap: not written
    if (zok_settings_init() != 0) std::abort();  // what the store wrote, it reads back
    const char* born = nullptr;
    if (zok_settings_get_str(&born, "born") != 0 || std::string(born) != "true") std::abort();
    std::string after = zok_settings_get_str(&uuid, "uuid") == 0 ? uuid : "(none)";
    if (after != before) std::abort();
    zok_settings_close();
    return 0;
}
