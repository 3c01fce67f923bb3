/*
 * Prepares the whole note in static buffers ahead of time, so that the signal handler only has to
 * append a number and make plain file calls. armCrashNote fills the buffers, installs the handlers
 * once and sets g_armed last. On a signal, onFatalSignal asks the runtime first, then writes at
 * most one note per arm, then passes the signal to the action saved in g_previous.
 */
#include "sources/update/CrashNote.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/engine/log/Log.h"

namespace reel {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxBytes = 128 * 1024;

// Filled on the main thread while disarmed; read by the handler while armed.
char g_path[kMaxPath];
// Room for ".crash" and the terminator: the longest path is 4095 bytes, and 4095 + 6 + 1 fits in
// 4104.
char g_temporary[kMaxPath + 8];
char g_bytes[kMaxBytes + 16];
std::size_t g_length = 0;
std::atomic<bool> g_armed{false};
bool g_installed = false;
struct sigaction g_previous[NSIG];

// The desktop JVM takes some faults for itself; asked first when present.
using RuntimeHandler = int (*)(int, siginfo_t*, void*, int);
RuntimeHandler g_runtime = nullptr;

// Digits come out lowest first and are copied back in reverse. The 16 spare bytes of g_bytes hold
// them and the newline.
void writeNote(int sig) {
    std::size_t n = g_length;
    char digits[4];
    int d = 0;
    for (int v = sig; v > 0 && d < 4; v /= 10) digits[d++] = char('0' + v % 10);
    while (d > 0) g_bytes[n++] = digits[--d];
    g_bytes[n++] = '\n';
    const int fd = ::open(g_temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, g_bytes + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += std::size_t(w);
    }
    // Renames only a complete, synced file, so a cut-off write leaves the earlier state file as it
    // was.
    const bool ok = done == n && ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        ::rename(g_temporary, g_path);
    else
        ::unlink(g_temporary);
}

void handOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[sig];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == SIG_DFL) {
        // The default action: put it back and let the signal come again
        // (blocked until this handler returns; a fault also repeats).
        ::sigaction(sig, &previous, nullptr);
        ::raise(sig);
        return;
    }
    previous.sa_handler(sig);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (g_runtime && g_runtime(sig, info, context, 0)) {
        errno = savedErrno;
        return;
    }
    // The exchange lets one thread through: a second fault, even inside writeNote, goes straight
    // to handOn.
    if (g_armed.exchange(false)) writeNote(sig);
    handOn(sig, info, context);
    errno = savedErrno;
}

void install() {
    // Looked up here because dlsym is not async-signal-safe.
    g_runtime = reinterpret_cast<RuntimeHandler>(dlsym(RTLD_DEFAULT, "JVM_handle_linux_signal"));
    for (int sig : kSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (::sigaction(sig, &action, &g_previous[sig]) != 0)
            rc::log("launch trial: sigaction(%d): %s", sig, std::strerror(errno));
    }
    g_installed = true;
}

}  // namespace

void armCrashNote(const std::string& path, const std::string& bytes) {
    // Disarmed while the buffers change; input that is too large leaves it disarmed.
    g_armed = false;
    if (path.size() >= kMaxPath || bytes.size() > kMaxBytes) return;
    std::memcpy(g_path, path.c_str(), path.size() + 1);
    const std::string temporary = path + ".crash";
    std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
    std::memcpy(g_bytes, bytes.data(), bytes.size());
    g_length = bytes.size();
    if (!g_installed) install();
    g_armed = true;
}

void disarmCrashNote() { g_armed = false; }

}  // namespace reel
