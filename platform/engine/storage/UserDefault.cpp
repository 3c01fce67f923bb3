/*
 * Keeps a map of byte strings in memory and moves it as a whole to and from one checksummed file.
 * The first call that needs the values runs loadLocked(), which hands the file's bytes to
 * decode(); later changes stay in memory until flush() encodes the map and replaces the file. One
 * mutex guards the map, the path and the loaded flag, and is held during the disk work too. A file
 * that is too large or fails decode() is renamed aside.
 */
#include "platform/engine/storage/UserDefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/engine/files/DurableFile.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/settings/Settings.h"

namespace rc {

namespace {

// File layout:
//   "RCUD1\n"
//   per entry: "<key length> <value length>\n" <key bytes> <value bytes> "\n"
//   "end <entry count> <crc32 of everything before "end", 8 hex digits>\n"
// The lengths make it binary-safe; the count and checksum let a reader tell
// a whole store from anything else.
const char kMagic[] = "RCUD1\n";
const char kFileName[] = "UserDefault.dat";

// The inner call, given no data, yields zlib's starting value for the sum.
unsigned long checksum(const std::string& bytes, std::size_t length) {
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uInt>(length));
}

// Reads a decimal number ending at `stop`; false on anything else.
bool readNumber(const std::string& s, std::size_t* at, char stop, unsigned long long* out) {
    unsigned long long value = 0;
    std::size_t i = *at, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // At most 18 digits keeps the value below 10^18, so it cannot overflow 64 bits. The
        // outputs change only on success.
        if (++digits > 18) return false;
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
        ++i;
    }
    if (digits == 0 || i >= s.size() || s[i] != stop) return false;
    *at = i + 1;
    *out = value;
    return true;
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // The slash is kept, so "/x.dat" gives "/" and not empty text.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

UserDefault& UserDefault::shared() {
    static UserDefault* store = new UserDefault();
    return *store;
}

// An entry "a" = "xy" becomes "1 2\naxy\n". The map is sorted, so equal stores encode to equal
// bytes.
std::string UserDefault::encode(const std::map<std::string, std::string>& values) {
    std::string out(kMagic);
    for (const auto& kv : values) {
        out += std::to_string(kv.first.size());
        out += ' ';
        out += std::to_string(kv.second.size());
        out += '\n';
        out += kv.first;
        out += kv.second;
        out += '\n';
    }
    char tail[64];
    // Summed before the tail is appended, so it covers the magic and the entries but not the end
    // line.
    std::snprintf(tail, sizeof tail, "end %zu %08lx\n", values.size(), checksum(out, out.size()));
    out += tail;
    return out;
}

bool UserDefault::decode(const std::string& bytes, std::map<std::string, std::string>* values) {
    const std::size_t magicLength = sizeof kMagic - 1;
    if (bytes.compare(0, magicLength, kMagic) != 0) return false;
    std::map<std::string, std::string> result;
    std::size_t at = magicLength;
    // An entry starts with a digit, so "end " here is the last line; the same bytes inside a key
    // or value are skipped by length.
    while (at < bytes.size() && bytes.compare(at, 4, "end ") != 0) {
        unsigned long long keyLength, valueLength;
        if (!readNumber(bytes, &at, ' ', &keyLength) || !readNumber(bytes, &at, '\n', &valueLength))
            return false;
        // Compares with what is left instead of adding lengths to at. The key is tested first, so
        // the second subtraction cannot wrap below zero.
        if (keyLength > bytes.size() - at || valueLength > bytes.size() - at - keyLength)
            return false;
        std::string key = bytes.substr(at, keyLength);
        at += keyLength;
        std::string value = bytes.substr(at, valueLength);
        at += valueLength;
        if (at >= bytes.size() || bytes[at] != '\n') return false;
        ++at;
        result[std::move(key)] = std::move(value);
    }
    const std::size_t endAt = at;
    if (bytes.compare(at, 4, "end ") != 0) return false;
    at += 4;
    unsigned long long count;
    // A repeated key fills one map slot, so two such entries with a count of 2 fail against a size
    // of 1.
    if (!readNumber(bytes, &at, ' ', &count) || count != result.size()) return false;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08lx\n", checksum(bytes, endAt));
    if (bytes.compare(at, std::string::npos, expected) != 0) return false;
    // Swapped in only now, so a failed decode leaves the caller's map as it was.
    values->swap(result);
    return true;
}

std::uint64_t UserDefault::maxFileBytes() {
    const double cap = numberSetting("user_default_max_bytes");
    // 0: no cap.
    return cap > 0 && cap < 1.8e19 ? static_cast<std::uint64_t>(cap) : UINT64_MAX;
}

void UserDefault::loadLocked() {
    // Set first, so a failed load is not repeated at every call; only reload() tries again.
    loaded_ = true;
    values_.clear();
    path_ = FileUtils::shared().writablePath() + kFileName;

    FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) {
        if (errno != ENOENT)
            log("UserDefault: cannot open %s: %s", path_.c_str(), std::strerror(errno));
        return;
    }
    // The file is outside bytes: its size is checked before anything is
    // read, and no more than the cap is read even if it grows meanwhile.
    const std::uint64_t cap = maxFileBytes();
    struct stat st;
    // Asks the open descriptor, not the path, so the size belongs to the file being read. If
    // fstat() fails, the loop below still enforces the cap.
    bool tooLarge = ::fstat(::fileno(file), &st) == 0 && std::uint64_t(st.st_size) > cap;
    std::string bytes;
    bool readFailed = false;
    if (!tooLarge) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            if (bytes.size() + n > cap) {
                tooLarge = true;
                break;
            }
            bytes.append(buffer, n);
        }
        readFailed = !tooLarge && std::ferror(file) != 0;
    }
    std::fclose(file);
    if (readFailed) {
        log("UserDefault: cannot read %s", path_.c_str());
        return;
    }
    if (tooLarge) {
        std::string aside = path_ + ".damaged";
        log("UserDefault: %s is larger than %llu bytes, not a valid store; moved to %s, starting "
            "empty",
            path_.c_str(), static_cast<unsigned long long>(cap), aside.c_str());
        std::rename(path_.c_str(), aside.c_str());
        return;
    }
    if (!decode(bytes, &values_)) {
        // Only something outside the store writes a broken file; keep it
        // aside rather than overwrite it with the next flush.
        std::string aside = path_ + ".damaged";
        log("UserDefault: %s is not a valid store; moved to %s, starting empty", path_.c_str(),
            aside.c_str());
        std::rename(path_.c_str(), aside.c_str());
        values_.clear();
    }
}

