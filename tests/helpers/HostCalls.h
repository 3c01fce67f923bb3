// What the desktop host's classes received and what they answer, read and set
// through their records (com.reelcore.host.HostRecord) over JNI. Class names
// as "com/morvane/.../AccountManager" or with dots. Needs the test JVM
// (Jvm.h); without one, every call is neutral.
#pragma once

#include <string>
#include <vector>

namespace rc::test::host {

// Every call the class received, oldest first, as "method(arg, arg)".
std::vector<std::string> calls(const std::string& className);
// The method answers `value` ("true"/"false", a number or a text) from now on.
void setAnswer(const std::string& className, const std::string& method, const std::string& value);
// The method answers its built-in value again.
void clearAnswer(const std::string& className, const std::string& method);
// The method throws (after recording the call) until told otherwise.
void setThrows(const std::string& className, const std::string& method, bool throws);
// Forgets calls, answers and throwing methods of one class, or of all.
void reset(const std::string& className);
void resetAll();

}  // namespace rc::test::host
