#include "tests/helpers/LoopbackServer.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tools/devserver/AcceptQueue.h"

namespace rc::test {

namespace {

// The arrival number of the request this worker thread is serving.
long long& arrival() {
    thread_local long long number = -1;
    return number;
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `commonName`, signed by issuer/issuerKey, or
// self-signed when issuer is null. A week long, from an hour ago.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     bool authority) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
    BN_free(bn);
    ok = ok && X509_set_version(x, 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
         X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600) && X509_set_pubkey(x, key) == 1;
    X509_NAME* name = X509_get_subject_name(x);
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("reelcore tests"), -1,
                                    -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1;
    if (!ok) return nullptr;

    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    if (authority) {
        ok = addExtension(x, &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             addExtension(x, &ctx, NID_subject_key_identifier, "hash");
    } else {
        ok = addExtension(x, &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             addExtension(x, &ctx, NID_ext_key_usage, "serverAuth") &&
             addExtension(x, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
             addExtension(x, &ctx, NID_subject_key_identifier, "hash") &&
             addExtension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    }
    if (!ok || X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

bool writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

// Makes ca.pem, server.pem and server.key in a new temporary directory.
// Answers the directory, or "" on failure (with nothing left behind).
std::string makeCertificates() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rc-loopback-XXXXXX";
    if (!mkdtemp(&pattern[0])) return "";
    std::string dir = pattern;

    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    Cert ca =
        caKey ? makeCertificate(caKey.get(), "reelcore test CA", nullptr, nullptr, true) : nullptr;
    Cert server = ca && serverKey
                      ? makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false)
                      : nullptr;
    if (server && writePem(dir + "/ca.pem", ca.get(), nullptr) &&
        writePem(dir + "/server.pem", server.get(), nullptr) &&
        writePem(dir + "/server.key", nullptr, serverKey.get()))
        return dir;
    for (const char* f : {"/ca.pem", "/server.pem", "/server.key"}) ::unlink((dir + f).c_str());
    ::rmdir(dir.c_str());
    return "";
}

}  // namespace

std::string LoggedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string LoggedRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer(Scheme scheme) : scheme_(scheme) {
    if (scheme_ == Https) {
        certDir_ = makeCertificates();
        if (!certDir_.empty()) {
            caFile_ = certDir_ + "/ca.pem";
            server_ = std::make_unique<httplib::SSLServer>((certDir_ + "/server.pem").c_str(),
                                                           (certDir_ + "/server.key").c_str());
        }
    }
    if (!server_) server_ = std::make_unique<httplib::Server>();
    // One request per connection: an idle keep-alive connection would hold
    // stop() back until its time-out. A test that needs connection reuse
    // raises the count on http() (stop then waits up to a second).
    server_->set_keep_alive_max_count(1);
    server_->set_keep_alive_timeout(1);
    // Answers go out at once, as from a real server: an answer written in
    // pieces does not wait out Nagle against the client's delayed ACK.
    server_->set_tcp_nodelay(true);
    // The listening socket is kept, so start() can give it a real server's
    // accept queue.
    server_->set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        listenFd_ = sock;
    });
    // The log keeps arrival order. The logger runs after the answer went out,
    // so a client's next request (on another worker) may be logged first; each
    // request takes its number on arrival, on the worker that then logs it.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        arrival() = nextArrival_++;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        LoggedRequest entry;
        // A request refused before routing (unparsable) has no number yet.
        entry.arrival = arrival() >= 0 ? arrival() : nextArrival_++;
        arrival() = -1;
        entry.method = req.method;
        entry.path = req.path;
        entry.target = req.target;
        entry.headers = req.headers;
        entry.params = req.params;
        entry.body = req.body;
        entry.status = res.status;
        std::lock_guard<std::mutex> lock(logMutex_);
        auto at = std::upper_bound(
            log_.begin(), log_.end(), entry.arrival,
            [](long long n, const LoggedRequest& logged) { return n < logged.arrival; });
        log_.insert(at, std::move(entry));
        logged_.notify_all();
    });
}

LoopbackServer::~LoopbackServer() {
    stop();
    if (!certDir_.empty()) {
        for (const char* f : {"/ca.pem", "/server.pem", "/server.key"})
            ::unlink((certDir_ + f).c_str());
        ::rmdir(certDir_.c_str());
    }
}

bool LoopbackServer::start() {
    if (running()) return true;
    if (scheme_ == Https && certDir_.empty()) return false;
    if (!server_->is_valid()) return false;
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        port_ = 0;
        return false;
    }
    devserver::widenAcceptQueue(listenFd_);
    listenEnded_ = false;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listenEnded_ = true;
    });
    // stop() only works once the accept loop runs; wait for it (or for its end).
    while (!server_->is_running() && !listenEnded_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenEnded_) {
        thread_.join();
        port_ = 0;
        return false;
    }
    return true;
}

void LoopbackServer::stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(scheme_ == Https ? "https://" : "http://") + hostAndPort() + path;
}

std::string LoopbackServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::size_t LoopbackServer::openConnections() const {
    // Lines of /proc/net/tcp: "sl local_address rem_address st ...", the
    // addresses as HEXIP:HEXPORT, the state in hex. Not yet closed by the
    // server: 01 established, 03 handshake received, 08 peer closed (close
    // wait); every other state is listening or after the server's close.
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f) return 0;
    std::size_t open = 0;
    char line[512];
    if (std::fgets(line, sizeof line, f)) {  // the header
        while (std::fgets(line, sizeof line, f)) {
            unsigned localIp = 0, localPort = 0, remoteIp = 0, remotePort = 0, state = 0;
            if (std::sscanf(line, " %*d: %x:%x %x:%x %x", &localIp, &localPort, &remoteIp,
                            &remotePort, &state) == 5 &&
                static_cast<int>(localPort) == port_ &&
                (state == 0x01 || state == 0x03 || state == 0x08))
                open++;
        }
    }
    std::fclose(f);
    return open;
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_.size();
}

void LoopbackServer::clearRequests() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
}

bool LoopbackServer::waitForRequests(std::size_t count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(logMutex_);
    return logged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                            [&] { return log_.size() >= count; });
}

}  // namespace rc::test
