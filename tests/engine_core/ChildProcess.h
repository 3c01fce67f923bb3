// Runs this test binary again as a child process in one of the child modes
// of main.cpp, so that a "restart" really is a new process.
#pragma once

#include <string>
#include <vector>

namespace rc::test {

struct ChildResult {
    int exitCode = -1;   // -1 when killed by a signal
    std::string output;  // its standard output
};

// Starts the child and waits for it.
ChildResult runChild(const std::vector<std::string>& args);

// Starts the child without waiting; *stdoutFd receives the read end of a
// pipe connected to its standard output. Returns the pid.
int startChild(const std::vector<std::string>& args, int* stdoutFd);

// Hex form of bytes, so that any byte crosses a command line or a pipe.
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

// Handles "--child MODE ..." arguments; returns true (and sets *exitCode)
// when this process is such a child.
bool runChildMode(int argc, char** argv, int* exitCode);

}  // namespace rc::test
