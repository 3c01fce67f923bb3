/*
 * Plays an account and leaderboard server out of memory, including forced failures for clients to
 * cope with. Each API request passes through one wrapper built in attach(): it locks the state,
 * records the request, checks the signature where the route wants one, runs the route function and
 * turns its Result into JSON. The route functions share one State and finish login-type answers
 * through State::login(), which hands out the token that later requests must carry. The wrapper
 * holds the mutex for the whole request, so route functions must not call the role's own locking
 * methods.
 */
#include "tools/devserver/accounts/AccountsRole.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/engine/update/HexDigest.h"

namespace rc::devserver {
namespace {

struct User {
    int uid = 0;
    bool guest = false;
    std::string email, username, password, firstName, lastName, gender, fbid, token, gid;
};

// What a route handler decided: a response member, or a refusal.
struct Result {
    bool ok = false;
    bool loginType = false;  // response is a login answer (uid patched in uid-zero mode)
    Json::Value response;
    std::string error;
};

Result refuse(const std::string& error) {
    Result r;
    r.error = error;
    return r;
}

Result success(Json::Value response) {
    Result r;
    r.ok = true;
    r.response = std::move(response);
    return r;
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return rc::hexOf(digest, length);
}

// Draws 16 random bytes and writes each as two hex digits, high half first, so 0xa7 becomes "a7"
// and a token is 32 characters long. If the random source fails the token is empty, and session()
// accepts no empty token.
std::string newToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// An empty indentation makes the writer put everything on one line without spaces, which the
// verbose branch in attach() depends on when it searches the body for "status":true.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

const char* modeName(AccountsRole::Mode mode) {
    switch (mode) {
        case AccountsRole::Mode::Normal:
            return "normal";
        case AccountsRole::Mode::StatusFalse:
            return "status-false";
        case AccountsRole::Mode::NonJson:
            return "non-json";
        case AccountsRole::Mode::NoBody:
            return "no-body";
        case AccountsRole::Mode::UidZero:
            return "uid-zero";
    }
    return "normal";
}

}  // namespace

// What the role remembers, guarded by one mutex because the server may run handlers on several
// threads. Elements of a std::map stay in place when others are added, so the User pointers and
// references handed out below remain valid while accounts are created.
struct AccountsRole::State {
    mutable std::mutex mutex;
    Mode mode = Mode::Normal;
    int expires = 3600;
    bool verbose = false;
    int nextUid = 42;
    std::map<int, User> users;
    std::map<int, std::map<int, int>> boards;  // lid -> uid -> best score
    std::vector<Request> log;

