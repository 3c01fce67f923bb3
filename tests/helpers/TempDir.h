// Temporary folders of tests, child programs and fuzzers: a fresh folder
// under the system's temporary directory, removed with everything in it when
// the object goes away; one folder for the whole process, removed at normal
// exit; and the bare maker for a folder its caller removes. Header-only, so
// that programs linking the library alone (child programs, fuzzers) use it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rc::test {

// Makes a fresh folder TAG-XXXXXX under the system's temporary directory and
// answers its path, ending with "/"; "" when it cannot. The caller removes it.
inline std::string makeTempFolder(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (!mkdtemp(&pattern[0])) return "";
    return pattern + "/";
}

class TempDir {
public:
    // The folder is named TAG-XXXXXX, so that a leftover shows who made it.
    explicit TempDir(const std::string& tag = "rc-test")
        : path_(makeTempFolder(tag)), owner_(getpid()) {
        if (path_.empty()) {
            std::fprintf(stderr, "TempDir: cannot make a folder %s-XXXXXX\n", tag.c_str());
            std::abort();
        }
    }
    // Only the process that made the folder removes it: a forked child that
    // exits normally leaves its parent's folder alone.
    ~TempDir() {
        if (getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Ends with "/".
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
    pid_t owner_;
};

// The process's own folder: made on the first call (named after that call's
// tag), removed when the process exits normally.
inline const TempDir& processTempDir(const std::string& tag = "rc-test") {
    static const TempDir dir(tag);
    return dir;
}

// Writes bytes to path, making the folders along it.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of path; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace rc::test
