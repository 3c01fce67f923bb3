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

#include "platform/engine/files/DurableFile.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/Transfer.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/time/Clock.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "platform/engine/update/ContentVersion.h"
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
    std::string releaseVersion;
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

// Written before the first body byte; a kill leaves the old info or the new.
bool writePartialInfo(const std::string& path, const PartialInfo& info) {
    const std::string text = info.url + "\n" + info.md5 + "\n" + info.sha256 + "\n" +
                             std::to_string(static_cast<long long>(info.total)) + "\n" +
                             info.validator + "\n";
    return writeFileDurably(path, text, Durability::ProcessKill);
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
    job.releaseVersion = normalizedVersion(releaseVersion_);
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

namespace {

// One package download into the partial file, resuming what an earlier
// attempt left when it is the same package (same address and digests).
// Worker thread.
class PackageDownload {
public:
    using Report = std::function<void(curl_off_t now, curl_off_t total)>;
    enum class Result { Done, WriteFailed, Failed };

    PackageDownload(const std::string& storagePath, const std::string& url, const std::string& md5,
                    const std::string& sha256, const TransferLimits& limits,
                    const std::atomic<bool>* cancelled, Report report)
        : partial_(storagePath + AssetsManager::kTemporaryPackageName),
          infoPath_(storagePath + AssetsManager::kPartialInfoName),
          url_(url),
          limits_(limits),
          cancelled_(cancelled),
          report_(std::move(report)) {
        info_.url = url;
        info_.md5 = md5;
        info_.sha256 = sha256;
    }

    const std::string& partialPath() const { return partial_; }
    Digests& digests() { return digests_; }
    const std::string& error() const { return error_; }
    // The Content-Encoding the last answer came with ("" for none).
    const std::string& coding() const { return coding_; }

    // Takes over what an earlier attempt left, when it is this package.
    void resumeOrDiscard() {
        PartialInfo old;
        std::error_code ec;
        const auto size = std::filesystem::file_size(partial_, ec);
        if (!ec && readPartialInfo(infoPath_, &old) && old.url == info_.url &&
            old.md5 == info_.md5 && old.sha256 == info_.sha256 && size > 0 &&
            (old.total == 0 || curl_off_t(size) < old.total)) {
            held_ = curl_off_t(size);
            info_ = old;
        } else {
            discard();
        }
        if (held_ > 0 && !hashPrefix(partial_, held_, digests_)) {
            digests_.reset();
            held_ = 0;
            discard();
        }
    }

    void discard() {
        std::remove(partial_.c_str());
        forgetInfo();
    }
    void forgetInfo() { std::remove(infoPath_.c_str()); }

    // The whole package on disk, or why not. A resume the server refuses is
    // tried once more from byte 0.
    Result run() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const curl_off_t asked = held_;
            const Result result = attemptFrom(asked);
            if (result != Result::Failed || !retryFromStart_) return result;
            log("AssetsManager: %s refused the resume at byte %lld (%s); starting again",
                url_.c_str(), (long long)asked,
                !rangeRefused_     ? "416"
                : !coding_.empty() ? ("Content-Encoding " + coding_).c_str()
                                   : ("Content-Range \"" + contentRange_ + "\"").c_str());
            discard();
            digests_.reset();
            held_ = 0;
        }
        return Result::Failed;
    }

private:
    // One request, asking for the bytes past `asked` (0: the whole package).
    Result attemptFrom(curl_off_t asked) {
        asked_ = asked;
        file_ = nullptr;
        offset_ = written_ = 0;
        decided_ = rangeRefused_ = tooLarge_ = writeFailed_ = retryFromStart_ = false;
        Transfer t(url_, limits_);
        transfer_ = &t;
        t.setCancelFlag(cancelled_);
        t.setBytesAlreadyHeld(asked);  // what is on disk counts toward the body cap
        if (asked > 0) {
            t.addHeader("Range: bytes=" + std::to_string(asked) + "-");
            if (!info_.validator.empty()) t.addHeader("If-Range: " + info_.validator);
        }
        t.setHeaderSink([this](const char* data, std::size_t size) { return header(data, size); });
        t.setSink([this](const char* data, std::size_t size) { return body(data, size); });
        t.setProgress([this](std::int64_t now, std::int64_t total) {
            // Only the package's own bytes count, not an error page's.
            const long status = transfer_->statusCode();
            if (!decided_ || status < 200 || status >= 300) return;
            report_(offset_ + now, offset_ + total);
        });
        bool downloaded = false;
        if (t.setUp()) {
            curl_easy_setopt(static_cast<CURL*>(t.handle()), CURLOPT_FAILONERROR, 1L);
            downloaded = t.perform();
        }
        error_ = t.errorText();
        coding_ = t.contentEncoding();
        if (downloaded && !decided_ && !decide()) downloaded = false;  // an empty body
        const bool closed = !file_ || std::fclose(file_) == 0;
        if (!closed) writeFailed_ = true;
        if (writeFailed_) {
            discard();
            log("AssetsManager: cannot write %s", partial_.c_str());
            return Result::WriteFailed;
        }
        if (downloaded) return Result::Done;
        // A refused range (416, or a Content-Range that is not the one asked
        // for): once more from byte 0.
        if (asked > 0 && !*cancelled_ && (rangeRefused_ || t.statusCode() == 416)) {
            retryFromStart_ = true;
            return Result::Failed;
        }
        // A broken transfer keeps what it wrote for the next attempt; a
        // partial file with no byte in it is worth nothing.
        std::error_code ec;
        if (std::filesystem::file_size(partial_, ec) == 0 || ec) discard();
        if (tooLarge_ || t.ended() == Transfer::Ended::BodyTooLarge) {
            discard();
            log("AssetsManager: cannot download %s: the body is larger than %s", url_.c_str(),
                tooLarge_
                    ? ("the package's " + std::to_string((long long)info_.total) + " bytes").c_str()
                    : "the cap");
            return Result::Failed;
        }
        log("AssetsManager: cannot download %s: %s", url_.c_str(), error_.c_str());
        return Result::Failed;
    }

    bool header(const char* data, std::size_t size) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // The headers are in. A coded 206 is a range of the coded bytes,
        // which the partial file (plain bytes) does not continue; it is
        // refused before libcurl tries to decode the middle of a stream.
        if (line.empty() && transfer_->statusCode() == 206 &&
            !transfer_->contentEncoding().empty()) {
            rangeRefused_ = true;
            coding_ = transfer_->contentEncoding();
            return false;
        }
        if (line.compare(0, 5, "HTTP/") == 0) {  // a new answer (after a 100 Continue too)
            contentRange_.clear();
            contentLength_.clear();
            etag_.clear();
            lastModified_.clear();
            return true;
        }
        std::string v;
        if (headerValue(line, "content-range", &v))
            contentRange_ = v;
        else if (headerValue(line, "content-length", &v))
            contentLength_ = v;
        else if (headerValue(line, "etag", &v))
            etag_ = v;
        else if (headerValue(line, "last-modified", &v))
            lastModified_ = v;
        return true;
    }

    // The first body byte settles how the answer is used: 206 with the asked
    // range appends, 200 starts the file again; anything else (a range that
    // does not match) restarts without a range.
    bool decide() {
        decided_ = true;
        const long status = transfer_->statusCode();
        char* end = nullptr;
        const curl_off_t length = contentLength_.empty()
                                      ? -1
                                      : curl_off_t(std::strtoll(contentLength_.c_str(), &end, 10));
        if (status == 206) {
            curl_off_t first = 0, last = 0, total = -1;
            if (asked_ == 0 || !parseContentRange(contentRange_, &first, &last, &total) ||
                first != asked_ || (info_.total > 0 && total >= 0 && total != info_.total)) {
                rangeRefused_ = true;
                return false;
            }
            offset_ = asked_;
            if (total >= 0) info_.total = total;
            file_ = std::fopen(partial_.c_str(), "ab");
        } else {
            if (asked_ > 0)
                log("AssetsManager: %s answered %ld to a resume at byte %lld; starting again",
                    url_.c_str(), status, (long long)asked_);
            offset_ = 0;
            held_ = 0;
            digests_.reset();
            // A coded answer's length is not the package's.
            info_.total = length > 0 && transfer_->contentEncoding().empty() ? length : 0;
            file_ = std::fopen(partial_.c_str(), "wb");
        }
        info_.validator = !etag_.empty() && oneLine(etag_) ? etag_
                          : oneLine(lastModified_)         ? lastModified_
                                                           : "";
        if (!file_ || !writePartialInfo(infoPath_, info_)) {
            writeFailed_ = true;
            return false;
        }
        return true;
    }

    bool body(const char* data, std::size_t size) {
        if (!decided_ && !decide()) return false;
        // Never more than the package's size on disk.
        if (info_.total > 0 && offset_ + written_ + curl_off_t(size) > info_.total) {
            tooLarge_ = true;
            return false;
        }
        if (std::fwrite(data, 1, size, file_) != size) {
            writeFailed_ = true;
            return false;
        }
        written_ += curl_off_t(size);
        digests_.update(data, size);
        return true;
    }

    const std::string partial_, infoPath_, url_;
    const TransferLimits limits_;
    const std::atomic<bool>* cancelled_;
    Report report_;
    PartialInfo info_;
    Digests digests_;
    curl_off_t held_ = 0;
    std::string error_, coding_;
    // Of the running attempt.
    Transfer* transfer_ = nullptr;
    std::FILE* file_ = nullptr;
    curl_off_t asked_ = 0, offset_ = 0, written_ = 0;
    bool decided_ = false, rangeRefused_ = false, tooLarge_ = false, writeFailed_ = false;
    bool retryFromStart_ = false;
    std::string contentRange_, contentLength_, etag_, lastModified_;
};

