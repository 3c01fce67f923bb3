#include "platform/engine/update/AssetsManager.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/time/Clock.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/HexDigest.h"
#include "platform/engine/update/PackageInstaller.h"

namespace rc {

const char* const AssetsManager::kVersionKey = "current-version-code";
const char* const AssetsManager::kTemporaryPackageName = ".reelcore-package.zip.tmp";
const char* const AssetsManager::kPartialInfoName = ".reelcore-package.zip.tmp.info";

// What one update() hands to its worker: copies, so the worker never reads
// the updater itself.
struct AssetsManager::Job {
    std::string versionFileUrl;
    std::string packageUrl;
    std::string packageMd5;
    std::string packageSha256;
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

// The package's MD5 (the change marker) and SHA-256 (what a signed manifest
// names), computed over the bytes as they are written.
class Digests {
public:
    Digests() { reset(); }
    ~Digests() {
        EVP_MD_CTX_free(md5_);
        EVP_MD_CTX_free(sha256_);
    }
    Digests(const Digests&) = delete;
    Digests& operator=(const Digests&) = delete;

    void reset() {
        if (!md5_) md5_ = EVP_MD_CTX_new();
        if (!sha256_) sha256_ = EVP_MD_CTX_new();
        ok_ = md5_ && sha256_ && EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) == 1 &&
              EVP_DigestInit_ex(sha256_, EVP_sha256(), nullptr) == 1;
    }
    void update(const char* data, std::size_t size) {
        if (ok_)
            ok_ = EVP_DigestUpdate(md5_, data, size) == 1 &&
                  EVP_DigestUpdate(sha256_, data, size) == 1;
    }
    // False when a digest call failed.
    bool finish(std::string* md5, std::string* sha256) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(md5_, digest, &length) != 1) return false;
        *md5 = hexOf(digest, length);
        if (EVP_DigestFinal_ex(sha256_, digest, &length) != 1) return false;
        *sha256 = hexOf(digest, length);
        return true;
    }

private:
    EVP_MD_CTX* md5_ = nullptr;
    EVP_MD_CTX* sha256_ = nullptr;
    bool ok_ = false;
};

// Hashes the first `bytes` of a file (the part of a download already on
// disk); false when it cannot be read in full.
bool hashPrefix(const std::string& path, curl_off_t bytes, Digests& digests) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buffer(1 << 16);
    curl_off_t left = bytes;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<curl_off_t>(left, curl_off_t(buffer.size())));
        const std::size_t n = std::fread(buffer.data(), 1, want, f);
        if (n == 0) break;
        digests.update(buffer.data(), n);
        left -= curl_off_t(n);
    }
    std::fclose(f);
    return left == 0;
}

// What is known of a partial download, kept beside it so that a later
// attempt resumes only the same package from the same server: lines
// "url", "md5", "sha256", "total" (bytes, 0 unknown), "validator" (the
// server's ETag or Last-Modified, may be empty).
struct PartialInfo {
    std::string url, md5, sha256, validator;
    curl_off_t total = 0;
};

bool readPartialInfo(const std::string& path, PartialInfo* info) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > 16 * 1024 || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string total;
    if (!std::getline(in, info->url) || !std::getline(in, info->md5) ||
        !std::getline(in, info->sha256) || !std::getline(in, total))
        return false;
    std::getline(in, info->validator);  // may be absent: no validator
    char* end = nullptr;
    info->total = curl_off_t(std::strtoll(total.c_str(), &end, 10));
    return end != total.c_str() && *end == '\0' && info->total >= 0;
}

// Written to a temporary name and renamed, before the first body byte.
bool writePartialInfo(const std::string& path, const PartialInfo& info) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << info.url << "\n"
            << info.md5 << "\n"
            << info.sha256 << "\n"
            << info.total << "\n"
            << info.validator << "\n";
        out.flush();
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool oneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// "Name: value" -> value when the header is `name` (letter case ignored).
bool headerValue(const std::string& line, const char* name, std::string* value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || lowerCase(line.substr(0, colon)) != name) return false;
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    *value = line.substr(start);
    while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
    return true;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*": -1).
