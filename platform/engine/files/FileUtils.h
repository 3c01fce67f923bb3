// File utilities: where files are read from and written to.
// - writable path: a directory ending with "/", created on demand;
// - packaged-resource root: the app's packaged resources (a directory on the
//   desktop), ending with "/";
// - search path: entries tried in order by fullPathForFilename(). An absolute
//   entry is used as it is, a relative one under the resource root, and ""
//   is the resource root itself. Entries are kept as given.
// Lookups never cache: a file written a moment ago is found by the next call.
// Main thread, except the pure path helpers (isAbsolutePath).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rc {

class FileUtils {
public:
    static FileUtils& shared();

    const std::string& writablePath() const { return writablePath_; }
    void setWritablePath(const std::string& path);  // adds the trailing "/"
    const std::string& resourceRoot() const { return resourceRoot_; }
    void setResourceRoot(const std::string& path);  // adds the trailing "/"

    const std::vector<std::string>& searchPaths() const { return searchPaths_; }
    void setSearchPaths(const std::vector<std::string>& paths);  // replaces the list
    void addSearchPath(const std::string& path, bool front = false);

    // The first existing file for `filename`: an absolute filename as it is if
    // it exists, otherwise each search-path entry + filename in order. Empty
    // when nothing exists.
    std::string fullPathForFilename(const std::string& filename) const;
    // Where fullPathForFilename looks for a relative `filename`, for error
    // lines: the search-path folders as it resolves them, comma-separated
    // ("/w/1.0/, /w/, /res/"); "(empty search path)" when there are none.
    std::string searchedFolders() const;
    // True when fullPathForFilename finds the file.
    bool isFileExist(const std::string& filename) const;
    // Reads the whole file found for `filename` into *out; false when missing,
    // unreadable, or larger than maxFileBytes() (size checked before
    // reading, logged). Every resource read goes through here (images,
    // layouts, atlases, fonts, shaders, settings.json), downloaded content
    // included.
    bool getFileData(const std::string& filename, std::string* out) const;
    // The cap: setMaxFileBytes() when set, else the settings table's
    // environment-only "resource_max_file_bytes" (REELCORE_RESOURCE_MAX_FILE_BYTES,
    // its default and bounds from the table; a bad value is a warning line).
    // Not a settings.json key: that file is itself read through getFileData.
    // Any thread.
    static std::uint64_t maxFileBytes();
    // 0 brings back the environment or the default.
    static void setMaxFileBytes(std::uint64_t bytes);

    static bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
    // Creates a directory and its parents; true when it exists afterwards.
    static bool createDirectories(const std::string& path);

private:
    std::string resolveEntry(const std::string& entry) const;
    std::string writablePath_;
    std::string resourceRoot_;
    std::vector<std::string> searchPaths_;
    static std::atomic<std::uint64_t> maxFileBytesOverride_;
};

}  // namespace rc
