// The update manifest: the download list, the on-demand records, the store
// decision and every way a manifest ends the update. Without a JVM the app
// version is empty text, so these manifests carry an empty "main_version"
// (the store decision against real versions is in HostUpdateTest).
#include <string>
#include <vector>

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/LogCapture.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::splitString;
using reel::VersionsManager;

using rc::devserver::UpdateRole;
using Manifest = UpdateTest;

// Feeds manifests to the shared VersionsManager and checks what comes out: the download list, the
// text left in UserDefault and the number of finished events. The direct tests go through
// answer(), which calls the completion callback itself, so the result can be checked as soon as it
// returns. The last two tests start a real request with getUpdateFilesList() and run until the
// event arrives. The manager and the store are shared, so markers are set before the manifest is
// handed over, and FinishedEvents is created first so that it sees the event.
VersionsManager* manager() { return VersionsManager::sharedVersionsManager(); }

// Hands `body` to the manager as the manifest request's answer. No layout is
// installed here, so a non-empty download list ends the update at once.
void answer(const std::string& body, int status = 200) {
    rc::Retained<rc::HttpRequest> request =
        rc::Retained<rc::HttpRequest>::adopt(new rc::HttpRequest());
    // The callback logs this tag, which is where the line "2 completed" in the failed request test
    // comes from.
    request->setTag("2");
    rc::Retained<rc::HttpResponse> response =
        rc::Retained<rc::HttpResponse>::adopt(new rc::HttpResponse(request.get()));
    response->setStatusCode(status);
    // Success follows the status, so a 404 or 503 arrives as a failed response that still has a
    // body.
    response->setSucceeded(status == 200);
    response->setBody(std::vector<char>(body.begin(), body.end()));
    // Shows up in the log after "error buffer: ", so status 404 gives "error buffer: HTTP 404".
    if (status != 200) response->setErrorText("HTTP " + std::to_string(status));
    manager()->onHttpRequestCompleted(nullptr, response.get());
}

// Flattens the list to "name=md5" in the container's own order, so one comparison covers order,
// names and digests.
std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& entry : manager()->downloadList())
        out.push_back(entry.first + "=" + entry.second);
    return out;
}

TEST(SplitString, Pieces) {
    // A delimiter at the end yields a final empty piece ("a," gives "a" and ""), but empty text
    // yields no piece at all. With an empty delimiter the text stays whole.
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,", ",", {"a", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",", ",", {"", ""}},
        {"a::b::", "::", {"a", "b", ""}},
        {"x.zip,md5,extra", ",", {"x.zip", "md5", "extra"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        // The output starts with a piece in it because splitString appends: clearing the vector
        // first would lose "kept" and fail every row.
        std::vector<std::string> pieces = {"kept"};
        splitString(c.text, pieces, c.delimiter);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << c.text;
    }
}

TEST_F(Manifest, DownloadListInByteOrderWithMarkersAndFirstMd5) {
    // A marker is the package's MD5 stored under the package's name. It has to be there before the
    // manifest is handled, since the list is built during that call.
    rc::UserDefault::shared().setStringForKey("done.zip", "m-done");
    FinishedEvents events;
    answer(manifestText({{"b.zip", "m-b"},
                         {"a.zip", "m-a"},
                         {"B.zip", "m-B"},
                         {"done.zip", "m-done"},    // marker matches: skipped
                         {"a.zip", "m-a-second"}},  // listed twice: the first MD5 stays
                        "7"));
    // In byte order capitals come first ('B' is 66, 'a' is 97), so B.zip leads although the
    // manifest names it third.
    EXPECT_EQ(listed(), (std::vector<std::string>{"B.zip=m-B", "a.zip=m-a", "b.zip=m-b"}));
    EXPECT_EQ(stored("base_url"), "/packages/");
    EXPECT_EQ(stored("download_link"), "http://store.invalid/app");
    EXPECT_EQ(stored("server_url"), "game.invalid:9000");
    // The update screen installs them; the version is recorded only by it.
    EXPECT_EQ(stored("current-version-code"), "");
    EXPECT_EQ(events.count(), 1);  // no "Loading" layout here: the screen cannot show
}

TEST_F(Manifest, OnDemandEntriesAreRecordedNotDownloaded) {
    rc::UserDefault& store = rc::UserDefault::shared();
    // An on-demand record is "name,md5" under the key given as the entry's third value. The three
    // records set here cover a match, a malformed record and an outdated MD5; slot_new has none.
    store.setStringForKey("slot_same", "y.zip,m-y");
    store.setStringForKey("slot_three", "x.zip,m-x,extra");  // three pieces: no marker
    store.setStringForKey("slot_old", "z.zip,m-old");
    FinishedEvents events;
    answer(manifestText({{"y.zip", "m-y", "slot_same"},
                         {"x.zip", "m-x", "slot_three"},
                         {"z.zip", "m-new", "slot_old"},
                         {"w.zip", "m-w", "slot_new"}},
                        "8"));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(stored("slot_same"), "y.zip,m-y");
    // The malformed record is replaced as a whole, so the third piece "extra" is gone.
    EXPECT_EQ(stored("slot_three"), "x.zip,m-x");
    EXPECT_EQ(stored("slot_old"), "z.zip,m-new");
    EXPECT_EQ(stored("slot_new"), "w.zip,m-w");
    // Nothing to install now: the version is recorded and the update ends.
    EXPECT_EQ(stored("current-version-code"), "8");
    EXPECT_EQ(events.count(), 1);
    // Reading the store again shows that the version did not merely sit in memory.
    rc::UserDefault::shared().reload();
    EXPECT_EQ(stored("current-version-code"), "8");  // and written to disk
}

TEST_F(Manifest, AddUserDownload) {
    // Writes the same "name,md5" form that the manifest's on-demand entries leave in the store.
    EXPECT_TRUE(manager()->addUserDownload("k", "n.zip", "abc"));
    EXPECT_EQ(stored("k"), "n.zip,abc");
}

TEST_F(Manifest, EmptyOrAbsentResRecordsTheVersion) {
    for (const char* res : {"\"res\": []", "\"other\": 1"}) {
        // Clears the "9" of the first round; otherwise the second could pass without recording
        // anything.
        rc::UserDefault::shared().setStringForKey("current-version-code", "");
        FinishedEvents events;
        answer(std::string("{\"base_url\": \"u\", \"main_version\": \"\", \"version\": \"9\", "
                           "\"download_link\": \"d\", \"server_url\": \"s\", ") +
               res + "}");
        EXPECT_EQ(stored("current-version-code"), "9") << res;
        EXPECT_EQ(events.count(), 1) << res;
    }
}

TEST_F(Manifest, EveryUnusableAnswerStillEndsTheUpdate) {
    // `line` is a part of the log text that tells the cases apart, so a case cannot pass by
    // failing for some other reason.
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* line;
    } cases[] = {
        {"not found", "gone", 404, "error buffer: HTTP 404"},
        {"not JSON", "{\"base_url\": ", 200, "Json Parse Error !"},
        {"empty body", "", 200, "Json Parse Error !"},
        {"not an object", "[1, 2]", 200, "not a JSON object"},
        {"missing version",
         "{\"base_url\": \"u\", \"main_version\": \"\", \"download_link\": \"d\", \"server_url\": "
         "\"s\"}",
         200, "\"version\" is missing"},
        {"number where a text belongs",
         "{\"base_url\": \"u\", \"main_version\": 1, \"version\": \"9\", \"download_link\": \"d\", "
         "\"server_url\": \"s\"}",
         200, "\"main_version\" is not a string"},
        {"bad entry",
         "{\"base_url\": \"u\", \"main_version\": \"\", \"version\": \"9\", \"download_link\": "
         "\"d\", "
         "\"server_url\": \"s\", \"res\": [{\"flag\": \"0\", \"name\": \"a.zip\", \"md5\": 5}]}",
         200, "entry 0 of \"res\": \"md5\" is not a string"},
        {"res not an array",
         "{\"base_url\": \"u\", \"main_version\": \"\", \"version\": \"9\", \"download_link\": "
         "\"d\", "
         "\"server_url\": \"s\", \"res\": {}}",
         200, "\"res\" is not an array"},
    };
    for (const Case& c : cases) {
        rc::UserDefault::shared().reload();
        rc::test::LogCapture log;
        FinishedEvents events;
        answer(c.body, c.status);
        EXPECT_EQ(events.count(), 1) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.dump();
        // In the "bad entry" case base_url is valid and only the last value read is wrong, so the
        // whole manifest has to be checked before anything is stored.
        EXPECT_EQ(stored("base_url"), "") << c.what;  // nothing stored
        EXPECT_EQ(stored("current-version-code"), "") << c.what;
    }
}

