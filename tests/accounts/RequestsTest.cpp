// What the account and leaderboard functions send, checked on the dev
// server's account role running on a loopback HTTPS server: methods, paths,
// parameter order, percent-encoded values and "_sig" over the values as
// given; and a whole session against the role.
#include <cstdio>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/accounts/AccountsFixture.h"
#include "tools/devserver/accounts/AccountsRole.h"

namespace rc::test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs the dev server's account role behind the HTTPS server. Requests can thus be checked twice:
// as logged by the server and as understood by the role. Each test has its own role, so accounts
// and scores do not carry over.
class RoleTest : public AccountsTest {
protected:
    void routes(httplib::Server& server) override { role_.attach(server); }

    rc::devserver::AccountsRole role_;
};

// The parameter text as sent: "k=v&k=v", the query of a GET or the body of a
// POST, split into its keys (in order) and decoded values.
Pairs sentPairs(const LoggedRequest& request) {
    std::string text = request.body;
    if (request.method == "GET") {
        // A GET without a question mark has no parameters; the empty text then makes the loop
        // below run zero times and the result is empty.
        auto mark = request.target.find('?');
        text = mark == std::string::npos ? "" : request.target.substr(mark + 1);
    }
    Pairs pairs;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, '&')) {
        // Splits at the first equals sign. An item without one yields the whole item as both key
        // and value, since npos + 1 wraps round to 0.
        auto eq = item.find('=');
        std::string raw = item.substr(eq + 1);
        // Values travel percent-encoded: nothing but the unreserved set stays.
        EXPECT_EQ(std::string::npos, raw.find_first_of("+&= /")) << item;
        // The false keeps a + as it is instead of reading it as a space. The raw check above has
        // to come first, because after decoding "tok%2B%2F%3D%2642" and an unescaped "tok+/=&42"
        // could no longer be told apart.
        pairs.emplace_back(item.substr(0, eq), httplib::detail::decode_url(raw, false));
    }
    return pairs;
}

// The token is made of characters that would damage an unescaped parameter list: the & alone would
// end the value after "tok+/=".
ZOKUserSession guestSession() {
    ZOKUserSession s{};
    std::snprintf(s.access_token, sizeof s.access_token, "%s", "tok+/=&42");
    s.uid = 42;
    return s;
}

// One SDK call and the request it must produce. The params hold values as the caller gave them,
// before encoding, in the order in which they are sent; that order is alphabetical by key and also
// decides the signature.
struct WireCase {
    const char* name;
    std::function<int(ZOKUserSession*)> call;
    const char* method;
    const char* path;
    Pairs params;  // without "_sig"
    bool sign;
};

const char* const kTok = "tok+/=&42";

