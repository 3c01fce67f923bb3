// Engine image: RGBA8 pixels in memory, top row first. Decodes PNG (any
// colour type and bit depth, expanded to RGBA8) and saves PNG with or
// without the alpha channel. Any thread; one image is not shared between
// threads without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/base/Object.h"

namespace rc {

class Image : public Object {
public:
    Image() = default;
    Image(const Image& other);
    Image& operator=(const Image& other);

    // Decodes a PNG held in memory. False (the image left empty, the reason
    // in lastError()) when the bytes are not a valid PNG.
    bool initWithImageData(const void* data, std::size_t length);
    // Decodes the PNG file found for `path` through FileUtils' search path.
    bool initWithImageFile(const std::string& path);
    // Copies width x height RGBA8 pixels, top row first.
    bool initWithRawData(const void* rgba, int width, int height);

    // Writes a PNG file at `path` (a plain path, not looked up): RGB when
    // toRGB (alpha dropped), RGBA otherwise. The file is written under a
    // temporary name and renamed, so a reader never sees half a file.
    bool saveToFile(const std::string& path, bool toRGB = false) const;

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return pixels_.empty(); }
    const std::uint8_t* data() const { return pixels_.data(); }
    std::uint8_t* data() { return pixels_.data(); }
    std::size_t dataLength() const { return pixels_.size(); }
    // The pixel at (x, y), y = 0 the top row, as 0xRRGGBBAA; 0 outside.
    std::uint32_t pixelAt(int x, int y) const;
    const std::string& lastError() const { return lastError_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::string lastError_;
};

}  // namespace rc
