// Registration of the account-server role: the account and leaderboard API
// over HTTPS on a listener of its own.
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "tools/devserver/accounts/AccountsRole.h"
#include "tools/devserver/accounts/TlsCertificates.h"
#include "tools/devserver/roles/Roles.h"

namespace rc::devserver {

bool startAccountServer(DevServer& server, const Options& options) {
    static AccountsRole role;  // lives as long as the server process
    AccountsRole::Mode mode = AccountsRole::Mode::Normal;
    std::string modeText = options.get("accounts-mode", "normal");
    if (!AccountsRole::parseMode(modeText, mode)) {
        std::fprintf(stderr, "devserver: unknown --accounts-mode %s\n", modeText.c_str());
        return false;
    }
    role.setMode(mode);
    role.setExpires(options.getInt("accounts-expires", 3600));
    role.setVerbose(!options.has("accounts-quiet"));

    TlsFiles tls;
    tls.certFile = options.get("accounts-cert");
    tls.keyFile = options.get("accounts-key");
    if (tls.certFile.empty() != tls.keyFile.empty()) {
        std::fprintf(stderr, "devserver: --accounts-cert and --accounts-key go together\n");
        return false;
    }
    if (tls.certFile.empty()) {
        std::string dir = options.get("accounts-tls-dir");
        if (dir.empty()) {
            char pattern[] = "/tmp/reelcore-devserver-tls-XXXXXX";
            const char* made = mkdtemp(pattern);
            if (!made) {
                std::fprintf(stderr, "devserver: cannot make a directory for the TLS files\n");
                return false;
            }
            dir = made;
            server.removeWhenDone(dir);
        }
        std::string error;
        if (!makeTlsFiles(dir, tls, error)) {
            std::fprintf(stderr, "devserver: account server certificate: %s\n", error.c_str());
            return false;
        }
    }

    auto https = std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str());
    if (!https->is_valid()) {
        std::fprintf(stderr, "devserver: cannot load certificate %s with key %s\n",
                     tls.certFile.c_str(), tls.keyFile.c_str());
        return false;
    }
    role.attach(*https);
    role.attachControl(server.http());
    int port = server.addListener(std::move(https), "accounts", options.getInt("accounts-port", 0));
    if (port < 0) {
        std::fprintf(stderr, "devserver: cannot bind the account server to 127.0.0.1:%s: %s\n",
                     options.get("accounts-port", "0").c_str(), server.bindError().c_str());
        return false;
    }
    if (options.has("accounts-port-file")) {
        std::string path = options.get("accounts-port-file");
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (!file) {
            std::fprintf(stderr, "devserver: cannot write --accounts-port-file %s\n", path.c_str());
            return false;
        }
        std::fprintf(file, "%d\n", port);
        std::fclose(file);
    }
    std::printf("devserver: account server on https://127.0.0.1:%d/api/users (mode %s)\n", port,
                modeText.c_str());
    if (!tls.caFile.empty())
        std::printf("devserver: account server CA file %s\n", tls.caFile.c_str());
    return true;
}

}  // namespace rc::devserver