std::string UserDefault::getStringForKey(const std::string& key) {
    return getStringForKey(key, std::string());
}

std::string UserDefault::getStringForKey(const std::string& key, const std::string& fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) loadLocked();
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

void UserDefault::setStringForKey(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before the assignment, because loading clears the map.
    if (!loaded_) loadLocked();
    values_[key] = value;
}

bool UserDefault::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this, a flush made before any other call would write an empty store over the saved
    // one.
    if (!loaded_) loadLocked();
    const std::string bytes = encode(values_);
    if (bytes.size() > maxFileBytes()) {
        // A file over the cap would be refused at the next launch: keep the
        // one on disk instead.
        log("UserDefault: the store has %zu bytes, over the cap of %llu; %s not written",
            bytes.size(), static_cast<unsigned long long>(maxFileBytes()), path_.c_str());
        return false;
    }
    // path_ dates from the last load, so a changed writable path takes effect only after reload().
    FileUtils::createDirectories(directoryOf(path_));
    std::string why;
    if (!writeFileDurably(path_, bytes, Durability::PowerLoss, &why)) {
        log("UserDefault: cannot write %s: %s", path_.c_str(), why.c_str());
        return false;
    }
    return true;
}

void UserDefault::reload() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Loads even when already loaded; values set since the last flush() are lost.
    loadLocked();
}

std::string UserDefault::filePath() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) loadLocked();
    return path_;
}

}  // namespace rc
