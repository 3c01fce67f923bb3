// The dev server's frame: one HTTP listener on 127.0.0.1 that every role adds
// its routes to, extra listeners for roles that need their own (an HTTPS
// account server), and the command-line options the roles read.
//
// A role is one registration function (roles/Roles.h) listed in the table of
// roles/Roles.cpp; it reads its options, attaches its routes and may add a
// listener. Everything listens on loopback only.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace rc::devserver {

// One known option and the form of its value, as a usage text writes it:
//   ""            a flag, no value;
//   "N"           a whole number >= 0 (0..65535 for a name ending in "port");
//   "DIR"         an existing folder;
//   "a|b|c"       one of the words;
//   "a,b,c|all"   a comma-separated list of those words;
//   anything else a non-empty text (FILE, ...).
struct KnownOption {
    std::string name;  // without the leading "--"
    std::string value;
};

// The options a usage text lists: every "--name" and "--name=VALUE" in it.
std::vector<KnownOption> optionsInUsage(const std::string& usage);

// "--name=value" and "--name value" arguments; a flag has the value "1".
class Options {
public:
    // Takes the arguments apart against the known options. False, with *error
    // naming the first argument that is not a known option or whose value does
    // not fit, before anything has started.
    bool parse(int argc, char** argv, const std::vector<KnownOption>& known, std::string* error);
    bool has(const std::string& name) const;
    std::string get(const std::string& name, const std::string& fallback = "") const;
    int getInt(const std::string& name, int fallback) const;

private:
    std::map<std::string, std::string> values_;
};

class DevServer {
public:
    DevServer();
    ~DevServer();

    // The plain HTTP listener shared by the roles (routes go on before run()).
    httplib::Server& http();
    // Adds a listener of a role's own (for example an HTTPS server) served from
    // run() on 127.0.0.1:port (0: any free port). label names it in the
    // printed lines. Returns the bound port, or -1.
    int addListener(std::unique_ptr<httplib::Server> server, const std::string& label, int port);

    // Binds the HTTP listener to 127.0.0.1:port (0: any free port); returns the
    // bound port or -1. A port another program listens on is refused (no
    // SO_REUSEPORT), so two servers never share one.
    int bindHttp(int port);
    // Why the last addListener or bindHttp failed.
    const std::string& bindError() const { return bindError_; }
    // Serves every listener until stop() (from a signal handler's thread or a
    // control route); returns when all have stopped.
    void run();
    // Asks run() to stop every listener; from any thread, at any time (a stop
    // asked before run() started makes it return at once).
    void stop();
    // Removes `directory` and everything in it when the server goes (a folder
    // the server made for itself, such as the TLS files' temporary folder).
    void removeWhenDone(const std::string& directory);

private:
    struct Listener {
        std::unique_ptr<httplib::Server> server;
        std::string label;
        int port = 0;
    };
    std::unique_ptr<httplib::Server> http_;
    std::vector<Listener> listeners_;
    std::vector<std::string> made_;
    std::string bindError_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopRequested_ = false;
};

}  // namespace rc::devserver
