/*
 * Runs the account SDK against a local test server and records what its callbacks deliver. A test
 * passes a Capture as user data with one of the static callbacks, then blocks in wait() until a
 * success or an error is counted under the mutex. AccountsTest starts the server, points the SDK's
 * settings at it and initialises the SDK, and afterwards waits for outstanding callback records
 * before shutting down. The free functions prepare or read state the tests compare, such as stored
 * settings and the analytics user id.
 */
#include "tests/accounts/AccountsFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/engine/settings/rc_settings.h"
#include "tests/helpers/TempDir.h"
#include "zok_libs/zok_core/source/zok_settings.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zok_user/source/ZOKU_internal.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace rc::test {

// The predicate looks at the counters, so a callback that fired before the wait began is not
// missed and a spurious wake-up doesn't end it. False means the time ran out with no call at all.
bool Capture::wait(double seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return successes + errors > 0; });
}

int Capture::calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return successes + errors;
}

void Capture::onSession(void* result, void* self) {
    auto* c = static_cast<Capture*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    // Copied by value, so the test can read it after the callback has returned.
    c->session = *static_cast<ZOKUserSession*>(result);
    c->result = SessionResult;
    c->userData = self;
    c->successes++;
    // Notified with the lock still held: the waiting test cannot leave wait() and destroy the
    // Capture while this call is running.
    c->changed.notify_all();
}

void Capture::onInfo(void* result, void* self) {
    auto* c = static_cast<Capture*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->info = std::make_unique<ZOKUserInfo>(*static_cast<ZOKUserInfo*>(result));
    c->result = InfoResult;
    c->successes++;
    c->changed.notify_all();
}

void Capture::onText(void* result, void* self) {
    auto* c = static_cast<Capture*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->text = static_cast<const char*>(result);
    c->result = TextResult;
    c->successes++;
    c->changed.notify_all();
}

void Capture::onPost(void* self) {
    auto* c = static_cast<Capture*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->result = PostResult;
    c->userData = self;
    c->successes++;
    c->changed.notify_all();
}

void Capture::onScores(cJSON* response, void* self) {
    auto* c = static_cast<Capture*>(self);
    // The response is printed, not kept, and stays the caller's to delete. The printed text is a
    // separate allocation, freed below once copied; it is null when printing fails, which gives an
    // empty text.
    char* printed = cJSON_PrintUnformatted(response);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->text = printed ? printed : "";
    cJSON_free(printed);
    c->result = ScoresResult;
    c->successes++;
    c->changed.notify_all();
}

// Leaves result unchanged, so errors and error tell a failure apart. The text must not be null, as
// it is assigned to a std::string.
void Capture::onError(const char* text, void* self) {
    auto* c = static_cast<Capture*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->error = text;
    c->errors++;
    c->changed.notify_all();
}

const std::string& sdkWritableDir() {
    // The static initialiser runs once per process, even with several threads, so the SDK's path
    // is set on the first call and stays the same for later tests.
    static const std::string dir = [] {
        const std::string& path = processTempDir("rc-accounts").path();
        zok_setWritablePath(path.c_str());
        return path;
    }();
    return dir;
}

void removeSettingsFile() { std::remove((sdkWritableDir() + ZOK_SETTINGS_FILE).c_str()); }

// The two bracketed answers keep a store that cannot be opened apart from a key that is not there.
// The value is copied before the store is closed, so it doesn't depend on the store's memory.
std::string storedSetting(const char* key) {
    std::string value = "<absent>";
    if (zok_settings_init() != 0) return "<unreadable>";
    const char* text = nullptr;
    if (zok_settings_get_str(&text, key) == 0) value = text;
    zok_settings_close();
    return value;
}

std::string analyticsUserId() {
    cJSON* event = zaEventCreate("probe");
    cJSON* uid = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(event, "properties"), "uid");
    std::string value = cJSON_IsString(uid) ? uid->valuestring : "<none>";
    cJSON_Delete(event);
    return value;
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    // Two digits and the terminating zero. The zero padding keeps each byte two characters wide,
    // so 10 becomes "0a" and the whole digest 64 characters.
    char hex[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = 0;
    // The port in addr is still 0, so the system picks a free one on bind, and getsockname() tells
    // which. If either call fails the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
        port = ntohs(addr.sin_port);
    close(fd);  // never listened: connecting is refused
    return port;
}

bool waitForRecordsReleased(int baseline, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The count is tested before the clock, so records already released give true even with a time
    // of 0. The baseline leaves out records that were alive before the test.
    while (zoku_records_alive() > baseline) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void AccountsTest::SetUp() {
    // The order matters: the path must be set and old settings removed before the SDK starts, and
    // the routes must be in place before the server accepts requests. The address is read after
    // the start.
    sdkWritableDir();
    removeSettingsFile();
    recordsBefore_ = zoku_records_alive();
    routes(server_.http());
    ASSERT_TRUE(server_.start());
    rc_setting_override(ZOKU_SETTING_HOST, server_.hostAndPort().c_str());
    rc_setting_override(ZOK_SETTING_CA_FILE, server_.caFile().c_str());
    ZOKUserOptions options{};
    std::snprintf(options.game_id, sizeof options.game_id, "%s", kGameId);
    ASSERT_EQ(0, ZOKUserInit(&options));
    // A failed ASSERT leaves SetUp early, yet GoogleTest still calls TearDown, which uses this
    // flag to avoid stopping an SDK that never started.
    initialised_ = true;
}

void AccountsTest::TearDown() {
    // Answers still on their way would be dropped by the engine's stop.
    EXPECT_TRUE(waitForRecordsReleased(recordsBefore_))
        << zoku_records_alive() - recordsBefore_ << " callback records not released";
    if (initialised_) ZOKUserRestore();
    server_.stop();
}

}  // namespace rc::test
