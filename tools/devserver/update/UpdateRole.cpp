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

namespace rc::devserver {

const char* const UpdateRole::kVersionPath = "/static/spinaura/zokandroid/version_1.1.html";
const char* const UpdateRole::kManifestPath = "/static/spinaura/zokandroid/repository_1.1.json";

namespace {

// How long a stalled request is held at most, so a forgotten switch cannot
// keep a server thread for ever.
constexpr auto kStallLimit = std::chrono::seconds(120);
constexpr auto kSlowTick = std::chrono::milliseconds(50);

bool safePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..") return false;
    return true;
}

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
    res.set_content_provider(64, "text/plain",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
}

// The manifest as served: a path "base_url" made an address on this server,
// and the MD5s the broken-zip and wrong-md5 switches call for. Bytes that do
// not parse are served as they are.
std::string servedManifest(const std::string& bytes, const std::string& origin, UpdateRole::Mode mode,
                           const std::string& contentDir) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors) ||
        !root.isObject())
        return bytes;
    bool changed = false;
    const std::string base = root["base_url"].isString() ? root["base_url"].asString() : "";
    if (!base.empty() && base[0] == '/') {
        root["base_url"] = origin + base;
        changed = true;
    }
    if ((mode == UpdateRole::Mode::BrokenZip || mode == UpdateRole::Mode::WrongMd5) &&
        root["res"].isArray()) {
        for (Json::Value& entry : root["res"]) {
            if (!entry.isObject() || !entry["name"].isString()) continue;
            std::string md5 = "00000000000000000000000000000000";
            if (mode == UpdateRole::Mode::BrokenZip) {
                std::string package;
                if (!readFile(contentDir + pathOf(base) + entry["name"].asString(), &package))
                    continue;
                md5 = md5Hex(package.substr(0, package.size() / 2));
            }
            entry["md5"] = md5;
            changed = true;
        }
    }
    if (!changed) return bytes;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

}  // namespace

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

UpdateRole::~UpdateRole() { shutdown(); }

void UpdateRole::setContentDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    contentDir_ = dir;
    while (contentDir_.size() > 1 && contentDir_.back() == '/') contentDir_.pop_back();
}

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
    slowRate_ = std::max<std::size_t>(bytesPerSecond, 20);
}

void UpdateRole::setLog(std::FILE* file) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = file;
}

bool UpdateRole::parseMode(const std::string& name, Mode& mode) {
    for (Mode m :
         {Mode::Normal, Mode::NotFound, Mode::Stall, Mode::Slow, Mode::BrokenZip, Mode::WrongMd5}) {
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
    }
    return "normal";
}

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
    if (!out) return false;
    targets = out;
    return true;
}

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

bool UpdateRole::waitForStalled(int count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return stalled_ >= count; });
}

void UpdateRole::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    changed_.notify_all();
}

void UpdateRole::attach(httplib::Server& server) {
    auto control = [this](const httplib::Request& req, httplib::Response& res) {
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
    const unsigned target = path == kVersionPath    ? kVersion
                            : path == kManifestPath ? kManifest
                                                    : kPackages;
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
    std::FILE* logFile = log_;
    lock.unlock();

    std::string body;
    if (applies && mode == Mode::NotFound) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
    } else if (!safePath(path) || !readFile(dir + path, &body)) {
        res.status = 404;
        res.set_content("no such file\n", "text/plain");
    } else {
        if (target == kManifest) {
            std::string host = req.get_header_value("Host");
            if (host.empty()) host = "127.0.0.1";
            std::string scheme = "http";
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            if (req.ssl) scheme = "https";
#endif
            body = servedManifest(body, scheme + "://" + host, mode, dir);
        } else if (target == kPackages && mode == Mode::BrokenZip) {
            body.resize(body.size() / 2);
        }
        if (applies && mode == Mode::Slow) {
            auto data = std::make_shared<std::string>(std::move(body));
            const std::size_t chunk = std::max<std::size_t>(1, rate / 20);
            res.set_content_provider(
                data->size(), contentType(path),
                [this, data, chunk](size_t offset, size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(kSlowTick);
                    {
                        std::lock_guard<std::mutex> l(mutex_);
                        if (shutdown_) return false;
                    }
                    return sink.write(data->data() + offset, std::min(chunk, length));
                });
            body.clear();
        } else {
            res.set_content(body, contentType(path));
        }
    }
    if (logFile) {
        std::fprintf(
            logFile, "update: GET %s -> %d%s\n", path.c_str(), res.status == -1 ? 200 : res.status,
            applies && mode != Mode::Normal ? (std::string(" (") + modeName(mode) + ")").c_str()
                                            : "");
        std::fflush(logFile);
    }
}

}  // namespace rc::devserver
