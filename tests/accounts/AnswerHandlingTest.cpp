// How account and leaderboard answers reach the caller: a loopback HTTPS
// server answers each request with a fixed text.
#include <cstdio>

#include "platform/engine/settings/rc_settings.h"
#include "tests/accounts/AccountsFixture.h"
#include "zok_libs/zok_user/source/ZOKU_internal.h"

namespace rc::test {
namespace {

// Both texts are compared byte for byte, tabs and line breaks included, so they also pin the
// layout in which the SDK prints its own errors. In the cases below the first stands for a body
// that does not parse, the second for a parsed answer whose members are absent or have an unusable
// type or value.
const char* const kNoResponse = "{\n\t\"error\":\t\"No response from server\"\n}";
const char* const kUnexpected = "{\n\t\"error\":\t\"Server returned unexpected data\"\n}";

// The braces zero the whole session first, so expires stays 0 and the token is terminated;
// snprintf cuts a token that is too long for the field instead of writing past it.
ZOKUserSession sessionOf(const char* token, int uid) {
    ZOKUserSession s{};
    std::snprintf(s.access_token, sizeof s.access_token, "%s", token);
    s.uid = uid;
    return s;
}

// Fixture whose server gives one and the same body to each GET and POST, whatever the path. The
// test thread sets the body and the server's handler threads read it, so both sides go through
// mutex_. A test sets the body first, then makes the call, then waits for the outcome.
class CannedTest : public AccountsTest {
protected:
    void routes(httplib::Server& server) override {
        // The handler captures the fixture, not the text, so it reads the body at the moment of
        // answering. That lets a test change the answer between two requests without registering
        // routes again.
        auto answer = [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            res.set_content(body_, "application/json");
        };
        // The pattern accepts every path, so a wrong path does not show up as a failure here. A
        // test that cares about it has to look at server_.requests(), as the re-authentication
        // test does.
        server.Get(".*", answer);
        server.Post(".*", answer);
    }
    // Applies to whatever is answered from now on, including a request that is already queued. A
    // test with two different answers must therefore wait for the first request before it calls
    // this again.
    void answerWith(const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = body;
    }

