// reelcore-devserver: the update server, analytics collector and account
// server of the demo and the tests, on 127.0.0.1 only.
//
//   reelcore-devserver [--port=N] [--port-file=FILE] [--roles=a,b] [role options]
//
// Prints "devserver: listening on http://127.0.0.1:PORT" once it accepts
// (and writes PORT to --port-file). Stops on SIGINT, SIGTERM or a request to
// "/_devserver/stop".
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "tools/devserver/DevServer.h"
#include "tools/devserver/roles/Roles.h"

using namespace rc::devserver;

namespace {

void printUsage()
{
    std::printf("usage: reelcore-devserver [--port=N] [--port-file=FILE] [--roles=a,b,...]\n");
    for (const RoleEntry& role : roles()) std::printf("role %s:\n%s", role.name, role.usage);
}

std::set<std::string> splitList(const std::string& text)
{
    std::set<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.insert(item);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!options.parse(argc, argv)) return 2;
    if (options.has("help")) {
        printUsage();
        return 0;
    }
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
    std::set<std::string> wanted = splitList(options.get("roles", ""));
    for (const RoleEntry& role : roles()) {
        if (!wanted.empty() && !wanted.count(role.name)) continue;
        if (!role.start(server, options)) return 1;
    }
    auto stopRoute = [&server](const httplib::Request&, httplib::Response& res) {
        res.set_content("stopping\n", "text/plain");
        std::thread([&server] { server.stop(); }).detach();
    };
    server.http().Get("/_devserver/stop", stopRoute);
    server.http().Post("/_devserver/stop", stopRoute);

    int port = server.bindHttp(options.getInt("port", 0));
    if (port < 0) {
        std::fprintf(stderr, "devserver: cannot bind 127.0.0.1:%s\n", options.get("port", "0").c_str());
        return 1;
    }
    if (options.has("port-file")) {
        std::string path = options.get("port-file");
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "devserver: cannot write --port-file %s\n", path.c_str());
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
