// The release tool's commands. Each takes the options of its command line,
// already checked against the command's option table (known names, values
// present, required ones there), and answers the exit status: 0 done (verify:
// valid), 1 failed (verify: invalid), 2 bad command line. Failures print one
// line on standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace signer {

struct Options {
    std::map<std::string, std::vector<std::string>> values;  // name -> values in order

    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The value of an option given once (or the first of a repeated one).
    const std::string& get(const std::string& name) const { return values.at(name).front(); }
    std::string get(const std::string& name, const std::string& fallback) const {
        return has(name) ? get(name) : fallback;
    }
    const std::vector<std::string>& all(const std::string& name) const;
};

// "reelcore-sign: WHAT" and the usage on standard error; 2.
int usageError(const std::string& what);
// "reelcore-sign: WHAT" on standard error; 1.
int failure(const std::string& what);

// The expiry from --expires / --expires-in (default: 30 days from now);
// 0, or a usage error's status.
int expiryOf(const Options& options, long long* expires);

int keygenCommand(const Options& options);
int signCommand(const Options& options);
int verifyCommand(const Options& options);
int releaseCommand(const Options& options);

}  // namespace signer
