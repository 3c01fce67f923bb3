/*
 * Writes the ZIP archives and plain files that the script tests read. A file or archive that
 * cannot be opened, or an entry that cannot be added, throws with the path in the message, so a
 * test stops at its setup.
 */
#include "tests/script/TestArchive.h"

#include <minizip/zip.h>

#include <cstdio>
#include <stdexcept>

namespace rc::test {

void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("zipOpen64 failed for " + path);
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info = {};
        // Empty entries, such as directories, are opened and closed without a write.
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            (!bytes.empty() &&
             zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) !=
                 ZIP_OK) ||
            zipCloseFileInZip(zf) != ZIP_OK) {
            // The handle is closed before the throw, since nothing else would release it.
            zipClose(zf, nullptr);
            throw std::runtime_error("cannot add " + name + " to " + path);
        }
    }
    if (zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed for " + path);
}

// Binary mode keeps zero bytes and line ends as given.
std::string TemporaryFolder::write(const std::string& name, const std::string& bytes) const {
    std::string full = file(name);
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + full);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return full;
}

}  // namespace rc::test