    std::mutex mutex_;
    std::string body_;
};

// Which call a case makes; each queues one request with c as user data.
enum class Call { Login, Register, GuestLogin, Logout, GetInfo, Forgot, PostScore, GetScores };

// Hands back the SDK's own return value: 0 means that the request was queued, not that it
// succeeded. The address of c travels as user data to the engine thread, so c has to live until
// one of its functions was called.
int makeCall(Call call, Capture& c) {
    ZOKUserSession s = sessionOf("tok-42", 42);
    switch (call) {
        case Call::Login:
            return ZOKUserLogin("ann@example.com", "pw", nullptr, &c, Capture::onSession,
                                Capture::onError);
        case Call::Register:
            return ZOKUserRegister("ann@example.com", "pw", "ann", nullptr, nullptr, &c,
                                   Capture::onSession, Capture::onError);
        case Call::GuestLogin:
            return ZOKGuestLogin(nullptr, &c, Capture::onSession, Capture::onError);
        case Call::Logout:
            return ZOKUserLogout(&s, &c, Capture::onSession, Capture::onError);
        case Call::GetInfo:
            return ZOKUserGetInfo(&s, &c, Capture::onInfo, Capture::onError);
        case Call::Forgot:
            return ZOKUserPasswordForgot("ann@example.com", &c, Capture::onText, Capture::onError);
        case Call::PostScore:
            return ZOKLeaderboardPostScore(&s, 3, 10, &c, Capture::onPost, Capture::onError);
        case Call::GetScores:
            return ZOKLeaderboardGetScores(&s, 7, &c, Capture::onScores, Capture::onError);
    }
    // Reached only with a value outside the enum; callers expect 0, so such a value fails the
    // test.
    return -1;
}

// One row: the call to make, the body the server gives, and the outcome. The texts are plain
// pointers, so whatever they point to must live as long as the tests run; literals and kDeepAnswer
// do.
struct AnswerCase {
    const char* name;
    Call call;
    const char* body;
    Capture::Result success;  // None: the error function must be called
    const char* error;        // expected error text; nullptr: the body itself
};

// last_name is deliberately a number and there is no gender at all. Neither may make the answer
// fail; the two fields are expected to come out empty, whereas an answer without an e-mail is
// refused as a whole.
const char* const kDetails =
    R"({"status":true,"response":{"username":"ann","email":"ann@example.com",)"
    R"("first_name":"Ann","last_name":7,"game_list":[{"gid":"reel-test"}]}})";

// An answer nested deeper than the SDK's JSON limit: unparsable like a cut one.
const std::string kDeepAnswer =
    R"({"status":true,"response":)" + std::string(100, '[') + std::string(100, ']') + "}";

// Must stay below kDeepAnswer: objects of one source file are initialised in order of definition,
// and the last row takes that string's c_str(). With a nullptr error the server's body itself must
// come back, as for a false or absent status or an absent response. A response that is present but
// incomplete gives kUnexpected instead. Status may be a number: 1 passes for the logout, 0 fails
// for the scores.
const AnswerCase kAnswerCases[] = {
    {"status_false_text_unchanged", Call::Login, R"({"status":false,"error":"Wrong password"})",
     Capture::None, nullptr},
    {"status_missing", Call::Login, R"({"response":{"uid":42}})", Capture::None, nullptr},
    {"response_missing", Call::Login, R"({"status":true})", Capture::None, nullptr},
    {"token_not_text", Call::GuestLogin,
     R"({"status":true,"response":{"access_token":5,"uid":42,"expires":3600}})", Capture::None,
     kUnexpected},
    {"expires_missing", Call::GuestLogin,
     R"({"status":true,"response":{"access_token":"tok","uid":42}})", Capture::None, kUnexpected},
    {"register_not_json", Call::Register, "<html>Bad Gateway</html>", Capture::None, kNoResponse},
    {"logout", Call::Logout, R"({"status":1,"response":{}})", Capture::SessionResult, nullptr},
    {"details", Call::GetInfo, kDetails, Capture::InfoResult, nullptr},
    {"details_without_email", Call::GetInfo, R"({"status":true,"response":{"username":"ann"}})",
     Capture::None, kUnexpected},
    {"forgot", Call::Forgot, R"({"status":true,"response":{"email":"ann@example.com"}})",
     Capture::TextResult, nullptr},
    {"forgot_without_email", Call::Forgot, R"({"status":true,"response":{}})", Capture::None,
     kUnexpected},
    {"post_any_response", Call::PostScore, R"({"status":true,"response":"whatever"})",
     Capture::PostResult, nullptr},
    {"scores", Call::GetScores,
     R"({"status":true,"response":[{"uid":42,"score":10},{"uid":7,"score":-5}]})",
     Capture::ScoresResult, nullptr},
    {"scores_status_zero", Call::GetScores, R"({"status":0,"response":[]})", Capture::None,
     nullptr},
    {"scores_not_json", Call::GetScores, "{\"status\":", Capture::None, kNoResponse},
    {"scores_nested_too_deep", Call::GetScores, kDeepAnswer.c_str(), Capture::None, kNoResponse},
};

class AnswerTest : public CannedTest, public ::testing::WithParamInterface<AnswerCase> {};

// Takes one row through the full path and checks that exactly one of the two functions ran, and
// ran once. Each row gets a new fixture object and so its own server and SDK set-up.
TEST_P(AnswerTest, ReachesTheRightFunction) {
    const AnswerCase& k = GetParam();
    answerWith(k.body);
    Capture c;
    ASSERT_EQ(0, makeCall(k.call, c));
    // An assertion that ends the test, because without an answer the checks below would only
    // compare the initial values of c.
    ASSERT_TRUE(c.wait());
    // The functions write to c on the engine thread, so the fields are read under the same mutex.
    std::lock_guard<std::mutex> lock(c.mutex);
    if (k.success == Capture::None) {
        EXPECT_EQ(0, c.successes);
        EXPECT_EQ(1, c.errors);
        // c.error is a std::string, so this compares contents and not pointers. A row without its
        // own error text demands the body unchanged, spacing included.
        EXPECT_EQ(k.error ? k.error : k.body, c.error);
        return;
    }
    EXPECT_EQ(0, c.errors) << c.error;
    EXPECT_EQ(1, c.successes);
    // The recorded kind tells which Capture function ran, and with it which member of c was
    // filled; the switch then reads just that member.
    EXPECT_EQ(k.success, c.result);
    switch (k.success) {
        case Capture::SessionResult:  // logout: an empty session
            EXPECT_STREQ("", c.session.access_token);
            EXPECT_EQ(0, c.session.uid);
            EXPECT_EQ(0, c.session.expires);
            break;
        case Capture::InfoResult:
            // info stays null unless onInfo filled it, so this has to end the test before the
            // pointer is used.
            ASSERT_TRUE(c.info);
            EXPECT_STREQ("ann", c.info->username);
            EXPECT_STREQ("ann@example.com", c.info->email);
            EXPECT_STREQ("Ann", c.info->first_name);
            EXPECT_STREQ("", c.info->last_name);  // not a text
            EXPECT_STREQ("", c.info->gender);
            // The expected text is the complete answer, not just its "game_list" member.
            EXPECT_STREQ(k.body, c.info->game_list);
            break;
        case Capture::TextResult:
            EXPECT_EQ("ann@example.com", c.text);
            break;
        case Capture::PostResult:
            // The success function of a posted score gets no result, so the returned user data is
            // all there is to compare.
            EXPECT_EQ(&c, c.userData);
            break;
        case Capture::ScoresResult:
            // Here the text is the "response" member alone, printed without spaces; the
            // surrounding status is gone.
            EXPECT_EQ(R"([{"uid":42,"score":10},{"uid":7,"score":-5}])", c.text);
            break;
        case Capture::None:
            break;
    }
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful login has effects beyond the callback: the user id and token go into the settings
// and the id becomes the analytics user. This checks all of them for one answer.
TEST_F(CannedTest, LoginAnswerBecomesSessionStoredLoginAndAnalyticsUser) {
    answerWith(R"({"status":true,"response":{"access_token":"tok-abc","uid":42,"expires":3600}})");
    Capture c;
    ASSERT_EQ(
        0, ZOKUserLogin("ann@example.com", "pw", "ann", &c, Capture::onSession, Capture::onError));
    ASSERT_TRUE(c.wait());
    {
        // The inner block gives the mutex back before the settings are read.
        std::lock_guard<std::mutex> lock(c.mutex);
        ASSERT_EQ(1, c.successes) << c.error;
        EXPECT_STREQ("tok-abc", c.session.access_token);
        EXPECT_EQ(42, c.session.uid);
        EXPECT_EQ(3600, c.session.expires);
        EXPECT_EQ(&c, c.userData);
    }
    // Read straight after wait(), so the SDK has to store the login before it calls the success
    // function. The id is kept as text, hence "42" and not a number.
    EXPECT_EQ("42", storedSetting("zoku_userid"));
    EXPECT_EQ("tok-abc", storedSetting("zoku_token"));
    EXPECT_EQ("42", analyticsUserId());
}

TEST_F(CannedTest, RefusedLoginStoresNothing) {
    // The token and expires are fine; only uid 0 makes this answer unusable. It must then count as
    // an error, and the settings members must not even be created.
    answerWith(R"({"status":true,"response":{"access_token":"tok-abc","uid":0,"expires":3600}})");
    Capture c;
    ASSERT_EQ(
        0, ZOKUserLogin("ann@example.com", "pw", "ann", &c, Capture::onSession, Capture::onError));
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(1, c.errors);
    EXPECT_EQ(kUnexpected, c.error);
    EXPECT_EQ("<absent>", storedSetting("zoku_userid"));
    EXPECT_EQ("<absent>", storedSetting("zoku_token"));
}

TEST_F(CannedTest, LongTokenIsCutAt255Characters) {
    // 300 characters against a field that keeps 255 and a terminator: the last 45 are dropped, and
    // the login still succeeds.
    std::string token(300, 't');
    answerWith(R"({"status":true,"response":{"access_token":")" + token +
               R"(","uid":9,"expires":60}})");
    Capture c;
    ASSERT_EQ(0, ZOKGuestLogin(nullptr, &c, Capture::onSession, Capture::onError));
    ASSERT_TRUE(c.wait());
    std::lock_guard<std::mutex> lock(c.mutex);
    EXPECT_EQ(token.substr(0, 255), c.session.access_token);
}

