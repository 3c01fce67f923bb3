// A private directory for the whole fuzz run, removed at exit, and writing
// one input into a file there.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace sdkfuzz {

inline const std::string& fuzzDir() {
    static std::string dir = [] {
        char name[] = "/tmp/rc-sdk-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        std::string made = name;
        static struct Remover {
            std::string path;
            ~Remover() { std::filesystem::remove_all(path); }
        } remover{made};
        return made;
    }();
    return dir;
}

inline void writeInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace sdkfuzz
