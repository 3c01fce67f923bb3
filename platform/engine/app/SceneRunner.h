// Scene runner: runs one scene at a time and makes frames.
//
// mainLoop() is ONE frame:
//   1. delta time since the previous frame (0 for the first frame and the
//      first after resume/startAnimation);
//   2. Scheduler::runFrame(dt): posted tasks, then scheduled updates (only
//      the tasks while paused);
//   3. a scene given to replaceScene takes over (old scene exits, new enters);
//   4. when a GL view is attached: clear (colour; depth only while depth
//      testing is on), visit the running scene with the frame's render
//      context (RenderContext.h), flush the renderer's batch, count it;
//   5. AutoreleasePool drain.
// Each frame's CPU time on the calling thread and its draw calls and batched
// quads are kept for renderStats().
// It works without a GL view (no drawing). While the animation is stopped a
// frame only runs posted tasks and drains the pool: no updates, no drawing.
// The window's size and the content scale factor are handed down to the
// floors below as they change (DisplayMetrics.h), so nothing there asks the
// runner.
//
// Main (GL) thread.
#pragma once

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"

namespace rc {

class GLView;
class Scene;

class SceneRunner : public Object {
public:
    enum Projection { kProjection2D = 0, kProjection3D = 1 };

    static SceneRunner& shared();

    // Attaches the view (retained); applies the GL defaults when a GL context
    // is current. Null detaches.
    void setOpenGLView(GLView* view);
    GLView* openGLView() const { return view_.get(); }

    // Runs the first scene at once (it enters immediately). When a scene is
    // already running this acts as replaceScene.
    void runWithScene(Scene* scene);
    // The scene takes over in the next frame, after that frame's updates, so
    // a node may replace the scene from its own update safely.
    void replaceScene(Scene* scene);
    Scene* runningScene() const { return running_.get(); }

    void mainLoop();

    void pause();  // no scheduled updates; frames are still drawn
    void resume();
    bool isPaused() const { return paused_; }
    void stopAnimation();  // no drawing, no updates until startAnimation
    void startAnimation();
    bool isAnimating() const { return animating_; }

    // Loads the projection and the viewport for the window: 2D is an
    // orthographic projection over the design area (z -1024..1024); 3D a
    // 60-degree perspective that shows the design area at z = 0.
    void setProjection(int projection);
    int projection() const { return projection_; }
    void setAnimationInterval(double seconds);
    double animationInterval() const { return animationInterval_; }
    float contentScaleFactor() const;
    void setContentScaleFactor(float scale);
    // Blending on with the default blend function, depth test off, clear
    // colour black, the projection again. Default programs are built on
    // first use, not here.
    void setGLDefaultValues();

    // The window in design points (the GL view's design size, else its frame
    // size), and in pixels.
    Size winSize() const;
    Size winSizeInPixels() const;
    Size visibleSize() const;
    Point visibleOrigin() const;

    // Frames drawn since start (or reset()).
    unsigned long framesDrawn() const { return framesDrawn_; }
    // Draw calls made since start (the renderer counts them, BatchRenderer).
    unsigned long drawCount() const;
    // Debug counters of the drawing, for scripts (the runner's stats()),
    // tests, benchmarks and the demo.
    struct RenderStats {
        unsigned long frames = 0;         // frames drawn since start (framesDrawn)
        unsigned long drawCalls = 0;      // GL draw calls since start (drawCount)
        unsigned long batchedQuads = 0;   // quads drawn through the batch since start
        unsigned long programBuilds = 0;  // shader programs built in this process
        unsigned long lastFrameDrawCalls = 0;
        unsigned long lastFrameBatchedQuads = 0;
        double lastFrameCpuSeconds = 0;  // the last mainLoop, CPU time of its thread
    };
    RenderStats renderStats() const;

    // Seconds of delta time summed over frames (the "u_time" built-in).
    float totalTime() const { return totalTime_; }
    // The delta time of the last frame.
    float deltaTime() const { return deltaTime_; }

    // Back to the start state: no scenes, no view, counters zero, animating,
    // not paused, scale 1, interval 1/60 (tests).
    void reset();

private:
    SceneRunner();
    void mainLoopBody();
    void drawScene();
    void switchToNextScene();
    float nextDeltaTime();
    // Hands the window's size and the scale to the floors below.
    void updateDisplayMetrics() const;

    Retained<GLView> view_;
    Retained<Scene> running_;
    Retained<Scene> next_;
    bool paused_ = false;
    bool animating_ = true;
    bool resetDelta_ = true;
    int projection_ = kProjection2D;
    double animationInterval_ = 1.0 / 60;
    double lastTime_ = 0;
    float deltaTime_ = 0;
    float totalTime_ = 0;
    unsigned long framesDrawn_ = 0;
    unsigned long lastFrameDraws_ = 0;
    unsigned long lastFrameQuads_ = 0;
    double lastFrameCpu_ = 0;
};

}  // namespace rc
