/*
 * Converts between PNG bytes and a tightly packed RGBA8 buffer with libpng. Loading a file reads
 * its bytes and hands them to initWithImageData, which decodes into local buffers and moves the
 * pixels into the object only once everything succeeded. libpng errors leave through longjmp to
 * the setjmp point of the running method, which frees the libpng structs; the buffers that need
 * destructors are therefore declared before that point.
 */
#include "platform/engine/image/Image.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/settings/Settings.h"

namespace rc {

namespace {

struct MemoryReader {
    const png_byte* data;
    std::size_t length;
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // offset never exceeds length, so the subtraction cannot wrap. With length 100 and offset 96,
    // a request for 8 bytes exceeds the 4 left, and png_error does not return.
    if (count > reader->length - reader->offset) png_error(png, "truncated PNG data");
    std::memcpy(out, reader->data + reader->offset, count);
    reader->offset += count;
}

// libpng reports errors through longjmp; the message is kept for lastError().
void onPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = message ? message : "unknown libpng error";
    png_longjmp(png, 1);
}

// Warnings are swallowed and the work goes on; without a handler libpng would print them to
// stderr.
void onPngWarning(png_structp, png_const_charp) {}

}  // namespace

// lastError_ starts empty in a copy, while assignment carries it over. Neither copies the Object
// base.
Image::Image(const Image& other)
    : Object(), width_(other.width_), height_(other.height_), pixels_(other.pixels_) {}

Image& Image::operator=(const Image& other) {
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    lastError_ = other.lastError_;
    return *this;
}

bool Image::initWithImageData(const void* data, std::size_t length) {
    // Old contents go first, so each failure below leaves an empty image.
    width_ = height_ = 0;
    pixels_.clear();
    lastError_.clear();
    if (!data || length < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
        lastError_ = "not a PNG (bad signature)";
        return false;
    }
    std::string error;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    if (!png) {
        lastError_ = "png_create_read_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    MemoryReader reader{static_cast<const png_byte*>(data), length, 0};
    // A libpng error further down comes back here with a nonzero setjmp result. png and info do
    // not change between the two, so both can still be destroyed.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        lastError_ = error.empty() ? "PNG decoding failed" : error;
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    // Expand every colour type to 8-bit RGBA.
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Alpha comes either from the tRNS chunk or from this opaque filler, not both. A palette image
    // without tRNS becomes RGB and then gains 0xff as its fourth byte.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // The transformations must be set before this call; afterwards png_get_rowbytes reports the
    // expanded row, which the check below compares with w * 4.
    png_read_update_info(png, info);
    // A small PNG can declare a huge picture: the pixels are capped before
    // any is allocated ("image_max_pixels", default 4096 × 4096).
    const double maxPixels = numberSetting("image_max_pixels");
    // A limit of zero or less turns off the area check but not the 16384 per side. With a limit of
    // 4096 × 4096 = 16777216, a picture of 8192 × 2048 just passes and 8192 × 2049 is refused.
    // Doubles keep the product from overflowing.
    if (w == 0 || h == 0 || w > 16384 || h > 16384 ||
        (maxPixels > 0 && double(w) * double(h) > maxPixels) ||
        png_get_rowbytes(png, info) != std::size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        lastError_ = "unsupported PNG size or layout";
        return false;
    }
    pixels.resize(std::size_t(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + std::size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    width_ = int(w);
    height_ = int(h);
    pixels_ = std::move(pixels);
    return true;
}

bool Image::initWithImageFile(const std::string& path) {
    std::string bytes;
    if (!FileUtils::shared().getFileData(path, &bytes)) {
        width_ = height_ = 0;
        pixels_.clear();
        lastError_ = "cannot read image file " + path;
        return false;
    }
    if (!initWithImageData(bytes.data(), bytes.size())) {
        lastError_ = path + ": " + lastError_;
        return false;
    }
    return true;
}

bool Image::initWithRawData(const void* rgba, int width, int height) {
    // Bad arguments set lastError_ but leave the current pixels as they were, unlike the decoding
    // methods.
    if (!rgba || width <= 0 || height <= 0) {
        lastError_ = "empty raw image";
        return false;
    }
    width_ = width;
    height_ = height;
    const auto* bytes = static_cast<const std::uint8_t*>(rgba);
    pixels_.assign(bytes, bytes + std::size_t(width) * height * 4);
    lastError_.clear();
    return true;
}

std::uint32_t Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // At width 10, the pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92. Bytes 11 22 33 ff give
    // 0x112233ff.
    const std::uint8_t* p = pixels_.data() + (std::size_t(y) * width_ + x) * 4;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

bool Image::saveToFile(const std::string& path, bool toRGB) const {
    if (empty()) return false;
    std::string temp = path + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    std::string error;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const int channels = toRGB ? 3 : 4;
    // Allocated before setjmp and reused for each row, so an error jump skips no destructor.
    std::vector<std::uint8_t> row(std::size_t(width_) * channels);
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(file);
        std::remove(temp.c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width_), png_uint_32(height_), 8,
                 toRGB ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* src = pixels_.data() + std::size_t(y) * width_ * 4;
        if (toRGB) {
            for (int x = 0; x < width_; ++x)
                std::memcpy(&row[std::size_t(x) * 3], src + std::size_t(x) * 4, 3);
        } else {
            std::memcpy(row.data(), src, row.size());
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may fail to be written only at this point, so both results count before the
    // rename; fclose runs even when fflush failed.
    bool ok = std::fflush(file) == 0;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace rc
