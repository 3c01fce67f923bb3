/*
 * Turns the nodes a layout hands over into a working progress display and shows there what a
 * PackageQueue reports. The members arrive first through onAssignMember, then onNodeLoaded builds
 * the bar from the sprite, and only then can initWithAssetsManager start a queue. The queue's
 * reports come in through showProgress and showFinished, which lead to the same handlers as the
 * updater's own calls. Success, error and an incomplete layout all end in finish, which acts once.
 */
#include "sources/update/LoadingLayer.h"

#include <cstdio>

#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Sprite.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/update/AssetsManager.h"

namespace reel {

LoadingLayer* LoadingLayer::create() {
    return createAutoreleased(new LoadingLayer(),
                              [&](LoadingLayer* layer) { return layer->init(); });
}

LoadingLayer::LoadingLayer() = default;

LoadingLayer::~LoadingLayer() {
    // The queue holds this layer as its view and may outlive it, so the link is cut before the
    // layer goes.
    if (queue_) queue_->detach(this);
}

// Tests the bar rather than the sprite: the bar exists only after onNodeLoaded succeeded, so a
// sprite that was assigned but never turned into a bar counts as missing.
bool LoadingLayer::canShowProgress() const { return rootView_ && progressLabel_ && progressBar_; }

void LoadingLayer::attach(PackageQueue* queue) {
    // The previous queue is detached before its reference is dropped; otherwise two queues could
    // report to this screen.
    if (queue_) queue_->detach(this);
    queue_.reset(queue);
}

void LoadingLayer::initWithAssetsManager(rc::AssetsManager* updater, const PackageList& list) {
    // Must run after the layout is loaded: before onNodeLoaded there is no bar, and the call ends
    // the update instead of starting it.
    if (!canShowProgress()) return endForLackOfMembers();
    Release release;
    for (const auto& [name, md5] : list) release.packages[name].md5 = md5;
    // No version is deleted before the first package: the version check has
    // just found the version file different from the installed version.
    attach(PackageQueue::start(updater, release, this));
}

rc::SelectorResolver::Selector LoadingLayer::onResolveMenuItemSelector(rc::Object*,
                                                                       const std::string&) {
    return nullptr;
}

rc::SelectorResolver::Selector LoadingLayer::onResolveControlSelector(rc::Object*,
                                                                      const std::string&) {
    return nullptr;
}

// Returns true once a name is recognised, even if the node has the wrong type: the failed cast
// then empties the member, and canShowProgress reports the lack later. False means the target or
// the name is not this layer's.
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
    // Read while the sprite is still in its parent. The parent pointer was also taken earlier,
    // since removal clears the sprite's own link.
    const rc::Point position = sprite->getPosition();
    // progressSprite_ still holds a reference, so the sprite survives leaving its parent. If no
    // bar can be made from it, progressBar_ stays empty.
    sprite->removeFromParentAndCleanup(false);
    rc::ProgressTimer* bar = rc::ProgressTimer::create(sprite);
    if (!bar) return;
    bar->setType(rc::ProgressTimer::Type::Bar);
    bar->setMidpoint(rc::Point(0, 0));
    // Only the width follows the percentage, growing from the left edge given by the midpoint: at
    // 50 the left half shows in full height.
    bar->setBarChangeRate(rc::Point(1, 0));
    bar->setPercentage(0);
    // Where the designer put the picture: the same anchor and scale too.
    bar->setAnchorPoint(sprite->getAnchorPoint());
    bar->setScaleX(sprite->getScaleX());
    bar->setScaleY(sprite->getScaleY());
    bar->setPosition(position);
    // The sprite's own z-order keeps the bar at the same depth among its siblings.
    parent->addChild(bar, sprite->getZOrder());
    progressBar_.reset(bar);
}

void LoadingLayer::onProgress(int percent) {
    // "downloading 100%" takes 16 characters plus the terminator; snprintf cuts off anything
    // longer than the buffer.
    char text[20];
    std::snprintf(text, sizeof text, "downloading %d%%", percent);
    if (progressLabel_) progressLabel_->setString(text);
    if (progressBar_) progressBar_->setPercentage(float(percent));
}

// Codes other than these two leave the last text standing, but every code ends the screen.
void LoadingLayer::onError(int errorCode) {
    if (errorCode == rc::AssetsManager::kNoNewVersion && progressLabel_)
        progressLabel_->setString("no new version");
    else if (errorCode == rc::AssetsManager::kNetwork && progressLabel_)
        progressLabel_->setString("network error");
    finish();
}

void LoadingLayer::onSuccess() {
    if (progressLabel_) progressLabel_->setString("download ok");
    finish();
}

void LoadingLayer::showFinished(int errorCode) {
    if (errorCode == kAllInstalled)
        onSuccess();
    else
        onError(errorCode);
}

void LoadingLayer::endForLackOfMembers() {
    PackageQueue::endLater("the layout lacks \"rootView\", \"progressLabel\" or \"progressSprite\"");
    // The callback runs later, so it holds its own reference; without it the layer could be
    // destroyed before finish is called.
    rc::Retained<LoadingLayer> self(this);
    rc::Scheduler::shared().performInMainThread([self] { self->finish(); });
}

void LoadingLayer::finish() {
    if (finished_) return;
    finished_ = true;
    if (rootView_) rootView_->setVisible(false);
}

}  // namespace reel