    // All below run with mutex held.
    User* byUid(int uid) {
        auto it = users.find(uid);
        return it == users.end() ? nullptr : &it->second;
    }
    User* find(const std::function<bool(const User&)>& match) {
        for (auto& [uid, user] : users)
            if (match(user)) return &user;
        return nullptr;
    }
    // Indexing with an unused id inserts a default User; the id is then stored in the record and
    // the counter moves on. Callers do their checks first, so a refused request uses up no id.
    User& create(const std::string& gid) {
        User& user = users[nextUid];
        user.uid = nextUid++;
        user.gid = gid;
        return user;
    }
    // The user whose current token is token, with id uidText.
    User* session(const std::string& uidText, const std::string& token) {
        // atoi gives 0 for text that is not a number, and ids start at 42, so such a uid finds
        // nobody. The test for an empty token matters after logout(), which leaves the stored
        // token empty: without it an empty parameter would match.
        User* user = byUid(std::atoi(uidText.c_str()));
        return user && !token.empty() && user->token == token ? user : nullptr;
    }
    // Routes that sign somebody in pass freshToken true, which replaces the token and so ends the
    // account's earlier session; the auth routes pass false to keep the token the client has just
    // shown. loginType marks the answer for the uid-zero mode.
    Result login(User& user, bool freshToken) {
        if (freshToken || user.token.empty()) user.token = newToken();
        Json::Value response;
        response["access_token"] = user.token;
        response["uid"] = user.uid;
        response["expires"] = expires;
        Result r = success(response);
        r.loginType = true;
        return r;
    }
};

namespace {

using Params = std::multimap<std::string, std::string>;
using State = AccountsRole::State;

std::string param(const httplib::Request& req, const char* key) { return req.get_param_value(key); }

Result registerUser(State& s, const httplib::Request& req) {
    std::string email = param(req, "email");
    if (email.empty() || param(req, "password").empty())
        return refuse("email and password are required");
    if (s.find([&](const User& u) { return u.email == email; }))
        return refuse("email already registered");
    User& user = s.create(param(req, "gid"));
    user.email = email;
    user.password = param(req, "password");
    user.username = param(req, "username");
    user.firstName = param(req, "first_name");
    user.lastName = param(req, "last_name");
    return s.login(user, true);
}

// Turns a guest into a full account in place. The uid stays the same, so scores already posted
// under it still count, while the token is replaced and the client must go on with the new one.
Result updateGuest(State& s, const httplib::Request& req) {
    User* user = s.session(param(req, "uid"), param(req, "access_token"));
    if (!user || !user->guest) return refuse("unknown guest session");
    std::string email = param(req, "email");
    if (email.empty() || param(req, "password").empty())
        return refuse("email and password are required");
    if (s.find([&](const User& u) { return u.email == email && u.uid != user->uid; }))
        return refuse("email already registered");
    user->guest = false;
    user->email = email;
    user->password = param(req, "password");
    user->username = param(req, "username");
    user->firstName = param(req, "first_name");
    user->lastName = param(req, "last_name");
    return s.login(*user, true);
}

// With fbid, the account is looked up by that id and made on the first visit, so fbid 77 gets the
// user name "fb77". Otherwise the password and an e-mail or user name must match a non-guest
// account.
Result login(State& s, const httplib::Request& req) {
    if (req.has_param("fbid")) {
        std::string fbid = param(req, "fbid");
        if (fbid.empty() || param(req, "fbtok").empty())
            return refuse("fbid and fbtok are required");
        User* user = s.find([&](const User& u) { return u.fbid == fbid; });
        if (!user) {
            user = &s.create(param(req, "gid"));
            user->fbid = fbid;
            user->username = "fb" + fbid;
        }
        return s.login(*user, true);
    }
    std::string email = param(req, "email");
    std::string username = param(req, "username");
    std::string password = param(req, "password");
    // The user name counts just when no e-mail was sent: a wrong e-mail with a right user name is
    // refused. The tests for empty text keep a missing parameter from matching an account that
    // lacks that field.
    User* user = s.find([&](const User& u) {
        return !u.guest && u.password == password &&
               ((!email.empty() && u.email == email) ||
                (email.empty() && !username.empty() && u.username == username));
    });
    if (!user) return refuse("wrong e-mail, user name or password");
    return s.login(*user, true);
}

// Without uid this makes a new guest, named after its id, such as "guest42". With uid it resumes a
// guest's session, and an added fbid turns that guest into a Facebook account under the same uid.
Result guestLogin(State& s, const httplib::Request& req) {
    if (!req.has_param("uid")) {
        User& user = s.create(param(req, "gid"));
        user.guest = true;
        user.username = "guest" + std::to_string(user.uid);
        return s.login(user, true);
    }
    User* user = s.session(param(req, "uid"), param(req, "access_token"));
    if (!user || !user->guest) return refuse("unknown guest session");
    if (req.has_param("fbid")) {
        // A guest upgraded with Facebook.
        std::string fbid = param(req, "fbid");
        if (fbid.empty() || param(req, "fbtok").empty())
            return refuse("fbid and fbtok are required");
        if (s.find([&](const User& u) { return u.fbid == fbid; }))
            return refuse("Facebook account already linked");
        user->guest = false;
        user->fbid = fbid;
    }
    return s.login(*user, true);
}

Result logout(State& s, const httplib::Request& req) {
    User* user = s.session(param(req, "uid"), param(req, "token"));
    if (!user) return refuse("unknown session");
    // With the stored token empty, session() refuses the old one until the next login.
    user->token.clear();
    return success(Json::Value(Json::objectValue));
}

// Confirms a session without changing it: the same token comes back with the current expires
// value. The token is read from "token" here, while updateGuest() and guestLogin() read
// "access_token".
Result authenticate(State& s, const httplib::Request& req) {
    User* user = s.session(param(req, "uid"), param(req, "token"));
    if (!user) return refuse("unknown session");
    return s.login(*user, false);
}

Result guestAuth(State& s, const httplib::Request& req) {
    User* user = s.session(param(req, "uid"), param(req, "token"));
    if (!user) return refuse("unknown session");
    Result r = s.login(*user, false);
    r.response["guest"] = user->guest;
    return r;
}

Result details(State& s, const httplib::Request& req) {
    User* user = s.byUid(std::atoi(req.matches[1].str().c_str()));
    if (!user || user->token.empty() || user->token != param(req, "token"))
        return refuse("unknown session");
    Json::Value response;
    response["username"] = user->username;
    response["email"] = user->email;
    response["first_name"] = user->firstName;
    response["last_name"] = user->lastName;
    response["gender"] = user->gender;
    // Declared as an array so that an account without a gid answers [] instead of null.
    Json::Value games(Json::arrayValue);
    if (!user->gid.empty()) {
        Json::Value game;
        game["gid"] = user->gid;
        games.append(game);
    }
    response["game_list"] = games;
    return success(response);
}

Result forgot(State& s, const httplib::Request& req) {
    std::string email = param(req, "email");
    if (!s.find([&](const User& u) { return !email.empty() && u.email == email; }))
        return refuse("no account with this e-mail");
    Json::Value response;
    response["email"] = email;
    return success(response);
}

Result postScore(State& s, const httplib::Request& req) {
    User* user = s.session(param(req, "uid"), param(req, "token"));
    if (!user) return refuse("unknown session");
    int lid = std::atoi(param(req, "lid").c_str());
    int score = std::atoi(param(req, "score").c_str());
    auto& board = s.boards[lid];
    auto it = board.find(user->uid);
    // Keeps the best score: with 50 stored, posting 30 leaves 50 and posting 70 replaces it. A
    // first score is stored whatever its value, even a negative one. The answer reports the stored
    // best, not the number just sent.
    if (it == board.end() || it->second < score) board[user->uid] = score;
    Json::Value response;
    response["lid"] = lid;
    response["score"] = board[user->uid];
    return success(response);
}

Result listScores(State& s, const httplib::Request& req) {
    if (!s.session(param(req, "uid"), param(req, "token"))) return refuse("unknown session");
    int lid = std::atoi(req.matches[1].str().c_str());
    std::vector<std::pair<int, int>> rows;  // score, uid
    // The board is keyed by uid, so rows start in ascending uid order and the stable sort keeps
    // that order for equal scores. Scores of 100, 200 and 100 for uids 42, 43 and 44 rank 43
    // first, then 42, then 44. A lid nobody has posted to gives an empty list.
    for (const auto& [uid, score] : s.boards[lid]) rows.emplace_back(score, uid);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Json::Value list(Json::arrayValue);
    int rank = 1;
    for (const auto& [score, uid] : rows) {
        Json::Value row;
        row["rank"] = rank++;
        row["uid"] = uid;
        User* user = s.byUid(uid);
        row["username"] = user ? user->username : "";
        row["score"] = score;
        list.append(row);
    }
    return success(list);
}

}  // namespace

AccountsRole::AccountsRole() : state_(std::make_unique<State>()) {}
AccountsRole::~AccountsRole() = default;

std::string AccountsRole::signatureOf(const Params& params) {
    // multimap keeps keys in ascending byte order, as the SDK sends them.
    std::string joined;
    // For a=1, b=2 and _sig=x the joined text is "12". Values under the same key keep the order in
    // which they were inserted.
    for (const auto& [key, value] : params)
        if (key != "_sig") joined += value;
    if (joined.size() > 511) joined.resize(511);
    return sha256Hex(joined);
}

bool AccountsRole::parseMode(const std::string& name, Mode& mode) {
    for (Mode m : {Mode::Normal, Mode::StatusFalse, Mode::NonJson, Mode::NoBody, Mode::UidZero})
        if (name == modeName(m)) {
            mode = m;
            return true;
        }
    return false;
}

void AccountsRole::setMode(Mode mode) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->mode = mode;
}

