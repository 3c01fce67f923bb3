// GL test fixture: a fresh EGL pbuffer context per test, the engine's shared
// GL pieces reset to a clean start in it, the GL view sized to the surface,
// and a temporary resource root for generated pictures and fonts.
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

namespace gltest {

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
inline rc::Image quadrantImage(int size) {
    return makeImage(size, size, [size](int x, int y) {
        const bool right = x >= size / 2, bottom = y >= size / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    });
}

inline std::string hex(std::uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", c);
    return text;
}

class GlTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64, kHeight = 64;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "rc-gl-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern + "/";
        savedRoot_ = rc::FileUtils::shared().resourceRoot();
        savedPaths_ = rc::FileUtils::shared().searchPaths();
        rc::FileUtils::shared().setResourceRoot(dir_);
        rc::FileUtils::shared().setSearchPaths({""});
        std::string error;
        context_ = rc::GLContext::create(kWidth, kHeight, &error);
        ASSERT_TRUE(context_) << error;
        resetEngine();
        rc::GLView::shared().setFrameSize(float(kWidth), float(kHeight));
        rc::SceneRunner::shared().setOpenGLView(&rc::GLView::shared());
    }

    void TearDown() override {
        resetEngine();
        context_.reset();
        rc::FileUtils::shared().setResourceRoot(savedRoot_);
        rc::FileUtils::shared().setSearchPaths(savedPaths_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Everything process-wide back to its start, in the current context.
    static void resetEngine() {
        rc::SceneRunner::shared().reset();
        rc::AutoreleasePool::current().drain();
        rc::SpriteFrameCache::shared().removeSpriteFrames();
        rc::TextureCache::shared().removeAllTextures();
        rc::GLView::shared().reset();
        rc::GLState::invalidate();
        rc::ShaderCache::shared().purge();
        rc::Primitives::free();
    }

    // The GL restore a renderer performs after the context came back.
    static void restoreAfterContextLoss() {
        rc::Primitives::init();
        rc::GLState::invalidate();
        rc::ShaderCache::shared().reloadDefaultShaders();
        rc::TextureCache::shared().reloadAllTextures();
        rc::SceneRunner::shared().setGLDefaultValues();
    }

    // Writes `image` as a PNG under the resource root; answers its name.
    std::string savePng(const rc::Image& image, const std::string& name) {
        EXPECT_TRUE(image.saveToFile(dir_ + name)) << name;
        return name;
    }

    void writeText(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }

    // Runs `scene` for one frame and answers the read-back.
    rc::Image frameOf(rc::Scene* scene) {
        if (scene && rc::SceneRunner::shared().runningScene() != scene)
            rc::SceneRunner::shared().runWithScene(scene);
        return frame();
    }

    rc::Image frame() {
        rc::SceneRunner::shared().mainLoop();
        rc::Image image;
        EXPECT_TRUE(context_->readPixels(&image));
        return image;
    }

    // Reads the pixel at window coordinates (x right, y UP from the bottom
    // row, as node space has it).
    static std::uint32_t at(const rc::Image& image, int x, int y) {
        return image.pixelAt(x, image.height() - 1 - y);
    }

    std::string dir_;
    std::string savedRoot_;
    std::vector<std::string> savedPaths_;
    std::unique_ptr<rc::GLContext> context_;
};

}  // namespace gltest
