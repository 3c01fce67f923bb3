// The one writer of small state files that must survive a kill: the bytes
// go to "<path>.tmp", are synced, and the temporary file is renamed over
// `path`, then the folder is synced; a kill at any moment leaves the old
// file or the new one, never a torn one. Any thread; one writer per path.
#pragma once

#include <cstddef>
#include <string>

namespace rc {

// False with the failed call and its reason in *error (when not null).
bool writeFileDurably(const std::string& path, const std::string& bytes,
                      std::string* error = nullptr);

// Reads a whole file of at most `cap` bytes. False when it is missing or
// unreadable; *tooLarge is set when it is over the cap (and nothing is read).
bool readSmallFile(const std::string& path, std::size_t cap, std::string* bytes,
                   bool* tooLarge = nullptr);

}  // namespace rc
