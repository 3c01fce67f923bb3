// Fixture for the shader effects: a fresh 256 x 256 EGL context per test with
// the engine's shared GL pieces reset, a temporary resource root for
// generated pictures, and the demo's shader files (demo/effects) on the
// search path after it. Helpers read uniforms back from a linked program.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/SpriteFrame.h"
#include "tests/helpers/GlFixture.h"

namespace rc::test {

class EffectsTest : public GlContextTest {
protected:
    static constexpr int kWidth = 256, kHeight = 256;

    EffectsTest() : GlContextTest(kWidth, kHeight, searchPaths(true)) {}

    // The temporary root first, then (when `on`) the demo's effects folder,
    // which holds shaders/*.fsh and the node's shader pair.
    static std::vector<std::string> searchPaths(bool on) {
        std::vector<std::string> paths = {""};
        if (on) paths.push_back(std::string(REELCORE_EFFECTS_DIR) + "/");
        return paths;
    }
    void useDemoShaders(bool on) { rc::FileUtils::shared().setSearchPaths(searchPaths(on)); }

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
};

}  // namespace rc::test
