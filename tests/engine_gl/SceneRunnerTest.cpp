// The scene runner's frame, pause/stop and scene switching, the GL view's
// sizing, and the application base. No GL needed: frames without a GL view
// draw nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/engine/app/Application.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "tests/helpers/TestClock.h"

namespace rc::test {
namespace {

// Records its updates and entry/exit.
class Probe : public rc::Node {
public:
    // The new object's single reference is handed to the autorelease pool, so the caller owns
    // nothing. A probe must be added to a parent or retained before the pool drains, or it is
    // deleted.
    static Probe* create() {
        auto* p = new Probe();
        p->init();
        p->autorelease();
        return p;
    }
    void update(float dt) override { updates.push_back(dt); }
    // The base call is required, as this override would otherwise replace the node's own entry
    // work; onExit follows the same rule.
    void onEnter() override {
        rc::Node::onEnter();
        ++entered;
    }
    void onExit() override {
        rc::Node::onExit();
        ++exited;
    }
    std::vector<float> updates;
    int entered = 0, exited = 0;
};

class SceneRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rc::SceneRunner::shared().reset();
        rc::GLView::shared().reset();
    }
    // The reset comes before the drain, so objects that the runner lets go into the pool are
    // released here too and do not reach the next test.
    void TearDown() override {
        rc::SceneRunner::shared().reset();
        rc::AutoreleasePool::current().drain();
    }
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    // Tests move time with advance(), which makes the expected deltas exact numbers instead of
    // measured ones.
    rc::test::TestClock clock{rc::ManualClock::Mode::AutoAdvance};
};

TEST_F(SceneRunnerTest, FrameRunsTasksThenUpdatesWithTheClocksDeltaAndDrainsThePool) {
    rc::Scene* scene = rc::Scene::create();
    Probe* probe = Probe::create();
    probe->scheduleUpdate();  // not running yet: no update until it enters
    scene->addChild(probe);
    runner.runWithScene(scene);
    EXPECT_EQ(runner.runningScene(), scene);
    EXPECT_EQ(probe->entered, 1);

    std::vector<std::string> order;
    // The task notes how many updates the probe had when it ran: "task:0" means it ran before the
    // first frame's update, while "task:1" would mean after it. A single entry after two frames
    // also shows that a task runs once.
    rc::Scheduler::shared().performInMainThread(
        [&] { order.push_back("task:" + std::to_string(probe->updates.size())); });
    runner.mainLoop();  // first frame: dt 0
    clock.advance(0.25);
    runner.mainLoop();
    ASSERT_EQ(probe->updates.size(), 2u);
    EXPECT_EQ(probe->updates[0], 0.0f);
    EXPECT_FLOAT_EQ(probe->updates[1], 0.25f);
    EXPECT_EQ(order, std::vector<std::string>{"task:0"});
    EXPECT_FLOAT_EQ(runner.totalTime(), 0.25f);
    EXPECT_EQ(runner.framesDrawn(), 0u);  // no GL view: nothing drawn

    // Creation and retain make two references. The autorelease gives one back only when the frame
    // drains the pool, so one is left and the last release deletes the node.
    auto* loose = new rc::Node();
    loose->retain();
    loose->autorelease();
    runner.mainLoop();
    EXPECT_EQ(loose->referenceCount(), 1u);
    loose->release();
}

TEST_F(SceneRunnerTest, PauseStopsUpdatesStopAnimationStopsEverythingButTasks) {
    rc::Scene* scene = rc::Scene::create();
    Probe* probe = Probe::create();
    scene->addChild(probe);
    probe->scheduleUpdate();
    // Frames count as drawn only with a GL view attached, and the framesDrawn checks below rely on
    // that.
    runner.setOpenGLView(&rc::GLView::shared());
    runner.runWithScene(scene);
    int tasks = 0;
    // Each call queues one task for the next mainLoop. The task refers to the local counter, so it
    // must run before the test returns.
    auto post = [&] { rc::Scheduler::shared().performInMainThread([&] { ++tasks; }); };

    runner.pause();
    post();
    runner.mainLoop();
    EXPECT_EQ(probe->updates.size(), 0u);
    EXPECT_EQ(tasks, 1);
    EXPECT_EQ(runner.framesDrawn(), 1u);  // paused frames are still drawn

    // If resume did not restart the delta, these 5 seconds would reach the probe in its next
    // update.
    clock.advance(5);
    runner.resume();
    runner.mainLoop();
    ASSERT_EQ(probe->updates.size(), 1u);
    EXPECT_EQ(probe->updates[0], 0.0f);  // the pause is not one long frame

    runner.stopAnimation();
    EXPECT_FALSE(runner.isAnimating());
    post();
    runner.mainLoop();
    EXPECT_EQ(probe->updates.size(), 1u);
    EXPECT_EQ(tasks, 2);
    // The two are the paused frame and the one after resume; the stopped mainLoop ran its task but
    // drew nothing.
    EXPECT_EQ(runner.framesDrawn(), 2u);
    runner.startAnimation();
    runner.mainLoop();
    EXPECT_EQ(probe->updates.size(), 2u);
    EXPECT_EQ(runner.framesDrawn(), 3u);
}