TEST_F(Manifest, FailedRequestPostsTheEventBeforeLoggingTheError) {
    rc::test::LogCapture log;
    // Starts as true so that the test also fails if the event never comes and the lambda never
    // runs.
    bool loggedBeforeEvent = true;
    struct Identity : rc::Object {
    } identity;
    // The lambda looks at the log at the moment of the event, which is the only way to see the
    // order of the two.
    rc::EventCenter::shared().addObserver(
        &identity, "APP_UPDATE_FINISHBACK_EVENT",
        [&](rc::Object*) { loggedBeforeEvent = log.contains("error buffer"); });
    answer("gone", 503);
    // The observer and the variables its lambda refers to are locals, so it must be removed before
    // they go out of scope.
    rc::EventCenter::shared().removeAllObservers(&identity);
    EXPECT_FALSE(loggedBeforeEvent);
    const std::vector<std::string> lines = log.lines();
    // Stops here when lines are missing, as the checks below index the first three.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2 completed");
    EXPECT_EQ(lines[1], "response code: 503");
    EXPECT_EQ(lines[2], "error buffer: HTTP 503");
}

TEST_F(Manifest, FetchedFromTheUpdateServer) {
    // The third value makes the only entry on-demand, so the update can end after the manifest
    // without an update screen.
    server.setManifest(manifestText({{"o.zip", "m-o", "later"}}, "3"));
    FinishedEvents events;
    manager()->getUpdateFilesList();
    ASSERT_TRUE(runUntilFinished(events));
    // Fetched from the server, base_url is a full address; the same manifest text handed over
    // directly stores just "/packages/".
    EXPECT_EQ(stored("base_url"), "http://" + server.host() + "/packages/");
    EXPECT_EQ(stored("later"), "o.zip,m-o");
    EXPECT_EQ(stored("current-version-code"), "3");
    const auto requests = server.http().requests();
    // Exactly one request also shows that o.zip itself was not fetched.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/static/spinaura/zokandroid/repository_1.1.json");
}

TEST_F(Manifest, UnreachableServerEndsTheUpdate) {
    // Stopped before the request is made, so no manifest can arrive; the event must still come, or
    // the game would wait forever.
    server.stop();
    FinishedEvents events;
    manager()->getUpdateFilesList();
    ASSERT_TRUE(runUntilFinished(events));
    EXPECT_EQ(stored("base_url"), "");
}

}  // namespace
}  // namespace rc::test
