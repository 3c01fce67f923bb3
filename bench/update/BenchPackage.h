// The 50 MB content package both update benchmarks install, and their
// scratch folder.
#pragma once

#include <minizip/zip.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace benchpkg {

constexpr int kFiles = 40;
constexpr std::size_t kFileBytes = 1280 * 1024;  // 40 x 1.25 MB, stored incompressible: 50 MB

// A new folder under the temporary directory, with a trailing "/"; "" on failure.
inline std::string tempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(&pattern[0])) return "";
    return pattern + "/";
}

// Writes the package: kFiles entries of random bytes, stored at level 0 so
// the archive is as large as its content. Always the same bytes.
inline bool writePackage(const std::string& path) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> words(kFileBytes / 8);
    for (int i = 0; i < kFiles; ++i) {
        for (auto& w : words) w = random();
        zip_fileinfo info = {};
        const std::string name = "content/part" + std::to_string(i) + ".bin";
        if (zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, 0) != ZIP_OK ||
            zipWriteInFileInZip(zf, words.data(), unsigned(kFileBytes)) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK)
            return false;
    }
    return zipClose(zf, nullptr) == ZIP_OK;
}

}  // namespace benchpkg
