/*
 * Installs a list of content packages one after another, driven by the asset updater's callbacks,
 * and mirrors the state in a label and a bar. The nodes have to arrive first, through
 * onAssignMember() and onNodeLoaded(), because initWithAssetsManager() ends the screen when one it
 * needs is absent. From then on startCurrentPackage() and onSuccess() take turns, moving current_
 * through packages_ until the list is done or onError() arrives. Each ending goes through
 * finish(), directly or by way of finishLater().
 */
#include "sources/update/LoadingLayer.h"

#include <cstdio>

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Sprite.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/storage/UserDefault.h"
#include "platform/engine/update/AssetsManager.h"
#include "sources/update/LaunchTrial.h"

namespace reel {

namespace {
const char kUpdateFinished[] = "APP_UPDATE_FINISHBACK_EVENT";
}  // namespace

LoadingLayer* LoadingLayer::create() {
    return createAutoreleased(new LoadingLayer(),
                              [&](LoadingLayer* layer) { return layer->init(); });
}

// Before a list is set, current_ is the end of the empty map, so currentPackage() gives "" and
// onSuccess() does nothing.
LoadingLayer::LoadingLayer() : current_(packages_.end()) {}

// The updater is reference counted and may outlive this layer, so it must not keep a pointer to
// it. A delegate someone else has set since is left alone.
LoadingLayer::~LoadingLayer() {
    if (assetsManager_ && assetsManager_->getDelegate() == this)
        assetsManager_->setDelegate(nullptr);
}

std::string LoadingLayer::currentPackage() const {
    return current_ == packages_.end() ? "" : current_->first;
}

void LoadingLayer::initWithAssetsManager(rc::AssetsManager* updater, const PackageList& list,
                                         const PackageList& digests) {
    assetsManager_.reset(updater);
    packages_ = list;
    digests_ = digests;
    // Has to point into the member copy: `list` belongs to the caller and may be gone when the
    // next callback moves the iterator.
    current_ = packages_.begin();
    if (!assetsManager_) return finishLater("no asset updater");
    if (packages_.empty()) return finishLater("no package to install");
    if (!rootView_ || !progressLabel_ || !progressBar_)
        return finishLater(
            "the layout lacks \"rootView\", \"progressLabel\" or \"progressSprite\"");
    // No version is deleted before the first package: the version check has
    // just found the version file different from the installed version.
    startCurrentPackage();
}

void LoadingLayer::startCurrentPackage() {
    // The two parts are joined with nothing between them, so "base_url" must bring its own
    // trailing slash: "base/" and "a.zip" give "base/a.zip".
    const std::string address =
        rc::UserDefault::shared().getStringForKey("base_url") + current_->first;
    assetsManager_->setPackageUrl(address, current_->second);
    auto digest = digests_.find(current_->first);
    // Set even when there is no digest, so that the one of the previous package is not applied to
    // this one.
    assetsManager_->setPackageSha256(digest == digests_.end() ? "" : digest->second);
    assetsManager_->setDelegate(this);
    if (!assetsManager_->update())
        finishLater("the asset updater refused package address " + address);
}

rc::SelectorResolver::Selector LoadingLayer::onResolveMenuItemSelector(rc::Object*,
                                                                       const std::string&) {
    return nullptr;
}

rc::SelectorResolver::Selector LoadingLayer::onResolveControlSelector(rc::Object*,
                                                                      const std::string&) {
    return nullptr;
}

// A known name is answered with true even when the node is of the wrong kind. The failed cast then
// stores null, which initWithAssetsManager() notices later: directly for the label, and for the
// sprite because no bar gets built.
bool LoadingLayer::onAssignMember(rc::Object* target, const std::string& name, rc::Node* node) {
    if (target != this) return false;
    if (name == "rootView") {
        if (node != rootView_.get()) rootView_.reset(node);
        return true;
    }
    if (name == "progressLabel") {
        auto* label = dynamic_cast<rc::LabelBMFont*>(node);
        if (!label)
            rc::log("LoadingLayer: assertion failed: \"progressLabel\" must be a LabelBMFont");
        if (label != progressLabel_.get()) progressLabel_.reset(label);
        return true;
    }
    if (name == "progressSprite") {
        auto* sprite = dynamic_cast<rc::Sprite*>(node);
        if (!sprite) rc::log("LoadingLayer: assertion failed: \"progressSprite\" must be a Sprite");
        if (sprite != progressSprite_.get()) progressSprite_.reset(sprite);
        return true;
    }
    return false;
}

void LoadingLayer::onNodeLoaded(rc::Node*, rc::NodeLoader*) {
    rc::Sprite* sprite = progressSprite_.get();
    rc::Node* parent = sprite ? sprite->getParent() : nullptr;
    if (!parent) {
        rc::log("LoadingLayer: no laid-out progress sprite to build the bar from");
        return;
    }
    const rc::Point position = sprite->getPosition();
    // progressSprite_ still holds a reference, so the sprite survives leaving its parent and can
    // be handed to the timer. Its position was read beforehand.
    sprite->removeFromParentAndCleanup(false);
    rc::ProgressTimer* bar = rc::ProgressTimer::create(sprite);
    if (!bar) return;
    bar->setType(rc::ProgressTimer::Type::Bar);
    // Midpoint x 0 and a change rate of 1 in x and 0 in y make the bar grow from the left at full
    // height; 25 percent shows the left quarter.
    bar->setMidpoint(rc::Point(0, 0));
    bar->setBarChangeRate(rc::Point(1, 0));
    bar->setPercentage(0);
    // Where the designer put the picture: the same anchor and scale too.
    bar->setAnchorPoint(sprite->getAnchorPoint());
    bar->setScaleX(sprite->getScaleX());
    bar->setScaleY(sprite->getScaleY());
    bar->setPosition(position);
    parent->addChild(bar, sprite->getZOrder());
    progressBar_.reset(bar);
}

void LoadingLayer::onProgress(int percent) {
    // "downloading 100%" takes 16 characters and the terminating zero, so it fits; snprintf cuts
    // off anything longer.
    char text[20];
    std::snprintf(text, sizeof text, "downloading %d%%", percent);
    if (progressLabel_) progressLabel_->setString(text);
    if (progressBar_) progressBar_->setPercentage(float(percent));
}

// Codes other than these two leave the last progress text standing. Packages installed earlier
// keep their markers, which onSuccess() has already flushed.
void LoadingLayer::onError(int errorCode) {
    if (errorCode == rc::AssetsManager::kNoNewVersion && progressLabel_)
        progressLabel_->setString("no new version");
    else if (errorCode == rc::AssetsManager::kNetwork && progressLabel_)
        progressLabel_->setString("network error");
    // The remaining packages wait for the next launch.
    finish();
}

void LoadingLayer::onSuccess() {
    // finish() also sets current_ to the end, so a success reported after the screen has ended is
    // ignored here.
    if (current_ == packages_.end()) return;
    rc::UserDefault& store = rc::UserDefault::shared();
    store.setStringForKey(current_->first, current_->second);
    reel::LaunchTrial::recordInstalledPackage(rc::FileUtils::shared().writablePath(),
                                              current_->first);
    ++current_;
    if (current_ == packages_.end()) {
        store.flush();
        if (progressLabel_) progressLabel_->setString("download ok");
        finish();
        return;
    }
    // The next package must find a new version again.
    assetsManager_->deleteVersion();
    // Flushed before the next download starts, so a process that ends during it still finds this
    // package marked as installed.
    store.flush();
    startCurrentPackage();
}

void LoadingLayer::finish() {
    if (finished_) return;
    // Set before the event is posted, so a listener that leads back here cannot cause a second
    // one. The post comes last, when the layer already reads as finished.
    finished_ = true;
    current_ = packages_.end();
    if (rootView_) rootView_->setVisible(false);
    rc::EventCenter::shared().post(kUpdateFinished);
}

void LoadingLayer::finishLater(const std::string& why) {
    rc::log("LoadingLayer: %s; the update ends", why.c_str());
    // The callback holds its own reference, because the layer may be released before it runs.
    // Deferring it also lets the caller of initWithAssetsManager() return before the event goes
    // out.
    rc::Retained<LoadingLayer> self(this);
    rc::Scheduler::shared().performInMainThread([self] { self->finish(); });
}

}  // namespace reel
