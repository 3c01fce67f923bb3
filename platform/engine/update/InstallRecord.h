// The install record: what content packages put into a storage directory,
// kept in kInstallRecordName there ("file NAME" for each installed file,
// "package NAME" for each package installed whole), so that a fallback can
// find every downloaded file again, even after a kill in the middle of an
// install. Each change rewrites the whole record through the durable writer
// (a kill leaves the old record or the new one). Reading checks every line:
// a name that could leave the storage directory, touches the updater's own
// files (".reelcore…") or is longer than kMaxNameBytes, an unknown line, a
// record over kMaxRecordBytes: the record is damaged (damaged() true) and
// keeps the lines that passed. Any thread; one writer at a time.
#pragma once

#include <string>
#include <vector>

namespace rc {

class InstallRecord {
public:
    static const char* const kFileName;  // ".reelcore-installed"
    static constexpr std::size_t kMaxRecordBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxNameBytes = 4096;

    // Reads the record of `storageDir` (ends with "/"); a missing record is
    // an empty one, not a damaged one.
    static InstallRecord read(const std::string& storageDir);

    const std::vector<std::string>& files() const { return files_; }
    const std::vector<std::string>& packages() const { return packages_; }
    bool damaged() const { return damaged_; }
    // True when the file holds repeats or damaged lines: worth writing again.
    bool untidy() const { return untidy_; }

    // Adds names (repeats are kept once); write() makes it durable.
    void addFiles(const std::vector<std::string>& names);
    void addPackage(const std::string& name);
    bool write(const std::string& storageDir, std::string* error = nullptr) const;
    // Removes the record of `storageDir`.
    static void remove(const std::string& storageDir);

    // True for a stored name that stays inside the storage directory and is
    // none of the updater's own files.
    static bool isRecordableName(const std::string& name);
    // True for a package name (a user-default key) that fits on one line.
    static bool isRecordablePackage(const std::string& name);

private:
    std::vector<std::string> files_;
    std::vector<std::string> packages_;
    bool damaged_ = false;
    bool untidy_ = false;
};

}  // namespace rc
