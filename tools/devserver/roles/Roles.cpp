#include "tools/devserver/roles/Roles.h"

namespace rc::devserver {

const std::vector<RoleEntry>& roles() {
    static const std::vector<RoleEntry> table = {
        {"analytics",
         "  --analytics-mode=normal|fail|stall|non-json|result-0   answer of /track\n"
         "  --analytics-fail-first=N   the first N track requests fail\n"
         "  --analytics-delay-ms=N     every answer of /track waits N ms (a far collector;\n"
         "                             default 0; also /_analytics/mode?delay_ms=N)\n"
         "  --analytics-log=FILE       decoded events, one JSON text a line (default: standard "
         "output)\n",
         startAnalyticsCollector},
        {"accounts",
         "  --accounts-port=N          HTTPS port of the account server (default: any free port)\n"
         "  --accounts-port-file=FILE  writes that port to FILE\n"
         "  --accounts-cert=FILE --accounts-key=FILE   server certificate (default: a CA and a\n"
         "                             certificate for 127.0.0.1 made at start, CA file printed)\n"
         "  --accounts-tls-dir=DIR     where the made CA and certificate go (default: a new temp "
         "dir)\n"
         "  --accounts-mode=normal|status-false|non-json|no-body|uid-zero   every answer's shape\n"
         "                             (also at run time: /_accounts/mode?mode=NAME)\n"
         "  --accounts-expires=N       \"expires\" of login answers (default 3600)\n"
         "  --accounts-quiet           no line per request\n",
         startAccountServer},
        {"update",
         "  --content=DIR              files served by path: the version file, the manifest\n"
         "                             and the packages (without it the role is off)\n"
         // One line (--help wraps it): the option's value lists every mode.
         "  --update-mode=normal|not-found|stall|slow|broken-zip|wrong-md5|tampered-manifest|"
         "tampered-package|stale-signature|expired-manifest|cut|hold|no-range|bad-range\n"
         "                             (also at run time: /_update/mode?mode=NAME&target=LIST)\n"
         "  --update-target=version,manifest,packages|all   what not-found, stall and slow\n"
         "                             apply to (default: packages)\n"
         "  --update-rate=N            bytes per second of slow answers (default 65536)\n"
         "  --update-cut=N             body bytes of a package answer before the cut switch\n"
         "                             breaks it, or the hold switch stops it (default 0)\n"
         "  --update-quiet             no line per request\n",
         startUpdateServer},
    };
    return table;
}

}  // namespace rc::devserver
