#include "tools/devserver/DevServer.h"

#include <ftw.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>

#include "tools/devserver/AcceptQueue.h"

namespace rc::devserver {

std::vector<KnownOption> optionsInUsage(const std::string& usage) {
    std::vector<KnownOption> options;
    // "--port=N" gives the name "port" and the value "N"; "--quiet" gives an empty value, which
    // marks a flag. The value runs to the next whitespace, so the usage text must not put a
    // bracket or comma right behind it.
    const std::regex option("--([a-z0-9][a-z0-9-]*)(=([^\\s]+))?");
    for (std::sregex_iterator m(usage.begin(), usage.end(), option), end; m != end; ++m)
        options.push_back({(*m)[1].str(), (*m)[3].str()});
    return options;
}

namespace {

std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // With <= a trailing separator still yields its empty last part: "a," gives "a" and "". After
    // the last part, from is size + 1 and the loop ends.
    while (from <= text.size()) {
        std::size_t to = text.find_first_of(separators, from);
        if (to == std::string::npos) to = text.size();
        parts.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Empty when `value` fits the option, else what is wrong with it.
std::string checkValue(const KnownOption& option, const std::string& value) {
    const std::string shown = "--" + option.name + "=" + value;
    // The placeholder from the usage text picks the check: N, DIR, a set of words with "|", or
    // else any text that is not empty.
    if (option.value == "N") {
        // Nine digits at most keep the value within int (999999999 is below 2147483647), so getInt
        // cannot overflow on it.
        const bool digits = !value.empty() && value.size() <= 9 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        // Matches "port" and "http-port" alike. The size test comes first because size() - 4 would
        // wrap around for a shorter name.
        const bool isPort =
            option.name.size() >= 4 && option.name.compare(option.name.size() - 4, 4, "port") == 0;
        if (!digits || (isPort && std::atol(value.c_str()) > 65535))
            return shown + ": wants a whole number" + (isPort ? " from 0 to 65535" : " >= 0");
        return "";
    }
    if (option.value == "DIR") {
        struct stat info;
        if (value.empty() || ::stat(value.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return shown + ": no such folder";
        return "";
    }
    if (option.value.find('|') != std::string::npos) {
        // A comma in the placeholder permits a list: "a,b|c" accepts "c,a" but refuses "c,,a",
        // whose middle item is empty. With "a|b" the value is compared whole, so "a,b" is refused.
        const std::vector<std::string> words = split(option.value, ",|");
        const bool list = option.value.find(',') != std::string::npos;
        for (const std::string& item : list ? split(value, ",") : std::vector<std::string>{value})
            if (!contains(words, item))
                return shown + ": wants " + (list ? "a list of " : "one of ") + option.value;
        return "";
    }
    return value.empty() ? shown + ": wants a value" : "";
}

}  // namespace

// Stops at the first bad argument and leaves the reason in *error; options stored before it
// remain. When an option is repeated, the last value wins.
bool Options::parse(int argc, char** argv, const std::vector<KnownOption>& known,
                    std::string* error) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            *error = "not an option: " + arg;
            return false;
        }
        arg = arg.substr(2);
        std::string value;
        const size_t eq = arg.find('=');
        // Keeps "--name=", an empty value that was given, apart from "--name", which takes the
        // next argument.
        const bool inline_ = eq != std::string::npos;
        if (inline_) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
        }
        auto option = std::find_if(known.begin(), known.end(),
                                   [&](const KnownOption& s) { return s.name == arg; });
        if (option == known.end()) {
            *error = "unknown option --" + arg;
            return false;
        }
        if (option->value.empty()) {
            if (inline_) {
                *error = "--" + arg + " takes no value";
                return false;
            }
            // A flag is stored as "1", so getInt reads it as 1.
            value = "1";
        } else if (!inline_) {
            // An argument starting with "--" is taken for the next option; a value like that has
            // to be written as "--name=--value".
            if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0) {
                *error = "--" + arg + " needs a value (" + option->value + ")";
                return false;
            }
            value = argv[++i];
        }
        if (!option->value.empty()) {
            *error = checkValue(*option, value);
            if (!error->empty()) return false;
        }
        values_[arg] = value;
    }
    return true;
}

bool Options::has(const std::string& name) const { return values_.count(name) != 0; }

