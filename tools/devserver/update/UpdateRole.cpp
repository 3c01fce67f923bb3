#include "tools/devserver/update/UpdateRole.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/engine/update/HexDigest.h"

namespace rc::devserver {

const char* const UpdateRole::kVersionPath = "/static/spinaura/zokandroid/version_1.1.html";
const char* const UpdateRole::kManifestPath = "/static/spinaura/zokandroid/repository_1.1.json";

namespace {

// How long a stalled request is held at most, so a forgotten switch cannot
// keep a server thread for ever.
constexpr auto kStallLimit = std::chrono::seconds(120);
// Twenty ticks make a second, which is why serve() sends a twentieth of the rate per tick.
constexpr auto kSlowTick = std::chrono::milliseconds(50);

// Compares whole path parts, so "/a/../b" is refused while "/a..b" passes. A NUL is refused
// because file functions would end the name there.
bool safePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..") return false;
    return true;
}

// An empty file succeeds with an empty string: the failed insertion marks the string stream, not
// the input that is checked.
bool readFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return false;
    *out = bytes.str();
    return true;
}

const char* contentType(const std::string& path) {
    auto endsWith = [&](const char* ext) {
        const std::string e = ext;
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (endsWith(".html")) return "text/html";
    if (endsWith(".json")) return "application/json";
    if (endsWith(".zip")) return "application/zip";
    return "application/octet-stream";
}

// The path of an address ("http://h:1/p/" -> "/p/"; "/p/" stays).
std::string pathOf(const std::string& address) {
    if (!address.empty() && address[0] == '/') return address;
    const std::size_t scheme = address.find("://");
    if (scheme == std::string::npos) return "/" + address;
    const std::size_t slash = address.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : address.substr(slash);
}

// Answers with a length that the body never reaches: the client sees the
// connection break in the middle of the answer.
void breakConnection(httplib::Response& res) {
    // Promises 64 bytes, but the provider gives up on its first call, so the server has to close
    // the connection.
    res.set_content_provider(64, "text/plain",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
}

// The manifest as served: a path "base_url" made an address on this server,
// and the MD5s the broken-zip and wrong-md5 switches call for. Bytes that do
// not parse are served as they are.
std::string servedManifest(const std::string& bytes, const std::string& origin,
                           UpdateRole::Mode mode, const std::string& contentDir, bool isSigned) {
    // A signed manifest goes out byte for byte, unless a switch changes it.
    if (isSigned && mode != UpdateRole::Mode::BrokenZip && mode != UpdateRole::Mode::WrongMd5 &&
        mode != UpdateRole::Mode::TamperedManifest)
        return bytes;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors) ||
        !root.isObject())
        return bytes;
    bool changed = false;
    // Looking up a missing member with this operator adds a null one to the tree, so the changed
    // flag, not the tree, tells whether a rewrite is due.
    const std::string base = root["base_url"].isString() ? root["base_url"].asString() : "";
    if (!base.empty() && base[0] == '/') {
        root["base_url"] = origin + base;
        changed = true;
    }
    if (mode == UpdateRole::Mode::TamperedManifest) {
        // One extra member is enough to make the bytes differ from those a signature file was made
        // for.
        root["tampered"] = true;
        changed = true;
    }
    if ((mode == UpdateRole::Mode::BrokenZip || mode == UpdateRole::Mode::WrongMd5) &&
        root["res"].isArray()) {
        for (Json::Value& entry : root["res"]) {
            if (!entry.isObject() || !entry["name"].isString()) continue;
            // The wrong-md5 switch keeps this fixed text of MD5's length; broken-zip replaces it
            // below.
            std::string md5 = "00000000000000000000000000000000";
            if (mode == UpdateRole::Mode::BrokenZip) {
                std::string package;
                // The package is found the way a client would ask for it: directory "d", base
                // "/p/" and name "a.zip" give "d/p/a.zip". If it cannot be read, the entry keeps
                // its own MD5.
                if (!readFile(contentDir + pathOf(base) + entry["name"].asString(), &package))
                    continue;
                // Must cut at the same place as the broken-zip branch of serve(), so that the
                // halved package matches its MD5 and fails only when it is unpacked.
                md5 = md5Hex(package.substr(0, package.size() / 2));
            }
            entry["md5"] = md5;
            changed = true;
        }
    }
    // Writing the tree again would change spacing and member order, so an unchanged manifest goes
    // out as its original bytes.
    if (!changed) return bytes;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

}  // namespace

