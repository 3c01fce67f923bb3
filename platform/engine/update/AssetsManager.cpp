#include "platform/engine/update/AssetsManager.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/time/Clock.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/PackageInstaller.h"

namespace rc {

const char* const AssetsManager::kVersionKey = "current-version-code";
const char* const AssetsManager::kTemporaryPackageName = ".reelcore-package.zip.tmp";

// What one update() hands to its worker: copies, so the worker never reads
// the updater itself.
struct AssetsManager::Job {
    std::string versionFileUrl;
    std::string packageUrl;
    std::string packageMd5;
    std::string storagePath;
    std::string installedVersion;
    std::string caFile;
    double connectionTimeout = 0;
    double stallTimeout = 0;
};

// Shared by the updater and its worker. `owner` is read and cleared on the
// main thread only (deliveries run there, and the updater dies there).
struct AssetsManager::Channel {
    std::atomic<bool> cancelled{false};
    AssetsManager* owner = nullptr;
};

namespace {

std::once_flag g_curlInit;

// One transfer's state, seen by libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    std::function<bool(const char* data, std::size_t size)> sink;
    std::function<void(curl_off_t now, curl_off_t total)> progress;
    const std::atomic<bool>* cancelled = nullptr;
    double stallTimeout = 0;
    double lastActivity = 0;
    curl_off_t lastReceived = -1;
    bool stalled = false;
    bool sinkFailed = false;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!t->sink(data, bytes)) {
        t->sinkFailed = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    return bytes;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled && t->cancelled->load()) return 1;
    const double now = clockNow();
    if (dlnow != t->lastReceived) {
        t->lastReceived = dlnow;
        t->lastActivity = now;
    } else if (t->stallTimeout > 0 && now - t->lastActivity >= t->stallTimeout) {
        t->stalled = true;
        return 1;
    }
    if (t->progress) {
        // Only the package's own bytes count, not an error page's.
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) t->progress(dlnow, dltotal);
    }
    return 0;
}

long milliseconds(double seconds) { return seconds > 0 ? long(std::ceil(seconds * 1000.0)) : 0; }

// Runs one GET. True when the transfer completed with a status below 400;
// otherwise false with the reason in *error.
bool fetch(const std::string& url, const std::string& caFile, double connectionTimeout, Transfer& t,
           std::string* error) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = "curl_easy_init failed";
        return false;
    }
    char curlError[CURL_ERROR_SIZE] = {0};
    t.curl = curl;
    t.lastActivity = clockNow();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(connectionTimeout));
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) return true;
    if (t.stalled)
        *error = "no data for " + std::to_string(int(t.stallTimeout)) + " s";
    else
        *error = curlError[0] ? curlError : curl_easy_strerror(code);
    return false;
}

// Lower-case hexadecimal MD5 of a file; false with *error when unreadable.
bool md5OfFile(const std::string& path, std::string* hex, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0) ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
        if (n < buffer.size()) {
            if (std::ferror(f)) ok = false;
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    if (!ok) {
        *error = "cannot read " + path;
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned int i = 0; i < length; ++i) {
        hex->push_back(digits[digest[i] >> 4]);
        hex->push_back(digits[digest[i] & 15]);
    }
    return true;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

AssetsManager::AssetsManager(const std::string& packageUrl, const std::string& versionFileUrl,
                             const std::string& storagePath)
    : packageUrl_(packageUrl), versionFileUrl_(versionFileUrl) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    setStoragePath(storagePath);
}

AssetsManager::~AssetsManager() {
    if (channel_) {
        channel_->owner = nullptr;
        channel_->cancelled = true;
    }
    if (worker_.joinable()) worker_.join();
}

void AssetsManager::setPackageUrl(const std::string& url, const std::string& md5) {
    packageUrl_ = url;
    packageMd5_ = md5;
}

void AssetsManager::setStoragePath(const std::string& path) {
    storagePath_ = path;
    if (!storagePath_.empty() && storagePath_.back() != '/') storagePath_ += '/';
}

std::string AssetsManager::getVersion() const {
    return UserDefault::shared().getStringForKey(kVersionKey);
}

void AssetsManager::deleteVersion() { UserDefault::shared().setStringForKey(kVersionKey, ""); }

bool AssetsManager::update() {
    if (updating_ || versionFileUrl_.empty() || packageUrl_.empty() || storagePath_.empty() ||
        packageUrl_.find(".zip") == std::string::npos)
        return false;

    if (worker_.joinable()) worker_.join();  // finish() joins it already; never left running

    Job job;
    job.versionFileUrl = versionFileUrl_;
    job.packageUrl = packageUrl_;
    job.packageMd5 = packageMd5_;
    job.storagePath = storagePath_;
    job.installedVersion = getVersion();
    job.caFile = setting("tls_ca_file", "");
    job.connectionTimeout = connectionTimeout_;
    job.stallTimeout = stallTimeout_;

    channel_ = std::make_shared<Channel>();
    channel_->owner = this;
    installedInto_ = storagePath_;
    updating_ = true;
    worker_ = std::thread(&AssetsManager::run, std::move(job), channel_);
    return true;
}

