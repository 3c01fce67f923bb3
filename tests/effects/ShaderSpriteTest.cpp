// The six shader sprites drawn through EGL: pixels on the read-back and the
// uniforms their programs were given.
#include <cmath>
#include <cstdlib>

#include "platform/engine/nodes/Scene.h"
#include "sources/effects/ShaderSpriteBloom.h"
#include "sources/effects/ShaderSpriteBlur.h"
#include "sources/effects/ShaderSpriteEdgeDetection.h"
#include "sources/effects/ShaderSpriteGreyScale.h"
#include "sources/effects/ShaderSpriteLensFlare.h"
#include "sources/effects/ShaderSpriteNoise.h"
#include "tests/effects/EffectsFixture.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using ShaderSprites = EffectsTest;

constexpr std::uint32_t kBlack = 0x000000ff, kWhite = 0xffffffff;

// A scene that shows `sprite` with its bottom-left corner at the window's,
// one texture pixel per window pixel, blending off so the framebuffer holds
// exactly what the shader wrote.
rc::Scene* showUnblended(rc::Sprite* sprite) {
    rc::Scene* scene = rc::Scene::create();
    sprite->setAnchorPoint(rc::Point(0, 0));
    sprite->setPosition(0, 0);
    rc::BlendFunc opaque;
    opaque.src = GL_ONE;
    opaque.dst = GL_ZERO;
    sprite->setBlendFunc(opaque);
    scene->addChild(sprite);
    rc::SceneRunner::shared().runWithScene(scene);
    return scene;
}

