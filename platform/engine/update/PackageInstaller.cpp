/*
 * Installs an archive by unpacking it into a staging folder and then renaming its files into
 * place. install() runs the whole sequence and hands over two lists, folders and files, that the
 * unpacking loop fills and the target check, the record and the renames use. The order matters:
 * nothing installed changes until the archive has been read in full, and the record is written
 * before the first rename. ZipFile supplies the bytes and checks them, and InstallRecord keeps the
 * names.
 */
#include "platform/engine/update/PackageInstaller.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/engine/settings/Settings.h"
#include "platform/engine/update/InstallRecord.h"
#include "platform/engine/zip/ZipFile.h"

namespace fs = std::filesystem;

namespace rc {

const char* const PackageInstaller::kStagingFolderName = ".reelcore-staging";
const char* const PackageInstaller::kInstallRecordName = ".reelcore-installed";  // InstallRecord::kFileName

namespace {

std::string errorText(int err) { return std::strerror(err); }

// Writes all of `size` bytes; false with errno kept in *err.
bool writeAll(int fd, const char* data, std::size_t size, int* err) {
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a signal
    // that interrupts it is no failure.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Makes a folder's entries durable (after renames into it); best effort.
void syncFolder(const std::string& path) {
    // A rename changes the folder, not the file, so syncing the file alone would not make its new
    // name durable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Removes the staging folder however the install ends.
struct StagingFolder {
    // Ends with "/", because entry names are appended to it directly. The destructor also runs on
    // the early returns of install().
    std::string path;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// What keeps the package's folders and files from their places ("" none):
// a file where the package has a folder, or the other way round.
std::string blockedTarget(const std::string& storageDir, const std::vector<std::string>& folders,
                          const std::vector<std::string>& files) {
    // Follows symbolic links, so a link to a folder counts as a folder. A path that does not exist
    // blocks nothing.
    auto notAFolder = [](const std::string& path) {
        std::error_code e;
        const fs::file_status s = fs::status(path, e);
        return fs::exists(s) && !fs::is_directory(s);
    };
    auto blockedParent = [&](const std::string& name) -> std::string {
        // Tries each parent in turn: for "a/b/c.png" these are "a" and "a/b".
        for (std::size_t at = name.find('/'); at != std::string::npos;
             at = name.find('/', at + 1)) {
            const std::string parent = storageDir + name.substr(0, at);
            if (notAFolder(parent)) return parent;
        }
        return "";
    };
    for (const std::string& name : folders) {
        std::string blocked = blockedParent(name);
        if (blocked.empty() && notAFolder(storageDir + name)) blocked = storageDir + name;
        if (!blocked.empty()) return blocked + " is a file where the package has a folder";
    }
    for (const std::string& name : files) {
        const std::string blocked = blockedParent(name);
        if (!blocked.empty()) return blocked + " is a file where the package has a folder";
        std::error_code e;
        // Looks at the link itself here: rename() replaces a symbolic link, even one to a folder,
        // but cannot put a file over a real folder.
        if (fs::is_directory(fs::symlink_status(storageDir + name, e)))
            return storageDir + name + " is a folder where the package has a file";
    }
    return "";
}

}  // namespace

// ZipFile::read() tests a cap only when it is above zero, so a setting of 0 turns that cap off.
ZipFile::Limits PackageInstaller::packageZipLimits() {
    ZipFile::Limits limits;
    limits.maxEntryBytes =
        static_cast<std::uint64_t>(numberSetting("zip_max_entry_bytes"));
    limits.maxTotalBytes =
        static_cast<std::uint64_t>(numberSetting("zip_max_total_bytes"));
    return limits;
}

PackageInstaller::PackageInstaller(std::string storageDir, const std::atomic<bool>* cancelled)
    : storageDir_(std::move(storageDir)), cancelled_(cancelled) {
    if (!storageDir_.empty() && storageDir_.back() != '/') storageDir_ += '/';
}

bool PackageInstaller::fail(std::string message) {
    error_ = std::move(message);
    return false;
}

// Walks the name part by part. Empty and "." parts do not count as the first one, so
// "./.reelcore-staging/x" is refused like ".reelcore-staging/x", while "a/.reelcore-staging"
// passes.
bool PackageInstaller::isSafeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    bool first = true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            // The staging folder holds the install in progress; an entry there
            // would be moved into itself and lost.
            if (first && part == kStagingFolderName) return false;
            first = false;
        }
        start = end + 1;
    }
    return true;
}

// Every failure returns through fail(), and the staging folder goes with the local that owns it.
// The caller must not run two installs on one storage directory, since both would use the same
// staging folder.
bool PackageInstaller::install(const std::string& archivePath) {
    error_.clear();
    if (storageDir_.empty())
        return fail("no storage directory to install " + archivePath + " into");

    ZipFile zip;
    if (!zip.open(archivePath)) return fail(zip.error());
    zip.setLimits(packageZipLimits());
    const std::vector<ZipFile::Entry>& entries = zip.entries();
    // All names are checked before the first file is created, so one bad entry at the end still
    // stops the archive as a whole.
    for (const ZipFile::Entry& e : entries) {
        if (!isSafeEntryName(e.name))
            return fail("package " + archivePath + " refused: entry '" + e.name +
                        "' would be written outside " + storageDir_);
        if (e.encrypted)
            return fail("package " + archivePath + " refused: entry '" + e.name + "' is encrypted");
    }

    StagingFolder staging{storageDir_ + kStagingFolderName + "/"};
    std::error_code ec;
    // A killed process runs no destructor, so leftovers of an earlier install are cleared before
    // the folder is made anew.
    fs::remove_all(staging.path, ec);
    fs::create_directories(staging.path, ec);
    if (ec) return fail("cannot create staging folder " + staging.path + ": " + ec.message());

    // 1. Everything into the staging folder.
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stopped()) return fail("install of " + archivePath + " cancelled");
        const ZipFile::Entry& e = entries[i];
        const std::string staged = staging.path + e.name;
        if (e.isDirectory) {
            fs::create_directories(staged, ec);
            if (ec) return fail("cannot create folder " + staged + ": " + ec.message());
            folders.push_back(e.name);
            continue;
        }
        // An archive need not list its folders, so the parents of a file are made from its name.
        fs::create_directories(fs::path(staged).parent_path(), ec);
        if (ec) return fail("cannot create folder for " + staged + ": " + ec.message());
        const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return fail("cannot create " + staged + ": " + errorText(errno));
        // Stays 0 unless the disk fails, which tells a write error from a broken archive when the
        // message is chosen below.
        int err = 0;
        bool ok = zip.read(
            i, [&](const char* data, std::size_t size) { return writeAll(fd, data, size, &err); });
        // Synced before the rename, so that a power loss cannot leave the final name on a file
        // whose bytes never reached the disk.
        if (ok && ::fsync(fd) != 0) {
            err = errno;
            ok = false;
        }
        // The descriptor is closed on failure too, but a close error counts only when nothing
        // failed earlier, so the first cause is the one reported.
        if (::close(fd) != 0 && ok) {
            err = errno;
            ok = false;
        }
        if (!ok) {
            if (err) return fail("cannot write " + staged + ": " + errorText(err));
            return fail("cannot unpack entry '" + e.name + "' of " + archivePath + ": " +
                        zip.error());
        }
        // With a repeated name the later entry overwrites the staged file, and the name is listed
        // once: a second rename would find the staged file already gone.
        if (seen.insert(e.name).second) files.push_back(e.name);
    }

    // 2. Targets that cannot take what the package holds stop the install
    // before anything installed changes.
    const std::string blocked = blockedTarget(storageDir_, folders, files);
    if (!blocked.empty()) return fail("cannot install " + archivePath + ": " + blocked);

    // The record first: a kill during the renames leaves no installed file
    // unlisted.
    {
        // Reading first keeps the names of earlier packages. If a later step fails, the record may
        // list files that were not moved.
        InstallRecord record = InstallRecord::read(storageDir_);
        record.addFiles(files);
        std::string why;
        if (!record.write(storageDir_, &why))
            return fail("cannot write the install record: " + why);
    }

    // 3. Into place: one atomic rename per file.
    for (const std::string& name : folders) {
        fs::create_directories(storageDir_ + name, ec);
        if (ec) return fail("cannot create folder " + storageDir_ + name + ": " + ec.message());
    }
    std::set<std::string> touched;
    // A failure here leaves the files already moved in their new state and the rest in their old
    // one. There is no rollback.
    for (const std::string& name : files) {
        const std::string target = storageDir_ + name;
        const std::string parent = fs::path(target).parent_path().string();
        fs::create_directories(parent, ec);
        if (ec) return fail("cannot create folder " + parent + ": " + ec.message());
        if (::rename((staging.path + name).c_str(), target.c_str()) != 0)
            return fail("cannot move " + name + " into " + storageDir_ + ": " + errorText(errno));
        // A set, so a folder that received many files is synced once.
        touched.insert(parent);
    }
    for (const std::string& folder : touched) syncFolder(folder);
    return true;
}

}  // namespace rc
