// Files, numbers and JSON as the release tool handles them. Writes go to a
// temporary name, are synced and renamed into place, so an update server
// reading the folder meanwhile sees the old file or the new one, never half.
#pragma once

#include <sys/types.h>

#include <string>

namespace Json {
class Value;
}  // namespace Json

namespace signer {

// The whole file; false when it cannot be read (errno says why).
bool readFile(const std::string& path, std::string* out);
// `bytes` into `path` with `mode`: through "<path>.new" renamed over it, or,
// `exclusive`, created where no file is (an existing one is never replaced).
bool writeFile(const std::string& path, const std::string& bytes, mode_t mode, bool exclusive);
bool fileExists(const std::string& path);
// Creates `folder` and the folders above it; false with *why.
bool makeFolders(const std::string& folder, std::string* why);
// "a/b/c" -> "a/b/"; a name without a folder -> "./".
std::string folderOf(const std::string& path);
// A folder name ending with "/".
std::string withSlash(const std::string& folder);

// A whole decimal number >= 0 with nothing else around it.
bool wholeNumber(const std::string& text, long long* out);
// A JSON integer >= 0 (or a double without a fraction), as the device reads one.
bool wholeNumber(const Json::Value& value, long long* out);
std::string lower(std::string text);
bool isHexDigest(const std::string& text, std::size_t length);

// A JSON object, parsed with the device's nesting limit; false with *why
// ("not JSON: ...", "not a JSON object").
bool parseJson(const std::string& bytes, Json::Value* root, std::string* why);
// The manifest text the tool writes: two-space indentation, a final line end.
std::string manifestBytes(const Json::Value& root);

}  // namespace signer
