// User-default store: named text values kept in one file of the writable
// directory ("UserDefault.dat"). Values set here live in memory until
// flush() writes the whole store: a temporary file is written and synced,
// then renamed over the old one, so a crash at any moment leaves either the
// old or the new store on disk, never a mix. Keys and values are byte
// strings (zeros and any other byte included).
// The file is read only when its size is within "user_default_max_bytes"
// (default 32 MiB); a larger one is treated as damaged (moved aside to
// "UserDefault.dat.damaged", the store starts empty), and flush() does not
// write a store that would pass the cap (false and a log line; the file on
// disk stays as it was).
// Main thread in the game; the store locks itself, so other threads are safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace rc {

class UserDefault {
public:
    // The process-wide store, loaded from the writable directory at first use.
    static UserDefault& shared();

    // The stored text, or empty text when the key is absent.
    std::string getStringForKey(const std::string& key);
    // The stored text, or `fallback` when the key is absent.
    std::string getStringForKey(const std::string& key, const std::string& fallback);
    void setStringForKey(const std::string& key, const std::string& value);
    // Writes the store to disk; false (and a log line) when it cannot.
    bool flush();

    // Forgets the values in memory and reads the file again from the current
    // writable directory (tests, and after the writable path changes).
    void reload();
    // The file's size cap, from the setting.
    static std::uint64_t maxFileBytes();
    // The file the store lives in.
    std::string filePath();

    // Encodes and decodes the file format; decode() is false for anything
    // that is not a whole, intact store.
    static std::string encode(const std::map<std::string, std::string>& values);
    static bool decode(const std::string& bytes, std::map<std::string, std::string>* values);

private:
    UserDefault() = default;
    void loadLocked();

    std::mutex mutex_;
    bool loaded_ = false;
    std::string path_;
    std::map<std::string, std::string> values_;
};

}  // namespace rc