bool parseContentRange(const std::string& text, curl_off_t* first, curl_off_t* last,
                       curl_off_t* total) {
    long long f = 0, l = 0, t = -1;
    char star = 0;
    if (std::sscanf(text.c_str(), "bytes %lld-%lld/%lld", &f, &l, &t) == 3) {
    } else if (std::sscanf(text.c_str(), "bytes %lld-%lld/%c", &f, &l, &star) == 3 && star == '*') {
        t = -1;
    } else {
        return false;
    }
    if (f < 0 || l < f || (t >= 0 && l >= t)) return false;
    *first = f;
    *last = l;
    *total = t;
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
    packageSha256_.clear();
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
    job.packageSha256 = packageSha256_;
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

    // The package, into the partial file, resuming what an earlier attempt
    // left when it is the same package.
    const std::string partial = job.storagePath + kTemporaryPackageName;
    const std::string infoPath = job.storagePath + kPartialInfoName;
    auto discardPartial = [&] {
        std::remove(partial.c_str());
        std::remove(infoPath.c_str());
    };
    FileUtils::createDirectories(job.storagePath);
    const std::string md5Wanted = lowerCase(job.packageMd5);
    const std::string shaWanted = lowerCase(job.packageSha256);
    curl_off_t held = 0;
    PartialInfo info;
    {
        PartialInfo old;
        std::error_code ec;
        const auto size = std::filesystem::file_size(partial, ec);
        if (!ec && readPartialInfo(infoPath, &old) && old.url == job.packageUrl &&
            old.md5 == md5Wanted && old.sha256 == shaWanted && size > 0 &&
            (old.total == 0 || curl_off_t(size) < old.total)) {
            held = curl_off_t(size);
            info = old;
        } else {
            discardPartial();
        }
    }
    Digests digests;
    if (held > 0 && !hashPrefix(partial, held, digests)) {
        digests.reset();
        held = 0;
        discardPartial();
    }
    info.url = job.packageUrl;
    info.md5 = md5Wanted;
    info.sha256 = shaWanted;

    int posted = -1;
    auto report = [&](curl_off_t now, curl_off_t total) {
        if (total <= 0) return;
        const int percent = int(now * 100 / total);
        if (percent == posted || percent < 0 || percent > 100) return;
        posted = percent;
        post([percent](AssetsManager* m) {
            if (m->delegate_) m->delegate_->onProgress(percent);
        });
    };

    bool downloaded = false;
    bool writeFailed = false;
    std::string coding;  // the Content-Encoding the package came with
    for (int attempt = 0; attempt < 2 && !downloaded; ++attempt) {
        const curl_off_t asked = held;  // bytes asked to be skipped (0: the whole package)
        std::FILE* file = nullptr;
        curl_off_t offset = 0;   // where this answer's body starts in the package
        curl_off_t written = 0;  // bytes of this answer written
        bool decided = false;    // the answer's status and range have been checked
        bool rangeRefused = false;
        bool tooLarge = false;
        std::string contentRange, contentLength, etag, lastModified;
        Transfer t(job.packageUrl, job.packageLimits);
        t.setCancelFlag(&channel->cancelled);
        // What is on disk counts toward the body cap.
        t.setBytesAlreadyHeld(asked);
        if (asked > 0) {
            t.addHeader("Range: bytes=" + std::to_string(asked) + "-");
            if (!info.validator.empty()) t.addHeader("If-Range: " + info.validator);
        }
        t.setHeaderSink([&](const char* data, std::size_t size) {
            std::string line(data, size);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            // The headers are in. A coded 206 is a range of the coded bytes,
            // which the partial file (plain bytes) does not continue; it is
            // refused before libcurl tries to decode the middle of a stream.
            if (line.empty() && t.statusCode() == 206 && !t.contentEncoding().empty()) {
                rangeRefused = true;
                return false;
            }
            if (line.compare(0, 5, "HTTP/") == 0) {  // a new answer (after a 100 Continue too)
                contentRange.clear();
                contentLength.clear();
                etag.clear();
                lastModified.clear();
                return true;
            }
            std::string v;
            if (headerValue(line, "content-range", &v))
                contentRange = v;
            else if (headerValue(line, "content-length", &v))
                contentLength = v;
            else if (headerValue(line, "etag", &v))
                etag = v;
            else if (headerValue(line, "last-modified", &v))
                lastModified = v;
            return true;
        });
        // The first body byte settles how the answer is used: 206 with the
        // asked range appends, 200 starts the file again; anything else
        // (a range that does not match) restarts without a range.
        auto decide = [&]() -> bool {
            decided = true;
            const long status = t.statusCode();
            char* end = nullptr;
            const curl_off_t length =
                contentLength.empty() ? -1
                                      : curl_off_t(std::strtoll(contentLength.c_str(), &end, 10));
            if (status == 206) {
                curl_off_t first = 0, last = 0, total = -1;
                if (asked == 0 || !parseContentRange(contentRange, &first, &last, &total) ||
                    first != asked || (info.total > 0 && total >= 0 && total != info.total)) {
                    rangeRefused = true;
                    return false;
                }
                offset = asked;
                if (total >= 0) info.total = total;
                file = std::fopen(partial.c_str(), "ab");
            } else {
                if (asked > 0) {
                    log("AssetsManager: %s answered %ld to a resume at byte %lld; starting again",
                        job.packageUrl.c_str(), status, (long long)asked);
                }
                offset = 0;
                held = 0;
                digests.reset();
                // A coded answer's length is not the package's.
                info.total = length > 0 && t.contentEncoding().empty() ? length : 0;
                file = std::fopen(partial.c_str(), "wb");
            }
            info.validator = !etag.empty() && oneLine(etag) ? etag
                             : oneLine(lastModified)        ? lastModified
                                                            : "";
            if (!file || !writePartialInfo(infoPath, info)) {
                writeFailed = true;
                return false;
            }
            return true;
        };
        t.setSink([&](const char* data, std::size_t size) {
            if (!decided && !decide()) return false;
            // Never more than the package's size on disk.
            if (info.total > 0 && offset + written + curl_off_t(size) > info.total) {
                tooLarge = true;
                return false;
            }
            if (std::fwrite(data, 1, size, file) != size) {
                writeFailed = true;
                return false;
            }
            written += curl_off_t(size);
            digests.update(data, size);
            return true;
        });
        t.setProgress([&](std::int64_t now, std::int64_t total) {
            // Only the package's own bytes count, not an error page's.
            const long status = t.statusCode();
            if (!decided || status < 200 || status >= 300) return;
            report(offset + now, offset + total);
        });
        if (t.setUp()) {
            curl_easy_setopt(static_cast<CURL*>(t.handle()), CURLOPT_FAILONERROR, 1L);
            downloaded = t.perform();
        }
        error = t.errorText();
        coding = t.contentEncoding().empty()
                     ? ""
                     : " (decoded from Content-Encoding " + t.contentEncoding() + ")";
        if (downloaded && !decided && !decide()) downloaded = false;  // an empty body
        const bool closed = !file || std::fclose(file) == 0;
        if (!closed) writeFailed = true;
        if (writeFailed) {
            discardPartial();
            log("AssetsManager: cannot write %s", partial.c_str());
            return fail(kCreateFile);
        }
        if (downloaded) break;
        // A refused range (416, or a Content-Range that is not the one asked
        // for): once more from byte 0.
        if (asked > 0 && !channel->cancelled && (rangeRefused || t.statusCode() == 416)) {
            log("AssetsManager: %s refused the resume at byte %lld (%s); starting again",
                job.packageUrl.c_str(), (long long)asked,
                !rangeRefused ? "416"
                : !t.contentEncoding().empty()
                    ? ("Content-Encoding " + t.contentEncoding()).c_str()
                    : ("Content-Range \"" + contentRange + "\"").c_str());
            discardPartial();
            digests.reset();
            held = 0;
            continue;
        }
        // A broken transfer keeps what it wrote for the next attempt; a
        // partial file with no byte in it is worth nothing.
        std::error_code ec;
        if (std::filesystem::file_size(partial, ec) == 0 || ec) discardPartial();
        if (tooLarge || t.ended() == Transfer::Ended::BodyTooLarge) {
            discardPartial();
            log("AssetsManager: cannot download %s: the body is larger than %s",
                job.packageUrl.c_str(),
                tooLarge
                    ? ("the package's " + std::to_string((long long)info.total) + " bytes").c_str()
                    : "the cap");
            return fail(kNetwork);
        }
        log("AssetsManager: cannot download %s: %s", job.packageUrl.c_str(), error.c_str());
        return fail(kNetwork);
    }
    if (posted >= 0 && posted < 100) report(1, 1);

    // Nothing is unpacked from an archive that is not the expected one.
    std::string md5, sha256;
    if (!digests.finish(&md5, &sha256)) {
        discardPartial();
        log("AssetsManager: cannot compute the digests of %s", partial.c_str());
        return fail(kCreateFile);
    }
    if (!equalIgnoringCase(md5, job.packageMd5)) {
        discardPartial();
        log("AssetsManager: package %s has MD5 %s, expected %s%s; not unpacked",
            job.packageUrl.c_str(), md5.c_str(), job.packageMd5.c_str(), coding.c_str());
        return fail(kUncompress);
    }
    if (!shaWanted.empty() && sha256 != shaWanted) {
        discardPartial();
        log("AssetsManager: package %s has SHA-256 %s, the signed manifest names %s%s; not "
            "unpacked",
            job.packageUrl.c_str(), sha256.c_str(), shaWanted.c_str(), coding.c_str());
        return fail(kUncompress);
    }
    const std::string temporary = partial;
    std::remove(infoPath.c_str());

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
