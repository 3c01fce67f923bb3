// A real context loss: the EGL context destroyed and made again, then the
// renderer init entry called again, as the host does. Every shader sprite
// and the shader node must draw again with a program built in the new
// context, keeping what is theirs (the blur's step, the node's time).
#include <jni.h>

#include "platform/engine/nodes/Scene.h"
#include "sources/effects/ShaderNode.h"
#include "sources/effects/ShaderSpriteBloom.h"
#include "sources/effects/ShaderSpriteBlur.h"
#include "sources/effects/ShaderSpriteEdgeDetection.h"
#include "sources/effects/ShaderSpriteGreyScale.h"
#include "sources/effects/ShaderSpriteLensFlare.h"
#include "sources/effects/ShaderSpriteNoise.h"
#include "tests/effects/EffectsFixture.h"
#include "tests/helpers/TestClock.h"

// The entry point is declared by hand so the test can call it directly with a null environment and
// class. C linkage does not encode parameter types, so a change to the definition's signature must
// be repeated here or the mismatch goes unnoticed at link time.
extern "C" JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeInit(JNIEnv*, jclass,
                                                                                   jint, jint);

namespace rc::test {
namespace {

using ContextLoss = EffectsTest;

// Walks the bounds of `a`, so `b` must be at least as large. Each comparison adds 0 or 1.
int differingPixels(const rc::Image& a, const rc::Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixelAt(x, y) != b.pixelAt(x, y);
    return n;
}

TEST_F(ContextLoss, EveryEffectDrawsAgainWithARebuiltProgram) {
    rc::test::TestClock clock;
    addFrame("quadrants", quadrantImage(32));
    // The frame covers 48 of the texture's 64 columns, so content size and texture size differ and
    // the lens flare checks at the end can tell them apart.
    addFrame("wide",
             makeImage(64, 32, [](int x, int) { return x < 32 ? 0xff8000ffu : 0x0080ffffu; }),
             rc::Rect(0, 0, 48, 32));

    rc::Scene* scene = rc::Scene::create();
    reel::ShaderSpriteBlur* blur = reel::ShaderSpriteBlur::create("quadrants");
    reel::ShaderSpriteLensFlare* flare = reel::ShaderSpriteLensFlare::create("quadrants");
    rc::Sprite* sprites[] = {blur,
                             reel::ShaderSpriteBloom::create("quadrants"),
                             reel::ShaderSpriteEdgeDetection::create("quadrants"),
                             reel::ShaderSpriteNoise::create("quadrants"),
                             reel::ShaderSpriteGreyScale::create("quadrants"),
                             flare};
    // Centres fall at x = 24, 66, 108, 150, 192 and 234. With 32-pixel pictures that leaves gaps
    // of 10 and ends at 250, inside the 256-pixel window, so no sprite covers another's sample
    // point.
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(sprites[i], nullptr) << i;
        sprites[i]->setPosition(24.0f + 42 * i, 200);
        scene->addChild(sprites[i]);
    }
    blur->setBlurSize(1.5f);
    reel::ShaderNode* node = reel::ShaderNode::shaderNodeWithVertex("shaders/example_node.vsh",
                                                                    "shaders/example_node.fsh");
    // 256 * 0.25 gives a 64-pixel square spanning y 32 to 96, clear of the sprites around y 200.
    node->setScale(0.25f);
    node->setPosition(128, 64);
    scene->addChild(node);
    rc::SceneRunner::shared().runWithScene(scene);

    // The first frame carries no delta; the second delivers the 0.5 seconds.
    frame();
    clock.advance(0.5);
    frame();
    const rc::Image before = frame();  // no time passes between this frame and the next
    // Serials are stored in child order, and the loop after the loss pairs them with the children
    // by index.
    std::vector<unsigned> serials;
    for (rc::Node* n : scene->getChildren()) {
        ASSERT_TRUE(n->shaderProgram() && n->shaderProgram()->isLinked());
        serials.push_back(n->shaderProgram()->linkSerial());
    }
    const float time = node->time();
    EXPECT_NEAR(time, 0.5, 1e-4);

    loseContext();
    Java_com_reelcore_engine_ReelRenderer_nativeInit(nullptr, nullptr, kWidth, kHeight);

    const std::vector<rc::Node*>& children = scene->getChildren();
    ASSERT_EQ(children.size(), serials.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        rc::ShaderProgram* program = children[i]->shaderProgram();
        ASSERT_TRUE(program && program->isLinked()) << i;
        // Compares link serials because a new context may hand out the same GL program names
        // again.
        EXPECT_NE(program->linkSerial(), serials[i]) << i;
    }
    EXPECT_EQ(blur->blurStep(), rc::Point(1.5f / 32, 1.5f / 32));
    EXPECT_EQ(node->time(), time);

    const rc::Image after = frame();
    // Zero differences also needs the textures back, not just the programs. The checks below rule
    // out two equally black pictures.
    EXPECT_EQ(differingPixels(before, after), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NE(hex(at(after, 24 + 42 * i, 200)), hex(0x000000ff)) << i;
    EXPECT_NE(hex(at(after, 128, 64)), hex(0x000000ff));
    // Uniforms of a newly linked program start at zero, so these values must have been set again
    // after the rebuild.
    EXPECT_EQ(uniform(blur->shaderProgram(), "blurSize", 2),
              (std::vector<float>{1.5f / 32, 1.5f / 32}));
    EXPECT_EQ(uniform(node->shaderProgram(), "time", 1), (std::vector<float>{time}));

    // The lens flare reads its sizes when its program is built: a second loss
    // after it shows another frame refreshes them.
    flare->setDisplayFrame(rc::SpriteFrameCache::shared().spriteFrameByName("wide"));
    // Changing the frame leaves the stored size at the old picture's 32 x 32 until the program is
    // next built.
    EXPECT_EQ(flare->contentSizeField(), rc::Size(32, 32));
    loseContext();
    Java_com_reelcore_engine_ReelRenderer_nativeInit(nullptr, nullptr, kWidth, kHeight);
    EXPECT_EQ(flare->contentSizeField(), rc::Size(48, 32));
    EXPECT_EQ(flare->textureSize(), rc::Size(64, 32));
    frame();
    EXPECT_EQ(uniform(flare->shaderProgram(), "resolution", 2), (std::vector<float>{48, 32}));
    EXPECT_EQ(uniform(flare->shaderProgram(), "textureResolution", 2),
              (std::vector<float>{64, 32}));
}

}  // namespace
}  // namespace rc::test
