// Content packages as the release command makes them: a ZIP of the regular
// files of one folder, each stored under its path inside the folder (the
// path it is installed at in the app's writable folder). The archive is the
// same bytes for the same files: entries in byte-wise order of their names,
// one fixed time stamp (1980-01-01 00:00), no extra fields, deflated at the
// highest level. So an unchanged folder gives the same package, the same
// name and the same MD5, and a device that installed it does not fetch it
// again.
#pragma once

#include <string>
#include <vector>

namespace signer {

// The files under `folder` (ends with "/"), by their relative names ("a",
// "res/b.png"), in byte-wise order. False with *why for a symbolic link, a
// file that is neither regular nor a folder, a name the game would not
// install (see rc::InstallRecord::isRecordableName), or no file at all.
bool listContent(const std::string& folder, std::vector<std::string>* names, std::string* why);

// Writes the package of `names` under `folder` to `path` (a new file), then
// reads it back with the engine's ZIP reader (every entry, CRC-32 checked).
// False with *why; no file is left at `path` then.
bool writePackage(const std::string& folder, const std::vector<std::string>& names,
                  const std::string& path, std::string* why);

// True for a package name that the game can put after "base_url" as it is
// (letters, digits, ".", "_", "-"), so folders name their packages.
bool isPlainPackageName(const std::string& name);

}  // namespace signer
