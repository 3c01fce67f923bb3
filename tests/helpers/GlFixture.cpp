/*
 * Gives each GL test its own context and resets the engine's shared objects around it, since those
 * outlive a single test. SetUp points file lookup at a temporary folder, makes the context, resets
 * the engine and attaches the view; TearDown undoes this. Pictures come from frameOf, which starts
 * a scene if needed and lets frame run the main loop and read the surface back. After loseContext,
 * restoreAfterContextLoss must run before the next frame.
 */
#include "tests/helpers/GlFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/Primitives.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/gl/TextureCache.h"

namespace rc::test {

rc::Image quadrantImage(int size) {
    return makeImage(size, size, [size](int x, int y) {
        // For size 16 the halves meet at 8, so (8, 7) is right and top: green. An odd size gives
        // the extra pixel to the right and bottom.
        const bool right = x >= size / 2, bottom = y >= size / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    });
}

std::string hex(std::uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", c);
    return text;
}

GlContextTest::GlContextTest(int width, int height, std::vector<std::string> searchPaths)
    : width_(width), height_(height), searchPaths_(std::move(searchPaths)) {}

void GlContextTest::SetUp() {
    dir_ = folder_.path();
    // Saved before the assertion below: gtest runs TearDown even when SetUp fails fatally, and it
    // puts these back.
    savedRoot_ = rc::FileUtils::shared().resourceRoot();
    savedPaths_ = rc::FileUtils::shared().searchPaths();
    rc::FileUtils::shared().setResourceRoot(dir_);
    rc::FileUtils::shared().setSearchPaths(searchPaths_);
    std::string error;
    context_ = rc::GLContext::create(width_, height_, &error);
    ASSERT_TRUE(context_) << error;
    resetEngine();
    // Has to follow resetEngine, which resets the view too.
    rc::GLView::shared().setFrameSize(float(width_), float(height_));
    rc::SceneRunner::shared().setOpenGLView(&rc::GLView::shared());
}

void GlContextTest::TearDown() {
    // Runs while the context still exists, so GL objects are released in the context that owns
    // them.
    resetEngine();
    context_.reset();
    rc::FileUtils::shared().setResourceRoot(savedRoot_);
    rc::FileUtils::shared().setSearchPaths(savedPaths_);
}

void GlContextTest::resetEngine() {
    rc::SceneRunner::shared().reset();
    rc::AutoreleasePool::current().drain();
    rc::SpriteFrameCache::shared().removeSpriteFrames();
    rc::TextureCache::shared().removeAllTextures();
    rc::GLView::shared().reset();
    rc::GLState::invalidate();
    rc::ShaderCache::shared().purge();
    rc::Primitives::free();
}

void GlContextTest::restoreAfterContextLoss() {
    rc::Primitives::init();
    rc::GLState::invalidate();
    rc::ShaderCache::shared().reloadDefaultShaders();
    rc::TextureCache::shared().reloadAllTextures();
    rc::SceneRunner::shared().setGLDefaultValues();
}

void GlContextTest::loseContext() {
    // Destroys the old context before the new one is made; a plain assignment would have both
    // alive for a moment. A failed assertion below leaves only this function, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    context_.reset();
    std::string error;
    context_ = rc::GLContext::create(width_, height_, &error);
    ASSERT_TRUE(context_) << error;
}

std::string GlContextTest::savePng(const rc::Image& image, const std::string& name) {
    EXPECT_TRUE(image.saveToFile(dir_ + name)) << name;
    return name;
}

void GlContextTest::writeText(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name, std::ios::binary) << text;
}

rc::Image GlContextTest::frameOf(rc::Scene* scene) {
    // A scene already running is not started again, so a repeated call just draws its next frame.
    if (scene && rc::SceneRunner::shared().runningScene() != scene)
        rc::SceneRunner::shared().runWithScene(scene);
    return frame();
}

rc::Image GlContextTest::frame() {
    rc::SceneRunner::shared().mainLoop();
    rc::Image image;
    EXPECT_TRUE(context_->readPixels(&image));
    return image;
}

}  // namespace rc::test