// Worker thread: the version file's text, normalized.
bool fetchVersion(const std::string& url, const TransferLimits& limits,
                  const std::atomic<bool>& cancelled, std::string* version, std::string* error) {
    std::string text;
    bool sinkFailed = false;
    auto sink = [&text](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    };
    if (!fetch(url, limits, &cancelled, sink, nullptr, &sinkFailed, error)) return false;
    *version = normalizedVersion(text);
    return true;
}

// Worker thread: -1 when the downloaded package is the expected one;
// otherwise the error code, the partial file removed. Nothing is unpacked
// from an archive that is not the expected one.
int checkDigests(const std::string& url, const std::string& md5Wanted,
                 const std::string& sha256Wanted, PackageDownload& download) {
    std::string md5, sha256;
    if (!download.digests().finish(&md5, &sha256)) {
        download.discard();
        log("AssetsManager: cannot compute the digests of %s", download.partialPath().c_str());
        return AssetsManager::kCreateFile;
    }
    const std::string coding = download.coding().empty()
                                   ? ""
                                   : " (decoded from Content-Encoding " + download.coding() + ")";
    if (!equalIgnoringCase(md5, md5Wanted)) {
        download.discard();
        log("AssetsManager: package %s has MD5 %s, expected %s%s; not unpacked", url.c_str(),
            md5.c_str(), md5Wanted.c_str(), coding.c_str());
        return AssetsManager::kUncompress;
    }
    const std::string shaWanted = lowerCase(sha256Wanted);
    if (!shaWanted.empty() && sha256 != shaWanted) {
        download.discard();
        log("AssetsManager: package %s has SHA-256 %s, the signed manifest names %s%s; not "
            "unpacked",
            url.c_str(), sha256.c_str(), shaWanted.c_str(), coding.c_str());
        return AssetsManager::kUncompress;
    }
    download.forgetInfo();
    return -1;
}

}  // namespace

