// The one writer of small state files that must survive a kill
// (rc_durable_file.h, which C callers use directly): the bytes go to
// "<path>.tmp", which is renamed over `path`; a kill of the process at any
// moment leaves the old file or the new one, never a torn one. Each caller
// states how far the file must survive (Durability). Any thread; one writer
// per path.
#pragma once

#include <cstddef>
#include <string>

namespace rc {

enum class Durability {
    // Survives a kill of the process (the kernel keeps what was written);
    // a power cut may lose the new file, leaving the old one.
    ProcessKill,
    // Also survives a power cut: the temporary file is synced before the
    // rename and the folder after it.
    PowerLoss,
};

// False with the failed call and its reason in *error (when not null). The
// new file's permission bits are 0644 (before the umask).
bool writeFileDurably(const std::string& path, const std::string& bytes, Durability durability,
                      std::string* error = nullptr);

// Reads a whole file of at most `cap` bytes. False when it is missing or
// unreadable; *tooLarge is set when it is over the cap (and nothing is read).
bool readSmallFile(const std::string& path, std::size_t cap, std::string* bytes,
                   bool* tooLarge = nullptr);

}  // namespace rc
