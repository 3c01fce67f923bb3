// Builds small ZIP archives and temporary folders for the script tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rc::test {

// Writes a ZIP archive at `path` holding `entries` (stored name, bytes) in
// order, deflated. A name ending with "/" becomes a directory entry.
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries);

// A fresh folder under /tmp (ending with "/"), removed with its content when
// the object goes away.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::string& path() const { return path_; }
    // Writes `bytes` to path() + name and answers the full path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

}  // namespace rc::test
