/*
 * Fills a name-to-frame map from atlas descriptions, whole images or single frames, and answers
 * lookups from it. An atlas passes through path resolution, bounded parsing, a check of its two
 * members and the texture load before its first frame is stored, so a failure in those steps
 * leaves the map as it was. All ways of adding end in addSpriteFrame, where a later frame replaces
 * an earlier one of the same name.
 */
#include "platform/engine/gl/SpriteFrameCache.h"

#include <json/json.h>

#include <memory>

#include "platform/engine/files/BoundedJson.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/SpriteFrame.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {

// Keeps the trailing slash so a file name can be appended directly: "ui/a.json" gives "ui/", and a
// path without a slash gives an empty string.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool parseJson(const std::string& text, Json::Value* root, std::string* error) {
    // Atlases may come with downloaded content: nesting is bounded, and no
    // exception leaves the parser.
    return parseBoundedJson(text.data(), text.data() + text.size(), root, error);
}

}  // namespace

SpriteFrameCache& SpriteFrameCache::shared() {
    static SpriteFrameCache cache;
    return cache;
}

bool SpriteFrameCache::addSpriteFramesWithFile(const std::string& atlasFile) {
    // The resolved path is kept because a relative texture name is joined to its folder further
    // down.
    const std::string full = FileUtils::shared().fullPathForFilename(atlasFile);
    std::string text;
    if (full.empty() || !FileUtils::shared().getFileData(full, &text)) {
        logError("SpriteFrameCache: atlas file not found: %s (search path: %s)", atlasFile.c_str(),
                 FileUtils::shared().searchedFolders().c_str());
        return false;
    }
    Json::Value root;
    std::string error;
    if (!parseJson(text, &root, &error) || !root.isObject()) {
        log("SpriteFrameCache: atlas %s is not a JSON object: %s", atlasFile.c_str(),
            error.c_str());
        return false;
    }
    const Json::Value& textureName = root["texture"];
    const Json::Value& frames = root["frames"];
    // A missing member reads as a JSON null, so this test covers absent as well as wrongly typed
    // members.
    if (!textureName.isString() || !frames.isObject()) {
        log("SpriteFrameCache: atlas %s lacks \"texture\" or \"frames\"", atlasFile.c_str());
        return false;
    }
    std::string texturePath = textureName.asString();
    if (!FileUtils::isAbsolutePath(texturePath)) texturePath = directoryOf(full) + texturePath;
    Texture2D* texture = TextureCache::shared().addImage(texturePath);
    if (!texture) {
        log("SpriteFrameCache: atlas %s: cannot load texture %s", atlasFile.c_str(),
            texturePath.c_str());
        return false;
    }
    for (const std::string& name : frames.getMemberNames()) {
        const Json::Value& r = frames[name];
        bool valid = r.isArray() && r.size() == 4;
        // Types are checked before asFloat, which throws on values it cannot convert, such as
        // arrays.
        for (Json::ArrayIndex i = 0; valid && i < 4; ++i) valid = r[i].isNumeric();
        if (valid) {
            const float x = r[0].asFloat(), y = r[1].asFloat(), w = r[2].asFloat(),
                        h = r[3].asFloat();
            // Edges may touch the texture's border: in a 64-pixel-wide texture x = 48 with w = 16
            // ends at 64 and passes, while x = 50 ends at 66 and is skipped.
            valid = x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= texture->pixelsWide() &&
                    y + h <= texture->pixelsHigh();
        }
        if (!valid) {
            log("SpriteFrameCache: atlas %s: frame %s has a bad rectangle; skipped",
                atlasFile.c_str(), name.c_str());
            continue;
        }
        addSpriteFrame(SpriteFrame::createWithPixels(texture, Rect(r[0].asFloat(), r[1].asFloat(),
                                                                   r[2].asFloat(), r[3].asFloat())),
                       name);
    }
    // Skipped frames do not change the result, so true does not promise that a given name is
    // present.
    return true;
}

bool SpriteFrameCache::addSpriteFrameWithImageFile(const std::string& imageFile,
                                                   const std::string& name) {
    Texture2D* texture = TextureCache::shared().addImage(imageFile);
    if (!texture) return false;
    // The size comes from the loaded texture, in pixels. With no name given, the key is the file
    // name exactly as passed, not a resolved path.
    addSpriteFrame(SpriteFrame::createWithPixels(texture, Rect(0, 0, float(texture->pixelsWide()),
                                                               float(texture->pixelsHigh()))),
                   name.empty() ? imageFile : name);
    return true;
}

void SpriteFrameCache::addSpriteFrame(SpriteFrame* frame, const std::string& name) {
    // A null frame is ignored and leaves an existing entry alone; replacing an entry releases the
    // cache's reference to the old frame.
    if (frame) frames_[name] = Retained<SpriteFrame>(frame);
}

// The pointer is borrowed: a caller that keeps it beyond a removal or replacement must retain it.
SpriteFrame* SpriteFrameCache::spriteFrameByName(const std::string& name) const {
    auto it = frames_.find(name);
    return it == frames_.end() ? nullptr : it->second.get();
}

void SpriteFrameCache::removeSpriteFrameByName(const std::string& name) { frames_.erase(name); }

// Frames that others have retained live on; only the cache's references go.
void SpriteFrameCache::removeSpriteFrames() { frames_.clear(); }

}  // namespace rc
