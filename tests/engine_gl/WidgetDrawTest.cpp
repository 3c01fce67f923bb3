// Progress timer and bitmap-font label drawn through EGL.
#include <functional>

#include "platform/android/PlatformLog.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/Primitives.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Sprite.h"
#include "tests/helpers/GlFixture.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using WidgetDraw = GlTest;

// A 32x16 white bar picture placed with its bottom-left corner at (16, 24).
rc::ProgressTimer* barTimer(rc::Scene* scene, const std::string& file) {
    rc::ProgressTimer* timer = rc::ProgressTimer::create(rc::Sprite::create(file));
    EXPECT_NE(timer, nullptr);
    timer->setType(rc::ProgressTimer::Type::Bar);
    timer->setMidpoint(rc::Point(0, 0));
    timer->setBarChangeRate(rc::Point(1, 0));
    timer->setAnchorPoint(rc::Point(0, 0));
    timer->setPosition(16, 24);
    scene->addChild(timer);
    return timer;
}

TEST_F(WidgetDraw, BarFillsFromTheLeftAtFullHeight) {
    savePng(makeImage(32, 16, [](int, int) { return kWhite; }), "bar.png");
    rc::Scene* scene = rc::Scene::create();
    rc::ProgressTimer* timer = barTimer(scene, "bar.png");
    EXPECT_EQ(timer->getContentSize(), rc::Size(32, 16));

    timer->setPercentage(0);
    rc::Image image = frameOf(scene);
    EXPECT_EQ(hex(at(image, 18, 30)), hex(kBlack));

    timer->setPercentage(50);  // x 16..32 shown, full height 24..40
    image = frame();
    EXPECT_EQ(hex(at(image, 18, 25)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 30, 38)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 34, 30)), hex(kBlack));
    EXPECT_EQ(hex(at(image, 18, 42)), hex(kBlack));

    timer->setPercentage(150);  // clamped to 100
    EXPECT_EQ(timer->getPercentage(), 100.0f);
    image = frame();
    EXPECT_EQ(hex(at(image, 46, 30)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 50, 30)), hex(kBlack));
}

TEST_F(WidgetDraw, BarShowsThePictureNotAStretchedCopy) {
    // Left half red, right half green: at 50% only the red half shows.
    savePng(makeImage(32, 16, [](int x, int) { return x < 16 ? kRed : kGreen; }), "two.png");
    rc::Scene* scene = rc::Scene::create();
    rc::ProgressTimer* timer = barTimer(scene, "two.png");
    timer->setPercentage(50);
    rc::Image image = frameOf(scene);
    EXPECT_EQ(hex(at(image, 20, 30)), hex(kRed));
    EXPECT_EQ(hex(at(image, 30, 30)), hex(kRed));
    EXPECT_EQ(hex(at(image, 40, 30)), hex(kBlack));
}

TEST_F(WidgetDraw, RadialSweepsClockwiseFromTwelve) {
    savePng(makeImage(32, 32, [](int, int) { return kWhite; }), "disc.png");
    rc::Scene* scene = rc::Scene::create();
    rc::ProgressTimer* timer = rc::ProgressTimer::create(rc::Sprite::create("disc.png"));
    timer->setPosition(32, 32);  // covers 16..48
    timer->setPercentage(25);    // the top-right quarter
    scene->addChild(timer);
    rc::Image image = frameOf(scene);
    EXPECT_EQ(hex(at(image, 40, 40)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 24, 40)), hex(kBlack));
    EXPECT_EQ(hex(at(image, 40, 24)), hex(kBlack));
    timer->setPercentage(75);
    image = frame();
    EXPECT_EQ(hex(at(image, 40, 24)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 24, 24)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 24, 40)), hex(kBlack));
}

TEST_F(WidgetDraw, LabelDrawsItsGlyphsAndFollowsSetString) {
    // Two glyphs: "A" an 8x8 white block, "B" an 8x8 green block; both
    // advance 10 pixels; lines 12 pixels apart. A malformed entry is skipped.
    std::filesystem::create_directories(dir_ + "fonts");
    savePng(makeImage(16, 8, [](int x, int) { return x < 8 ? kWhite : kGreen; }),
            "fonts/glyphs.png");
    writeText("fonts/tiny.json", R"({"texture": "glyphs.png", "lineHeight": 12, "base": 10,
        "chars": [[65, 0, 0, 8, 8, 0, 2, 10], [66, 8, 0, 8, 8, 0, 2, 10], ["bad"]]})");
    rc::Scene* scene = rc::Scene::create();
    rc::LabelBMFont* label = rc::LabelBMFont::create("AB", "fonts/tiny.json");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getContentSize(), rc::Size(20, 12));
    EXPECT_EQ(label->quads().size(), 2u);
    label->setAnchorPoint(rc::Point(0, 0));
    label->setPosition(10, 10);
    label->setColor(rc::Color3B(255, 0, 0));
    scene->addChild(label);
    // Line box y 10..22; glyphs 2 below the line top: y 12..20. "A" at x
    // 10..18 (white tinted red), "B" at x 20..28 (green tinted red = black).
    rc::Image image = frameOf(scene);
    EXPECT_EQ(hex(at(image, 14, 16)), hex(kRed));
    EXPECT_EQ(hex(at(image, 14, 21)), hex(kBlack));
    EXPECT_EQ(hex(at(image, 24, 16)), hex(kBlack));

    label->setColor(rc::Color3B(255, 255, 255));
    label->setString("BA\nA?");  // "?" is not in the font: skipped
    EXPECT_EQ(label->getString(), "BA\nA?");
    EXPECT_EQ(label->quads().size(), 3u);
    EXPECT_EQ(label->getContentSize(), rc::Size(20, 24));
    image = frame();
    // First line now y 22..34 (glyphs 24..32): green then white; second line y 10..22.
    EXPECT_EQ(hex(at(image, 14, 28)), hex(kGreen));
    EXPECT_EQ(hex(at(image, 24, 28)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 14, 16)), hex(kWhite));
    EXPECT_EQ(hex(at(image, 24, 16)), hex(kBlack));

    EXPECT_EQ(rc::LabelBMFont::create("x", "fonts/missing.json"), nullptr);
}

