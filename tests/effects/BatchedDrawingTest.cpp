// The batched renderer against the drawing before it (every node on its
// own, vertices in node space, the model-view matrix as a uniform): the demo
// scene and a scene that mixes every kind of state give the same pixels,
// before and after a real context loss. And a restore of many shader
// sprites builds one program per distinct shader text.
#include <jni.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/SpriteFrame.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/Layer.h"
#include "platform/engine/nodes/ProgressTimer.h"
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
#include "tests/helpers/UnbatchedDrawing.h"

extern "C" JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeInit(JNIEnv*, jclass,
                                                                                   jint, jint);

namespace rc::test {
namespace {

constexpr int kWidth = 640, kHeight = 360;

// The demo's window: its resources and effects folders on the search path.
class BatchedDrawing : public GlContextTest {
protected:
    BatchedDrawing()
        : GlContextTest(kWidth, kHeight,
                        {"", std::string(REELCORE_EFFECTS_DIR) + "/",
                         std::string(REELCORE_DEMO_RES_DIR) + "/"}) {}

    // The frame drawn batched and two ways without the batch
    // (UnbatchedDrawing.h). Batched and node by node (one draw per node,
    // same vertices) must match pixel for pixel. The drawing before batching
    // (in node space: the GPU multiplies the matrices) may round the last
    // bit of a vertex differently, which moves an edge or a linear-filtered
    // sample by a hair: at most two levels of a channel, on under 0.1% of
    // the pixels (the mixed scene shows 30 pixels off by one or two);
    // anything misplaced or misordered is far more.
    void expectSameBatchedAndUnbatched(const char* what) {
        rc::Image nodeSpace;
        unsigned long nodeSpaceDraws = 0;
        {
            NodeSpaceDrawing inNodeSpace(rc::SceneRunner::shared().runningScene());
            nodeSpace = frame();
            nodeSpaceDraws = stats().lastFrameDrawCalls;
        }
        const unsigned long perNodeDraws = drawNodeByNode();
        rc::Image perNode;
        EXPECT_TRUE(context_->readPixels(&perNode));
        const rc::Image batched = frame();
        EXPECT_EQ(firstDifference(batched, perNode), "") << what;
        EXPECT_EQ(perNodeDraws, nodeSpaceDraws) << what;
        EXPECT_LT(stats().lastFrameDrawCalls, perNodeDraws) << what;
        EXPECT_GT(stats().lastFrameBatchedQuads, 0u) << what;
        int differing = 0, worst = 0;
        for (int y = 0; y < batched.height(); ++y)
            for (int x = 0; x < batched.width(); ++x) {
                const std::uint32_t p = batched.pixelAt(x, y), q = nodeSpace.pixelAt(x, y);
                int d = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    d = std::max(d, std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
                differing += d > 0;
                worst = std::max(worst, d);
            }
        EXPECT_LE(worst, 2) << what << ": against the drawing before batching, "
                            << firstDifference(batched, nodeSpace);
        EXPECT_LE(differing, batched.width() * batched.height() / 1000) << what;
        last_ = batched;
    }

    static rc::SceneRunner::RenderStats stats() { return rc::SceneRunner::shared().renderStats(); }

    // Where two frames first differ and how many pixels do, or "".
    static std::string firstDifference(const rc::Image& a, const rc::Image& b) {
        if (a.width() != b.width() || a.height() != b.height()) return "sizes differ";
        int count = 0;
        std::string first;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixelAt(x, y) != b.pixelAt(x, y) && count++ == 0)
                    first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                            hex(a.pixelAt(x, y)) + " vs " + hex(b.pixelAt(x, y));
        return count ? std::to_string(count) + " pixels differ, first " + first : "";
    }

    void loseAndRestore() {
        loseContext();
        Java_com_reelcore_engine_ReelRenderer_nativeInit(nullptr, nullptr, kWidth, kHeight);
    }

