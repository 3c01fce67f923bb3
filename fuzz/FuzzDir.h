// A private folder for the whole fuzz run (or corpus replay), removed when
// the fuzzer exits normally, and writing one input into a file there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/helpers/TempDir.h"

namespace rc::fuzz {

// The run's folder, ending with "/"; the first call's tag names it.
inline const std::string& fuzzDir(const char* tag) { return rc::test::processTempDir(tag).path(); }

inline void writeInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace rc::fuzz
