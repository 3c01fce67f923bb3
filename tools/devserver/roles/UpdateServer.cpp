// Registration of the update-server role.
#include <cstdio>

#include "tools/devserver/roles/Roles.h"
#include "tools/devserver/update/UpdateRole.h"

namespace rc::devserver {

// Configures the update role from its options and attaches it to the plain HTTP server. Without
// --content it attaches nothing and still returns true, so the other roles go on starting. Mode
// and targets are parsed before the role is touched, and a bad one returns false.
bool startUpdateServer(DevServer& server, const Options& options) {
    static UpdateRole role;  // lives as long as the server process
    if (!options.has("content")) {
        std::printf("devserver: update server off (no --content)\n");
        return true;
    }
    UpdateRole::Mode mode = UpdateRole::Mode::Normal;
    std::string modeText = options.get("update-mode", "normal");
    if (!UpdateRole::parseMode(modeText, mode)) {
        std::fprintf(stderr, "devserver: unknown --update-mode %s\n", modeText.c_str());
        return false;
    }
    unsigned targets = UpdateRole::kPackages;
    std::string targetText = options.get("update-target", "packages");
    if (!UpdateRole::parseTargets(targetText, targets)) {
        std::fprintf(stderr, "devserver: unknown --update-target %s\n", targetText.c_str());
        return false;
    }
    role.setContentDir(options.get("content"));
    role.setMode(mode, targets);
    // The default is 65536 bytes per second, as the usage text says; setSlowRate raises values
    // under 20 to 20.
    role.setSlowRate(std::size_t(options.getInt("update-rate", 64 * 1024)));
    role.setCutBytes(std::size_t(options.getInt("update-cut", 0)));
    // With --update-quiet no log file is set here, and serve() prints its line only when it has
    // one.
    if (!options.has("update-quiet")) role.setLog(stdout);
    role.attach(server.http());
    std::printf("devserver: update server for %s (mode %s, targets %s)\n",
                options.get("content").c_str(), modeText.c_str(), targetText.c_str());
    return true;
}

}  // namespace rc::devserver