// Built once on the first call and then handed out by reference, which stays valid for the rest of
// the program.
const std::vector<WireCase>& wireCases() {
    static const std::vector<WireCase> cases = {
        {"register",
         [](ZOKUserSession*) {
             // The argument order is not the wire order: the user name is the third argument but
             // goes out last.
             return ZOKUserRegister("ann@example.com", "pw", "ann", "Ann", "Lee", nullptr, nullptr,
                                    nullptr);
         },
         "POST",
         "/api/users/register",
         {{"email", "ann@example.com"},
          {"first_name", "Ann"},
          {"gid", kGameId},
          {"last_name", "Lee"},
          {"password", "pw"},
          {"username", "ann"}},
         true},
        {"update_guest",
         [](ZOKUserSession* s) {
             // The names are null here, yet their keys must still be sent, as the parameters below
             // show.
             return ZOKUserUpdate(s, "bob@example.com", "pw2", nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
         },
         "POST",
         "/api/users/guests/register",
         {{"access_token", kTok},
          {"email", "bob@example.com"},
          {"first_name", ""},
          {"gid", kGameId},
          {"last_name", ""},
          {"password", "pw2"},
          {"uid", "42"},
          {"username", ""}},
         true},
        {"login",
         [](ZOKUserSession*) {
             return ZOKUserLogin(nullptr, "pw", "ann", nullptr, nullptr, nullptr);
         },
         "POST",
         "/api/users/login",
         {{"email", ""}, {"gid", kGameId}, {"password", "pw"}, {"username", "ann"}},
         true},
        {"guest_login_new",
         [](ZOKUserSession*) { return ZOKGuestLogin(nullptr, nullptr, nullptr, nullptr); },
         "POST",
         "/api/users/guests/login",
         {{"gid", kGameId}},
         true},
        {"guest_login_again",
         [](ZOKUserSession* s) { return ZOKGuestLogin(s, nullptr, nullptr, nullptr); },
         "POST",
         "/api/users/guests/login",
         {{"access_token", kTok}, {"gid", kGameId}, {"uid", "42"}},
         true},
        {"facebook_login",
         [](ZOKUserSession*) {
             // The + in the Facebook token checks that this value is encoded as well.
             return ZOKUserLogin_Facebook("1001", "fb+tok", nullptr, nullptr, nullptr);
         },
         "POST",
         "/api/users/login",
         {{"fbid", "1001"}, {"fbtok", "fb+tok"}, {"gid", kGameId}},
         true},
        {"facebook_upgrade",
         [](ZOKUserSession* s) {
             return UpgradeGuestWithFacebook(s, "1001", "fb+tok", nullptr, nullptr, nullptr);
         },
         "POST",
         "/api/users/guests/login",
         {{"access_token", kTok},
          {"fbid", "1001"},
          {"fbtok", "fb+tok"},
          {"gid", kGameId},
          {"uid", "42"}},
         true},
        {"logout",
         [](ZOKUserSession* s) { return ZOKUserLogout(s, nullptr, nullptr, nullptr); },
         "GET",
         "/api/users/logout",
         {{"gid", kGameId}, {"token", kTok}, {"uid", "42"}},
         true},
        {"authenticate",
         [](ZOKUserSession* s) { return ZOKUserAuthenticate(s, nullptr, nullptr, nullptr); },
         "GET",
         "/api/users/auth",
         {{"token", kTok}, {"uid", "42"}},
         false},
        {"is_guest",
         [](ZOKUserSession* s) { return ZOKIsGuest(s, nullptr, nullptr, nullptr); },
         "GET",
         "/api/users/guests/auth",
         {{"gid", kGameId}, {"token", kTok}, {"uid", "42"}},
         false},
        {"details",
         [](ZOKUserSession* s) { return ZOKUserGetInfo(s, nullptr, nullptr, nullptr); },
         "GET",
         "/api/users/42",
         {{"token", kTok}},
         false},
        {"forgot",
         [](ZOKUserSession*) {
             return ZOKUserPasswordForgot("ann@example.com", nullptr, nullptr, nullptr);
         },
         "POST",
         "/api/users/forgot",
         {{"email", "ann@example.com"}, {"gid", kGameId}},
         true},
        {"post_score",
         [](ZOKUserSession* s) {
             // The board id 3 goes into the body, whereas the list request below carries its board
             // 7 in the path. The negative score checks that the minus sign arrives as it is.
             return ZOKLeaderboardPostScore(s, 3, -5, nullptr, nullptr, nullptr);
         },
         "POST",
         "/api/users/leaderboards/post",
         {{"lid", "3"}, {"score", "-5"}, {"token", kTok}, {"uid", "42"}},
         true},
        {"get_scores",
         [](ZOKUserSession* s) { return ZOKLeaderboardGetScores(s, 7, nullptr, nullptr, nullptr); },
         "POST",
         "/api/users/leaderboards/list/7",
         {{"token", kTok}, {"uid", "42"}},
         true},
    };
    return cases;
}

TEST_F(RoleTest, EveryRequestCarriesItsPathParametersAndSignature) {
    for (const WireCase& k : wireCases()) {
        SCOPED_TRACE(k.name);
        // Both logs are emptied for each case, so that the first entry is this case's request and
        // a second one would be noticed.
        server_.clearRequests();
        role_.clearRequests();
        // A new session for each case, so that a call that changed it could not influence the next
        // one.
        ZOKUserSession session = guestSession();
        ASSERT_EQ(0, k.call(&session));
        ASSERT_TRUE(server_.waitForRequests(1, 20));
        LoggedRequest sent = server_.requests().at(0);
        EXPECT_EQ(k.method, sent.method);
        EXPECT_EQ(k.path, sent.path);

        Pairs expected = k.params;
        if (k.sign) {
            // The signature is the SHA-256 of the unencoded values joined in sending order, with
            // no keys and no separators. For guest_login_again the text is "tok+/=&42reel-test42".
            // The parameter itself goes out last.
            std::string joined;
            for (const auto& [key, value] : k.params) joined += value;
            expected.emplace_back("_sig", sha256Hex(joined));
        }
        // Compares order as well as content, so for an unsigned case a stray "_sig" would fail
        // here.
        EXPECT_EQ(expected, sentPairs(sent));

        auto seen = role_.requests();
        ASSERT_EQ(1u, seen.size());
        // The role works out the signature on its own side. For unsigned cases both flags must be
        // false: it neither looked for one nor accepted one.
        EXPECT_EQ(k.sign, seen[0].signatureChecked);
        EXPECT_EQ(k.sign, seen[0].signatureValid);
        // The answer has to be dealt with completely before the next round empties the logs, and a
        // record that is left over ends the test at the case that caused it.
        ASSERT_TRUE(waitForRecordsReleased(recordsBefore_));
    }
}

TEST_F(RoleTest, PasswordWithAmpersandAndPlusArrivesAsTyped) {
    // Besides & and + there is a literal "%41": decoded once it stays as typed, decoded twice it
    // would turn into "A".
    const char* password = "p&ss+w=rd %41";
    Capture registered;
    ASSERT_EQ(0, ZOKUserRegister("amp@example.com", password, "amp", nullptr, nullptr, &registered,
                                 Capture::onSession, Capture::onError));
    ASSERT_TRUE(registered.wait());
    EXPECT_EQ(1, registered.successes) << registered.error;
    auto seen = role_.requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(password, seen[0].params.find("password")->second);
    EXPECT_TRUE(seen[0].signatureValid);

    // Logging in with the same text shows that both calls send the password alike; if only one
    // altered it, the role would refuse the login.
    Capture login;
    ASSERT_EQ(0, ZOKUserLogin("amp@example.com", password, nullptr, &login, Capture::onSession,
                              Capture::onError));
    ASSERT_TRUE(login.wait());
    EXPECT_EQ(1, login.successes) << login.error;
}

// The steps build on one another, so each waits for its answer before the next is sent: the
// session comes from the first login, the board shows the score just posted, and the last step
// needs the logout to be finished.
TEST_F(RoleTest, GuestPlaysPostsAScoreListsTheBoardAndLogsOut) {
    Capture guest;
    ASSERT_EQ(0, ZOKGuestLogin(nullptr, &guest, Capture::onSession, Capture::onError));
    ASSERT_TRUE(guest.wait());
    ASSERT_EQ(1, guest.successes) << guest.error;
    // A copy that keeps its token after the logout, which the last step relies on.
    ZOKUserSession session = guest.session;
    EXPECT_EQ(42, session.uid);  // the role's first account
    EXPECT_EQ(3600, session.expires);
    EXPECT_EQ(std::to_string(session.uid), storedSetting("zoku_userid"));

    Capture posted;
    ASSERT_EQ(0,
              ZOKLeaderboardPostScore(&session, 3, -5, &posted, Capture::onPost, Capture::onError));
    ASSERT_TRUE(posted.wait());
    EXPECT_EQ(1, posted.successes) << posted.error;

    Capture board;
    ASSERT_EQ(0, ZOKLeaderboardGetScores(&session, 3, &board, Capture::onScores, Capture::onError));
    ASSERT_TRUE(board.wait());
    ASSERT_EQ(1, board.successes) << board.error;
    // The score was posted to board 3 and the same board is listed. Being the sole entry it has
    // rank 1, even with a negative score.
    EXPECT_EQ(R"([{"rank":1,"score":-5,"uid":42,"username":"guest42"}])", board.text);

    Capture stored;
    // Takes no session, so success means that the stored login is the one the role gave to the
    // guest.
    ASSERT_EQ(0, ZOKIsLoggedIn(&stored, Capture::onSession, Capture::onError));
    ASSERT_TRUE(stored.wait());
    EXPECT_EQ(1, stored.successes) << stored.error;

    Capture out;
    ASSERT_EQ(0, ZOKUserLogout(&session, &out, Capture::onSession, Capture::onError));
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(1, out.successes) << out.error;
    EXPECT_EQ(-1, ZOKIsLoggedIn(nullptr, nullptr, nullptr));

    // The token died with the logout.
    Capture stale;
    // The login is gone from the settings, so the old token has to be passed in explicitly; the
    // role must refuse it.
    ASSERT_EQ(0, ZOKUserAuthenticate(&session, &stale, Capture::onSession, Capture::onError));
    ASSERT_TRUE(stale.wait());
    EXPECT_EQ(1, stale.errors);
}

// The role's switches, as the SDK sees them.
TEST_F(RoleTest, SwitchesGiveTheFailureShapes) {
    using Mode = rc::devserver::AccountsRole::Mode;
    // A refusal by the server arrives with the server's own text, while the other two modes are
    // turned into texts of the SDK.
    struct Row {
        Mode mode;
        const char* error;
    } rows[] = {
        {Mode::StatusFalse, R"({"status":false,"error":"forced failure"})"},
        {Mode::NonJson, "{\n\t\"error\":\t\"No response from server\"\n}"},
        {Mode::UidZero, "{\n\t\"error\":\t\"Server returned unexpected data\"\n}"},
    };
    for (const Row& row : rows) {
        role_.setMode(row.mode);
        Capture c;
        ASSERT_EQ(0, ZOKGuestLogin(nullptr, &c, Capture::onSession, Capture::onError));
        // Also keeps the rounds apart: the mode changes only after the previous answer has been
        // handled.
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(0, c.successes);
        EXPECT_EQ(row.error, c.error);
    }
    // Checked after all three rows, so none of the failures may have left a login behind.
    EXPECT_EQ("<absent>", storedSetting("zoku_userid"));
    role_.setMode(Mode::Normal);
}

}  // namespace
}  // namespace rc::test
