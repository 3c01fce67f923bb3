#include "tools/devserver/DevServer.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace rc::devserver {

bool Options::parse(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "devserver: not an option: %s\n", arg.c_str());
            return false;
        }
        arg = arg.substr(2);
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            values_[arg.substr(0, eq)] = arg.substr(eq + 1);
        } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            values_[arg] = argv[++i];
        } else {
            values_[arg] = "1";
        }
    }
    return true;
}

bool Options::has(const std::string& name) const { return values_.count(name) != 0; }

std::string Options::get(const std::string& name, const std::string& fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

int Options::getInt(const std::string& name, int fallback) const
{
    auto it = values_.find(name);
    return it == values_.end() ? fallback : std::atoi(it->second.c_str());
}

DevServer::DevServer() : http_(std::make_unique<httplib::Server>()) {}

DevServer::~DevServer() { stop(); }

httplib::Server& DevServer::http() { return *http_; }

static int bindLoopback(httplib::Server& server, int port)
{
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

int DevServer::addListener(std::unique_ptr<httplib::Server> server, const std::string& label, int port)
{
    int bound = bindLoopback(*server, port);
    if (bound < 0) return -1;
    listeners_.push_back({std::move(server), label, bound});
    return bound;
}

int DevServer::bindHttp(int port) { return bindLoopback(*http_, port); }

void DevServer::run()
{
    std::vector<std::thread> threads;
    for (Listener& l : listeners_) threads.emplace_back([&l] { l.server->listen_after_bind(); });
    http_->listen_after_bind();
    for (Listener& l : listeners_) l.server->stop();
    for (std::thread& t : threads) t.join();
}

void DevServer::stop()
{
    http_->stop();
    for (Listener& l : listeners_) l.server->stop();
}

}  // namespace rc::devserver
