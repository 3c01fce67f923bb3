#include "platform/engine/files/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace rc {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool writeFileDurably(const std::string& path, const std::string& bytes, Durability durability,
                      std::string* error) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "open(" + temporary + ")");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            fail(error, "write(" + temporary + ")");
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    if (durability == Durability::PowerLoss && ::fsync(fd) != 0) {
        fail(error, "fsync(" + temporary + ")");
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        fail(error, "close(" + temporary + ")");
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        fail(error, "rename(" + temporary + ", " + path + ")");
        ::unlink(temporary.c_str());
        return false;
    }
    if (durability != Durability::PowerLoss) return true;
    // The rename reaches the disk only with the folder.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool readSmallFile(const std::string& path, std::size_t cap, std::string* bytes, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (std::uint64_t(st.st_size) > cap) {
        if (tooLarge) *tooLarge = true;
        ::close(fd);
        return false;
    }
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, std::size_t(n));
        if (out.size() > cap) {  // grew while read
            if (tooLarge) *tooLarge = true;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    *bytes = std::move(out);
    return true;
}

}  // namespace rc
