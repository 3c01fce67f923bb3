#include "platform/engine/update/AssetsManager.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/Transfer.h"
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
    TransferLimits versionLimits;
    TransferLimits packageLimits;
};

// Shared by the updater and its worker. `owner` is read and cleared on the
// main thread only (deliveries run there, and the updater dies there).
struct AssetsManager::Channel {
    std::atomic<bool> cancelled{false};
    AssetsManager* owner = nullptr;
};

namespace {

// Runs one GET with the limits of the job. True when the transfer
// completed with a status below 400; otherwise false with the reason in
// *error.
bool fetch(const std::string& url, const TransferLimits& limits, const std::atomic<bool>* cancelled,
           Transfer::Sink sink, std::function<void(std::int64_t now, std::int64_t total)> progress,
           bool* sinkFailed, std::string* error) {
    Transfer t(url, limits);
    t.setCancelFlag(cancelled);
    t.setSink(std::move(sink));
    if (progress) {
        t.setProgress([&t, progress](std::int64_t now, std::int64_t total) {
            // Only the package's own bytes count, not an error page's.
            const long status = t.statusCode();
            if (status >= 200 && status < 300) progress(now, total);
        });
    }
    if (!t.setUp()) {
        *error = t.errorText();
        return false;
    }
    curl_easy_setopt(static_cast<CURL*>(t.handle()), CURLOPT_FAILONERROR, 1L);
    if (t.perform()) return true;
    *sinkFailed = t.ended() == Transfer::Ended::SinkFailed;
    *error = t.errorText();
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
    job.packageLimits = transferLimits(TransferPath::Package);
    job.packageLimits.connectSeconds = connectionTimeout_;
    job.packageLimits.stallSeconds = stallTimeout_;
    // The version file is a short text: the version check's body cap.
    job.versionLimits = job.packageLimits;
    job.versionLimits.maxBodyBytes = transferLimits(TransferPath::VersionCheck).maxBodyBytes;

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
        bool sinkFailed = false;
        auto sink = [&version](const char* data, std::size_t size) {
            version.append(data, size);
            return true;
        };
        if (!fetch(job.versionFileUrl, job.versionLimits, &channel->cancelled, sink, nullptr,
                   &sinkFailed, &error)) {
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
    auto progress = [&](std::int64_t now, std::int64_t total) {
        if (total <= 0) return;
        const int percent = int(now * 100 / total);
        if (percent == posted || percent < 0 || percent > 100) return;
        posted = percent;
        post([percent](AssetsManager* m) {
            if (m->delegate_) m->delegate_->onProgress(percent);
        });
    };
    bool sinkFailed = false;
    const bool downloaded = fetch(
        job.packageUrl, job.packageLimits, &channel->cancelled,
        [file](const char* data, std::size_t size) {
            return std::fwrite(data, 1, size, file) == size;
        },
        progress, &sinkFailed, &error);
    const bool closed = std::fclose(file) == 0;
    if (!downloaded || !closed) {
        std::remove(temporary.c_str());
        if (sinkFailed || !closed) {
            log("AssetsManager: cannot write %s", temporary.c_str());
            return fail(kCreateFile);
        }
        log("AssetsManager: cannot download %s: %s", job.packageUrl.c_str(), error.c_str());
        return fail(kNetwork);
    }
    if (posted >= 0 && posted < 100) progress(1, 1);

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
