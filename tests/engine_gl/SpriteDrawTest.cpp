// Sprites and node trees drawn through EGL, checked on the read-back.
#include <memory>

#include "platform/engine/gl/SpriteFrame.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/nodes/Layer.h"
#include "platform/engine/nodes/Sprite.h"
#include "tests/helpers/GlFixture.h"

namespace rc::test {
namespace {

using SpriteDraw = GlTest;

// Expected colours at window points (y up), checked in one go.
struct Probe {
    int x, y;
    std::uint32_t color;
};

void expectPixels(const rc::Image& image, std::initializer_list<Probe> probes) {
    for (const Probe& p : probes)
        EXPECT_EQ(hex(image.pixelAt(p.x, image.height() - 1 - p.y)), hex(p.color))
            << "at (" << p.x << ", " << p.y << ")";
}

// A scene holding the 16x16 quadrant picture at the window's centre, scaled
// 2x, so it covers window points 16..48 on both axes.
rc::Scene* quadrantScene(const std::string& file) {
    rc::Scene* scene = rc::Scene::create();
    rc::Sprite* sprite = rc::Sprite::create(file);
    EXPECT_NE(sprite, nullptr);
    if (!sprite) return scene;
    sprite->setPosition(32, 32);
    sprite->setScale(2);
    scene->addChild(sprite);
    return scene;
}

const std::initializer_list<Probe> kQuadrantProbes = {
    {20, 44, kRed}, {44, 44, kGreen}, {20, 20, kBlue},  {44, 20, kWhite},
    {4, 4, kBlack}, {60, 60, kBlack}, {32, 10, kBlack},
};

TEST_F(SpriteDraw, SpriteShowsItsTexturePixels) {
    const std::string file = savePng(quadrantImage(16), "quadrants.png");
    rc::Image image = frameOf(quadrantScene(file));
    expectPixels(image, kQuadrantProbes);
    EXPECT_EQ(rc::SceneRunner::shared().framesDrawn(), 1u);
    EXPECT_GE(rc::SceneRunner::shared().drawCount(), 1u);
}

TEST_F(SpriteDraw, ContextLossThenReloadDrawsTheSameAgain) {
    const std::string file = savePng(quadrantImage(16), "quadrants.png");
    rc::Scene* scene = quadrantScene(file);
    expectPixels(frameOf(scene), kQuadrantProbes);

    // A real loss: every GL object of the old context is gone.
    ASSERT_NO_FATAL_FAILURE(loseContext());
    restoreAfterContextLoss();

    expectPixels(frame(), kQuadrantProbes);
}

TEST_F(SpriteDraw, FrameFromAtlasShowsItsRectangleOnly) {
    // Atlas 32x16: left half the quadrant picture, right half solid green.
    rc::Image atlas = makeImage(32, 16, [](int x, int y) {
        if (x >= 16) return kGreen;
        return y >= 8 ? (x >= 8 ? kWhite : kBlue) : (x >= 8 ? kGreen : kRed);
    });
    savePng(atlas, "atlas.png");
    writeText(
        "atlas.json",
        R"({"texture": "atlas.png", "frames": {"quad": [0, 0, 16, 16], "solid": [16, 0, 16, 16],
                                  "broken": [30, 0, 16, 16]}})");
    ASSERT_TRUE(rc::SpriteFrameCache::shared().addSpriteFramesWithFile("atlas.json"));
    EXPECT_EQ(rc::SpriteFrameCache::shared().spriteFrameByName("broken"), nullptr);
    EXPECT_EQ(rc::Sprite::createWithSpriteFrameName("missing"), nullptr);

    rc::Scene* scene = rc::Scene::create();
    rc::Sprite* sprite = rc::Sprite::createWithSpriteFrameName("quad");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getContentSize(), rc::Size(16, 16));
    sprite->setPosition(32, 32);
    sprite->setScale(2);
    scene->addChild(sprite);
    expectPixels(frameOf(scene), kQuadrantProbes);
}

TEST_F(SpriteDraw, FlipColourAndOpacityChangeTheQuad) {
    const std::string file = savePng(quadrantImage(16), "quadrants.png");
    rc::Scene* scene = quadrantScene(file);
    auto* sprite = static_cast<rc::Sprite*>(scene->getChildren().at(0));
    sprite->setFlipX(true);
    expectPixels(frameOf(scene),
                 {{20, 44, kGreen}, {44, 44, kRed}, {20, 20, kWhite}, {44, 20, kBlue}});
    sprite->setFlipX(false);
    sprite->setColor(rc::Color3B(255, 0, 0));  // tint: white becomes red, green becomes black
    expectPixels(frame(), {{44, 20, kRed}, {44, 44, kBlack}});
    sprite->setColor(rc::Color3B(255, 255, 255));
    sprite->setOpacity(0);
    expectPixels(frame(), {{20, 44, kBlack}, {44, 20, kBlack}});
}