AccountsRole::Mode AccountsRole::mode() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->mode;
}

void AccountsRole::setExpires(int seconds) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->expires = seconds;
}

void AccountsRole::setVerbose(bool verbose) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->verbose = verbose;
}

std::vector<AccountsRole::Request> AccountsRole::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->log;
}

void AccountsRole::clearRequests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->log.clear();
}

void AccountsRole::attach(httplib::Server& server) {
    State* state = state_.get();
    using RouteFn = Result (*)(State&, const httplib::Request&);
    auto handle = [state](bool signedRoute, RouteFn route) {
        return [state, signedRoute, route](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Recorded before the mode is looked at, so requests() also shows those answered with
            // a forced failure or refused for a bad signature.
            Request seen;
            seen.method = req.method;
            seen.path = req.path;
            seen.body = req.body;
            seen.params = req.params;
            seen.signatureChecked = signedRoute;
            seen.signatureValid = signedRoute && req.has_param("_sig") &&
                                  param(req, "_sig") == signatureOf(req.params);
            state->log.push_back(seen);

            std::string body;
            // The first three modes answer without calling the route, so no account or score
            // changes. state->mode is read directly because mode() would lock the mutex that this
            // handler already holds.
            switch (state->mode) {
                case Mode::NonJson:
                    body = "<html><body>Service temporarily unavailable</body></html>";
                    break;
                case Mode::NoBody:
                    break;
                case Mode::StatusFalse:
                    body = R"({"status":false,"error":"forced failure"})";
                    break;
                case Mode::Normal:
                case Mode::UidZero: {
                    Result result = signedRoute && !seen.signatureValid ? refuse("bad signature")
                                                                        : route(*state, req);
                    Json::Value answer;
                    answer["status"] = result.ok;
                    if (result.ok) {
                        // The answer alone is changed; the stored account keeps its real uid. A
                        // client that sends the 0 back finds no session.
                        if (result.loginType && state->mode == Mode::UidZero)
                            result.response["uid"] = 0;
                        answer["response"] = result.response;
                    } else {
                        answer["error"] = result.error;
                    }
                    body = compact(answer);
                    break;
                }
            }
            // In normal mode the outcome is read back from the finished body. Quotes inside a JSON
            // string are escaped, so text from a client cannot look like the status member.
            if (state->verbose) {
                const char* outcome = state->mode != Mode::Normal ? modeName(state->mode)
                                      : body.find("\"status\":true") != std::string::npos
                                          ? "status true"
                                          : "status false";
                std::printf("accounts: %s %s%s -> %s\n", req.method.c_str(), req.path.c_str(),
                            !signedRoute          ? ""
                            : seen.signatureValid ? " (sig ok)"
                                                  : " (sig BAD)",
                            outcome);
            }
            std::fflush(stdout);
            res.status = 200;
            res.set_content(body, body.empty() ? "text/plain" : "application/json");
        };
    };

    const std::string api = "/api/users";
    server.Post(api + "/register", handle(true, registerUser));
    server.Post(api + "/guests/register", handle(true, updateGuest));
    server.Post(api + "/login", handle(true, login));
    server.Post(api + "/guests/login", handle(true, guestLogin));
    server.Get(api + "/logout", handle(true, logout));
    server.Get(api + "/auth", handle(false, authenticate));
    server.Get(api + "/guests/auth", handle(false, guestAuth));
    server.Get(api + R"(/(-?\d+))", handle(false, details));
    server.Post(api + "/forgot", handle(true, forgot));
    server.Post(api + "/leaderboards/post", handle(true, postScore));
    server.Post(api + R"(/leaderboards/list/(-?\d+))", handle(true, listScores));
    attachControl(server);
}

// The handler takes no lock itself, since setMode() does, and its requests are not recorded in the
// log. An unknown name leaves the mode unchanged and answers 400.
void AccountsRole::attachControl(httplib::Server& server) {
    auto control = [this](const httplib::Request& req, httplib::Response& res) {
        Mode mode;
        if (!parseMode(req.get_param_value("mode"), mode)) {
            res.status = 400;
            res.set_content("mode must be normal, status-false, non-json, no-body or uid-zero\n",
                            "text/plain");
            return;
        }
        setMode(mode);
        res.set_content(std::string("accounts mode ") + modeName(mode) + "\n", "text/plain");
    };
    server.Post("/_accounts/mode", control);
    server.Get("/_accounts/mode", control);
}

}  // namespace rc::devserver
