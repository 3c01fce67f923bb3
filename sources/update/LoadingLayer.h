// The update screen: a layer laid out by the "Loading" layout that installs
// the listed content packages one after another through the asset updater,
// in the byte-wise order of their names, showing a status line and a
// progress bar. It posts "APP_UPDATE_FINISHBACK_EVENT" once: when the last
// package is installed, or as soon as one fails. After each installed
// package the package's MD5 is stored under its name (the marker the
// manifest is compared with on later launches).
//
// The layout assigns three members to the layer (the document root):
// "rootView" (any node, hidden when the screen is finished), "progressLabel"
// (a bitmap-font label) and "progressSprite" (a sprite; once the layout is
// loaded it is moved into a bar-type progress timer in its place).
// A layout that lacks one of them, a package address the updater refuses
// (no ".zip") and an empty list end the screen like a failed package, one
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
                     public rc::AssetsManagerDelegateProtocol {
public:
    using PackageList = std::map<std::string, std::string>;  // name -> MD5

    // A new layer, autoreleased; null when initialisation fails.
    static LoadingLayer* create();
    ~LoadingLayer() override;

    // Keeps the updater (one reference) and a copy of the list, then starts
    // installing the first package. `digests` (name -> SHA-256, from a signed
    // manifest) are the digests the packages must have; a package without
    // one is checked by its MD5 alone.
    void initWithAssetsManager(rc::AssetsManager* updater, const PackageList& list,
                               const PackageList& digests = PackageList());

    // The layout binds no selectors: none is answered.
    Selector onResolveMenuItemSelector(rc::Object* target, const std::string& name) override;
    Selector onResolveControlSelector(rc::Object* target, const std::string& name) override;
    // Takes "rootView", "progressLabel" and "progressSprite" when the target is
    // this layer; a node of the wrong kind leaves the member empty (logged).
    bool onAssignMember(rc::Object* target, const std::string& memberName, rc::Node* node) override;
    // Builds the progress bar from the progress sprite.
    void onNodeLoaded(rc::Node* node, rc::NodeLoader* loader) override;

    void onError(int errorCode) override;
    void onProgress(int percent) override;
    void onSuccess() override;

    rc::Node* rootView() const { return rootView_.get(); }
    rc::LabelBMFont* progressLabel() const { return progressLabel_.get(); }
    rc::Sprite* progressSprite() const { return progressSprite_.get(); }
    rc::ProgressTimer* progressBar() const { return progressBar_.get(); }
    // The package being installed ("" when all are done or none is).
    std::string currentPackage() const;
    bool isFinished() const { return finished_; }

protected:
    LoadingLayer();

private:
    // Sets the updater to the current package and starts it.
    void startCurrentPackage();
    // The end of the screen: root view hidden, the event posted (once).
    void finish();
    // Ends the screen as failed in the next frame.
    void finishLater(const std::string& why);

    PackageList packages_;
    PackageList digests_;
    PackageList::const_iterator current_;
    rc::Retained<rc::Node> rootView_;
    rc::Retained<rc::LabelBMFont> progressLabel_;
    rc::Retained<rc::Sprite> progressSprite_;
    rc::Retained<rc::ProgressTimer> progressBar_;
    rc::Retained<rc::AssetsManager> assetsManager_;
    bool finished_ = false;
};

}  // namespace reel
