// The download/resume → install → record steps of the content update: the
// packages of one release installed one after another through the asset
// updater, in the byte-wise order of their names. Each package gets its
// MD5 and, from a signed manifest, its SHA-256 and the release's version
// straight from the verified release (never through the update screen).
// After each installed package its MD5 is stored under its name (the marker
// the manifest is compared with on later launches) and the package goes to
// the install record; before each further package the installed version is
// emptied, so a launch killed half way finds the update again. The queue
// posts "APP_UPDATE_FINISHBACK_EVENT" once: after the last package, or as
// soon as one fails (the remaining ones wait for the next launch).
//
// What it does is shown on an UpdateView (the update screen): which package,
// the progress, the outcome. Main thread; the updater's calls arrive there.
#pragma once

#include <map>
#include <string>

#include "platform/engine/base/Object.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"

namespace rc {
class AssetsManager;
}  // namespace rc

namespace reel {

// One release as the verify step hands it on.
struct Release {
    struct Package {
        std::string md5;
        std::string sha256;  // "" for an unsigned manifest: the MD5 alone is checked
    };
    std::string version;  // the signed manifest's version; "" keeps the version file's
    std::map<std::string, Package> packages;  // byte-wise order of the names
};

// What the queue shows; the update screen implements it.
class UpdateView {
public:
    static constexpr int kAllInstalled = -1;
    static constexpr int kNotStarted = -2;
    virtual ~UpdateView() = default;
    virtual void showPackage(const std::string& name) = 0;  // "" when none is installing
    virtual void showProgress(int percent) = 0;
    // The update ended: `errorCode` is an rc::AssetsManager::ErrorCode, or
    // kAllInstalled, or kNotStarted (the updater refused the package address).
    virtual void showFinished(int errorCode) = 0;
};

class PackageQueue : public rc::Object, public rc::AssetsManagerDelegateProtocol {
public:
    // Installs `release` through `updater`, shown on `view` (not owned; may be
    // null; detach() it before it goes). The queue keeps itself alive until
    // it posted the event. `why` empty: start now; otherwise the update ends
    // at once (one frame later) with that reason logged.
    static PackageQueue* start(rc::AssetsManager* updater, const Release& release, UpdateView* view);
    // Ends the update one frame later, as failed, with `why` logged.
    static void endLater(const std::string& why);

    void detach(UpdateView* view);
    const std::string& currentPackage() const { return current_; }

    void onError(int errorCode) override;
    void onProgress(int percent) override;
    void onSuccess() override;

private:
    PackageQueue(rc::AssetsManager* updater, const Release& release, UpdateView* view);
    ~PackageQueue() override;
    void startCurrent();
    void finish(int errorCode);

    rc::Retained<rc::AssetsManager> updater_;
    Release release_;
    std::map<std::string, Release::Package>::const_iterator next_;
    std::string current_;
    UpdateView* view_;
    bool finished_ = false;
};

}  // namespace reel
