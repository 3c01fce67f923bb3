// Fixture for the shader effects: a fresh 256 x 256 EGL context per test with
// the engine's shared GL pieces reset, a temporary resource root for
// generated pictures, and the demo's shader files (demo/effects) on the
// search path after it. Helpers read uniforms back from a linked program.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/SpriteFrame.h"
#include "tests/engine_gl/GlFixture.h"

namespace effectstest {

using gltest::hex;
using gltest::makeImage;

class EffectsTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 256, kHeight = 256;

    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rc-effects-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern + "/";
        savedRoot_ = rc::FileUtils::shared().resourceRoot();
        savedPaths_ = rc::FileUtils::shared().searchPaths();
        rc::FileUtils::shared().setResourceRoot(dir_);
        useDemoShaders(true);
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

    // The temporary root first, then (when `on`) the demo's effects folder,
    // which holds shaders/*.fsh and the node's shader pair.
    void useDemoShaders(bool on) {
        std::vector<std::string> paths = {""};
        if (on) paths.push_back(std::string(REELCORE_EFFECTS_DIR) + "/");
        rc::FileUtils::shared().setSearchPaths(paths);
    }

    // Adds `image` as a texture and the frame `name` covering `rectInPixels`
    // of it (the whole image when the rectangle is empty).
    void addFrame(const std::string& name, const rc::Image& image,
                  rc::Rect rectInPixels = rc::Rect()) {
        rc::Texture2D* texture = rc::TextureCache::shared().addImage(image, "tex:" + name);
        ASSERT_NE(texture, nullptr);
        if (rectInPixels.size.width == 0)
            rectInPixels = rc::Rect(0, 0, float(image.width()), float(image.height()));
        rc::SpriteFrameCache::shared().addSpriteFrame(
            rc::SpriteFrame::createWithPixels(texture, rectInPixels), name);
    }

    // The context lost for real and made again, then the renderer's restore.
    void loseContext() {
        context_.reset();
        std::string error;
        context_ = rc::GLContext::create(kWidth, kHeight, &error);
        ASSERT_TRUE(context_) << error;
    }

    rc::Image frame() {
        rc::SceneRunner::shared().mainLoop();
        rc::Image image;
        EXPECT_TRUE(context_->readPixels(&image));
        return image;
    }

    // Pixel at window coordinates, y up from the bottom row.
    static std::uint32_t at(const rc::Image& image, int x, int y) {
        return image.pixelAt(x, image.height() - 1 - y);
    }
    static int red(std::uint32_t c) { return int(c >> 24); }
    static int green(std::uint32_t c) { return int((c >> 16) & 0xff); }
    static int blue(std::uint32_t c) { return int((c >> 8) & 0xff); }

    // The current value of uniform `name` of `program`: `count` floats, or
    // empty when the program does not use it.
    static std::vector<float> uniform(rc::ShaderProgram* program, const char* name, int count) {
        if (!program || !program->isLinked()) return {};
        const GLint location = glGetUniformLocation(program->program(), name);
        if (location < 0) return {};
        std::vector<float> values(16, 0.0f);
        glGetUniformfv(program->program(), location, values.data());
        values.resize(std::size_t(count));
        return values;
    }

    std::string dir_;
    std::string savedRoot_;
    std::vector<std::string> savedPaths_;
    std::unique_ptr<rc::GLContext> context_;
};

}  // namespace effectstest
