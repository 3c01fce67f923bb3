/*
 * Installs the packages of one release one at a time. startCurrent() hands the package at next_ to
 * the asset updater, whose callbacks drive the rest: onSuccess() records the package and moves
 * next_ on, while an error, a refused start or the last success leads to finish(). The queue lives
 * on the reference made in start() and gives it up in finish(), where finished_ makes sure this
 * happens once.
 */
#include "sources/update/PackageQueue.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "sources/update/LaunchTrial.h"

namespace reel {

namespace {
const char kUpdateFinished[] = "APP_UPDATE_FINISHBACK_EVENT";
}  // namespace

PackageQueue* PackageQueue::start(rc::AssetsManager* updater, const Release& release,
                                  UpdateView* view) {
    if (!updater) {
        endLater("no asset updater");
        return nullptr;
    }
    if (release.packages.empty()) {
        endLater("no package to install");
        return nullptr;
    }
    auto* queue = new PackageQueue(updater, release, view);  // its own reference, until finish()
    queue->startCurrent();
    return queue;
}

void PackageQueue::endLater(const std::string& why) {
    rc::log("LoadingLayer: %s; the update ends", why.c_str());
    rc::Scheduler::shared().performInMainThread(
        [] { rc::EventCenter::shared().post(kUpdateFinished); });
}

PackageQueue::PackageQueue(rc::AssetsManager* updater, const Release& release, UpdateView* view)
    : updater_(updater), release_(release), view_(view) {
    // Points into release_, the queue's own copy, so the caller's Release need not outlive
    // start().
    next_ = release_.packages.begin();
}

PackageQueue::~PackageQueue() {
    // The updater may have another delegate by now; only this queue's own registration is
    // withdrawn.
    if (updater_ && updater_->getDelegate() == this) updater_->setDelegate(nullptr);
}

void PackageQueue::detach(UpdateView* view) {
    if (view_ == view) view_ = nullptr;
}

void PackageQueue::startCurrent() {
    current_ = next_->first;
    if (view_) view_->showPackage(current_);
    // The name is appended as it stands, so base_url must bring its own separator.
    // VersionsManager::listPackages() stores it before the queue starts.
    const std::string address = rc::UserDefault::shared().getStringForKey("base_url") + current_;
    updater_->setPackageUrl(address, next_->second.md5);
    updater_->setPackageSha256(next_->second.sha256);
    updater_->setReleaseVersion(release_.version);
    updater_->setDelegate(this);
    if (!updater_->update()) {
        rc::log("LoadingLayer: the asset updater refused package address %s; the update ends",
                address.c_str());
        // One frame later, like a failed package.
        rc::Retained<PackageQueue> self(this);
        // Finishing right here would drop the queue's reference while start() still has to return
        // the pointer; `self` holds the queue until the task has run.
        rc::Scheduler::shared().performInMainThread(
            [self] { self->finish(UpdateView::kNotStarted); });
    }
}

void PackageQueue::onProgress(int percent) {
    if (view_) view_->showProgress(percent);
}

void PackageQueue::onError(int errorCode) { finish(errorCode); }

void PackageQueue::onSuccess() {
    if (finished_) return;
    rc::UserDefault& store = rc::UserDefault::shared();
    // Marker and install record both take the name from next_, so they are written before it moves
    // on.
    store.setStringForKey(next_->first, next_->second.md5);
    LaunchTrial::recordInstalledPackage(rc::FileUtils::shared().writablePath(), next_->first);
    ++next_;
    if (next_ == release_.packages.end()) {
        store.flush();
        finish(UpdateView::kAllInstalled);
        return;
    }
    // The next package must find a new version again.
    updater_->deleteVersion();
    store.flush();
    startCurrent();
}

void PackageQueue::finish(int errorCode) {
    if (finished_) return;
    finished_ = true;
    current_.clear();
    if (updater_->getDelegate() == this) updater_->setDelegate(nullptr);
    if (view_) {
        view_->showPackage("");
        view_->showFinished(errorCode);
    }
    rc::EventCenter::shared().post(kUpdateFinished);
    // May delete the queue, so no member may be touched after this.
    release();  // the reference start() made
}

}  // namespace reel