// MD5 fills 16 bytes of the buffer, which gives 32 hex digits; length carries that count to hexOf.
std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return rc::hexOf(digest, length);
}

UpdateRole::~UpdateRole() { shutdown(); }

// Request paths bring their own leading slash, so trailing ones are dropped: "d//" becomes "d". A
// lone "/" is kept.
void UpdateRole::setContentDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    contentDir_ = dir;
    while (contentDir_.size() > 1 && contentDir_.back() == '/') contentDir_.pop_back();
}

// Both values change under one lock, so a request cannot pair a new mode with old targets. The
// wake-up frees stalled requests only if the mode is no longer Stall; changing the targets alone
// leaves them held.
void UpdateRole::setMode(Mode mode, unsigned targets) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    targets_ = targets;
    changed_.notify_all();
}

UpdateRole::Mode UpdateRole::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

unsigned UpdateRole::targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

void UpdateRole::setSlowRate(std::size_t bytesPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The floor of 20 keeps a twentieth of the rate at one byte or more.
    slowRate_ = std::max<std::size_t>(bytesPerSecond, 20);
}

void UpdateRole::setCutBytes(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutBytes_ = bytes;
}

std::size_t UpdateRole::packageBytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packageBytesSent_;
}

bool UpdateRole::holdBody() {
    std::unique_lock<std::mutex> lock(mutex_);
    stalled_++;
    changed_.notify_all();
    changed_.wait_for(lock, kStallLimit, [this] { return shutdown_ || mode_ != Mode::Hold; });
    stalled_--;
    changed_.notify_all();
    return false;  // the connection breaks here
}

// serve() writes to this file after releasing the mutex, so the caller must keep it open while
// requests may still be running.
void UpdateRole::setLog(std::FILE* file) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = file;
}

bool UpdateRole::parseMode(const std::string& name, Mode& mode) {
    for (Mode m :
         {Mode::Normal, Mode::NotFound, Mode::Stall, Mode::Slow, Mode::BrokenZip, Mode::WrongMd5,
          Mode::TamperedManifest, Mode::TamperedPackage, Mode::StaleSignature,
          Mode::ExpiredManifest, Mode::Cut, Mode::Hold, Mode::NoRange, Mode::BadRange}) {
        if (name == modeName(m)) {
            mode = m;
            return true;
        }
    }
    return false;
}

const char* UpdateRole::modeName(Mode mode) {
    switch (mode) {
        case Mode::Normal:
            return "normal";
        case Mode::NotFound:
            return "not-found";
        case Mode::Stall:
            return "stall";
        case Mode::Slow:
            return "slow";
        case Mode::BrokenZip:
            return "broken-zip";
        case Mode::WrongMd5:
            return "wrong-md5";
        case Mode::TamperedManifest:
            return "tampered-manifest";
        case Mode::TamperedPackage:
            return "tampered-package";
        case Mode::StaleSignature:
            return "stale-signature";
        case Mode::ExpiredManifest:
            return "expired-manifest";
        case Mode::Cut:
            return "cut";
        case Mode::Hold:
            return "hold";
        case Mode::NoRange:
            return "no-range";
        case Mode::BadRange:
            return "bad-range";
    }
    return "normal";
}

// Names combine as bits, so "version,manifest" sets two and a repeated name changes nothing. An
// unknown or empty part, as in "version,,manifest", fails the whole list and leaves targets as it
// was.
bool UpdateRole::parseTargets(const std::string& text, unsigned& targets) {
    unsigned out = 0;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        if (part == "version")
            out |= kVersion;
        else if (part == "manifest")
            out |= kManifest;
        else if (part == "packages")
            out |= kPackages;
        else if (part == "all")
            out |= kAll;
        else
            return false;
    }
    // An empty text yields no parts and would otherwise select nothing.
    if (!out) return false;
    targets = out;
    return true;
}