std::string Options::get(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

// The fallback covers just a missing option; a stored text that does not start with a number gives
// 0.
int Options::getInt(const std::string& name, int fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : std::atoi(it->second.c_str());
}

namespace {

// Threads of each listener's pool. A connection kept alive holds one thread
// while it waits for its next request, and a delayed answer (the collector's
// --analytics-delay-ms) holds one while it waits: a client's pool of kept
// connections must not use them all up.
constexpr size_t kListenerThreads = 64;
// Requests one connection may carry before the server closes it (real
// servers allow a hundred or more; the library's default is 5).
constexpr size_t kKeepAliveRequests = 100;

// What every listener does like a real server: answers go out at once
// (TCP_NODELAY: an answer written in pieces does not wait out Nagle against
// the client's delayed acknowledgement) and connections are kept.
void configureListener(httplib::Server& server) {
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.new_task_queue = [] { return new httplib::ThreadPool(kListenerThreads); };
}

}  // namespace

DevServer::DevServer() : http_(std::make_unique<httplib::Server>()) { configureListener(*http_); }

// A failed remove returns non-zero, which makes nftw end the walk and leave the rest in place.
static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

DevServer::~DevServer() {
    // This requests the stop but does not wait for it, so run() must have returned before the
    // object is destroyed.
    stop();
    // FTW_DEPTH visits the contents before their folder, since remove refuses a folder that is not
    // empty. FTW_PHYS removes a symbolic link itself instead of following it.
    for (const std::string& dir : made_) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void DevServer::removeWhenDone(const std::string& directory) { made_.push_back(directory); }

httplib::Server& DevServer::http() { return *http_; }

// Binds with SO_REUSEADDR only. The library's default adds SO_REUSEPORT,
// with which a second server binds a port that another one listens on and
// the kernel splits the connections between the two; SO_REUSEADDR alone
// still lets a restarted server take its port back from connections left in
// TIME_WAIT. The bound socket gets a real server's accept queue. -1 on
// failure, with `error` saying why.
static int bindLoopback(httplib::Server& server, int port, std::string* error) {
    auto listening = std::make_shared<int>(-1);
    server.set_socket_options([listening](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listening = sock;
    });
    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound >= 0) widenAcceptQueue(*listening);
    if (bound < 0) {
        const int code = errno;
        *error = code == EADDRINUSE ? "the port is in use (another server listens there)"
                 : code != 0        ? std::strerror(code)
                                    : "bind failed";
    }
    return bound;
}

int DevServer::addListener(std::unique_ptr<httplib::Server> server, const std::string& label,
                           int port) {
    configureListener(*server);
    int bound = bindLoopback(*server, port, &bindError_);
    if (bound < 0) return -1;
    listeners_.push_back({std::move(server), label, bound});
    return bound;
}

int DevServer::bindHttp(int port) { return bindLoopback(*http_, port, &bindError_); }

void DevServer::run() {
    // Each listener serves on a thread of its own; this thread waits for a
    // stop request (or for a listener that ended on its own) and then stops
    // them all. A listener only stops once its accept loop runs (before, the
    // library's stop does nothing), so each is stopped when it is running:
    // a stop that comes the moment the port is bound is never lost.
    struct Served {
        httplib::Server* server = nullptr;
        std::atomic<bool> ended{false};
        std::thread thread;
    };
    // Held by pointer because each thread keeps the address of its entry, which must stay put
    // while the vector grows.
    std::vector<std::unique_ptr<Served>> served;
    std::vector<httplib::Server*> servers{http_.get()};
    for (Listener& l : listeners_) servers.push_back(l.server.get());
    for (httplib::Server* server : servers) {
        auto s = std::make_unique<Served>();
        s->server = server;
        Served* raw = s.get();
        s->thread = std::thread([this, raw] {
            raw->server->listen_after_bind();
            raw->ended = true;
            // Taking the mutex after setting ended keeps the wake-up from falling between the
            // waiter's check and its sleep, where it would be lost.
            std::lock_guard<std::mutex> lock(stopMutex_);
            stopChanged_.notify_all();
        });
        served.push_back(std::move(s));
    }
    {
        // The lock is released before the joins below; each thread needs it to finish, so holding
        // it would deadlock.
        std::unique_lock<std::mutex> lock(stopMutex_);
        stopChanged_.wait(lock, [&] {
            if (stopRequested_) return true;
            for (auto& s : served)
                if (s->ended) return true;
            return false;
        });
    }
    for (auto& s : served) {
        // A listener that has not started yet is polled until it runs or ends; one whose listen
        // call returns at once leaves through ended.
        while (!s->ended) {
            if (s->server->is_running()) {
                s->server->stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (auto& s : served) s->thread.join();
}

void DevServer::stop() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // The flag is not cleared again, so a stop before run() still counts and a later run() ends
    // right after starting.
    stopRequested_ = true;
    stopChanged_.notify_all();
}

}  // namespace rc::devserver