TEST_F(ShaderSprites, BlurWithoutBlurSizeShowsThePictureAtNinetyEightPercent) {
    addFrame("plain", makeImage(16, 16, [](int, int) { return 0xc8643cffu; }));  // (200, 100, 60)
    reel::ShaderSpriteBlur* blur = reel::ShaderSpriteBlur::create("plain");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->blurStep(), rc::Point(0, 0));
    showUnblended(blur);

    const std::uint32_t c = at(frame(), 8, 8);
    EXPECT_NEAR(red(c), 200 * 0.98, 1.0) << hex(c);
    EXPECT_NEAR(green(c), 100 * 0.98, 1.0) << hex(c);
    EXPECT_NEAR(blue(c), 60 * 0.98, 1.0) << hex(c);
    EXPECT_NEAR(int(c & 0xff), 255 * 0.98, 1.0) << hex(c);
    EXPECT_EQ(uniform(blur->shaderProgram(), "blurSize", 2), (std::vector<float>{0, 0}));
    EXPECT_EQ(uniform(blur->shaderProgram(), "substract", 4), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(ShaderSprites, BlurSizeStepsInTexelsAndBlursAlongOneDirection) {
    // One white texel at (128, 64) of a black 256 x 128 picture (y from the top).
    constexpr int kDotX = 128, kDotY = 64;
    addFrame("dot", makeImage(256, 128, [](int x, int y) {
                 return x == kDotX && y == kDotY ? kWhite : kBlack;
             }));
    reel::ShaderSpriteBlur* blur = reel::ShaderSpriteBlur::create("dot");
    ASSERT_NE(blur, nullptr);
    blur->setBlurSize(2);
    EXPECT_EQ(blur->blurStep(), rc::Point(0.0078125f, 0.015625f));
    showUnblended(blur);
    const rc::Image image = frame();
    EXPECT_EQ(uniform(blur->shaderProgram(), "blurSize", 2),
              (std::vector<float>{0.0078125f, 0.015625f}));

    // The texel at texture (x, y) lands on window (x, 127 - y). Sample k of
    // the pixel at dot - k * (2, 2) texels falls on the dot.
    auto texel = [&](int x, int y) { return red(at(image, x, 127 - y)); };
    const double weights[9] = {0.05, 0.09, 0.12, 0.15, 0.16, 0.15, 0.12, 0.09, 0.05};
    for (int k = -4; k <= 4; ++k)
        EXPECT_NEAR(texel(kDotX - 2 * k, kDotY - 2 * k), 255 * weights[k + 4], 1.0) << "k=" << k;
    // Nothing across the blur's direction, nor between its samples.
    for (int k : {-4, -2, -1, 1, 2, 4}) EXPECT_EQ(texel(kDotX + 2 * k, kDotY - 2 * k), 0) << k;
    EXPECT_EQ(texel(kDotX + 1, kDotY + 1), 0);
    EXPECT_EQ(texel(kDotX + 2, kDotY), 0);
}

TEST_F(ShaderSprites, GreyScaleTurnsColoursGrey) {
    addFrame("quadrants", quadrantImage(32));  // red, green, blue, white
    reel::ShaderSpriteGreyScale* grey = reel::ShaderSpriteGreyScale::create("quadrants");
    ASSERT_NE(grey, nullptr);
    showUnblended(grey);
    const rc::Image image = frame();
    struct Case {
        int x, y;
        double brightness;
    } cases[] = {{8, 24, 0.299 * 255}, {24, 24, 0.587 * 255}, {8, 8, 0.114 * 255}, {24, 8, 255}};
    for (const Case& c : cases) {
        const std::uint32_t p = at(image, c.x, c.y);
        EXPECT_NEAR(red(p), c.brightness, 1.0) << hex(p);
        EXPECT_EQ(red(p), green(p)) << hex(p);
        EXPECT_EQ(red(p), blue(p)) << hex(p);
    }
}

// Bloom, edge detection and noise are fed the texture's pixel size; the lens
// flare its content size and the texture's pixel size apart. The frame is
// the left half of a 64 x 32 atlas, so its content is 32 x 32.
TEST_F(ShaderSprites, SizeUniformsOnAnAtlasFrame) {
    addFrame("half", makeImage(64, 32, [](int x, int) { return x < 32 ? 0x808080ffu : kWhite; }),
             rc::Rect(0, 0, 32, 32));
    rc::Scene* scene = rc::Scene::create();
    reel::ShaderSpriteBloom* bloom = reel::ShaderSpriteBloom::create("half");
    reel::ShaderSpriteEdgeDetection* edges = reel::ShaderSpriteEdgeDetection::create("half");
    reel::ShaderSpriteNoise* noise = reel::ShaderSpriteNoise::create("half");
    reel::ShaderSpriteLensFlare* flare = reel::ShaderSpriteLensFlare::create("half");
    ASSERT_TRUE(bloom && edges && noise && flare);
    rc::Sprite* sprites[] = {bloom, edges, noise, flare};
    for (int i = 0; i < 4; ++i) {
        sprites[i]->setPosition(32.0f + 64 * i, 128);
        scene->addChild(sprites[i]);
    }
    rc::SceneRunner::shared().runWithScene(scene);
    const rc::Image image = frame();

    const std::vector<float> texturePixels = {64, 32};
    for (rc::Sprite* s : {sprites[0], sprites[1], sprites[2]}) {
        ASSERT_TRUE(s->shaderProgram()->isLinked());
        EXPECT_EQ(uniform(s->shaderProgram(), "resolution", 2), texturePixels);
    }
    EXPECT_EQ(bloom->textureSize(), rc::Size(64, 32));
    ASSERT_TRUE(flare->shaderProgram()->isLinked());
    EXPECT_EQ(uniform(flare->shaderProgram(), "resolution", 2), (std::vector<float>{32, 32}));
    EXPECT_EQ(uniform(flare->shaderProgram(), "textureResolution", 2), texturePixels);
    EXPECT_EQ(flare->contentSizeField(), rc::Size(32, 32));
    EXPECT_EQ(flare->textureSize(), rc::Size(64, 32));

    // Each drew: bloom, noise and flare over the grey, edge detection where
    // its last column's neighbour is the atlas's white half.
    for (int x : {32, 111, 160, 224}) EXPECT_NE(hex(at(image, x, 128)), hex(kBlack)) << x;
    EXPECT_EQ(hex(at(image, 96, 128)), hex(kBlack)) << "edge detection on a flat area";
}

TEST_F(ShaderSprites, SpritesAreSubscribedToTheRestoreForTheirLifeOnly) {
    addFrame("plain", makeImage(4, 4, [](int, int) { return kWhite; }));
    rc::Sprite* sprite = reel::ShaderSpriteNoise::create("plain");
    ASSERT_NE(sprite, nullptr);
    EXPECT_TRUE(rc::EventCenter::shared().hasObserver(sprite, "event_come_to_foreground"));
    rc::AutoreleasePool::current().drain();  // the last reference goes
    EXPECT_FALSE(rc::EventCenter::shared().hasObserver(sprite, "event_come_to_foreground"));
    rc::EventCenter::shared().post("event_come_to_foreground");  // reaches no dead sprite
}

TEST_F(ShaderSprites, UnknownFrameGivesNoSprite) {
    EXPECT_EQ(reel::ShaderSpriteBlur::create("no such frame"), nullptr);
    EXPECT_EQ(reel::ShaderSpriteLensFlare::create("no such frame"), nullptr);
}

TEST_F(ShaderSprites, MissingShaderFileLeavesTheSpriteInTheTreeDrawingNothing) {
    useDemoShaders(false);
    addFrame("plain", makeImage(16, 16, [](int, int) { return kWhite; }));
    rc::test::LogCapture log;
    reel::ShaderSpriteBloom* bloom = reel::ShaderSpriteBloom::create("plain");
    ASSERT_NE(bloom, nullptr);
    EXPECT_TRUE(log.contains("shaders/example_bloom.fsh")) << log.dump();
    EXPECT_FALSE(bloom->shaderProgram()->isLinked());
    rc::Scene* scene = showUnblended(bloom);

    const unsigned long draws = rc::SceneRunner::shared().drawCount();
    EXPECT_EQ(hex(at(frame(), 8, 8)), hex(kBlack));
    EXPECT_EQ(rc::SceneRunner::shared().drawCount(), draws);
    EXPECT_EQ(bloom->getParent(), scene);

    // Once the file is there, the next restore builds the real program.
    useDemoShaders(true);
    rc::EventCenter::shared().post("event_come_to_foreground");
    EXPECT_TRUE(bloom->shaderProgram()->isLinked());
    EXPECT_NE(hex(at(frame(), 8, 8)), hex(kBlack));
}

}  // namespace
}  // namespace rc::test
