// reelcore-devserver: the update server, analytics collector and account
// server of the demo and the tests, on 127.0.0.1 only.
//
//   reelcore-devserver [--port=N] [--port-file=FILE] [--roles=a,b] [role options]
//
// Options are checked against the ones --help lists (the role tables' usage
// texts) before any role starts: an unknown one or a bad value is one line
// plus the usage, exit 2. A role that cannot start exits 1. What the server
// makes for itself (the temporary TLS folder) goes when it stops.
// Prints "devserver: listening on http://127.0.0.1:PORT" once it accepts
// (and writes PORT to --port-file). Stops on SIGINT, SIGTERM or a request to
// "/_devserver/stop".
#include <httplib.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "tools/devserver/DevServer.h"
#include "tools/devserver/roles/Roles.h"

using namespace rc::devserver;

namespace {

const char kUsage[] =
    "usage: reelcore-devserver [--port=N] [--port-file=FILE] [--roles=a,b,...] [role options]\n";

const char kGeneralOptions[] =
    "  --port=N                   HTTP port of the plain roles (default: any free port)\n"
    "  --port-file=FILE           writes the bound port to FILE\n"
    "  --roles=LIST               the roles to start, comma-separated (default: all)\n"
    "  --help                     this text (also -h)\n";

// A usage text with its long lines (lists of words) wrapped after a "|".
std::string wrapped(const std::string& usage) {
    const std::size_t width = 96;
    std::string out;
    std::stringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        while (line.size() > width) {
            const std::size_t cut = line.rfind('|', width);
            if (cut == std::string::npos) break;
            out += line.substr(0, cut + 1) + "\n";
            line = std::string(16, ' ') + line.substr(cut + 1);
        }
        out += line + "\n";
    }
    return out;
}

void printHelp() {
    std::printf(
        "%s\nServes on 127.0.0.1 only. Options are --name=value or --name value; an\n"
        "unknown option or a bad value stops it before any role starts (exit 2).\n"
        "A port that another program holds stops it with exit 1.\n\n%s",
        kUsage, kGeneralOptions);
    for (const RoleEntry& role : roles())
        std::printf("role %s:\n%s", role.name, wrapped(role.usage).c_str());
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "devserver: %s\n%s(--help lists every option)\n", message.c_str(), kUsage);
    return 2;
}

std::set<std::string> splitList(const std::string& text) {
    std::set<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.insert(item);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<KnownOption> known = optionsInUsage(kGeneralOptions);
    for (const RoleEntry& role : roles()) {
        std::vector<KnownOption> own = optionsInUsage(role.usage);
        known.insert(known.end(), own.begin(), own.end());
    }
    // -h is --help, wherever it stands.
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "-h") {
            printHelp();
            return 0;
        }
    Options options;
    std::string error;
    if (!options.parse(argc, argv, known, &error)) return usageError(error);
    if (options.has("help")) {
        printHelp();
        return 0;
    }
    std::set<std::string> wanted = splitList(options.get("roles", ""));
    for (const std::string& name : wanted) {
        bool found = false;
        std::string names;
        for (const RoleEntry& role : roles()) {
            found = found || name == role.name;
            names += std::string(names.empty() ? "" : ", ") + role.name;
        }
        if (!found) return usageError("--roles: no role " + name + " (roles: " + names + ")");
    }
    if (options.has("roles") && wanted.empty()) return usageError("--roles: no role named");

    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Signals are taken by one thread with sigwait, so every other thread
    // (the servers' pools included) has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    DevServer server;
    for (const RoleEntry& role : roles()) {
        if (!wanted.empty() && !wanted.count(role.name)) continue;
        if (!role.start(server, options)) return 1;
    }
    auto stopRoute = [&server](const httplib::Request&, httplib::Response& res) {
        res.set_content("stopping\n", "text/plain");
        server.stop();  // run() stops the listeners once this answer went out
    };
    server.http().Get("/_devserver/stop", stopRoute);
    server.http().Post("/_devserver/stop", stopRoute);

    int port = server.bindHttp(options.getInt("port", 0));
    if (port < 0) {
        std::fprintf(stderr, "devserver: cannot listen on 127.0.0.1:%s: %s\n",
                     options.get("port", "0").c_str(), server.bindError().c_str());
        return 1;
    }
    if (options.has("port-file")) {
        std::string path = options.get("port-file");
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "devserver: cannot write --port-file %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::fprintf(f, "%d\n", port);
        std::fclose(f);
    }

    std::thread signals([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    });
    signals.detach();

    std::printf("devserver: listening on http://127.0.0.1:%d\n", port);
    server.run();
    std::printf("devserver: stopped\n");
    return 0;
}
