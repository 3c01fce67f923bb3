// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace enginetest {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rc-engine-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change.
        if (!mkdtemp(&pattern[0])) std::abort();
        path_ = pattern + "/";
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Ends with "/".
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    // Lets a test name a file in a subdirectory that does not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace enginetest
