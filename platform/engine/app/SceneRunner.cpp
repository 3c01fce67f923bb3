/*
 * Runs the frame: it measures the time step, ticks the scheduler, switches scenes, draws the
 * running scene and drains the autorelease pool. Scene changes asked for while a scene runs are
 * only queued, and take effect at one fixed point between scheduling and drawing. The view
 * supplies the design size, from which the projection and the shared display metrics are derived.
 * Pausing halts scheduled time but keeps drawing, while stopping the animation leaves only pending
 * tasks and the pool drain.
 */
#include "platform/engine/app/SceneRunner.h"

#include <GLES2/gl2.h>
#include <time.h>

#include "platform/engine/app/GLView.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/GLTypes.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/time/Clock.h"

namespace rc {

SceneRunner& SceneRunner::shared() {
    // Never released: nodes and scripts refer to it for the whole process.
    static SceneRunner* runner = new SceneRunner();
    return *runner;
}

SceneRunner::SceneRunner() = default;

void SceneRunner::setOpenGLView(GLView* view) {
    view_.reset(view);
    updateDisplayMetrics();
    // The defaults issue GL calls, so they need a current context; the metrics above are updated
    // without one.
    if (view && GLContext::hasCurrent()) setGLDefaultValues();
}

void SceneRunner::runWithScene(Scene* scene) {
    if (!scene) {
        log("SceneRunner::runWithScene: null scene");
        return;
    }
    if (running_) {
        replaceScene(scene);
        return;
    }
    // Only the first scene enters at once, outside the frame's switch point.
    running_.reset(scene);
    scene->onEnter();
}

void SceneRunner::replaceScene(Scene* scene) {
    if (!scene) {
        log("SceneRunner::replaceScene: null scene");
        return;
    }
    if (!running_) {
        runWithScene(scene);
        return;
    }
    // A second request before the switch replaces the first, whose scene then never enters.
    next_.reset(scene);
}

void SceneRunner::switchToNextScene() {
    if (!next_) return;
    Retained<Scene> old = running_;
    running_ = next_;
    // Cleared before the callbacks below, so a replaceScene() made from onExit or onEnter stays
    // queued for the next frame.
    next_.reset();
    // Queuing the scene that is already running neither exits nor cleans it up. Otherwise the
    // local reference keeps the old scene alive through both calls.
    if (old && old.get() != running_.get()) {
        if (old->isRunning()) old->onExit();
        old->cleanup();
    }
    if (!running_->isRunning()) running_->onEnter();
}

float SceneRunner::nextDeltaTime() {
    const double now = clockNow();
    float dt = 0;
    // A frame at 10.016 after one at 10.000 gives 0.016; the first frame after a reset gives 0.
    if (!resetDelta_) dt = float(now - lastTime_);
    if (dt < 0) dt = 0;
    resetDelta_ = false;
    lastTime_ = now;
    return dt;
}

namespace {

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

unsigned long SceneRunner::drawCount() const { return BatchRenderer::shared().drawCalls(); }

SceneRunner::RenderStats SceneRunner::renderStats() const {
    RenderStats s;
    s.frames = framesDrawn_;
    s.drawCalls = drawCount();
    s.batchedQuads = BatchRenderer::shared().batchedQuads();
    s.programBuilds = ShaderProgram::buildCount();
    s.lastFrameDrawCalls = lastFrameDraws_;
    s.lastFrameBatchedQuads = lastFrameQuads_;
    s.lastFrameCpuSeconds = lastFrameCpu_;
    return s;
}

// The renderer's counters are running totals, so a frame's share is the difference: 120 draws
// before and 125 after means 5.
void SceneRunner::mainLoop() {
    const double cpuStart = threadCpuSeconds();
    const BatchRenderer& batch = BatchRenderer::shared();
    const unsigned long drawsBefore = batch.drawCalls();
    const unsigned long quadsBefore = batch.batchedQuads();
    mainLoopBody();
    lastFrameDraws_ = batch.drawCalls() - drawsBefore;
    lastFrameQuads_ = batch.batchedQuads() - quadsBefore;
    lastFrameCpu_ = threadCpuSeconds() - cpuStart;
}

void SceneRunner::mainLoopBody() {
    if (!animating_) {
        Scheduler::shared().runPendingTasks();
        AutoreleasePool::current().drain();
        return;
    }
    // Measured while paused too, so lastTime_ keeps up with the clock.
    deltaTime_ = nextDeltaTime();
    if (paused_) {
        Scheduler::shared().runPendingTasks();
    } else {
        totalTime_ += deltaTime_;
        Scheduler::shared().runFrame(deltaTime_);
    }
    // After the scheduler, so a scene requested by a scheduled function is drawn in this same
    // frame.
    switchToNextScene();
    if (view_) drawScene();
    // Last, so objects autoreleased during the frame survive until drawing is over.
    AutoreleasePool::current().drain();
}

void SceneRunner::drawScene() {
    // The depth buffer only when depth testing is on: the 2D defaults leave
    // it off, and clearing it costs a pass over the surface on a software
    // rasteriser.
    glClear(glIsEnabled(GL_DEPTH_TEST) ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT
                                       : GL_COLOR_BUFFER_BIT);
    RenderContext context{BatchRenderer::shared(), MatrixStack::modelView(),
                          MatrixStack::projection(), totalTime_};
    if (running_) {
        // Keep the scene alive while it draws, whatever a node does.
        Retained<Scene> scene = running_;
        context.modelView.push();
        scene->visit(context);
        context.modelView.pop();
    }
    // Quads still waiting in the batch are drawn here, before the frame counts as done.
    context.batch.flush();
    ++framesDrawn_;
}

void SceneRunner::pause() { paused_ = true; }

void SceneRunner::resume() {
    if (paused_) resetDelta_ = true;
    paused_ = false;
}

void SceneRunner::stopAnimation() { animating_ = false; }

void SceneRunner::startAnimation() {
    // No time is measured while stopped; without this, a 30 second stop would reach the scheduler
    // as one 30 second step.
    if (!animating_) resetDelta_ = true;
    animating_ = true;
}

void SceneRunner::setProjection(int projection) {
    projection_ = projection;
    // A view's new frame or design size comes through here.
    updateDisplayMetrics();
    const Size size = winSize();
    if (view_) view_->setViewPortInPoints(0, 0, size.width, size.height);
    MatrixStack& p = MatrixStack::projection();
    p.reset();
    // A zero size would divide by zero in the aspect ratio, so the projection then stays as
    // reset() left it.
    if (size.width > 0 && size.height > 0) {
        if (projection == kProjection3D) {
            // Puts the eye where a 60 degree view spans about the design height at z = 0: for
            // height 640, zEye is about 553.3, and twice 553.3 * tan(30) is about 639.
            const float zEye = size.height / 1.1566f;
            p.load(Mat4::perspective(60, size.width / size.height, 0.5f,
                                     zEye + size.height / 2 + 1500) *
                   Mat4::lookAt(size.width / 2, size.height / 2, zEye, size.width / 2,
                                size.height / 2, 0, 0, 1, 0));
        } else {
            p.load(Mat4::orthographic(0, size.width, 0, size.height, -1024, 1024));
        }
    }
    MatrixStack::modelView().reset();
}

void SceneRunner::setAnimationInterval(double seconds) {
    if (seconds > 0) animationInterval_ = seconds;
}

float SceneRunner::contentScaleFactor() const { return displayMetrics().contentScaleFactor; }

void SceneRunner::setContentScaleFactor(float scale) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(scale > 0)) return;
    DisplayMetrics metrics = displayMetrics();
    metrics.contentScaleFactor = scale;
    setDisplayMetrics(metrics);
}

