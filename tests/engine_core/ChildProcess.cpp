#include "tests/engine_core/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/storage/UserDefault.h"

namespace rc::test {

namespace {

std::string selfPath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) std::abort();
    buffer[n] = 0;
    return buffer;
}

// The store content of generation n of the flush loop: every value tells
// which generation wrote it, so a mix of two flushes shows.
void writeGeneration(rc::UserDefault& store, int n) {
    const std::string g = std::to_string(n);
    store.setStringForKey("generation", g);
    for (int k = 0; k < 64; ++k)
        store.setStringForKey("key" + std::to_string(k),
                              std::string(512 + (n % 7) * 100, 'a' + n % 26) + g);
}

}  // namespace

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

int startChild(const std::vector<std::string>& args, int* stdoutFd) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // Everything exec needs is built before fork: the child runs only
    // async-signal-safe calls until exec.
    const std::string self = selfPath();
    std::vector<std::string> all{self, "--child"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    *stdoutFd = fds[0];
    return pid;
}

ChildResult runChild(const std::vector<std::string>& args) {
    int fd;
    pid_t pid = startChild(args, &fd);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool runChildMode(int argc, char** argv, int* exitCode) {
    if (argc < 4 || std::string(argv[1]) != "--child") return false;
    const std::string mode = argv[2];
    rc::FileUtils::shared().setWritablePath(argv[3]);
    rc::UserDefault& store = rc::UserDefault::shared();
    store.reload();
    *exitCode = 0;

    if (mode == "write" && argc == 6) {
        // write DIR KEYHEX VALUEHEX
        store.setStringForKey(fromHex(argv[4]), fromHex(argv[5]));
        *exitCode = store.flush() ? 0 : 1;
    } else if (mode == "read" && argc == 5) {
        // read DIR KEYHEX: prints the value in hex
        std::printf("%s", toHex(store.getStringForKey(fromHex(argv[4]), "<absent>")).c_str());
    } else if (mode == "flush-loop" && argc == 4) {
        // flush-loop DIR: flushes generation after generation until killed,
        // telling the parent on stdout once the first one is on disk.
        for (int n = 1;; ++n) {
            writeGeneration(store, n);
            if (!store.flush()) return *exitCode = 1, true;
            if (n == 1) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        }
    } else {
        std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
        *exitCode = 2;
    }
    std::fflush(stdout);
    return true;
}

}  // namespace rc::test