// One usable and one unparsable answer, so that both an absent success function and an absent
// error function are met.
TEST_F(CannedTest, NullFunctionsAreSkipped) {
    answerWith(R"({"status":true,"response":{"access_token":"tok-n","uid":5,"expires":1}})");
    ASSERT_EQ(0, ZOKGuestLogin(nullptr, nullptr, nullptr, nullptr));
    // The body may change only once the first request is in, because the check for user id 5 at
    // the end needs that request to get the login answer.
    ASSERT_TRUE(server_.waitForRequests(1, 20));
    answerWith("not json");
    ASSERT_EQ(0,
              ZOKUserRegister("a@b", "pw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Both answers handled (records given back) without any function to call.
    EXPECT_TRUE(waitForRecordsReleased(recordsBefore_));
    // The login was stored although there was no function to tell, and the failed registration
    // after it did not remove it.
    EXPECT_EQ("5", storedSetting("zoku_userid"));
}

// Neither function, and (checked by the fixture) the record is given back:
// otherwise every such answer would leak one.
TEST_F(CannedTest, AnswerWithoutBodyCallsNeitherFunction) {
    answerWith("");
    Capture empty;
    ASSERT_EQ(0, ZOKUserRegister("a@b", "pw", nullptr, nullptr, nullptr, &empty, Capture::onSession,
                                 Capture::onError));
    ASSERT_TRUE(server_.waitForRequests(1, 20));
    // A later request on the same engine is answered; the empty one never is.
    answerWith(R"({"status":false})");
    Capture later;
    ASSERT_EQ(0, ZOKUserLogin("a@b", "pw", nullptr, &later, Capture::onSession, Capture::onError));
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(0, empty.calls());
}

TEST_F(CannedTest, IsLoggedInReauthenticatesTheStoredLogin) {
    // The token holds +, / and =, which have a meaning of their own in a query. It must survive
    // being stored, read back, encoded and decoded.
    answerWith(R"({"status":true,"response":{"access_token":"tok+/=7","uid":77,"expires":10}})");
    Capture login;
    ASSERT_EQ(0, ZOKUserLogin("a@b", "pw", nullptr, &login, Capture::onSession, Capture::onError));
    ASSERT_TRUE(login.wait());

    Capture check;
    // No session is passed: the call takes the login from the settings, so the login above must
    // have been answered first.
    ASSERT_EQ(0, ZOKIsLoggedIn(&check, Capture::onSession, Capture::onError));
    ASSERT_TRUE(check.wait());
    EXPECT_EQ(1, check.successes);
    auto requests = server_.requests();
    // Index 0 is the login and index 1 the re-authentication built from the stored values.
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/api/users/auth", requests[1].path);
    EXPECT_EQ("tok+/=7", requests[1].param("token"));
    EXPECT_EQ("77", requests[1].param("uid"));
}

TEST_F(CannedTest, IsLoggedInAfterClearingSendsNothing) {
    answerWith(R"({"status":true,"response":{"access_token":"tok-c","uid":8,"expires":10}})");
    Capture login;
    ASSERT_EQ(0, ZOKUserLogin("a@b", "pw", nullptr, &login, Capture::onSession, Capture::onError));
    ASSERT_TRUE(login.wait());

    EXPECT_EQ(0, ZOKClearLoginCredentials());
    EXPECT_EQ("", storedSetting("zoku_userid"));
    EXPECT_EQ("", storedSetting("zoku_token"));
    Capture check;
    // With the stored login cleared the refusal comes back directly as -1 and nothing is queued.
    // The one request counted below is the earlier login, and neither function of check is called.
    EXPECT_EQ(-1, ZOKIsLoggedIn(&check, Capture::onSession, Capture::onError));
    EXPECT_EQ(1u, server_.requestCount());
    EXPECT_EQ(0, check.calls());
}

TEST_F(CannedTest, LogoutForgetsTheLoginBeforeItIsAnswered) {
    answerWith(R"({"status":true,"response":{"access_token":"tok-l","uid":3,"expires":10}})");
    Capture login;
    ASSERT_EQ(0, ZOKUserLogin("a@b", "pw", nullptr, &login, Capture::onSession, Capture::onError));
    ASSERT_TRUE(login.wait());

    // The server refuses the logout on purpose: the local login must be gone whatever the answer
    // is.
    answerWith(R"({"status":false})");
    ZOKUserSession s = sessionOf("tok-l", 3);
    ASSERT_EQ(0, ZOKUserLogout(&s, nullptr, nullptr, nullptr));
    // Read right after the call with no waiting in between, so the login has to be dropped while
    // the request is being queued.
    EXPECT_EQ("", storedSetting("zoku_token"));
    EXPECT_EQ(-1, ZOKIsLoggedIn(nullptr, nullptr, nullptr));
    // Lets the logout reach the server before the fixture takes it down.
    ASSERT_TRUE(server_.waitForRequests(2, 20));
}

// A request that would leave cut (its token or signature lost) is not sent.
TEST_F(CannedTest, OverlongRequestsAreRefusedNotCut) {
    // Each + is sent as %2B, so the 255 characters grow to 765, far beyond the 511 that a GET may
    // have. The token by itself would have fitted.
    ZOKUserSession s = sessionOf(std::string(255, '+').c_str(), 42);
    EXPECT_EQ(-1, ZOKUserAuthenticate(&s, nullptr, nullptr, nullptr));  // GET beyond 511
    // The same for a POST: 400 ampersands become %26 each, which makes 1200 characters against
    // 1023.
    std::string password(400, '&');                                     // body beyond 1023
    EXPECT_EQ(-1, ZOKUserRegister("a@b", password.c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    EXPECT_EQ(0u, server_.requestCount());
    // A refused call must also give back its callback record, since no answer will arrive to
    // release it.
    EXPECT_EQ(recordsBefore_, zoku_records_alive());
}

// The API base holds 41 characters: a longer host would be cut into another.
TEST(AccountsConfig, HostLongerThanTheApiBaseIsRefused) {
    ZOKUserOptions options{};
    std::snprintf(options.game_id, sizeof options.game_id, "%s", kGameId);
    // "/api/users" takes 10 of the 41 characters, which leaves 31 for the host: 32 + 10 = 42 is
    // refused, 31 + 10 = 41 just fits.
    rc_setting_override(ZOKU_SETTING_HOST, std::string(32, 'h').c_str());
    EXPECT_EQ(-1, ZOKUserInit(&options));
    rc_setting_override(ZOKU_SETTING_HOST, std::string(31, 'h').c_str());
    ASSERT_EQ(0, ZOKUserInit(&options));
    EXPECT_EQ(std::string(31, 'h') + "/api/users", ZOKUserGetConfig_Internal()->api_base);
    // This test does without the fixture, so it has to undo its own successful initialisation.
    ZOKUserRestore();
}

TEST_F(CannedTest, TransportFailureCallsNeitherAndReleasesTheRecord) {
    server_.stop();  // nothing listens on its port any more
    // The host becomes part of the API base during initialisation, so the new setting counts only
    // after the restore and the second ZOKUserInit below.
    rc_setting_override(ZOKU_SETTING_HOST, ("127.0.0.1:" + std::to_string(closedPort())).c_str());
    ZOKUserRestore();
    ZOKUserOptions options{};
    std::snprintf(options.game_id, sizeof options.game_id, "%s", kGameId);
    ASSERT_EQ(0, ZOKUserInit(&options));

    Capture c;
    ASSERT_EQ(0, ZOKGuestLogin(nullptr, &c, Capture::onSession, Capture::onError));
    // No function reports a failed transfer, so the release of the record is the sign that it is
    // over. Only after that does a count of zero calls mean something.
    EXPECT_TRUE(waitForRecordsReleased(recordsBefore_));
    EXPECT_EQ(0, c.calls());
}

}  // namespace
}  // namespace rc::test