void SceneRunner::updateDisplayMetrics() const {
    // Starts from the current metrics so that the content scale factor survives the update.
    DisplayMetrics metrics = displayMetrics();
    metrics.winSize = winSize();
    setDisplayMetrics(metrics);
}

void SceneRunner::setGLDefaultValues() {
    // Default programs are built when first asked for (ShaderCache), so a
    // start builds only those its first frame uses.
    const BlendFunc blend;
    GLState::blendFunc(blend.src, blend.dst);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    setProjection(projection_);
}

Size SceneRunner::winSize() const {
    if (!view_) return Size();
    return view_->designResolutionSize();
}

Size SceneRunner::winSizeInPixels() const {
    const Size s = winSize();
    const float scale = contentScaleFactor();
    // A 960 x 640 design at scale 2 gives 1920 x 1280.
    return Size(s.width * scale, s.height * scale);
}

Size SceneRunner::visibleSize() const { return view_ ? view_->visibleSize() : Size(); }

Point SceneRunner::visibleOrigin() const { return view_ ? view_->visibleOrigin() : Point(); }

void SceneRunner::reset() {
    Retained<Scene> running = running_;
    // Cleared before the exit callbacks, which therefore see no running scene; the local reference
    // keeps it alive for them. A queued scene is dropped without ever entering.
    running_.reset();
    next_.reset();
    if (running) {
        if (running->isRunning()) running->onExit();
        running->cleanup();
    }
    view_.reset();
    paused_ = false;
    animating_ = true;
    resetDelta_ = true;
    projection_ = kProjection2D;
    animationInterval_ = 1.0 / 60;
    setDisplayMetrics(DisplayMetrics());
    deltaTime_ = totalTime_ = 0;
    framesDrawn_ = 0;
    lastFrameDraws_ = lastFrameQuads_ = 0;
    lastFrameCpu_ = 0;
    BatchRenderer::shared().reset();
    MatrixStack::projection().reset();
    MatrixStack::modelView().reset();
}

}  // namespace rc
