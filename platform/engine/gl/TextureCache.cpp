/*
 * Keeps textures in one map under two kinds of key: resolved file paths and names chosen by
 * callers. Adding looks the key up first and uploads only on a miss; an entry is stored only after
 * its upload succeeded. Each entry also remembers its source, a path or a pixel copy, from which
 * reloadAllTextures refills the same texture objects. Returned pointers are borrowed from the map.
 */
#include "platform/engine/gl/TextureCache.h"

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/log/Log.h"

namespace rc {

TextureCache& TextureCache::shared() {
    static TextureCache cache;
    return cache;
}

std::string TextureCache::keyFor(const std::string& path) const {
    return FileUtils::shared().fullPathForFilename(path);
}

Texture2D* TextureCache::addImage(const std::string& path) {
    const std::string full = keyFor(path);
    if (full.empty()) {
        logError("TextureCache: image file not found: %s (search path: %s)", path.c_str(),
                 FileUtils::shared().searchedFolders().c_str());
        return nullptr;
    }
    auto it = textures_.find(full);
    // Different spellings that resolve to one full path share an entry here.
    if (it != textures_.end()) return it->second.texture.get();
    Image image;
    if (!image.initWithImageFile(full)) {
        logError("TextureCache: cannot load %s: %s", full.c_str(), image.lastError().c_str());
        return nullptr;
    }
    Entry entry;
    entry.texture = Retained<Texture2D>::adopt(new Texture2D());
    if (!entry.texture->initWithImage(image)) return nullptr;
    entry.path = full;
    Texture2D* texture = entry.texture.get();
    textures_.emplace(full, std::move(entry));
    return texture;
}

// A held key wins: its texture is returned and the given image is ignored, even if its pixels
// differ.
Texture2D* TextureCache::addImage(const Image& image, const std::string& key) {
    auto it = textures_.find(key);
    if (it != textures_.end()) return it->second.texture.get();
    Entry entry;
    entry.texture = Retained<Texture2D>::adopt(new Texture2D());
    if (!entry.texture->initWithImage(image)) {
        log("TextureCache: empty image for key %s", key.c_str());
        return nullptr;
    }
    entry.pixels = image;
    Texture2D* texture = entry.texture.get();
    textures_.emplace(key, std::move(entry));
    return texture;
}

Texture2D* TextureCache::textureForKey(const std::string& key) const {
    auto it = textures_.find(key);
    // The key is tried as given first, so a caller-chosen name is found without a path lookup.
    if (it == textures_.end()) it = textures_.find(keyFor(key));
    return it == textures_.end() ? nullptr : it->second.texture.get();
}

void TextureCache::removeTexture(Texture2D* texture) {
    for (auto it = textures_.begin(); it != textures_.end(); ++it) {
        if (it->second.texture.get() == texture) {
            // The iterator is no longer valid after the erase, so the loop ends at once.
            textures_.erase(it);
            return;
        }
    }
}

void TextureCache::removeTextureForKey(const std::string& key) {
    if (textures_.erase(key) == 0) textures_.erase(keyFor(key));
}

void TextureCache::removeAllTextures() { textures_.clear(); }

void TextureCache::reloadAllTextures() {
    for (auto& [key, entry] : textures_) {
        // The old name died with the lost context; a fresh one is made below.
        entry.texture->forgetName();
        if (entry.path.empty()) {
            entry.texture->initWithImage(entry.pixels);
            continue;
        }
        Image image;
        // The short circuit keeps a failed decode from being uploaded; a failure is logged and the
        // loop goes on to the next texture.
        if (!image.initWithImageFile(entry.path) || !entry.texture->initWithImage(image))
            log("TextureCache: cannot reload %s: %s", entry.path.c_str(),
                image.lastError().c_str());
    }
}

}  // namespace rc
