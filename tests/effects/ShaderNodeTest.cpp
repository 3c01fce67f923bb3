// The shader node drawn through EGL with the demo's shader pair: its square,
// and the "center", "resolution" and "time" its program is fed.
#include "platform/engine/nodes/Scene.h"
#include "sources/effects/ShaderNode.h"
#include "tests/effects/EffectsFixture.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TestClock.h"

namespace rc::test {
namespace {

using ShaderNodes = EffectsTest;

// Both paths are relative and resolve through the fixture's search paths, where the temporary root
// comes before the demo's effects folder.
constexpr const char* kVertex = "shaders/example_node.vsh";
constexpr const char* kFragment = "shaders/example_node.fsh";
constexpr std::uint32_t kBlack = 0x000000ff;

// Adds the node before the scene runs, so it is already in the tree for the first frame. The scene
// is returned for tests that add more nodes or check the parent.
rc::Scene* sceneWith(rc::Node* node) {
    rc::Scene* scene = rc::Scene::create();
    scene->addChild(node);
    rc::SceneRunner::shared().runWithScene(scene);
    return scene;
}

TEST_F(ShaderNodes, FillsA256SquareCentredOnItsPosition) {
    reel::ShaderNode* node = reel::ShaderNode::shaderNodeWithVertex(kVertex, kFragment);
    ASSERT_TRUE(node->shaderProgram()->isLinked());
    EXPECT_EQ(node->getContentSize(), rc::Size(256, 256));
    EXPECT_EQ(node->getAnchorPoint(), rc::Point(0.5f, 0.5f));
    node->setScale(0.5f);  // 128 x 128 on the window
    node->setPosition(128, 128);
    sceneWith(node);

    // Taken before the frame so the difference counts this frame alone: the node costs exactly one
    // draw.
    const unsigned long draws = rc::SceneRunner::shared().drawCount();
    const rc::Image image = frame();
    EXPECT_EQ(rc::SceneRunner::shared().drawCount(), draws + 1);
    EXPECT_NE(hex(at(image, 128, 128)), hex(kBlack));  // the glow's centre
    // The scaled square spans 64 to 192 on both axes, so each of these points lies outside it on
    // at least one axis.
    for (auto [x, y] : {std::pair{10, 10}, {245, 245}, {128, 30}, {30, 128}})
        EXPECT_EQ(hex(at(image, x, y)), hex(kBlack)) << x << "," << y;
    // The uniform keeps the unscaled size although the node is drawn at half scale.
    EXPECT_EQ(uniform(node->shaderProgram(), "resolution", 2), (std::vector<float>{256, 256}));
}

TEST_F(ShaderNodes, CenterIsThePositionInPixels) {
    reel::ShaderNode* still = reel::ShaderNode::shaderNodeWithVertex(kVertex, kFragment);
    rc::Scene* scene = sceneWith(still);
    frame();
    EXPECT_EQ(uniform(still->shaderProgram(), "center", 2), (std::vector<float>{0, 0}));

    // Set before the second node is placed, since its centre is worked out from points: (100, 50)
    // * 2 gives (200, 100), readable even before a frame is drawn.
    rc::SceneRunner::shared().setContentScaleFactor(2);
    reel::ShaderNode* placed = reel::ShaderNode::shaderNodeWithVertex(kVertex, kFragment);
    placed->setPosition(100, 50);
    scene->addChild(placed);
    EXPECT_EQ(placed->center(), rc::Point(200, 100));
    frame();
    EXPECT_EQ(uniform(placed->shaderProgram(), "center", 2), (std::vector<float>{200, 100}));

    // Only the node's own position counts: a moving parent leaves it alone.
    rc::Node* parent = rc::Node::create();
    scene->addChild(parent);
    // Holds the node while it has no parent; the matching release comes once the new parent has
    // taken it.
    placed->retain();
    placed->removeFromParentAndCleanup(false);
    parent->addChild(placed);
    placed->release();
    // If the parent's offset counted, the centre would become (130, 80) * 2 = (260, 160).
    parent->setPosition(30, 30);
    frame();
    EXPECT_EQ(uniform(placed->shaderProgram(), "center", 2), (std::vector<float>{200, 100}));
}

TEST_F(ShaderNodes, TimeCountsSecondsOfUpdates) {
    rc::test::TestClock clock;
    reel::ShaderNode* node = reel::ShaderNode::shaderNodeWithVertex(kVertex, kFragment);
    sceneWith(node);
    // Sixty passes deliver only 59 deltas, because the clock's last advance is not seen until the
    // extra frame after the loop.
    for (int i = 0; i < 60; ++i) {  // the first frame has no delta
        frame();
        clock.advance(1.0 / 60);
    }
    frame();  // the sixtieth delta
    EXPECT_NEAR(node->time(), 1.0, 1e-3);
    const std::vector<float> time = uniform(node->shaderProgram(), "time", 1);
    // The helper answers an empty vector when the program does not use the uniform, so the size is
    // checked before indexing.
    ASSERT_EQ(time.size(), 1u);
    EXPECT_NEAR(time[0], 1.0, 1e-3);
}

TEST_F(ShaderNodes, NoUpdatesOutsideTheRunningScene) {
    rc::test::TestClock clock;
    reel::ShaderNode* node = reel::ShaderNode::shaderNodeWithVertex(kVertex, kFragment);
    // No parent owns this node, so the extra reference keeps it alive through the frames.
    node->retain();
    // Another scene runs meanwhile, so time really passes: a node receiving updates would have
    // counted four deltas of 0.5, or 2 seconds.
    sceneWith(rc::Node::create());
    for (int i = 0; i < 5; ++i) {
        frame();
        clock.advance(0.5);
    }
    EXPECT_EQ(node->time(), 0.0f);
    node->release();
}

TEST_F(ShaderNodes, MissingFilesLeaveTheNodeInTheTreeDrawingNothing) {
    // Must exist before the node is created, as the missing file is logged during creation.
    rc::test::LogCapture log;
    reel::ShaderNode* node =
        reel::ShaderNode::shaderNodeWithVertex("shaders/none.vsh", "shaders/none.fsh");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(log.contains("shaders/none.vsh")) << log.dump();
    // GL uses -1 for a uniform that was not found, and setting a uniform at that location is
    // silently ignored.
    EXPECT_EQ(node->centerLocation(), -1);
    EXPECT_EQ(node->timeLocation(), -1);
    node->setPosition(128, 128);
    rc::Scene* scene = sceneWith(node);
    EXPECT_EQ(hex(at(frame(), 128, 128)), hex(kBlack));
    EXPECT_EQ(node->getParent(), scene);
}

}  // namespace
}  // namespace rc::test
