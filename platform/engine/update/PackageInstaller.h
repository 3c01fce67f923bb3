// Unpacks a content package (ZIP archive) into a storage directory so that a
// crash or a kill at any moment leaves every installed file either old or
// new, never torn:
//   1. every entry name is checked first; an absolute path, a ".." component,
//      a zero byte or the updater's own staging folder refuses the whole
//      archive before anything is written;
//   2. the whole archive is unpacked into a staging folder inside the storage
//      directory (same file system), each file synced;
//   3. the targets are checked (a file cannot replace a folder and the other
//      way round), then each file is renamed into place, folders created.
// A failure in 1 to 3 (a broken archive, a full disk) leaves the installed
// files untouched except for the renames already done in 3; the staging
// folder is removed in every case. The archive's inflated bytes are capped
// (settings "zip_max_entry_bytes", default 512 MiB, and
// "zip_max_total_bytes", default 2 GiB) and each entry's CRC-32 is checked
// against the bytes it produced; an entry over a cap or with a wrong CRC
// fails the install like a broken archive. Any thread; one install per storage
// directory at a time.
//
// Before step 3 the names of the files about to be renamed into place are
// added to the install record (InstallRecord, kInstallRecordName in the
// storage directory, written kill-safe), so whatever a package put into the
// storage directory can be found again, even after a kill in step 3.
#pragma once

#include <atomic>
#include <string>

#include "platform/engine/zip/ZipFile.h"

namespace rc {

class PackageInstaller {
public:
    // storageDir ends with "/". `cancelled` (may be null) is polled between
    // entries; a set flag stops the install as a failure.
    PackageInstaller(std::string storageDir, const std::atomic<bool>* cancelled = nullptr);

    // False with the reason in error() when the archive is refused, broken,
    // or cannot be written.
    bool install(const std::string& archivePath);
    const std::string& error() const { return error_; }

    // The caps for package archives, from the settings.
    static ZipFile::Limits packageZipLimits();

    // The staging folder's name inside the storage directory.
    static const char* const kStagingFolderName;
    // The install record's name inside the storage directory.
    static const char* const kInstallRecordName;

    // True for a stored entry name that stays inside the storage directory.
    static bool isSafeEntryName(const std::string& name);

private:
    bool fail(std::string message);
    bool stopped() const { return cancelled_ && cancelled_->load(); }

    std::string storageDir_;
    const std::atomic<bool>* cancelled_;
    std::string error_;
};

}  // namespace rc
