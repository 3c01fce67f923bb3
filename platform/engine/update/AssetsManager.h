// The asset updater: installs one content package (a ZIP archive) into a
// storage directory when the update server's version file differs from the
// installed content version (the user-default text "current-version-code").
//
// update() fetches the version file (on its worker thread; not when a signed
// release names its version, see setReleaseVersion) and then,
// downloads the package into a temporary file in the storage directory,
// checks its MD5 against the expected one (letter case ignored) before
// anything is unpacked, and installs it with PackageInstaller (staged, then
// renamed into place; entries with absolute paths or ".." are refused). On
// success the version (the version file's text, or the release's, both
// normalized: rc::normalizedVersion) becomes "current-version-code", the
// storage directory goes to the front of the search path, the delegate hears
// onSuccess() and the user-default store is written to disk right after it
// returns, so that what the delegate stores there (markers, an emptied
// version) reaches the disk together with the version.
//
// Transfers use the connection timeout set here (both the version file and
// the package) and end as network failures when no byte arrives for the
// stall timeout (measured with the injectable clock, rc::clockNow()), so a
// server that accepts and then says nothing cannot hold an update for ever.
// HTTP statuses of 400 and above are network failures too. Both fetches are
// one rc::Transfer with the package limits (Transfer.h, README settings
// table): a body cap ("version_check_max_bytes" for the version file,
// "package_max_bytes" for the package), a total time
// ("package_total_seconds") and the low-speed limit, so a server that
// trickles or streams for ever ends as a network failure too.
//
// Resume: a package download that breaks (network error, stall, a killed
// process) keeps its partial file (kTemporaryPackageName) and what is known
// of it (kPartialInfoName); the next attempt at the same address with the
// same digests, in this launch or a later one, asks for the rest with
// "Range: bytes=N-" (and "If-Range" with the server's ETag or Last-Modified).
// 206 with the Content-Range asked for appends; 200 starts again from byte
// 0; 416 or another Content-Range starts again from byte 0 with a new
// request. The MD5 and SHA-256 are computed while writing (the bytes already
// on disk are read once, on resume). The partial file never grows past the
// package's size and is removed when the package installs or fails its
// digests.
//
// The object belongs to the main thread; its worker never touches it and
// delivers every delegate call through Scheduler::performInMainThread.
// Destroying it cancels a running transfer and waits for the worker.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/engine/base/Object.h"

namespace rc {

class AssetsManagerDelegateProtocol;

class AssetsManager : public Object {
public:
    enum ErrorCode {
        kCreateFile = 0,    // the temporary package file could not be created or written
        kNetwork = 1,       // the version file or the package could not be fetched
        kNoNewVersion = 2,  // the version file equals "current-version-code"
        kUncompress = 3,    // MD5 mismatch, or the archive could not be unpacked
    };

    // The user-default key of the installed content version.
    static const char* const kVersionKey;  // "current-version-code"
    // The package file's name inside the storage directory, while it
    // downloads (and after a broken download, for the next attempt).
    static const char* const kTemporaryPackageName;
    // What is known of that partial file (address, digests, size, validator).
    static const char* const kPartialInfoName;

    AssetsManager(const std::string& packageUrl = "", const std::string& versionFileUrl = "",
                  const std::string& storagePath = "");
    ~AssetsManager() override;

    // The package's address and the MD5 (hexadecimal) the archive must have.
    void setPackageUrl(const std::string& url, const std::string& md5);
    const std::string& getPackageUrl() const { return packageUrl_; }
    const std::string& getPackageMd5() const { return packageMd5_; }
    // The SHA-256 (hexadecimal) the archive must have as well, from a signed
    // manifest; "" checks the MD5 alone. setPackageUrl clears it.
    void setPackageSha256(const std::string& sha256) { packageSha256_ = sha256; }
    const std::string& getPackageSha256() const { return packageSha256_; }
    void setVersionFileUrl(const std::string& url) { versionFileUrl_ = url; }
    const std::string& getVersionFileUrl() const { return versionFileUrl_; }
    // Where packages are unpacked (a "/" is added when missing).
    void setStoragePath(const std::string& path);
    const std::string& getStoragePath() const { return storagePath_; }
    // Seconds allowed for connecting (libcurl's connection timeout).
    void setConnectionTimeout(double seconds) { connectionTimeout_ = seconds; }
    double getConnectionTimeout() const { return connectionTimeout_; }
    // Seconds without any received byte after which a transfer is given up
    // (default 20).
    void setStallTimeout(double seconds) { stallTimeout_ = seconds; }
    double getStallTimeout() const { return stallTimeout_; }

    // Not owned; null stops the reports. Clear it before the delegate dies.
    void setDelegate(AssetsManagerDelegateProtocol* delegate) { delegate_ = delegate; }
    AssetsManagerDelegateProtocol* getDelegate() const { return delegate_; }

    // Starts an update and answers true. Answers false and does nothing at
    // all (no delegate call) while an update runs, when the version file
    // address, the package address or the storage path is empty, or when the
    // package address does not contain ".zip".
    bool update();
    bool isUpdating() const { return updating_; }

    // The stored content version, and "delete version": stores the empty
    // text, so the next update sees a new version again.
    std::string getVersion() const;
    void deleteVersion();

    // The release the package belongs to, as a signed manifest names it:
    // when set, the version file is not fetched and this version (normalized)
    // is what success records; "" (the default) keeps the version file's
    // part. setPackageUrl leaves it as it is.
    void setReleaseVersion(const std::string& version) { releaseVersion_ = version; }
    const std::string& getReleaseVersion() const { return releaseVersion_; }

private:
    struct Job;
    struct Channel;
    static void run(Job job, std::shared_ptr<Channel> channel);

    void finish(bool succeeded, int errorCode, const std::string& version);

    std::string packageUrl_;
    std::string packageMd5_;
    std::string packageSha256_;
    std::string releaseVersion_;
    std::string versionFileUrl_;
    std::string storagePath_;
    std::string installedInto_;  // the storage path of the running update
    double connectionTimeout_ = 0;
    double stallTimeout_ = 20;
    AssetsManagerDelegateProtocol* delegate_ = nullptr;
    bool updating_ = false;
    std::shared_ptr<Channel> channel_;
    std::thread worker_;
};

}  // namespace rc
