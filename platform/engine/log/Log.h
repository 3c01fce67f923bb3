// Engine log: one printf-style line to the platform log (standard error on the
// desktop, the Android log on a device) under the tag "reelcore". Any thread.
// Tests install a capture hook that receives every line as well.
#pragma once

#include <functional>
#include <string>

namespace rc {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same at warning (W) and error (E) priority: what a developer must see
// (a script that does not compile, a missing resource, a bad setting).
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives (priority, tag, text) of every line written to the platform log,
// engine lines and SDK lines alike. Pass an empty function to remove it.
using LogCapture =
    std::function<void(int priority, const std::string& tag, const std::string& text)>;
void setLogCapture(LogCapture capture);

}  // namespace rc
