// The one-time boot of the game's scripts: native modules registered, search
// path fixed (downloaded content before packaged content), both script
// archives loaded, "require 'main'" run. Main thread.
#pragma once

#include <string>
#include <vector>

namespace rc {
class Object;
}

namespace reel {

// The search path the boot installs, for writable path W and app version V:
// W + V + "/", W + "userdownload/", W, "".
std::vector<std::string> bootSearchPaths(const std::string& writablePath,
                                         const std::string& appVersion);

// Runs the boot. `observer` is the application delegate's engine object,
// unsubscribed from "APP_UPDATE_FINISHBACK_EVENT" so that the boot cannot run
// twice.
void bootScripts(rc::Object* observer);

// Empty until a boot failed; then what failed: "require 'main': " and the
// script error with its traceback. Main thread.
const std::string& scriptBootError();

}  // namespace reel