    rc::Image last_;
};

// What demo/scripts/main.lua and the effects scene build, frozen at one
// moment: five rotated reel symbols, the six shader sprites in a row, the
// shader node behind the symbols.
rc::Scene* demoScene() {
    rc::Scene* scene = rc::Scene::create();
    rc::Layer* layer = rc::Layer::create();
    scene->addChild(layer);
    const rc::Size win = rc::SceneRunner::shared().winSize();
    for (int i = 1; i <= 5; ++i) {
        rc::Sprite* symbol = rc::Sprite::create("reel_symbol.png");
        EXPECT_NE(symbol, nullptr);
        if (!symbol) return scene;
        symbol->setPosition(win.width * i / 6, win.height / 2 + 40.0f * (i % 3 - 1));
        symbol->setScale(1.5f);
        symbol->setRotation(float(i * 37 % 360));
        layer->addChild(symbol);
    }
    EXPECT_TRUE(rc::SpriteFrameCache::shared().addSpriteFramesWithFile("effects_atlas.json"));
    const float scale = std::min(0.9f, win.width / (6 * 140.0f));
    rc::Sprite* row[] = {reel::ShaderSpriteBlur::create("effects_stripes"),
                         reel::ShaderSpriteBloom::create("effects_gem"),
                         reel::ShaderSpriteEdgeDetection::create("effects_stripes"),
                         reel::ShaderSpriteNoise::create("effects_gem"),
                         reel::ShaderSpriteGreyScale::create("effects_gem"),
                         reel::ShaderSpriteLensFlare::create("effects_stripes")};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(row[i], nullptr) << i;
        if (!row[i]) return scene;
        row[i]->setPosition(win.width * (i + 0.5f) / 6, win.height - 75);
        row[i]->setScale(scale);
        layer->addChild(row[i]);
    }
    static_cast<reel::ShaderSpriteBlur*>(row[0])->setBlurSize(3);
    reel::ShaderNode* node = reel::ShaderNode::shaderNodeWithVertex("shaders/example_node.vsh",
                                                                    "shaders/example_node.fsh");
    node->setPosition(win.width / 2, win.height / 2 - 40);
    node->setScale(1.6f);
    layer->addChild(node, -1);
    return scene;
}

TEST_F(BatchedDrawing, DemoSceneIsTheSameBatchedAndUnbatchedAlsoAfterAContextLoss) {
    rc::test::TestClock clock;  // time stands still: the node's glow is the same in every frame
    rc::SceneRunner::shared().runWithScene(demoScene());
    frame();
    expectSameBatchedAndUnbatched("demo scene");
    const rc::Image before = last_;
    // The five symbols are one draw; the six shader sprites and the node one each.
    EXPECT_EQ(stats().lastFrameDrawCalls, 1u + 6u + 1u);
    EXPECT_EQ(stats().lastFrameBatchedQuads, 5u);

    loseAndRestore();
    expectSameBatchedAndUnbatched("demo scene after a context loss");
    EXPECT_EQ(firstDifference(last_, before), "");
}

// Two atlases interleaved, rotated, scaled, flipped, tinted and faded
// sprites, another blend function, nested nodes with negative z, labels of
// each atlas, both kinds of progress timer, a shader sprite every few
// sprites and a shader node: every way a run of equal state can break.
rc::Scene* mixedScene(const std::string& fontA, const std::string& fontB) {
    rc::Scene* scene = rc::Scene::create();
    rc::SpriteFrameCache& frames = rc::SpriteFrameCache::shared();
    for (int i = 0; i < 60; ++i) {
        const bool fromA = (i / 3) % 2 == 0;
        const std::string name = std::string(fromA ? "a" : "b") + std::to_string(i % 4);
        rc::Sprite* sprite =
            i % 10 == 9 ? static_cast<rc::Sprite*>(reel::ShaderSpriteGreyScale::create(name))
                        : rc::Sprite::createWithSpriteFrame(frames.spriteFrameByName(name));
        EXPECT_NE(sprite, nullptr) << name;
        if (!sprite) return scene;
        sprite->setPosition(30.0f + (i % 12) * 50.0f, 40.0f + (i / 12) * 62.0f);
        sprite->setRotation(float(i * 23 % 360));
        sprite->setScale(0.8f + float(i % 5) * 0.3f);
        sprite->setFlipX(i % 7 == 0);
        sprite->setFlipY(i % 11 == 0);
        if (i % 4 == 1) sprite->setColor(rc::Color3B(255, 128, 64));
        if (i % 6 == 2) sprite->setOpacity(140);
        if (i % 8 == 3) {
            rc::BlendFunc additive;
            additive.dst = GL_ONE;
            sprite->setBlendFunc(additive);
        }
        if (i % 5 == 4) {
            rc::Sprite* under = rc::Sprite::createWithSpriteFrame(frames.spriteFrameByName("b1"));
            under->setPosition(8, 8);
            under->setRotation(45);
            sprite->addChild(under, -1);
            rc::Sprite* over = rc::Sprite::createWithSpriteFrame(frames.spriteFrameByName("a2"));
            over->setScale(0.5f);
            sprite->addChild(over, 2);
        }
        scene->addChild(sprite, i % 9 == 0 ? 1 : 0);
    }
    rc::LabelBMFont* labelA = rc::LabelBMFont::create("ABBA\nBAB", fontA);
    rc::LabelBMFont* labelB = rc::LabelBMFont::create("BABA", fontB);
    EXPECT_TRUE(labelA && labelB);
    if (!labelA || !labelB) return scene;
    labelA->setPosition(120, 300);
    labelA->setScale(3);
    labelA->setColor(rc::Color3B(200, 255, 100));
    labelB->setPosition(420, 310);
    labelB->setRotation(-15);
    labelB->setScale(2.5f);
    scene->addChild(labelA);
    scene->addChild(labelB);
    rc::ProgressTimer* radial = rc::ProgressTimer::create(
        rc::Sprite::createWithSpriteFrame(frames.spriteFrameByName("a0")));
    radial->setPercentage(63);
    radial->setPosition(560, 300);
    radial->setScale(3);
    rc::ProgressTimer* bar = rc::ProgressTimer::create(
        rc::Sprite::createWithSpriteFrame(frames.spriteFrameByName("b3")));
    bar->setType(rc::ProgressTimer::Type::Bar);
    bar->setMidpoint(rc::Point(0, 0));
    bar->setBarChangeRate(rc::Point(1, 0));
    bar->setPercentage(45);
    bar->setPosition(300, 330);
    bar->setScale(2);
    scene->addChild(radial);
    scene->addChild(bar);
    reel::ShaderNode* node = reel::ShaderNode::shaderNodeWithVertex("shaders/example_node.vsh",
                                                                    "shaders/example_node.fsh");
    node->setPosition(320, 180);
    node->setScale(0.5f);
    scene->addChild(node);
    return scene;
}

TEST_F(BatchedDrawing, MixedStateSceneIsTheSameBatchedAndUnbatchedAlsoAfterAContextLoss) {
    rc::test::TestClock clock;
    // Atlas a: four 16 x 16 frames of solid and half-transparent colours;
    // atlas b: four striped frames. Each also holds two glyphs for a font.
    auto atlas = [](bool a) {
        return makeImage(64, 32, [a](int x, int y) -> std::uint32_t {
            if (y >= 16) return ((x / 4) % 2) ? 0xffffffffu : (a ? 0x20c040ffu : 0xc02040ffu);
            const int f = x / 16;
            if (a)
                return f == 0   ? 0xff0000ffu
                       : f == 1 ? 0x00ff0080u
                       : f == 2 ? 0x4040ffffu
                                : 0xffff00ffu;
            return ((x + y) % 4 < 2) ? 0x00ffffffu : (f % 2 ? 0xff00ffc0u : 0x000000ffu);
        });
    };
    for (bool a : {true, false}) {
        const std::string prefix = a ? "a" : "b";
        const std::string png = savePng(atlas(a), prefix + ".png");
        rc::Texture2D* texture = rc::TextureCache::shared().addImage(png);
        ASSERT_NE(texture, nullptr);
        for (int f = 0; f < 4; ++f)
            rc::SpriteFrameCache::shared().addSpriteFrame(
                rc::SpriteFrame::createWithPixels(texture, rc::Rect(16.0f * f, 0, 16, 16)),
                prefix + std::to_string(f));
        writeText(prefix + ".font.json", R"({"texture": ")" + png +
                                             R"(", "lineHeight": 16, "base": 14, "chars":
            [[65, 0, 16, 8, 16, 0, 0, 9], [66, 8, 16, 8, 14, 1, 2, 9]]})");
    }
    rc::SceneRunner::shared().runWithScene(mixedScene("a.font.json", "b.font.json"));
    frame();
    expectSameBatchedAndUnbatched("mixed scene");
    const rc::Image before = last_;
    EXPECT_NE(hex(at(before, 320, 180)), hex(kBlack));

    loseAndRestore();
    expectSameBatchedAndUnbatched("mixed scene after a context loss");
    EXPECT_EQ(firstDifference(last_, before), "");
}

