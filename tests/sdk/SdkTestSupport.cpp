/*
 * Redirects standard output to a temporary file, runs an analytics collector on a loopback server,
 * and reads event JSON for the SDK tests. Capture works on the file descriptor, so it also catches
 * output that bypasses stdio, and it must be flushed before each switch or read. The JSON readers
 * parse the text afresh on each call and return copies, so nothing they return points into a freed
 * tree. A missing member gives an empty or marker value instead of an error.
 */
#include "tests/sdk/SdkTestSupport.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace rc::test {

StdoutCapture::StdoutCapture() {
    char pattern[] = "/tmp/rc-sdk-out-XXXXXX";
    int fd = mkstemp(pattern);
    file_ = pattern;
    // Text still buffered from before belongs to the old output and must leave before the
    // descriptor changes.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture() {
    // Pushes the last captured text into the file before the old output comes back.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    unlink(file_.c_str());
}

std::string StdoutCapture::text() const {
    fflush(stdout);
    return readFile(file_);
}

size_t StdoutCapture::count(const std::string& part) const {
    std::string all = text();
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) n++;
    return n;
}

Collector::Collector() {
    role_.attach(server_.http());
    server_.http().set_payload_max_length(1 << 20);
    // Like the dev server's collector: connections kept for many requests,
    // and threads enough for the SDK's largest pool of kept connections plus
    // delayed answers.
    server_.http().set_keep_alive_max_count(100);
    server_.http().new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.start();
}

Collector::~Collector() {
    // Stalled requests hold server threads, so they are released before stop.
    role_.shutdown();
    server_.stop();
}

bool waitUntil(const std::function<bool()>& pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so one that already holds succeeds even with zero
    // seconds.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// cJSON's lookup returns null for a null object, so unparsable text and a missing "properties"
// both end as a missing member.
static const cJSON* propertyItem(const cJSON* tree, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(tree, "properties"),
                                            key);
}

std::vector<std::string> memberOrder(const std::string& json, const char* object) {
    std::vector<std::string> keys;
    cJSON* tree = cJSON_Parse(json.c_str());
    const cJSON* members = object ? cJSON_GetObjectItemCaseSensitive(tree, object) : tree;
    for (const cJSON* item = members ? members->child : nullptr; item; item = item->next)
        keys.push_back(item->string);
    cJSON_Delete(tree);
    return keys;
}

std::string property(const std::string& json, const char* key) {
    cJSON* tree = cJSON_Parse(json.c_str());
    const cJSON* item = propertyItem(tree, key);
    std::string out;
    if (cJSON_IsString(item)) {
        out = item->valuestring;
    } else if (item) {
        char* text = cJSON_PrintUnformatted(item);
        out = text;
        cJSON_free(text);
    }
    cJSON_Delete(tree);
    return out;
}

double numberProperty(const std::string& json, const char* key) {
    cJSON* tree = cJSON_Parse(json.c_str());
    const cJSON* item = propertyItem(tree, key);
    // -1e300 marks a member that is missing or not a number.
    double out = cJSON_IsNumber(item) ? item->valuedouble : -1e300;
    cJSON_Delete(tree);
    return out;
}

bool hasProperty(const std::string& json, const char* key) {
    cJSON* tree = cJSON_Parse(json.c_str());
    bool has = propertyItem(tree, key) != nullptr;
    cJSON_Delete(tree);
    return has;
}

}  // namespace rc::test
