// Small fixtures of the SDK tests: standard-output capture (the SDK's
// console lines), an in-process analytics collector on loopback, waiting for
// conditions, and reading event texts in member order. Folders come from
// tests/helpers/TempDir.h.
#pragma once

#include <cjson/cJSON.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/LoopbackServer.h"
#include "tests/helpers/TempDir.h"
#include "tools/devserver/analytics/AnalyticsRole.h"

namespace rc::test {

// Sends standard output to a file while it lives; text() is what was written.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    size_t count(const std::string& part) const;

private:
    int saved_ = -1;
    std::string file_;
};

// The dev server's analytics role on an HTTP loopback server that keeps
// connections alive (up to 100 requests each) and has 64 threads.
class Collector {
public:
    Collector();
    ~Collector();  // releases stalled requests, then stops the server
    rc::devserver::AnalyticsRole& role() { return role_; }
    std::string hostAndPort() const { return server_.hostAndPort(); }
    std::size_t openConnections() const { return server_.openConnections(); }
    // Waits for count requests (real seconds).
    bool waitForRequests(size_t count, double seconds = 20) {
        return role_.waitForRequests(count, seconds);
    }

private:
    rc::test::LoopbackServer server_;
    rc::devserver::AnalyticsRole role_;
};

// Polls pred every few milliseconds until it holds; false after seconds.
bool waitUntil(const std::function<bool()>& pred, double seconds = 20);

bool fileExists(const std::string& path);

// Keys of an object member in their order (path like {"properties"}).
std::vector<std::string> memberOrder(const std::string& json, const char* object = "properties");
// A member of "properties" as text (strings as they are, numbers printed).
std::string property(const std::string& json, const char* key);
double numberProperty(const std::string& json, const char* key);
bool hasProperty(const std::string& json, const char* key);

}  // namespace rc::test