TEST_F(SceneRunnerTest, ReplaceSceneTakesOverAfterTheFramesUpdates) {
    rc::Scene* first = rc::Scene::create();
    Probe* a = Probe::create();
    first->addChild(a);
    runner.runWithScene(first);
    rc::Scene* second = rc::Scene::create();
    Probe* b = Probe::create();
    second->addChild(b);
    // Scheduled while its scene is still waiting, so the update takes effect only once the probe
    // has entered.
    b->scheduleUpdate();
    first->retain();  // keep it to look at after it is dropped

    // This only sets the next scene; the switch itself happens inside mainLoop.
    runner.replaceScene(second);
    EXPECT_EQ(runner.runningScene(), first);
    runner.mainLoop();
    EXPECT_EQ(runner.runningScene(), second);
    EXPECT_EQ(a->exited, 1);
    EXPECT_EQ(b->entered, 1);
    EXPECT_EQ(b->updates.size(), 0u);  // entered after this frame's updates
    runner.mainLoop();
    EXPECT_EQ(b->updates.size(), 1u);
    EXPECT_FALSE(first->isRunning());
    first->release();
}

TEST_F(SceneRunnerTest, RemovingWithCleanupCancelsUpdatesWithoutCleanupKeepsThem) {
    rc::Scene* scene = rc::Scene::create();
    Probe* kept = Probe::create();
    Probe* cleaned = Probe::create();
    scene->addChild(kept);
    scene->addChild(cleaned);
    kept->scheduleUpdate();
    cleaned->scheduleUpdate();
    runner.runWithScene(scene);
    // The test holds its own references across the removal, when the parent gives up its own, and
    // returns them at the end.
    kept->retain();
    cleaned->retain();
    // Without cleanup the scheduled update outlives the removal and resumes on re-entry. The plain
    // removeFromParent below cleans up, and so cancels it.
    kept->removeFromParentAndCleanup(false);
    cleaned->removeFromParent();
    // Both probes enter again in the same way, so the update counts of 1 and 0 come from the
    // cleanup alone.
    scene->addChild(kept);
    scene->addChild(cleaned);
    runner.mainLoop();
    EXPECT_EQ(kept->updates.size(), 1u);
    EXPECT_EQ(cleaned->updates.size(), 0u);
    kept->release();
    cleaned->release();
}

