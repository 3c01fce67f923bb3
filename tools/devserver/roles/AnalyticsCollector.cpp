// Registration of the analytics-collector role.
#include <cstdio>

#include "tools/devserver/analytics/AnalyticsRole.h"
#include "tools/devserver/roles/Roles.h"

namespace rc::devserver {

bool startAnalyticsCollector(DevServer& server, const Options& options) {
    static AnalyticsRole role;  // lives as long as the server process
    AnalyticsRole::Mode mode = AnalyticsRole::Mode::Normal;
    std::string modeText = options.get("analytics-mode", "normal");
    if (!AnalyticsRole::parseMode(modeText, mode)) {
        std::fprintf(stderr, "devserver: unknown --analytics-mode %s\n", modeText.c_str());
        return false;
    }
    role.setMode(mode);
    role.failNext(options.getInt("analytics-fail-first", 0));
    role.setDelayMs(options.getInt("analytics-delay-ms", 0));

    std::FILE* log = stdout;
    if (options.has("analytics-log")) {
        std::string path = options.get("analytics-log");
        log = std::fopen(path.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "devserver: cannot open --analytics-log %s\n", path.c_str());
            return false;
        }
    }
    role.setLog(log, log == stdout ? "analytics event: " : "");
    role.attach(server.http());
    std::printf("devserver: analytics collector on /track (mode %s, answers after %d ms)\n",
                modeText.c_str(), options.getInt("analytics-delay-ms", 0));
    return true;
}

}  // namespace rc::devserver
