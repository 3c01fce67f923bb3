// nginx (the Debian package, listed in deps/debian-packages.txt) as a real
// static file server for tests: one process of its own, started by the test
// on 127.0.0.1 with an ephemeral port, not as a daemon, with its config,
// document root, logs and temporary files in a temporary folder; stopped
// (SIGTERM, then waited for) when the object goes away.
//
//   rc::test::NginxServer nginx("gzip_static always;");
//   if (!rc::test::NginxServer::installed()) GTEST_SKIP() << "nginx not installed";
//   rc::test::writeFile(nginx.root() + "version.txt", "2");
//   ASSERT_TRUE(nginx.start()) << nginx.error();
//
// The access log has one line per request: method, URI, status, body bytes
// sent, then the Range, If-Range and Accept-Encoding asked for and the
// Content-Encoding answered ("-" when absent), separated by "|".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/helpers/TempDir.h"

namespace rc::test {

class NginxServer {
public:
    // `directives` go into the server block (after "root" and "listen").
    explicit NginxServer(std::string directives = "");
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // The nginx program ("" when it is not installed).
    static std::string program();
    static bool installed() { return !program().empty(); }

    // The document root, ending with "/"; put files there before or after start().
    std::string root() const { return dir_.path() + "www/"; }
    // Starts nginx and waits until it accepts; false with error() set.
    bool start();
    void stop();
    const std::string& error() const { return error_; }

    int port() const { return port_; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "http://" + hostAndPort() + path; }

    struct Logged {
        std::string method, uri, range, ifRange, acceptEncoding, contentEncoding;
        int status = 0;
        long long bytesSent = 0;
    };
    // The requests answered so far, in order.
    std::vector<Logged> requests() const;

private:
    std::string directives_;
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace rc::test
