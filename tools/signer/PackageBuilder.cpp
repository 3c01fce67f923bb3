/*
 * Turns a content folder into a ZIP package whose bytes depend on the files' names and contents
 * alone. listContent walks the folder and gives sorted relative names; writePackage takes such a
 * list, stores the files in that order and then reads the archive back against the same list. Both
 * join folder and name directly, so the folder must already end with a slash. Failures come back
 * as false with a one-line reason in *why.
 */
#include "tools/signer/PackageBuilder.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/engine/update/InstallRecord.h"
#include "platform/engine/zip/ZipFile.h"

namespace signer {

namespace fs = std::filesystem;

namespace {

// 1980-01-01 00:00:00, the first time a ZIP entry can carry (DOS date in the
// high half: day 1, month 1, year 0; time 0).
constexpr uLong kFixedDosDate = (1u << 21) | (1u << 16);
// Files are streamed through a buffer of this size, so a large one is never held whole, and each
// length fits the unsigned count that zipWriteInFileInZip takes.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

bool listContent(const std::string& folder, std::vector<std::string>* names, std::string* why) {
    names->clear();
    std::error_code error;
    const fs::file_status top = fs::symlink_status(folder, error);
    if (error || !fs::is_directory(top)) {
        *why = "the content folder " + folder + " is not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(folder, error), end;
    // A failed step also ends the walk, so the loop's end alone does not mean success; the test of
    // error after it tells the two apart.
    for (; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(folder).generic_string();
        // The status of the entry itself, not of what it points to; otherwise a link to a regular
        // file would pass as that file.
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        if (fs::is_symlink(status)) {
            *why = "content " + folder + name +
                   " is a symbolic link; a package holds files only (put the file itself there)";
            return false;
        }
        // Folders get no entry of their own, so an empty one leaves no trace in the package.
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            *why = "content " + folder + name + " is not a regular file";
            return false;
        }
        if (!rc::InstallRecord::isRecordableName(name)) {
            *why = "content " + folder + name +
                   ": the game does not install a file under that name (names starting with "
                   "\".reelcore\" are the updater's own; line breaks are refused)";
            return false;
        }
        names->push_back(name);
    }
    if (error) {
        *why = "cannot list the content folder " + folder + ": " + error.message();
        return false;
    }
    if (names->empty()) {
        *why = "the content folder " + folder + " holds no file";
        return false;
    }
    // Directory order is unspecified and may differ between machines. Sorting whole paths makes it
    // fixed: "res.txt" comes before "res/a", because "." is 0x2e and "/" is 0x2f.
    std::sort(names->begin(), names->end());
    return true;
}

bool writePackage(const std::string& folder, const std::vector<std::string>& names,
                  const std::string& path, std::string* why) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        *why = "cannot create the package " + path + ": " + std::strerror(errno);
        return false;
    }
    // Closes the archive if it is still open, then deletes the file, so every failure after
    // creation goes through here.
    auto fail = [&](const std::string& text) {
        if (zip) zipClose(zip, nullptr);
        std::remove(path.c_str());
        *why = text;
        return false;
    };
    std::vector<char> buffer(kChunk);
    for (const std::string& name : names) {
        const std::string source = folder + name;
        std::error_code error;
        // Taken before reading, because the entry's ZIP64 choice must be made before its data is
        // written; it is compared with the copied count afterwards.
        const std::uintmax_t size = fs::file_size(source, error);
        std::ifstream in(source, std::ios::binary);
        if (error || !in) return fail("cannot read " + source + ": " + std::strerror(errno));
        zip_fileinfo info = {};
        info.dosDate = kFixedDosDate;
        // Sizes from 4294967295 up need ZIP64: the 32-bit size field reserves that value as its
        // marker.
        const int zip64 = size >= 0xffffffffu ? 1 : 0;
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_BEST_COMPRESSION, zip64) != ZIP_OK)
            return fail("cannot add " + name + " to the package " + path);
        std::uintmax_t copied = 0;
        // The last short read sets the stream's fail state yet still delivers bytes, so gcount
        // decides. A file of 100000 bytes gives 65536, then 34464, and the loop ends.
        while (in) {
            in.read(buffer.data(), std::streamsize(buffer.size()));
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            if (zipWriteInFileInZip(zip, buffer.data(), unsigned(n)) != ZIP_OK)
                return fail("cannot write " + name + " into the package " + path);
            copied += std::uintmax_t(n);
        }
        // Reaching the end sets failbit as a matter of course, so only badbit and the byte count
        // tell a broken read or a file that changed size meanwhile.
        if (in.bad() || copied != size) return fail("cannot read " + source + " to its end");
        if (zipCloseFileInZip(zip) != ZIP_OK)
            return fail("cannot write " + name + " into the package " + path);
    }
    const int closed = zipClose(zip, nullptr);
    // zipClose frees the handle even when it reports an error; null keeps fail from closing it a
    // second time.
    zip = nullptr;
    if (closed != ZIP_OK) return fail("cannot finish the package " + path);

    // What the device's reader makes of it.
    rc::ZipFile reader;
    if (!reader.open(path))
        return fail("the package " + path + " does not read back: " + reader.error());
    if (reader.entries().size() != names.size())
        return fail("the package " + path + " reads back with another number of entries");
    // Entries must match the names index by index. The callback drops the data and returns true to
    // go on, since only the reader's own checks matter here.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (reader.entries()[i].name != names[i] ||
            !reader.read(i, [](const char*, std::size_t) { return true; }))
            return fail("the package " + path + " does not read back: entry " + names[i] + ": " +
                        reader.error());
    }
    return true;
}

bool isPlainPackageName(const std::string& name) {
    // Refusing a leading dot also rules out "." and "..".
    if (name.empty() || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace signer
