/*
 * Runs nginx as a child process of the test. start() writes a config into the temporary folder,
 * forks, executes nginx and polls the port until a connection succeeds; stop(), which the
 * destructor also calls, ends the child and reaps it. pid_ ties them together: it is positive only
 * while there is a child to reap. requests() splits the access log by position, so the log_format
 * in start() and the field numbers there must change together.
 */
#include "tests/helpers/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/helpers/LoopbackPort.h"

namespace rc::test {

namespace {

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Empty pieces in the middle are kept, so positions hold: "a||b" gives three pieces. A separator
// at the very end adds none: "a|" gives one.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(line);
    while (std::getline(in, piece, separator)) out.push_back(piece);
    return out;
}

}  // namespace

NginxServer::NginxServer(std::string directives)
    : directives_(std::move(directives)), dir_("rc-nginx") {
    // nginx makes temp/body and its siblings itself, but not the folder above them, so that one
    // has to exist before start().
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(dir_.path() + "temp");
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::program() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Ordinary users often lack the sbin folders in PATH. They go last, so an nginx found through
    // PATH itself wins.
    path += ":/usr/sbin:/usr/local/sbin";
    std::istringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/nginx";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

bool NginxServer::start() {
    const std::string nginx = program();
    if (nginx.empty()) {
        error_ = "nginx is not installed";
        return false;
    }
    const std::string d = dir_.path();
    // A port free a moment ago; another process may take it first, so a
    // start that fails to listen is tried again on another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = closedLoopbackPort();
        // As root nginx hands its temporary folders to "nobody", who is not
        // mapped inside a user namespace (the emulated suites run in one):
        // it keeps them as root instead.
        std::ofstream(d + "nginx.conf", std::ios::trunc)
            << (geteuid() == 0 ? "user root root;\n" : "")
            << "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid "
            << d << "nginx.pid;\n"
            << "error_log " << d << "error.log info;\n"
            << "events { worker_connections 64; }\n"
               "http {\n"
               "  default_type application/octet-stream;\n"
               "  log_format rc '$request_method|$uri|$status|$body_bytes_sent|$http_range|"
               "$http_if_range|$http_accept_encoding|$sent_http_content_encoding';\n"
               "  access_log "
            << d << "access.log rc;\n"
            << "  client_body_temp_path " << d << "temp/body;\n"
            << "  proxy_temp_path " << d << "temp/proxy;\n"
            << "  fastcgi_temp_path " << d << "temp/fastcgi;\n"
            << "  uwsgi_temp_path " << d << "temp/uwsgi;\n"
            << "  scgi_temp_path " << d << "temp/scgi;\n"
            << "  server {\n"
               "    listen 127.0.0.1:"
            << port_ << ";\n"
            << "    root " << root() << ";\n"
            << "    " << directives_ << "\n"
            << "  }\n"
               "}\n";
        // Nothing is allocated after fork: other threads may hold the heap's lock.
        const std::string conf = d + "nginx.conf", errors = d + "error.log",
                          output = d + "stderr.log";
        // The config is complete on disk here: the temporary ofstream was flushed and closed at
        // the end of its statement.
        const pid_t pid = fork();
        if (pid < 0) {
            error_ = "fork failed";
            return false;
        }
        if (pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            // -e names the log for messages from before the config is read; without it they would
            // go to the path built into nginx.
            execl(nginx.c_str(), nginx.c_str(), "-p", d.c_str(), "-c", conf.c_str(), "-e",
                  errors.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit runs no exit handlers or destructors of the
            // parent's copy in the child; the parent sees the exit in its next waitpid.
            _exit(127);
        }
        pid_ = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG this answers 0 while nginx runs. It is asked before the port, so that
            // an nginx seen to have exited does not count as started because another process
            // answers there. The child is reaped by this call, so pid_ is dropped: stop() must not
            // signal a number the system may give out again.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                pid_ = -1;
                break;
            }
            if (accepts(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream log(d + "error.log");
        std::ostringstream text;
        text << log.rdbuf();
        error_ = "nginx did not start on port " + std::to_string(port_) + ": " + text.str();
        // Still running after 10 seconds without accepting: it is ended and no other port is
        // tried. Only an nginx that exited over a taken port gets another attempt.
        if (!exited) {
            stop();
            return false;
        }
        if (text.str().find("Address already in use") == std::string::npos) return false;
    }
    return false;
}

void NginxServer::stop() {
    // Makes a second stop(), such as the destructor's after an explicit one, do nothing. It also
    // keeps -1 away from kill, which would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until nginx has ended; without the wait it would remain as a zombie.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<NginxServer::Logged> NginxServer::requests() const {
    std::vector<Logged> out;
    std::ifstream in(dir_.path() + "access.log");
    std::string line;
    auto value = [](const std::string& s) { return s == "-" ? std::string() : s; };
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '|');
        // A shorter line, such as one still being written, is passed over.
        // "GET|/version.txt|200|1|-|-|-|-" gives status 200, bytesSent 1 and four empty header
        // values.
        if (f.size() < 8) continue;
        Logged r;
        r.method = f[0];
        r.uri = f[1];
        r.status = std::atoi(f[2].c_str());
        r.bytesSent = std::atoll(f[3].c_str());
        r.range = value(f[4]);
        r.ifRange = value(f[5]);
        r.acceptEncoding = value(f[6]);
        r.contentEncoding = value(f[7]);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace rc::test
