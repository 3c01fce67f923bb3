// Builds small ZIP archives and temporary folders for the script tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/helpers/TempDir.h"

namespace rc::test {

// Writes a ZIP archive at `path` holding `entries` (stored name, bytes) in
// order, deflated. A name ending with "/" becomes a directory entry.
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries);

// A fresh folder (ending with "/"), removed with its content when the object
// goes away.
class TemporaryFolder : public TempDir {
public:
    TemporaryFolder() : TempDir("reelcore-script-test") {}
    // Writes `bytes` to path() + name and answers the full path.
    std::string write(const std::string& name, const std::string& bytes) const;
};

}  // namespace rc::test
