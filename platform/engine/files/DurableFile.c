/*
 * Replaces a whole file by filling a sibling temporary file and renaming it over the target. The
 * order is write, cut to length, optional sync, close, rename, then the folder sync; the target's
 * name is not touched before the rename. A failure once the temporary is open removes it again and
 * returns -1 with the errno of the failed call, saved around the cleanup.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/engine/files/rc_durable_file.h"

/* Records "CALL(PATH): reason" and keeps errno for the caller. */
static int fail(char* error, size_t size, const char* call, const char* path) {
    const int saved = errno;
    if (error && size) snprintf(error, size, "%s(%s): %s", call, path, strerror(saved));
    errno = saved;
    return -1;
}

/* Syncs the folder holding `path`, so that the rename itself is on disk. */
static void sync_folder_of(const char* path) {
    char folder[PATH_MAX];
    const char* slash = strrchr(path, '/');
    /* A bare name lies in the current folder. Otherwise the slash is kept, so "a/b" gives "a/" and
       "/b" gives "/", not an empty name. */
    if (!slash) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        size_t n = (size_t)(slash - path) + 1;
        if (n >= sizeof folder) return;
        memcpy(folder, path, n);
        folder[n] = '\0';
    }
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

int rc_write_file_durably(const char* path, const void* bytes, size_t length,
                          rc_durability durability, unsigned mode, char* error, size_t error_size) {
    char temp[PATH_MAX];
    if (error && error_size) error[0] = '\0';
    /* Null bytes are fine with length 0, which makes an empty file. */
    if (!path || (!bytes && length)) {
        errno = EINVAL;
        return fail(error, error_size, "open", path ? path : "(null)");
    }
    /* snprintf returns the length it wanted, so a result of at least the buffer size means a
       truncated name. */
    if (snprintf(temp, sizeof temp, "%s.tmp", path) >= (int)sizeof temp) {
        errno = ENAMETOOLONG;
        return fail(error, error_size, "open", path);
    }
    int fd = open(temp, O_WRONLY | O_CREAT | O_CLOEXEC, (mode_t)mode);
    if (fd < 0) return fail(error, error_size, "open", temp);
    const char* at = bytes;
    size_t left = length;
    const char* failed = NULL;
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            /* A write of 0 bytes sets no errno, so one is supplied for the message. */
            if (n == 0) errno = EIO;
            failed = "write";
            break;
        }
        /* A write may take only part of the bytes; the loop goes on from there. */
        at += n;
        left -= (size_t)n;
    }
    /* A leftover temporary of 10 bytes under 4 new ones would otherwise keep 6 old bytes at its
       end. */
    if (!failed && ftruncate(fd, (off_t)length) != 0) failed = "ftruncate";
    if (!failed && durability == RC_DURABLE_POWER_LOSS && fsync(fd) != 0) failed = "fsync";
    if (failed) {
        fail(error, error_size, failed, temp);
        const int saved = errno;
        close(fd);
        unlink(temp);
        errno = saved;
        return -1;
    }
    /* close can still report a write error, so the rename waits for its success. */
    if (close(fd) != 0) {
        fail(error, error_size, "close", temp);
        const int saved = errno;
        unlink(temp);
        errno = saved;
        return -1;
    }
    if (rename(temp, path) != 0) {
        const int saved = errno;
        if (error && error_size)
            snprintf(error, error_size, "rename(%s, %s): %s", temp, path, strerror(saved));
        unlink(temp);
        errno = saved;
        return -1;
    }
    /* The new file already has the name here, so a failure to sync the folder is not reported. */
    if (durability == RC_DURABLE_POWER_LOSS) sync_folder_of(path);
    return 0;
}
