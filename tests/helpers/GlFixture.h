// GL test fixture: a fresh EGL pbuffer context per test, the engine's shared
// GL pieces reset to a clean start in it, the GL view sized to the surface,
// and a temporary resource root for generated pictures and fonts. Also small
// makers and readers of RGBA pictures. Single-threaded: tests run on the
// thread that owns the context.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/Primitives.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/nodes/Scene.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {

// 0xRRGGBBAA colours.
constexpr std::uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff,
                        kWhite = 0xffffffff, kBlack = 0x000000ff;

// An image of w x h pixels where fill(x, y) gives each pixel (y = 0 the top row).
template <class Fill>
rc::Image makeImage(int w, int h, Fill fill) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = fill(x, y);
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(c >> 24), p[1] = std::uint8_t(c >> 16), p[2] = std::uint8_t(c >> 8),
            p[3] = std::uint8_t(c);
        }
    rc::Image image;
    image.initWithRawData(px.data(), w, h);
    return image;
}

// Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
rc::Image quadrantImage(int size);

// `c` as eight hex digits, for readable failures.
std::string hex(std::uint32_t c);

// The fixture. Subclasses pass the surface size and the search paths in
// effect while the context is made (relative to the temporary root).
class GlContextTest : public ::testing::Test {
protected:
    GlContextTest(int width, int height, std::vector<std::string> searchPaths = {""});

    void SetUp() override;
    void TearDown() override;

    // Everything process-wide back to its start, in the current context.
    static void resetEngine();

    // The GL restore a renderer performs after the context came back.
    static void restoreAfterContextLoss();

    // The context lost for real and made again at the same size (no restore).
    void loseContext();

    // Writes `image` as a PNG under the resource root; answers its name.
    std::string savePng(const rc::Image& image, const std::string& name);

    void writeText(const std::string& name, const std::string& text);

    // Runs `scene` for one frame and answers the read-back.
    rc::Image frameOf(rc::Scene* scene);

    // Runs one frame of what is running and answers the read-back.
    rc::Image frame();

    // Reads the pixel at window coordinates (x right, y UP from the bottom
    // row, as node space has it).
    static std::uint32_t at(const rc::Image& image, int x, int y) {
        return image.pixelAt(x, image.height() - 1 - y);
    }

    rc::test::TempDir folder_{"rc-gl"};  // removed with the fixture
    std::string dir_;                    // its path, the resource root
    std::string savedRoot_;
    std::vector<std::string> savedPaths_;
    std::unique_ptr<rc::GLContext> context_;

private:
    int width_, height_;
    std::vector<std::string> searchPaths_;
};

// The engine's drawing tests: a 64 x 64 surface, the temporary root the only
// search path.
class GlTest : public GlContextTest {
protected:
    static constexpr int kWidth = 64, kHeight = 64;
    GlTest() : GlContextTest(kWidth, kHeight) {}
};

}  // namespace rc::test