TEST_F(SpriteDraw, ChildrenFollowTheirParentAndDrawInZOrder) {
    savePng(makeImage(8, 8, [](int, int) { return kRed; }), "red.png");
    savePng(makeImage(8, 8, [](int, int) { return kGreen; }), "green.png");
    savePng(makeImage(8, 8, [](int, int) { return kBlue; }), "blue.png");

    rc::Scene* scene = rc::Scene::create();
    rc::Node* parent = rc::Node::create();
    parent->setPosition(10, 10);  // anchor (0, 0), no content: children are offset by (10, 10)
    scene->addChild(parent);
    rc::Sprite* red = rc::Sprite::create("red.png");
    rc::Sprite* green = rc::Sprite::create("green.png");
    rc::Sprite* blue = rc::Sprite::create("blue.png");
    for (rc::Sprite* s : {red, green, blue}) s->setAnchorPoint(rc::Point(0, 0));
    red->setPosition(0, 0);     // covers 10..18
    green->setPosition(4, 4);   // covers 14..22, over red (added later, same z)
    blue->setPosition(30, 30);  // covers 40..48
    parent->addChild(red);
    parent->addChild(green);
    parent->addChild(blue);
    expectPixels(
        frameOf(scene),
        {{12, 12, kRed}, {16, 16, kGreen}, {20, 20, kGreen}, {44, 44, kBlue}, {30, 30, kBlack}});

    red->setZOrder(1);  // now drawn after green
    expectPixels(frame(), {{16, 16, kRed}, {20, 20, kGreen}});

    parent->setScale(2);  // about the parent's position: red now covers 10..26
    expectPixels(frame(), {{24, 24, kRed}, {12, 12, kRed}, {30, 30, kGreen}});
    parent->setScale(1);

    blue->setVisible(false);
    expectPixels(frame(), {{44, 44, kBlack}, {12, 12, kRed}});
    parent->setVisible(false);  // hides the whole subtree
    expectPixels(frame(), {{12, 12, kBlack}, {20, 20, kBlack}});
    parent->setVisible(true);

    // A child with negative z draws before (under) its parent's own picture.
    rc::Sprite* base = rc::Sprite::create("blue.png");
    base->setAnchorPoint(rc::Point(0, 0));
    base->setPosition(40, 0);
    rc::Sprite* under = rc::Sprite::create("red.png");
    under->setAnchorPoint(rc::Point(0, 0));
    under->setPosition(4, 0);
    base->addChild(under, -1);
    scene->addChild(base);
    // base covers x 40..48, under x 44..52: the overlap shows base (blue).
    expectPixels(frame(), {{46, 4, kBlue}, {50, 4, kRed}, {42, 4, kBlue}});
}

TEST_F(SpriteDraw, NoBorderDesignCropsEvenlyOnBothSides) {
    // Design 128x64 on a 64x64 frame: scale max(0.5, 1) = 1, the design's
    // outer 32 points on each side fall off the frame.
    rc::GLView::shared().setDesignResolutionSize(128, 64, rc::kResolutionNoBorder);
    EXPECT_EQ(rc::GLView::shared().visibleSize(), rc::Size(64, 64));
    EXPECT_EQ(rc::GLView::shared().visibleOrigin(), rc::Point(32, 0));
    savePng(makeImage(8, 8, [](int, int) { return kRed; }), "red.png");
    savePng(makeImage(8, 8, [](int, int) { return kGreen; }), "green.png");
    rc::Scene* scene = rc::Scene::create();
    EXPECT_EQ(scene->getContentSize(), rc::Size(128, 64));
    rc::Sprite* left = rc::Sprite::create("red.png");     // design x 0..64
    rc::Sprite* right = rc::Sprite::create("green.png");  // design x 64..128
    for (rc::Sprite* s : {left, right}) {
        s->setAnchorPoint(rc::Point(0, 0));
        s->setScale(8);
        scene->addChild(s);
    }
    right->setPosition(64, 0);
    // The frame shows design x 32..96: red on the left half, green on the right.
    expectPixels(frameOf(scene),
                 {{2, 30, kRed}, {30, 30, kRed}, {34, 30, kGreen}, {62, 30, kGreen}});
}

TEST_F(SpriteDraw, TextureContentSizeIsInPoints) {
    rc::SceneRunner::shared().setContentScaleFactor(2);
    rc::Texture2D* texture = rc::TextureCache::shared().addImage(quadrantImage(16), "q");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->contentSizeInPixels(), rc::Size(16, 16));
    EXPECT_EQ(texture->contentSize(), rc::Size(8, 8));
    rc::Sprite* sprite = rc::Sprite::createWithTexture(texture);
    EXPECT_EQ(sprite->getContentSize(), rc::Size(8, 8));
    EXPECT_FLOAT_EQ(sprite->getQuad().tr.texCoords.u, 1.0f);
    EXPECT_EQ(rc::TextureCache::shared().textureForKey("q"), texture);
}

TEST_F(SpriteDraw, SpriteQuadKeepsTheSharedVertexLayout) {
    static_assert(offsetof(rc::V3F_C4B_T2F, vertices) == 0, "position at byte 0");
    static_assert(offsetof(rc::V3F_C4B_T2F, colors) == 12, "colour at byte 12");
    static_assert(offsetof(rc::V3F_C4B_T2F, texCoords) == 16, "tex coords at byte 16");
    rc::Sprite* sprite = rc::Sprite::createWithTexture(
        rc::TextureCache::shared().addImage(quadrantImage(16), "q"), rc::Rect(0, 0, 8, 4));
    const rc::V3F_C4B_T2F_Quad& q = sprite->getQuad();
    EXPECT_EQ(q.tr.vertices.x, 8);
    EXPECT_EQ(q.tr.vertices.y, 4);
    // v = 0 is the picture's top row: the rectangle's top edge maps to the quad's top.
    EXPECT_FLOAT_EQ(q.tl.texCoords.v, 0.0f);
    EXPECT_FLOAT_EQ(q.bl.texCoords.v, 0.25f);
    EXPECT_FLOAT_EQ(q.br.texCoords.u, 0.5f);
}

}  // namespace
}  // namespace rc::test
