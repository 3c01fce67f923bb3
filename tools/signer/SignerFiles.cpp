/*
 * Reads and writes files, prepares folder paths, and turns number and JSON text into checked
 * values. The calls that can fail return a bool. readFile and writeFile leave the reason in errno,
 * so a caller has to use it before another call changes it, while makeFolders and parseJson put a
 * sentence in *why. The functions share no state and need no order of calls.
 */
#include "tools/signer/SignerFiles.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/engine/files/BoundedJson.h"

namespace signer {

bool readFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // An ifstream can open a folder on Linux and fail only once it is read, so a folder is refused
    // here, with EISDIR set for the caller's message.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return false;
    *out = bytes.str();
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode, bool exclusive) {
    // The exclusive form has no rename: O_EXCL makes open fail when the name is taken, and that
    // returns before the unlink below, so an existing file is left alone.
    const std::string temporary = exclusive ? path : path + ".new";
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0) return false;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from done; an interrupted call
    // is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    // close and unlink may change errno, so the value left by a failed write or fsync is kept for
    // the caller.
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        if (!written) errno = saved;
        return false;
    }
    return exclusive || std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool makeFolders(const std::string& folder, std::string* why) {
    std::string path;
    std::stringstream parts(folder);
    std::string part;
    if (!folder.empty() && folder[0] == '/') path = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        path += part + "/";
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "cannot create the folder " + path + ": " + std::strerror(errno);
            return false;
        }
        // mkdir also reports EEXIST for a plain file of that name, so the type has to be checked
        // separately.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *why = "cannot create the folder " + path + ": a file is in the way";
            return false;
        }
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string withSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool wholeNumber(const std::string& text, long long* out) {
    // strtoll would skip leading blanks and accept a sign; asking for a digit first refuses " 5"
    // and "+5".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

bool wholeNumber(const Json::Value& v, long long* out) {
    if (v.isInt64()) {
        *out = v.asInt64();
        return *out >= 0;
    }
    if (v.isDouble()) {
        const double d = v.asDouble();
        // The range is tested before the cast because converting a NaN or a too large double to
        // long long is undefined. A fraction shows in the round trip: 1.5 becomes 1, which differs
        // from 1.5.
        if (d != d || d < 0 || d > 9.0e18 || double((long long)d) != d) return false;
        *out = (long long)d;
        return true;
    }
    return false;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool isHexDigest(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool parseJson(const std::string& bytes, Json::Value* root, std::string* why) {
    std::string errors;
    if (!rc::parseBoundedJson(bytes.data(), bytes.data() + bytes.size(), root, &errors)) {
        *why = "not JSON: " + errors;
        return false;
    }
    if (!root->isObject()) {
        *why = "not a JSON object";
        return false;
    }
    return true;
}

std::string manifestBytes(const Json::Value& root) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

}  // namespace signer