TEST_F(BatchedDrawing, RestoringTwoHundredShaderSpritesBuildsOneProgramPerShader) {
    ASSERT_TRUE(rc::SpriteFrameCache::shared().addSpriteFramesWithFile("effects_atlas.json"));
    rc::Scene* scene = rc::Scene::create();
    for (int i = 0; i < 200; ++i) {
        const std::string frame = i % 2 ? "effects_gem" : "effects_stripes";
        rc::Sprite* sprite = nullptr;
        switch (i % 6) {
            case 0:
                sprite = reel::ShaderSpriteBlur::create(frame);
                break;
            case 1:
                sprite = reel::ShaderSpriteBloom::create(frame);
                break;
            case 2:
                sprite = reel::ShaderSpriteEdgeDetection::create(frame);
                break;
            case 3:
                sprite = reel::ShaderSpriteNoise::create(frame);
                break;
            case 4:
                sprite = reel::ShaderSpriteGreyScale::create(frame);
                break;
            default:
                sprite = reel::ShaderSpriteLensFlare::create(frame);
                break;
        }
        ASSERT_NE(sprite, nullptr) << i;
        sprite->setScale(0.25f);
        sprite->setPosition(16.0f + (i % 20) * 31.0f, 16.0f + (i / 20) * 34.0f);
        scene->addChild(sprite);
    }
    rc::SceneRunner::shared().runWithScene(scene);
    frame();
    EXPECT_EQ(stats().lastFrameDrawCalls, 200u);  // each shader sprite draws on its own

    const unsigned long builds = stats().programBuilds;
    loseAndRestore();
    // The engine's three default programs, then one per shader of the six.
    EXPECT_EQ(stats().programBuilds - builds, 3u + 6u);
    std::set<rc::ShaderProgram*> programs;
    for (rc::Node* child : scene->getChildren()) {
        ASSERT_TRUE(child->shaderProgram() && child->shaderProgram()->isLinked());
        EXPECT_EQ(child->shaderProgram()->generation(), rc::GLContext::generation());
        programs.insert(child->shaderProgram());
    }
    EXPECT_EQ(programs.size(), 6u);
    frame();
    EXPECT_EQ(stats().lastFrameDrawCalls, 200u);
}

}  // namespace
}  // namespace rc::test
