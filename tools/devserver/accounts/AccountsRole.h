// The account-server role of the dev server: the publisher's account and
// leaderboard API under "/api/users" (register, logins, guests, Facebook,
// logout, auth, details, reminders, leaderboards), kept in memory.
//
// Signed requests are checked as the real server checks them: SHA-256 of the
// form-decoded values in ascending key order ("_sig" left out), joined
// without separator, compared with "_sig". Answers have the shape
// {"status": true, "response": ...}; refusals {"status": false, "error": ...}.
// A mode switch makes every answer status false, not JSON, empty, or a login
// answer with uid 0, for clients' failure paths.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace rc::devserver {

class AccountsRole {
public:
    enum class Mode {
        Normal,
        StatusFalse,  // {"status":false,"error":"forced failure"}
        NonJson,      // a text that is not JSON
        NoBody,       // 200 with an empty body
        UidZero       // login-type answers carry uid 0
    };

    // One request as the role saw it (the values form-decoded).
    struct Request {
        std::string method;
        std::string path;
        std::string body;  // raw body as it came
        std::multimap<std::string, std::string> params;
        bool signatureChecked = false;  // the route expects "_sig"
        bool signatureValid = false;
    };

    AccountsRole();
    ~AccountsRole();
    AccountsRole(const AccountsRole&) = delete;
    AccountsRole& operator=(const AccountsRole&) = delete;

    // Registers the routes on server: the API under "/api/users" and the
    // control endpoint (attachControl). The role must outlive the server's
    // use of the routes.
    void attach(httplib::Server& server);
    // Registers only the control endpoint "/_accounts/mode?mode=NAME" (POST
    // or GET), which switches the mode.
    void attachControl(httplib::Server& server);

    void setMode(Mode mode);
    Mode mode() const;
    // "normal", "status-false", "non-json", "no-body", "uid-zero"; false when
    // name is none of them.
    static bool parseMode(const std::string& name, Mode& mode);

    // Answers of login-type requests carry this "expires" (default 3600).
    void setExpires(int seconds);

    // Every request seen so far, oldest first; and forgetting them.
    std::vector<Request> requests() const;
    void clearRequests();

    // Prints one line per request to standard output (method, path,
    // signature check, answer status; never a parameter value).
    void setVerbose(bool verbose);

    // Expected signature of decoded params: the values in key order without
    // "_sig", joined, the first 511 bytes hashed (as the SDK does).
    static std::string signatureOf(const std::multimap<std::string, std::string>& params);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace rc::devserver
