// The update screen drawn through EGL: the laid-out bar fills from the left
// as progress is reported, and the status line is drawn with the bitmap font.
#include <filesystem>
#include <string>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/layout/LayoutCompiler.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Sprite.h"
#include "platform/engine/storage/UserDefault.h"
#include "sources/update/LoadingLayer.h"
#include "sources/update/VersionsManager.h"
#include "tests/helpers/GlFixture.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using reel::LoadingLayer;
using reel::VersionsManager;

// Adds to the GL fixture what the update code needs besides a surface: a res folder under dir_ for
// layout, font and pictures, and a writable folder of its own.
class UpdateDraw : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        std::filesystem::create_directories(dir_ + "res");
        writable = makeTempDir("draw-writable");
        rc::FileUtils::shared().setWritablePath(writable);
        // Reloaded only once the new writable path is set, so values an earlier test left in
        // memory are not carried into this one.
        rc::UserDefault::shared().reload();
    }
    void TearDown() override {
        // The manager is one for the whole process; it is dropped while the GL fixture still
        // stands, and the next test starts with a new one.
        VersionsManager::purgeSharedVersionsManager();
        GlTest::TearDown();
        std::filesystem::remove_all(writable);
    }
    std::string writable;
};

// Every character of the status texts as the same 6 x 10 white block.
std::string blockFont() {
    std::string chars;
    // The string covers "downloading N%" and "download ok". Each character becomes one entry that
    // differs only in its code: 'd' gives "[100, 0, 0, 6, 10, 0, 0, 7]".
    for (char c : std::string("downlaig0123456789% k")) {
        if (!chars.empty()) chars += ", ";
        chars += "[" + std::to_string(int(c)) + ", 0, 0, 6, 10, 0, 0, 7]";
    }
    return "{\"texture\": \"block.png\", \"lineHeight\": 10, \"base\": 8, \"chars\": [" + chars +
           "]}";
}

TEST_F(UpdateDraw, BarFillsFromTheLeftAndTheStatusLineIsDrawn) {
    savePng(makeImage(8, 16, [](int, int) { return kWhite; }), "res/block.png");
    // With its lower left corner at (16, 10) the picture covers x 16 to 47 and y 10 to 17, which
    // the sampled pixels below rely on.
    savePng(makeImage(32, 8, [](int, int) { return kGreen; }), "res/bar.png");
    writeText("res/draw_font.json", blockFont());
    rc::LayoutDocument layout;
    std::string error;
    ASSERT_TRUE(rc::LayoutCompiler::compile(R"({"root": {
        "class": "Layer", "customClass": "LoadingLayer",
        "children": [{ "class": "Node", "member": "rootView", "children": [
          { "class": "Sprite", "member": "progressSprite",
            "properties": { "file": "bar.png", "anchorPoint": [0, 0], "position": [16, 10] } },
          { "class": "LabelBMFont", "member": "progressLabel",
            "properties": { "fontFile": "draw_font.json", "string": "", "position": [32, 40] } }
        ]}]}})",
                                            &layout, &error))
        << error;
    writeFile(dir_ + "res/Loading.rcl", layout.encode());

    // Opened without a version check or manifest, so no download reports progress and the test
    // calls onProgress() itself.
    LoadingLayer* layer = VersionsManager::sharedVersionsManager()->openLoadingLayer();
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->progressBar(), nullptr);
    // Midpoint (0, 0) with change rate (1, 0) makes the bar grow to the right from its left edge
    // at full height.
    EXPECT_EQ(layer->progressBar()->getType(), rc::ProgressTimer::Type::Bar);
    EXPECT_EQ(layer->progressBar()->getMidpoint(), rc::Point(0, 0));
    EXPECT_EQ(layer->progressBar()->getBarChangeRate(), rc::Point(1, 0));
    EXPECT_EQ(layer->progressBar()->getPosition(), rc::Point(16, 10));
    EXPECT_EQ(layer->progressSprite()->getParent(), nullptr);  // inside the timer now
    rc::Scene* scene = rc::Scene::create();
    scene->addChild(layer);

    rc::Image image = frameOf(scene);
    EXPECT_EQ(hex(at(image, 18, 14)), hex(kBlack));  // 0%: nothing of the bar

    layer->onProgress(50);
    EXPECT_EQ(layer->progressLabel()->getString(), "downloading 50%");
    image = frame();
    // Half of 32 pixels is 16, so green ends at x 31: x 30 is just inside, x 34 just past it, and
    // y 17 is the bar's last row.
    EXPECT_EQ(hex(at(image, 18, 14)), hex(kGreen));
    EXPECT_EQ(hex(at(image, 30, 17)), hex(kGreen));
    EXPECT_EQ(hex(at(image, 34, 14)), hex(kBlack));
    int white = 0;
    // Row 40 is the label's height, clear of the bar. A block is 6 pixels wide, so more than 20
    // white pixels need at least four glyphs.
    for (int x = 0; x < kWidth; ++x) white += at(image, x, 40) == kWhite;
    EXPECT_GT(white, 20);  // the glyphs of the status line

    layer->onProgress(100);
    image = frame();
    // The full bar ends at x 47, between the two samples.
    EXPECT_EQ(hex(at(image, 46, 14)), hex(kGreen));
    EXPECT_EQ(hex(at(image, 50, 14)), hex(kBlack));
}

}  // namespace
}  // namespace rc::test
