// Shared textures by key: the full path of the image file (found through
// FileUtils), or a key given with addImage(Image). The cache keeps one
// reference to each texture; callers retain what they keep. After a context
// loss reloadAllTextures() uploads every texture again into the same
// Texture2D object, so sprites holding them draw correctly again.
// Main (GL) thread.
#pragma once

#include <map>
#include <string>

#include "platform/engine/base/Object.h"
#include "platform/engine/image/Image.h"

namespace rc {

class Texture2D;

class TextureCache {
public:
    static TextureCache& shared();

    // The texture of the image file `path` (looked up through the search
    // path), loading it on first use. Null (and a log line) when the file is
    // missing or is not a PNG.
    Texture2D* addImage(const std::string& path);
    // The texture of `image` under `key`, uploading it unless `key` is
    // already held. The cache keeps a copy of the pixels for reloads.
    Texture2D* addImage(const Image& image, const std::string& key);
    Texture2D* textureForKey(const std::string& key) const;  // path or key; null when absent

    void removeTexture(Texture2D* texture);
    void removeTextureForKey(const std::string& key);
    void removeAllTextures();
    // Re-uploads every texture from its file or kept pixels. A file that has
    // gone leaves its texture empty and is logged.
    void reloadAllTextures();
    std::size_t size() const { return textures_.size(); }

private:
    TextureCache() = default;
    struct Entry {
        Retained<Texture2D> texture;
        std::string path;  // full path, empty for images added by key
        Image pixels;      // kept only for images added by key
    };
    std::string keyFor(const std::string& path) const;
    std::map<std::string, Entry> textures_;
};

}  // namespace rc
