/*
 * Gives C++ callers the C writer with std::string arguments, and reads small files back under a
 * size cap. Both answer with a bool. The reader hands over its bytes only after the whole file has
 * been read.
 */
#include "platform/engine/files/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/engine/files/rc_durable_file.h"

namespace rc {

bool writeFileDurably(const std::string& path, const std::string& bytes, Durability durability,
                      std::string* error) {
    // Room for two paths and the reason, since a failed rename names both the temporary and the
    // target.
    char why[PATH_MAX * 2 + 64];
    const rc_durability level =
        durability == Durability::PowerLoss ? RC_DURABLE_POWER_LOSS : RC_DURABLE_PROCESS_KILL;
    if (rc_write_file_durably(path.c_str(), bytes.data(), bytes.size(), level, 0644, why,
                              sizeof why) == 0)
        return true;
    if (error) *error = why;
    return false;
}

bool readSmallFile(const std::string& path, std::size_t cap, std::string* bytes, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the file examined is the one read; folders and devices
    // are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (std::uint64_t(st.st_size) > cap) {
        if (tooLarge) *tooLarge = true;
        ::close(fd);
        return false;
    }
    // Collected apart from *bytes, which keeps its old content when a read fails or the cap is
    // passed.
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; try again.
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
