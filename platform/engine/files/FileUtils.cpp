/*
 * Turns file names into full paths and reads whole files under a size cap. The directories are
 * stored absolute and with a trailing slash, so that paths are built by plain concatenation.
 * Search entries stay as given and are resolved at each lookup, which lets a change of resource
 * root take effect at once. Existence checks and reads share that one lookup, so they agree on
 * which file a name means.
 */
#include "platform/engine/files/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/engine/config/rc_settings_table.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {

// An empty path becomes "/", so callers put a directory in front first.
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string currentDirectory() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) return buffer;
    return ".";
}

// Relative directories are taken against the current directory once, when
// set, so that a later chdir does not move them.
std::string absoluteDirectory(const std::string& path) {
    if (FileUtils::isAbsolutePath(path)) return withSlash(path);
    // With "/w" as current directory, "a" gives "/w/a/" and "" gives "/w/".
    return withSlash(withSlash(currentDirectory()) + path);
}

// stat follows symbolic links, so a link to a regular file counts; a folder of that name does not.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileUtils& FileUtils::shared() {
    // Built once on first use and never deleted, so it stays usable while other statics are
    // destroyed at exit.
    static FileUtils* files = [] {
        auto* f = new FileUtils();
        // Desktop defaults until the host or the runner sets its own: the
        // current directory holds the resources, "writable/" below it is ours.
        f->resourceRoot_ = absoluteDirectory("");
        // Only the path is set here; setWritablePath() is what creates the directory.
        f->writablePath_ = absoluteDirectory("writable");
        f->searchPaths_ = {""};
        return f;
    }();
    return *files;
}

void FileUtils::setWritablePath(const std::string& path) {
    // The new path is kept even when the directory cannot be created; that failure is only logged.
    writablePath_ = absoluteDirectory(path);
    if (!createDirectories(writablePath_))
        log("FileUtils: cannot create the writable directory %s: %s", writablePath_.c_str(),
            std::strerror(errno));
}

void FileUtils::setResourceRoot(const std::string& path) {
    resourceRoot_ = absoluteDirectory(path);
}

void FileUtils::setSearchPaths(const std::vector<std::string>& paths) { searchPaths_ = paths; }

void FileUtils::addSearchPath(const std::string& path, bool front) {
    // An entry appears once: adding it again moves it.
    for (auto it = searchPaths_.begin(); it != searchPaths_.end(); ++it) {
        // Entries are compared as text, so "a" and "a/" are two entries. The loop must stop after
        // the erase, which invalidates the iterator. With {A, B}, adding A at the back gives {B,
        // A}.
        if (*it == path) {
            searchPaths_.erase(it);
            break;
        }
    }
    if (front)
        searchPaths_.insert(searchPaths_.begin(), path);
    else
        searchPaths_.push_back(path);
}

std::string FileUtils::resolveEntry(const std::string& entry) const {
    if (entry.empty()) return resourceRoot_;
    if (isAbsolutePath(entry)) return withSlash(entry);
    // With the root "/res/", the entry "img" gives "/res/img/".
    return withSlash(resourceRoot_ + entry);
}

std::string FileUtils::fullPathForFilename(const std::string& filename) const {
    if (filename.empty()) return std::string();
    if (isAbsolutePath(filename)) return isRegularFile(filename) ? filename : std::string();
    // The first match wins, so a file under an earlier entry hides one of the same name under a
    // later entry.
    for (const std::string& entry : searchPaths_) {
        std::string candidate = resolveEntry(entry) + filename;
        if (isRegularFile(candidate)) return candidate;
    }
    return std::string();
}

std::string FileUtils::searchedFolders() const {
    std::string text;
    for (const std::string& entry : searchPaths_)
        text += (text.empty() ? "" : ", ") + resolveEntry(entry);
    return text.empty() ? "(empty search path)" : text;
}

bool FileUtils::isFileExist(const std::string& filename) const {
    return !fullPathForFilename(filename).empty();
}

std::atomic<std::uint64_t> FileUtils::maxFileBytesOverride_{0};

void FileUtils::setMaxFileBytes(std::uint64_t bytes) { maxFileBytesOverride_ = bytes; }

std::uint64_t FileUtils::maxFileBytes() {
    // From the environment alone, not the settings module: that one reads
    // its own file through getFileData, under its lock.
    if (const std::uint64_t set = maxFileBytesOverride_.load()) return set;
    return static_cast<std::uint64_t>(rc_setting_environment_number("resource_max_file_bytes"));
}

bool FileUtils::getFileData(const std::string& filename, std::string* out) const {
    std::string path = fullPathForFilename(filename);
    // A missing file is not logged here, unlike the failures after it.
    if (path.empty() || !out) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        log("FileUtils: cannot open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // Files may come with downloaded content: the size is checked before
    // reading, and no more than the cap is read even if the file grows.
    const std::uint64_t cap = maxFileBytes();
    struct stat st;
    // If fstat fails, the cap is still kept by the read loop below.
    if (::fstat(::fileno(file), &st) == 0 && std::uint64_t(st.st_size) > cap) {
        std::fclose(file);
        log("FileUtils: %s has %llu bytes, over the cap of %llu; not read", path.c_str(),
            static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(cap));
        return false;
    }
    std::string data;
    char buffer[65536];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before appending, so data never holds more than the cap.
        if (data.size() + n > cap) {
            tooLarge = true;
            break;
        }
        data.append(buffer, n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    bool ok = !tooLarge && !std::ferror(file);
    std::fclose(file);
    if (tooLarge) {
        log("FileUtils: %s grew past the cap of %llu bytes; not read", path.c_str(),
            static_cast<unsigned long long>(cap));
        return false;
    }
    if (!ok) {
        log("FileUtils: cannot read %s", path.c_str());
        return false;
    }
    // *out changes only here, so a failed read leaves the caller's string as it was.
    out->swap(data);
    return true;
}

bool FileUtils::createDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // The search starts after the last slash, so each turn takes one more component: "/a/b"
        // tries "/a", then "/a/b". At the last one, next is npos, substr takes the whole path and
        // the loop ends.
        std::size_t next = path.find('/', at + 1);
        partial = path.substr(0, next);
        if (!partial.empty() && partial != "/") {
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        at = next;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the result must be
    // checked to be a directory.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace rc
