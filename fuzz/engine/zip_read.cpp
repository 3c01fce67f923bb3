// Content packages and script archives are ZIP files from outside: opening
// and reading every entry of any bytes must fail cleanly or succeed.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzDir.h"
#include "platform/engine/zip/ZipFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = rc::fuzz::fuzzDir("reelcore-fuzz-zip") + "input.zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    rc::ZipFile zip;
    if (!zip.open(path)) return 0;
    std::string bytes;
    for (std::size_t i = 0; i < zip.entries().size() && i < 64; ++i) {
        // Bounded: a claimed size is only a claim, the sink stops large ones.
        std::size_t total = 0;
        zip.read(i, [&](const char*, std::size_t n) { return (total += n) < (1u << 20); });
    }
    return 0;
}