// Main thread: the worker's last word.
void AssetsManager::finish(bool succeeded, int errorCode, const std::string& version) {
    // The delegate may drop the last other reference to this updater.
    Retained<AssetsManager> self(this);
    // The worker has posted this call as its last act; it is ending now.
    if (worker_.joinable()) worker_.join();
    updating_ = false;
    if (!succeeded) {
        if (delegate_) delegate_->onError(errorCode);
        return;
    }
    UserDefault& store = UserDefault::shared();
    store.setStringForKey(kVersionKey, version);
    FileUtils::shared().addSearchPath(installedInto_, true);
    if (delegate_) delegate_->onSuccess();
    // After the delegate, so one write carries the version together with
    // whatever the delegate stored on success.
    store.flush();
}

// Worker thread.
void AssetsManager::run(Job job, std::shared_ptr<Channel> channel) {
    auto post = [channel](std::function<void(AssetsManager*)> call) {
        Scheduler::shared().performInMainThread([channel, call] {
            if (AssetsManager* owner = channel->owner) call(owner);
        });
    };
    auto fail = [&](int code) {
        if (channel->cancelled) return;
        post([code](AssetsManager* m) { m->finish(false, code, ""); });
    };

    // The version file.
    std::string version;
    std::string error;
    {
        Transfer t;
        t.cancelled = &channel->cancelled;
        t.stallTimeout = job.stallTimeout;
        t.sink = [&version](const char* data, std::size_t size) {
            version.append(data, size);
            return true;
        };
        if (!fetch(job.versionFileUrl, job.caFile, job.connectionTimeout, t, &error)) {
            log("AssetsManager: cannot fetch version file %s: %s", job.versionFileUrl.c_str(),
                error.c_str());
            return fail(kNetwork);
        }
    }
    if (version == job.installedVersion) return fail(kNoNewVersion);

    // The package, into the temporary file.
    const std::string temporary = job.storagePath + kTemporaryPackageName;
    FileUtils::createDirectories(job.storagePath);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        log("AssetsManager: cannot create %s", temporary.c_str());
        return fail(kCreateFile);
    }
    int posted = -1;
    Transfer t;
    t.cancelled = &channel->cancelled;
    t.stallTimeout = job.stallTimeout;
    t.sink = [file](const char* data, std::size_t size) {
        return std::fwrite(data, 1, size, file) == size;
    };
    t.progress = [&](curl_off_t now, curl_off_t total) {
        if (total <= 0) return;
        const int percent = int(now * 100 / total);
        if (percent == posted || percent < 0 || percent > 100) return;
        posted = percent;
        post([percent](AssetsManager* m) {
            if (m->delegate_) m->delegate_->onProgress(percent);
        });
    };
    const bool downloaded = fetch(job.packageUrl, job.caFile, job.connectionTimeout, t, &error);
    const bool closed = std::fclose(file) == 0;
    if (!downloaded || !closed) {
        std::remove(temporary.c_str());
        if (t.sinkFailed || !closed) {
            log("AssetsManager: cannot write %s", temporary.c_str());
            return fail(kCreateFile);
        }
        log("AssetsManager: cannot download %s: %s", job.packageUrl.c_str(), error.c_str());
        return fail(kNetwork);
    }
    if (posted >= 0 && posted < 100) t.progress(1, 1);

    // Nothing is unpacked from an archive that is not the expected one.
    std::string md5;
    if (!md5OfFile(temporary, &md5, &error)) {
        std::remove(temporary.c_str());
        log("AssetsManager: %s", error.c_str());
        return fail(kCreateFile);
    }
    if (!equalIgnoringCase(md5, job.packageMd5)) {
        std::remove(temporary.c_str());
        log("AssetsManager: package %s has MD5 %s, expected %s; not unpacked",
            job.packageUrl.c_str(), md5.c_str(), job.packageMd5.c_str());
        return fail(kUncompress);
    }

    PackageInstaller installer(job.storagePath, &channel->cancelled);
    const bool installed = installer.install(temporary);
    std::remove(temporary.c_str());
    if (!installed) {
        log("AssetsManager: %s", installer.error().c_str());
        return fail(kUncompress);
    }
    if (channel->cancelled) return;
    post([version](AssetsManager* m) { m->finish(true, 0, version); });
}

}  // namespace rc
