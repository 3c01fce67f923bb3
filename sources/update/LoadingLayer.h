// The update screen: a layer laid out by the "Loading" layout that shows
// what the package queue (PackageQueue: download, install, record) does: a
// status line and a progress bar. It only shows; the queue installs and
// posts "APP_UPDATE_FINISHBACK_EVENT" once. initWithAssetsManager starts a
// queue for a plain list (name -> MD5, no signed digests) shown here; the
// update itself hands its verified release to the queue directly
// (VersionsManager::showLoading).
//
// The layout assigns three members to the layer (the document root):
// "rootView" (any node, hidden when the screen is finished), "progressLabel"
// (a bitmap-font label) and "progressSprite" (a sprite; once the layout is
// loaded it is moved into a bar-type progress timer in its place).
// A layout that lacks one of them, a package address the updater refuses
// (no ".zip") and an empty list end the update like a failed package, one
// frame later, so the screen never waits for ever.
//
// Main thread; the updater's calls arrive there too.
#pragma once

#include <map>
#include <string>

#include "platform/engine/layout/MemberVariableAssigner.h"
#include "platform/engine/layout/NodeLoaderListener.h"
#include "platform/engine/layout/SelectorResolver.h"
#include "platform/engine/nodes/Layer.h"
#include "platform/engine/update/AssetsManagerDelegateProtocol.h"
#include "sources/update/PackageQueue.h"

namespace rc {
class AssetsManager;
class LabelBMFont;
class ProgressTimer;
class Sprite;
}  // namespace rc

namespace reel {

class LoadingLayer : public rc::Layer,
                     public rc::SelectorResolver,
                     public rc::MemberVariableAssigner,
                     public rc::NodeLoaderListener,
                     public rc::AssetsManagerDelegateProtocol,
                     public UpdateView {
public:
    using PackageList = std::map<std::string, std::string>;  // name -> MD5

    // A new layer, autoreleased; null when initialisation fails.
    static LoadingLayer* create();
    ~LoadingLayer() override;

    // Starts installing `list` through `updater` (each package checked by its
    // MD5), shown on this screen.
    void initWithAssetsManager(rc::AssetsManager* updater, const PackageList& list);
    // True when the layout gave the three members, so progress can be shown.
    bool canShowProgress() const;
    // The queue this screen shows (one reference, detached when the screen goes).
    void attach(PackageQueue* queue);
    // A layout without the three members: the update ends one frame later,
    // the root view hidden.
    void endForLackOfMembers();

    // The layout binds no selectors: none is answered.
    Selector onResolveMenuItemSelector(rc::Object* target, const std::string& name) override;
    Selector onResolveControlSelector(rc::Object* target, const std::string& name) override;
    // Takes "rootView", "progressLabel" and "progressSprite" when the target is
    // this layer; a node of the wrong kind leaves the member empty (logged).
    bool onAssignMember(rc::Object* target, const std::string& memberName, rc::Node* node) override;
    // Builds the progress bar from the progress sprite.
    void onNodeLoaded(rc::Node* node, rc::NodeLoader* loader) override;

    // The status texts: progress, an updater error code, the last package
    // installed ("download ok"); the last two end the screen.
    void onError(int errorCode) override;
    void onProgress(int percent) override;
    void onSuccess() override;

    void showPackage(const std::string& name) override { shownPackage_ = name; }
    void showProgress(int percent) override { onProgress(percent); }
    void showFinished(int errorCode) override;

    rc::Node* rootView() const { return rootView_.get(); }
    rc::LabelBMFont* progressLabel() const { return progressLabel_.get(); }
    rc::Sprite* progressSprite() const { return progressSprite_.get(); }
    rc::ProgressTimer* progressBar() const { return progressBar_.get(); }
    // The package being installed ("" when all are done or none is).
    std::string currentPackage() const { return shownPackage_; }
    bool isFinished() const { return finished_; }

protected:
    LoadingLayer();

private:
    // Root view hidden (once).
    void finish();

    std::string shownPackage_;
    rc::Retained<rc::Node> rootView_;
    rc::Retained<rc::LabelBMFont> progressLabel_;
    rc::Retained<rc::Sprite> progressSprite_;
    rc::Retained<rc::ProgressTimer> progressBar_;
    rc::Retained<PackageQueue> queue_;
    bool finished_ = false;
};

}  // namespace reel
