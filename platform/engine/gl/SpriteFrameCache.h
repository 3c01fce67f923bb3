// Sprite frames by name. Frames come from
// - an atlas description, a JSON file found through the search path:
//     { "texture": "ui/atlas.png",
//       "frames": { "coin.png": [x, y, width, height], ... } }
//   rectangles in pixels of the texture, origin at its top-left corner; a
//   relative texture path is taken beside the description file;
// - a whole image file, named by the name given (or the file name);
// - frames added by the caller.
// The cache keeps one reference to each frame. Main (GL) thread.
#pragma once

#include <map>
#include <string>

#include "platform/engine/base/Object.h"

namespace rc {

class SpriteFrame;

class SpriteFrameCache {
public:
    static SpriteFrameCache& shared();

    // Adds every frame of the atlas description; false (and a log line with
    // the file and the fault) when the file is missing or malformed or its
    // texture cannot be loaded. Frames with a malformed rectangle are skipped.
    bool addSpriteFramesWithFile(const std::string& atlasFile);
    // Adds the whole image as one frame under `name` (the file name itself
    // when `name` is empty). False when the image cannot be loaded.
    bool addSpriteFrameWithImageFile(const std::string& imageFile, const std::string& name = "");
    void addSpriteFrame(SpriteFrame* frame, const std::string& name);

    SpriteFrame* spriteFrameByName(const std::string& name) const;  // null when absent
    void removeSpriteFrameByName(const std::string& name);
    void removeSpriteFrames();
    std::size_t size() const { return frames_.size(); }

private:
    SpriteFrameCache() = default;
    std::map<std::string, Retained<SpriteFrame>> frames_;
};

}  // namespace rc
