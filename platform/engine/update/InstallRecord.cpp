/*
 * Turns the record file into two lists of names and back into lines of text. A change takes
 * read(), then addFiles() or addPackage(), then write(): write() replaces the whole file, so names
 * not read first would be lost. read() and write() share the two name checks, so a written line
 * passes when read again.
 */
#include "platform/engine/update/InstallRecord.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/engine/files/DurableFile.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/update/PackageInstaller.h"

namespace rc {

const char* const InstallRecord::kFileName = ".reelcore-installed";

// The prefix test covers the first 9 characters, so ".reelcore-x" is refused and "a/.reelcore" is
// not. A line break inside a name would split its line in two.
bool InstallRecord::isRecordableName(const std::string& name) {
    return name.size() <= kMaxNameBytes && PackageInstaller::isSafeEntryName(name) &&
           name.compare(0, 9, ".reelcore") != 0 && name.find('\n') == std::string::npos &&
           name.find('\r') == std::string::npos;
}

// The explicit length 3 keeps the zero byte in the searched set; without it the string would end
// before that byte.
bool InstallRecord::isRecordablePackage(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes &&
           name.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

InstallRecord InstallRecord::read(const std::string& storageDir) {
    InstallRecord record;
    const std::string path = storageDir + kFileName;
    std::string bytes;
    bool tooLarge = false;
    if (!readSmallFile(path, kMaxRecordBytes, &bytes, &tooLarge)) {
        if (tooLarge) {
            log("InstallRecord: %s is over %zu bytes; damaged", path.c_str(), kMaxRecordBytes);
            record.damaged_ = true;
        }
        return record;
    }
    std::set<std::string> files, packages;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            record.damaged_ = true;  // a last line without its end: torn
            break;
        }
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        ++lines;
        const bool isFile = line.compare(0, 5, "file ") == 0;
        const bool isPackage = line.compare(0, 8, "package ") == 0;
        // An unknown line gives an empty name, which the package check refuses.
        const std::string name = line.substr(isFile ? 5 : isPackage ? 8 : line.size());
        const bool fits = isFile ? isRecordableName(name) : isRecordablePackage(name);
        if ((!isFile && !isPackage) || !fits) {
            record.damaged_ = true;
            continue;
        }
        // The sets drop repeats while the vectors keep the order of the file.
        if (isFile && files.insert(name).second) record.files_.push_back(name);
        if (isPackage && packages.insert(name).second) record.packages_.push_back(name);
    }
    if (record.damaged_) log("InstallRecord: %s holds damaged lines", path.c_str());
    // Lines are counted before their check: three good lines with one repeat give 3 against 2
    // names, hence untidy.
    record.untidy_ =
        record.damaged_ || lines != record.files_.size() + record.packages_.size();
    return record;
}

void InstallRecord::addFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (std::find(files_.begin(), files_.end(), name) == files_.end()) files_.push_back(name);
}

void InstallRecord::addPackage(const std::string& name) {
    if (std::find(packages_.begin(), packages_.end(), name) == packages_.end())
        packages_.push_back(name);
}

// Names that fail their check are left out, since such a line would make the next read() report
// damage.
bool InstallRecord::write(const std::string& storageDir, std::string* error) const {
    std::string text;
    for (const std::string& f : files_)
        if (isRecordableName(f)) text += "file " + f + "\n";
    for (const std::string& p : packages_)
        if (isRecordablePackage(p)) text += "package " + p + "\n";
    return writeFileDurably(storageDir + kFileName, text, Durability::PowerLoss, error);
}

void InstallRecord::remove(const std::string& storageDir) {
    ::unlink((storageDir + kFileName).c_str());
}

}  // namespace rc