// Window sizing as the game does it: k = 768 only for the two tablet frames,
// design width = fw / (fh / k), design height 640, no-border policy.
TEST(GLViewTest, NoBorderDesignSizes) {
    struct Case {
        float fw, fh;
        float designWidth;
        float scale;
    };
    // For 1280x720, k is 640: the width is 1280 / (720 / 640) = 1137.78 and the scale is 720 / 640
    // = 1.125.
    const Case cases[] = {
        {1024, 768, 1024, 1.2f},          {2048, 1536, 1024, 2.4f},
        {1280, 720, 1137.7778f, 1.125f},  {800, 480, 1066.6666f, 0.75f},
        {1024, 600, 1092.2667f, 0.9375f}, {1024, 769, 852.22363f, 1.2015625f},
    };
    for (const Case& c : cases) {
        rc::GLView& view = rc::GLView::shared();
        view.reset();
        view.setFrameSize(c.fw, c.fh);
        // The match is exact. 1024x769 is one row taller than a tablet frame, takes 640 and gets a
        // design width of 852.2 instead of 1024.
        const float k =
            ((c.fw == 1024.0f && c.fh == 768.0f) || (c.fw == 2048.0f && c.fh == 1536.0f)) ? 768.0f
                                                                                          : 640.0f;
        const float designWidth = c.fw / (c.fh / k);
        // No-border uses the larger of the two frame-to-design ratios on both axes: for 1024x768
        // these are 1 and 1.2, so 1.2 wins and the width overflows the frame.
        view.setDesignResolutionSize(designWidth, 640, rc::kResolutionNoBorder);
        SCOPED_TRACE(std::to_string(c.fw) + "x" + std::to_string(c.fh));
        EXPECT_FLOAT_EQ(view.designResolutionSize().width, c.designWidth);
        EXPECT_EQ(view.designResolutionSize().height, 640.0f);
        EXPECT_FLOAT_EQ(view.scaleX(), c.scale);
        EXPECT_EQ(view.scaleX(), view.scaleY());
        // The design area covers the frame and is centred on it.
        const rc::Rect& vp = view.viewportRect();
        // The small allowance is for float rounding, which can put an exactly fitting side just
        // below the frame's.
        EXPECT_GE(vp.size.width + 0.01f, c.fw);
        EXPECT_GE(vp.size.height + 0.01f, c.fh);
        EXPECT_NEAR(vp.origin.x, (c.fw - vp.size.width) / 2, 1e-3);
        EXPECT_NEAR(vp.origin.y, (c.fh - vp.size.height) / 2, 1e-3);
        // The visible size is the frame measured in design units: 1024 / 1.2 = 853.33 wide and 768
        // / 1.2 = 640 high.
        EXPECT_NEAR(view.visibleSize().width, c.fw / c.scale, 1e-3);
        EXPECT_NEAR(view.visibleSize().height, c.fh / c.scale, 1e-3);
    }
    // Tablet: 1024x640 design on 1024x768 crops 102.4 pixels off each side.
    rc::GLView& view = rc::GLView::shared();
    view.reset();
    view.setFrameSize(1024, 768);
    view.setDesignResolutionSize(1024, 640, rc::kResolutionNoBorder);
    EXPECT_NEAR(view.viewportRect().origin.x, -102.4f, 1e-3);
    EXPECT_NEAR(view.visibleSize().width, 853.3333f, 1e-3);
    // The 102.4 cropped pixels are 102.4 / 1.2 = 85.33 design units, the x at which the visible
    // part begins.
    EXPECT_NEAR(view.visibleOrigin().x, 85.3333f, 1e-3);
    EXPECT_EQ(view.visibleOrigin().y, 0.0f);
    view.reset();
}

TEST(GLViewTest, OtherPoliciesAndRefusedSizes) {
    rc::GLView& view = rc::GLView::shared();
    view.reset();
    view.setFrameSize(200, 100);
    view.setDesignResolutionSize(100, 100, rc::kResolutionShowAll);
    // Show-all takes the smaller ratio, here 1 out of 2 and 1, so the 100 wide area leaves 50
    // pixels free on each side.
    EXPECT_EQ(view.scaleX(), 1.0f);
    EXPECT_EQ(view.viewportRect().origin.x, 50.0f);
    view.setDesignResolutionSize(100, 100, rc::kResolutionExactFit);
    // Exact-fit scales each axis by its own ratio, 200 / 100 and 100 / 100, and so may distort the
    // picture.
    EXPECT_EQ(view.scaleX(), 2.0f);
    EXPECT_EQ(view.scaleY(), 1.0f);
    view.setDesignResolutionSize(0, 100, rc::kResolutionNoBorder);  // refused: keeps the last one
    EXPECT_EQ(view.designResolutionSize(), rc::Size(100, 100));
    EXPECT_EQ(view.resolutionPolicy(), rc::kResolutionExactFit);
    view.reset();
}

class CountingApp : public rc::Application {
public:
    bool applicationDidFinishLaunching() override {
        ++launches;
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    int launches = 0;
};

TEST(ApplicationTest, RunLaunchesOnceAndTheBaseKeepsTheOtherOperations) {
    // Holds only if no application object from another test is still alive.
    EXPECT_EQ(rc::Application::shared(), nullptr);
    {
        CountingApp app;
        EXPECT_EQ(rc::Application::shared(), &app);
        EXPECT_EQ(app.run(), 0);
        // A second run still answers 0 but does not launch again, so the count stays at 1.
        EXPECT_EQ(app.run(), 0);
        EXPECT_EQ(app.launches, 1);
        app.setAnimationInterval(1.0 / 30);
        EXPECT_DOUBLE_EQ(rc::SceneRunner::shared().animationInterval(), 1.0 / 30);
        EXPECT_EQ(app.getTargetPlatform(), rc::kTargetAndroid);
        // The interval was stored in the shared runner, which outlives the application, so it is
        // reset here.
        rc::SceneRunner::shared().reset();
    }
    EXPECT_EQ(rc::Application::shared(), nullptr);
}

}  // namespace
}  // namespace rc::test