// Counts by exact path, including requests that ended in 404 or were stalled; a path not asked for
// gives 0 without being added to the map.
std::size_t UpdateRole::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

std::size_t UpdateRole::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.second;
    return n;
}

int UpdateRole::stalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
}

// serve() notifies the condition as it raises the count, so this wakes at once. On time-out the
// result is the test's last value.
bool UpdateRole::waitForStalled(int count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return stalled_ >= count; });
}

// The flag is not taken back here. Stalled requests wake and break, later ones meeting the stall
// switch break without waiting, and bodies being sent stop at their next chunk.
void UpdateRole::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    changed_.notify_all();
}

void UpdateRole::attach(httplib::Server& server) {
    auto control = [this](const httplib::Request& req, httplib::Response& res) {
        // Starts from the current settings, so a parameter left out keeps its value. Mode and
        // target are both checked before anything is set: a bad target does not leave a new mode
        // behind.
        Mode mode = this->mode();
        unsigned targets = this->targets();
        if (req.has_param("mode") && !parseMode(req.get_param_value("mode"), mode)) {
            res.status = 400;
            res.set_content("unknown mode " + req.get_param_value("mode") + "\n", "text/plain");
            return;
        }
        if (req.has_param("target") && !parseTargets(req.get_param_value("target"), targets)) {
            res.status = 400;
            res.set_content("unknown target " + req.get_param_value("target") + "\n", "text/plain");
            return;
        }
        if (req.has_param("rate"))
            setSlowRate(std::size_t(std::atol(req.get_param_value("rate").c_str())));
        if (req.has_param("cut"))
            setCutBytes(std::size_t(std::atoll(req.get_param_value("cut").c_str())));
        // Comes after rate and cut, because it may wake stalled requests, which then read those
        // values for their answers.
        setMode(mode, targets);
        res.set_content(std::string("mode ") + modeName(mode) + "\n", "text/plain");
    };
    server.Get("/_update/mode", control);
    server.Post("/_update/mode", control);
    // Every path but the control endpoints of the dev server and its roles ("/_...").
    server.Get(R"(/(?!_).*)",
               [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

void UpdateRole::serve(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    const std::string signaturePath = std::string(kManifestPath) + ".sig";
    const bool isSignature = path == signaturePath;
    const unsigned target = path == kVersionPath                   ? kVersion
                            : path == kManifestPath || isSignature ? kManifest
                                                                   : kPackages;
    // Ranges are answered here, not by cpp-httplib, so that the switches can
    // answer them wrongly and If-Range is honoured. The request object is
    // the server's own, handed over as const.
    const std::string range = req.get_header_value("Range");
    const std::string ifRange = req.get_header_value("If-Range");
    const_cast<httplib::Request&>(req).ranges.clear();

    std::unique_lock<std::mutex> lock(mutex_);
    requests_[path]++;
    Mode mode = mode_;
    bool applies = (targets_ & target) != 0;
    if (applies && mode == Mode::Stall) {
        stalled_++;
        changed_.notify_all();
        changed_.wait_for(lock, kStallLimit, [this] { return shutdown_ || mode_ != Mode::Stall; });
        stalled_--;
        changed_.notify_all();
        if (shutdown_ || mode_ == Mode::Stall) {
            breakConnection(res);
            return;
        }
        mode = mode_;
        applies = (targets_ & target) != 0;
    }
    const std::string dir = contentDir_;
    const std::size_t rate = slowRate_;
    const std::size_t cut = cutBytes_;
    std::FILE* logFile = log_;
    lock.unlock();

    // Which file answers: the expired and stale switches swap the manifest's.
    std::string file = path;
    if (mode == Mode::ExpiredManifest && path == kManifestPath) file = path + ".expired";
    if (mode == Mode::ExpiredManifest && isSignature)
        file = std::string(kManifestPath) + ".expired.sig";
    if (mode == Mode::StaleSignature && isSignature) file = path + ".old";

    std::string body;
    if (applies && mode == Mode::NotFound) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
    } else if (!safePath(path) || !readFile(dir + file, &body)) {
        res.status = 404;
        res.set_content("no such file\n", "text/plain");
    } else {
        if (path == kManifestPath) {
            std::string host = req.get_header_value("Host");
            if (host.empty()) host = "127.0.0.1";
            std::string scheme = "http";
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            if (req.ssl) scheme = "https";
#endif
            std::string ignored;
            const bool isSigned =
                readFile(dir + file + ".sig", &ignored) ||
                (mode == Mode::ExpiredManifest &&
                 readFile(dir + kManifestPath + std::string(".expired.sig"), &ignored));
            body = servedManifest(body, scheme + "://" + host, mode, dir, isSigned);
        } else if (target == kPackages && mode == Mode::BrokenZip) {
            body.resize(body.size() / 2);
        } else if (target == kPackages && mode == Mode::TamperedPackage && !body.empty()) {
            body[body.size() / 2] = char(body[body.size() / 2] ^ 0x5a);
        }
        const std::string etag = "\"" + md5Hex(body) + "\"";
        res.set_header("ETag", etag);
        res.set_header("Accept-Ranges", "bytes");
        // "bytes=N-" or "bytes=N-M"; one range only.
        std::size_t first = 0, last = body.empty() ? 0 : body.size() - 1;
        bool ranged = false;
        if (!range.empty() && mode != Mode::NoRange && (ifRange.empty() || ifRange == etag)) {
            unsigned long long f = 0, l = 0;
            char dash = 0;
            if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &f, &l) == 2) {
                ranged = true;
                first = std::size_t(f);
                last = std::min<std::size_t>(std::size_t(l), last);
            } else if (std::sscanf(range.c_str(), "bytes=%llu%c", &f, &dash) == 2 && dash == '-') {
                ranged = true;
                first = std::size_t(f);
            }
        }
        if (ranged && (first >= body.size() || first > last)) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
            res.set_content("", "text/plain");
            body.clear();
        } else if (body.empty()) {
            res.status = 200;
            res.set_content("", contentType(path));  // a content provider of 0 bytes sends nothing
        } else {
            if (ranged) {
                res.status = 206;
                const std::size_t shown = mode == Mode::BadRange ? first + 1 : first;
                res.set_header("Content-Range", "bytes " + std::to_string(shown) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(body.size()));
                body = body.substr(first, last - first + 1);
            } else {
                res.status = 200;
            }
            const bool slow = applies && mode == Mode::Slow;
            const bool cutting = target == kPackages && mode == Mode::Cut;
            const bool holding = target == kPackages && mode == Mode::Hold;
            const bool package = target == kPackages;
            auto data = std::make_shared<std::string>(std::move(body));
            const std::size_t chunk = slow ? std::max<std::size_t>(1, rate / 20) : 64 * 1024;
            res.set_content_provider(data->size(), contentType(path),
                                     [this, data, chunk, slow, cutting, holding, cut, package](
                                         size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (slow) std::this_thread::sleep_for(kSlowTick);
                                         std::size_t n = std::min(chunk, length);
                                         if (holding && offset >= cut) return holdBody();
                                         if (holding) n = std::min(n, cut - offset);
                                         if (cutting) {
                                             if (offset >= cut)
                                                 return false;  // the connection breaks here
                                             n = std::min(n, cut - offset);
                                         }
                                         {
                                             std::lock_guard<std::mutex> l(mutex_);
                                             if (shutdown_) return false;
                                             if (package) packageBytesSent_ += n;
                                         }
                                         return sink.write(data->data() + offset, n);
                                     });
            body.clear();
        }
    }
    if (logFile) {
        std::fprintf(logFile, "update: GET %s -> %d%s\n", path.c_str(),
                     res.status == -1 ? 200 : res.status,
                     (applies || mode > Mode::Slow) && mode != Mode::Normal
                         ? (std::string(" (") + modeName(mode) + ")").c_str()
                         : "");
        std::fflush(logFile);
    }
}

}  // namespace rc::devserver
