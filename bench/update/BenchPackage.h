// The 50 MB content package both update benchmarks install, the content
// folder that serves it, and their scratch folder.
#pragma once

#include <minizip/zip.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/devserver/update/UpdateRole.h"

namespace rc::bench {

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

// Lays out an update server's content folder: version "2" and the package
// at packages/p.zip; *md5 is the package's MD5. False with a line on `log`.
inline bool writeContent(const std::string& content, std::string* md5, std::FILE* log) {
    std::filesystem::create_directories(content + "packages");
    std::filesystem::create_directories(content + "static/spinaura/zokandroid");
    std::ofstream(content + rc::devserver::UpdateRole::kVersionPath, std::ios::binary) << "2";
    if (!writePackage(content + "packages/p.zip")) {
        std::fprintf(log, "update bench: cannot write the package\n");
        return false;
    }
    std::ifstream in(content + "packages/p.zip", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *md5 = rc::devserver::md5Hex(bytes);
    return true;
}

}  // namespace rc::bench