// A resource that is not there is an error line naming the file and the
// folders it was looked for in (the search path as resolved), not only a nil
// node that fails later in addChild.
TEST_F(WidgetDraw, MissingResourcesAreErrorsNamingTheFileAndTheSearchPath) {
    std::filesystem::create_directories(dir_ + "fonts");
    savePng(makeImage(4, 4, [](int, int) { return kWhite; }), "fonts/glyphs.png");
    writeText("fonts/no-picture.json", R"({"texture": "gone.png", "lineHeight": 4, "base": 4,
        "chars": [[65, 0, 0, 4, 4, 0, 0, 4]]})");
    rc::FileUtils::shared().setSearchPaths({dir_ + "fonts/", ""});
    const std::string folders = dir_ + "fonts/, " + dir_;
    struct Case {
        const char* name;
        std::function<bool()> create;  // true when it made nothing
        std::string error;
    } cases[] = {
        {"sprite", [] { return rc::Sprite::create("missing.png") == nullptr; },
         "TextureCache: image file not found: missing.png (search path: " + folders + ")"},
        {"label", [] { return rc::LabelBMFont::create("A", "missing.json") == nullptr; },
         "LabelBMFont: font file not found: missing.json (search path: " + folders + ")"},
        {"label's picture",
         [] { return rc::LabelBMFont::create("A", "no-picture.json") == nullptr; },
         "TextureCache: image file not found: " + dir_ + "fonts/gone.png"},
        {"atlas",
         [] { return !rc::SpriteFrameCache::shared().addSpriteFramesWithFile("missing.atlas"); },
         "SpriteFrameCache: atlas file not found: missing.atlas (search path: " + folders + ")"},
    };
    for (const Case& c : cases) {
        rc::test::LogCapture log;
        EXPECT_TRUE(c.create()) << c.name;
        bool named = false;
        for (const rc::test::LogLine& line : log.entries())
            named = named ||
                    (line.priority == RC_LOG_ERROR && line.text.find(c.error) != std::string::npos);
        EXPECT_TRUE(named) << c.name << ": no error line \"" << c.error << "\" in\n" << log.dump();
    }
}

// Draws a filled green rectangle over its content and a white line above it.
class PrimitiveNode : public rc::Node {
public:
    static PrimitiveNode* create() {
        auto* node = new PrimitiveNode();
        node->init();
        node->autorelease();
        return node;
    }
    void draw(rc::RenderContext& context) override {
        rc::Primitives::drawSolidRect(context, rc::Point(0, 0), rc::Point(16, 8),
                                      rc::Color4F(0, 1, 0, 1));
        rc::Primitives::setDrawColor4F(1, 1, 1, 1);
        rc::Primitives::drawLine(context, rc::Point(0, 12.5f), rc::Point(16, 12.5f));
    }
};

TEST_F(WidgetDraw, PrimitivesDrawInNodeSpaceAndComeBackAfterAContextLoss) {
    rc::Scene* scene = rc::Scene::create();
    PrimitiveNode* node = PrimitiveNode::create();
    node->setPosition(20, 20);
    scene->addChild(node);
    auto check = [&](const rc::Image& image) {
        EXPECT_EQ(hex(at(image, 24, 24)), hex(kGreen));
        EXPECT_EQ(hex(at(image, 30, 32)), hex(kWhite));
        EXPECT_EQ(hex(at(image, 30, 30)), hex(kBlack));
        EXPECT_EQ(hex(at(image, 40, 24)), hex(kBlack));
    };
    check(frameOf(scene));

    ASSERT_NO_FATAL_FAILURE(loseContext());
    restoreAfterContextLoss();  // re-initialises primitives before the programs are rebuilt
    check(frame());
}

}  // namespace
}  // namespace rc::test
