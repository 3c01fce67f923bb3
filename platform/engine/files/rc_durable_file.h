/* The one writer of whole state files that must survive a kill, for C and
 * C++ (rc::writeFileDurably in DurableFile.h wraps it). The bytes go to
 * "<path>.tmp", which is renamed over `path`: a kill of the process at any
 * moment leaves the old file or the new one, never a torn one. Each caller
 * states how far the file must survive. Appends are not whole-file writes
 * and do not come here. Any thread; one writer per path. */
#ifndef REELCORE_RC_DURABLE_FILE_H
#define REELCORE_RC_DURABLE_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* Survives a kill of the process (the kernel keeps what was written); a
     * power cut may lose the new file, leaving the old one. No sync: cheap
     * enough for a file per event. */
    RC_DURABLE_PROCESS_KILL,
    /* Also survives a power cut: the temporary file is synced before the
     * rename and the folder after it. */
    RC_DURABLE_POWER_LOSS
} rc_durability;

/* Writes `length` bytes as the whole of `path`. A temporary file left from
 * before is overwritten in place and cut to the new length (not emptied
 * first: emptying a file makes ext4 flush it at close), so a caller may keep
 * an old file as "<path>.tmp" to be reused. `mode` is the new file's
 * permission bits (before the umask). 0 when the new file has taken the
 * name; -1 when not, the old file then left as it was, with the failed call
 * and its reason in `error` (when not NULL) and errno set. */
int rc_write_file_durably(const char* path, const void* bytes, size_t length,
                          rc_durability durability, unsigned mode, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
