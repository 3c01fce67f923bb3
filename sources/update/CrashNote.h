// The launch trial's note of a fatal signal. While armed, a SIGSEGV, SIGBUS,
// SIGFPE, SIGILL or SIGABRT writes prepared bytes plus the signal number
// ("…signal 11\n") to a state file (temporary file renamed over it), with
// async-signal-safe calls only, and then hands the signal on to the handler
// that was installed before (a host's crash reporter, a sanitizer, the
// default action), so the process still dies as it would have. A fault that
// the host's own runtime takes for itself (the desktop JVM's null checks
// and safepoint polls: JVM_handle_linux_signal answers that it handled it)
// is not noted. The handlers are installed on the first arm and stay; a
// disarmed handler only hands on. Main thread for arm/disarm.
#pragma once

#include <string>

namespace reel {

// From now on a fatal signal writes `bytes` + the signal number + "\n" to
// `path`. Replaces what an earlier arm prepared.
void armCrashNote(const std::string& path, const std::string& bytes);
// No note from now on (signals are still handed on).
void disarmCrashNote();

}  // namespace reel
