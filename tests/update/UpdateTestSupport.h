// Shared pieces of the content-update tests: an update server on loopback
// (the dev server's update role over a content folder made by the test),
// ZIP and layout writers, and a fixture with fresh writable and resource
// folders, a fresh user-default store and the "update_host" setting pointing
// at the server.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/base/Object.h"
#include "tests/helpers/LoopbackServer.h"
#include "tests/helpers/TempDir.h"
#include "tools/devserver/update/UpdateRole.h"

namespace rc::test {

using Entries = std::vector<std::pair<std::string, std::string>>;  // stored name -> bytes

std::string makeTempDir(const char* tag);  // a new folder, ending with "/"
bool fileExists(const std::string& path);
// A ZIP archive with the entries in order, names stored exactly as given
// ("../x", "/abs" included); a name ending with "/" is a folder entry.
std::string zipBytes(const Entries& entries);
std::string md5Of(const std::string& bytes);

// One flag-"0" manifest entry.
struct Package {
    std::string name;
    std::string md5;
    std::string flag = "0";
};
// A manifest text with base_url "/packages/" (the server makes it an
// address on itself).
std::string manifestText(const std::vector<Package>& packages, const std::string& version,
                         const std::string& mainVersion = "");

class UpdateServer {
public:
    explicit UpdateServer(rc::test::LoopbackServer::Scheme scheme = rc::test::LoopbackServer::Http);
    ~UpdateServer();

    bool start();
    void stop();
    rc::devserver::UpdateRole& role() { return role_; }
    rc::test::LoopbackServer& http() { return http_; }
    std::string host() const { return http_.hostAndPort(); }
    const std::string& content() const { return content_; }

    void setVersion(const std::string& bytes);
    void setManifest(const std::string& text);
    // Stores the archive under /packages/<name>; answers its MD5.
    std::string addPackage(const std::string& name, const Entries& entries);
    void addRawPackage(const std::string& name, const std::string& bytes);
    std::string packageUrl(const std::string& name) const;
    std::string versionUrl() const;

private:
    std::string content_;
    rc::devserver::UpdateRole role_;
    rc::test::LoopbackServer http_;
};

// Counts posts of "APP_UPDATE_FINISHBACK_EVENT" while it lives.
class FinishedEvents {
public:
    FinishedEvents();
    ~FinishedEvents();
    int count() const { return count_; }
    void reset() { count_ = 0; }

private:
    struct Identity : rc::Object {};
    Identity identity_;
    int count_ = 0;
};

// The update screen's layout as the tests write it: rootView holding the
// label (font "test_font.json") and the bar's sprite ("bar.png") — both
// missing unless a test provides them, which only takes the display away.
extern const char* const kLoadingLayoutSource;

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles `source` into <resources>res/Loading.rcl.
    void writeLayout(const std::string& source = kLoadingLayoutSource);
    std::string stored(const std::string& key);
    // Runs frames until the update-finished event was posted (or 20 s).
    bool runUntilFinished(const FinishedEvents& events);
    // One launch's update: the version check, the manifest, the update
    // screen; answers how often the update-finished event was posted (-1:
    // the version check found nothing new).
    int updateOnce();

    std::string writable;   // ends with "/"
    std::string resources;  // ends with "/"
    UpdateServer server;
};

}  // namespace rc::test
