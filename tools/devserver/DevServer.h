// The dev server's frame: one HTTP listener on 127.0.0.1 that every role adds
// its routes to, extra listeners for roles that need their own (an HTTPS
// account server), and the command-line options the roles read.
//
// A role is one registration function (roles/Roles.h) listed in the table of
// roles/Roles.cpp; it reads its options, attaches its routes and may add a
// listener. Everything listens on loopback only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace rc::devserver {

// "--name=value" and "--name value" arguments; "--flag" alone has the value "1".
class Options {
public:
    // False (with a message on standard error) for an argument that is not an option.
    bool parse(int argc, char** argv);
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
    // bound port or -1.
    int bindHttp(int port);
    // Serves every listener until stop() (from a signal handler's thread or a
    // control route); returns when all have stopped.
    void run();
    void stop();

private:
    struct Listener {
        std::unique_ptr<httplib::Server> server;
        std::string label;
        int port = 0;
    };
    std::unique_ptr<httplib::Server> http_;
    std::vector<Listener> listeners_;
};

}  // namespace rc::devserver