// Worker thread: version → download/resume → digests → install.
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

    std::string version = job.releaseVersion;
    if (version.empty()) {
        // No release named by a signed manifest: the version file says what
        // is installed.
        std::string error;
        if (!fetchVersion(job.versionFileUrl, job.versionLimits, channel->cancelled, &version,
                          &error)) {
            log("AssetsManager: cannot fetch version file %s: %s", job.versionFileUrl.c_str(),
                error.c_str());
            return fail(kNetwork);
        }
        if (version == normalizedVersion(job.installedVersion)) return fail(kNoNewVersion);
    }

    FileUtils::createDirectories(job.storagePath);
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
    PackageDownload download(job.storagePath, job.packageUrl, lowerCase(job.packageMd5),
                             lowerCase(job.packageSha256), job.packageLimits, &channel->cancelled,
                             report);
    download.resumeOrDiscard();
    switch (download.run()) {
        case PackageDownload::Result::Done:
            break;
        case PackageDownload::Result::WriteFailed:
            return fail(kCreateFile);
        case PackageDownload::Result::Failed:
            return fail(kNetwork);
    }
    if (posted >= 0 && posted < 100) report(1, 1);

    const int refused = checkDigests(job.packageUrl, job.packageMd5, job.packageSha256, download);
    if (refused >= 0) return fail(refused);

    PackageInstaller installer(job.storagePath, &channel->cancelled);
    const bool installed = installer.install(download.partialPath());
    std::remove(download.partialPath().c_str());
    if (!installed) {
        log("AssetsManager: %s", installer.error().c_str());
        return fail(kUncompress);
    }
    if (channel->cancelled) return;
    post([version](AssetsManager* m) { m->finish(true, 0, version); });
}

}  // namespace rc
