// Shader effects on the real GL of this machine (EGL pbuffer):
// - frame time of a scene of 200 shader sprites (the six classes in turn)
//   against a scene of 200 plain sprites of the same frames, in the same run;
// - the cost of a GL restore (context made again, renderer init entry called
//   again) with 200 effects alive, against the same restore with 200 plain
//   sprites alive.
// Results are report lines (bench/helpers/BenchReport.h) against the
// plain-sprite anchor; the shader sprites draw one call each, the plain ones
// batch, so the frame ratio shows what a shader sprite costs over a batched
// sprite.
//
//   effects_bench DEMO_EFFECTS_DIR   (holds shaders/ and effects_atlas.json)
#include <GLES2/gl2.h>
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/helpers/BenchReport.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/nodes/Sprite.h"
#include "sources/effects/ShaderSpriteBloom.h"
#include "sources/effects/ShaderSpriteBlur.h"
#include "sources/effects/ShaderSpriteEdgeDetection.h"
#include "sources/effects/ShaderSpriteGreyScale.h"
#include "sources/effects/ShaderSpriteLensFlare.h"
#include "sources/effects/ShaderSpriteNoise.h"

extern "C" JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeInit(JNIEnv*, jclass,
                                                                                   jint, jint);

namespace rc::bench {
namespace {

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kSprites = 200;
constexpr int kWarmup = 20;
constexpr int kFrames = 120;
constexpr int kRounds = 5;
constexpr int kRestores = 3;

using Clock = std::chrono::steady_clock;

std::unique_ptr<rc::GLContext> g_context;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* kFrameNames[] = {"effects_stripes", "effects_gem"};

rc::Sprite* makeEffect(int i) {
    const std::string frame = kFrameNames[i % 2];
    switch (i % 6) {
        case 0: {
            reel::ShaderSpriteBlur* blur = reel::ShaderSpriteBlur::create(frame);
            if (blur) blur->setBlurSize(2);
            return blur;
        }
        case 1:
            return reel::ShaderSpriteBloom::create(frame);
        case 2:
            return reel::ShaderSpriteEdgeDetection::create(frame);
        case 3:
            return reel::ShaderSpriteNoise::create(frame);
        case 4:
            return reel::ShaderSpriteGreyScale::create(frame);
        default:
            return reel::ShaderSpriteLensFlare::create(frame);
    }
}

rc::Sprite* makePlain(int i) { return rc::Sprite::createWithSpriteFrameName(kFrameNames[i % 2]); }

// A retained scene of 200 sprites in a 20 x 10 grid, each 64 x 64 on screen.
rc::Scene* buildScene(const std::function<rc::Sprite*(int)>& make) {
    rc::Scene* scene = rc::Scene::create();
    scene->retain();
    for (int i = 0; i < kSprites; ++i) {
        rc::Sprite* sprite = make(i);
        if (!sprite) {
            std::fprintf(stderr, "effects bench: sprite %d could not be made\n", i);
            std::exit(1);
        }
        sprite->setScale(0.5f);
        sprite->setPosition(32.0f + (i % 20) * 50.0f, 40.0f + (i / 20) * 72.0f);
        scene->addChild(sprite);
    }
    return scene;
}

// Median seconds per frame of `scene`, each frame finished on the GPU side.
double frameTime(rc::Scene* scene) {
    rc::SceneRunner::shared().replaceScene(scene);
    for (int i = 0; i < kWarmup; ++i) {
        rc::SceneRunner::shared().mainLoop();
        glFinish();
    }
    std::vector<double> times;
    for (int i = 0; i < kFrames; ++i) {
        const auto start = Clock::now();
        rc::SceneRunner::shared().mainLoop();
        glFinish();
        times.push_back(seconds(start));
    }
    return median(times);
}

// Median seconds of the renderer's GL restore with `scene` running: the
// context is lost and made again (not timed), then the init entry runs and
// one frame is drawn and finished.
double restoreTime(rc::Scene* scene) {
    rc::SceneRunner::shared().replaceScene(scene);
    rc::SceneRunner::shared().mainLoop();
    std::vector<double> times;
    for (int i = 0; i < kRestores; ++i) {
        g_context.reset();
        std::string error;
        g_context = rc::GLContext::create(kWidth, kHeight, &error);
        if (!g_context) {
            std::fprintf(stderr, "effects bench: no GL context: %s\n", error.c_str());
            std::exit(1);
        }
        const auto start = Clock::now();
        Java_com_reelcore_engine_ReelRenderer_nativeInit(nullptr, nullptr, kWidth, kHeight);
        rc::SceneRunner::shared().mainLoop();
        glFinish();
        times.push_back(seconds(start));
    }
    return median(times);
}

int runMain(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DEMO_EFFECTS_DIR\n", argv[0]);
        return 2;
    }
    rc::FileUtils::shared().setResourceRoot(argv[1]);
    rc::FileUtils::shared().setSearchPaths({""});
    std::string error;
    g_context = rc::GLContext::create(kWidth, kHeight, &error);
    if (!g_context) {
        std::fprintf(stderr, "effects bench: no GL context: %s\n", error.c_str());
        return 1;
    }
    rc::GLView::shared().setFrameSize(float(kWidth), float(kHeight));
    rc::SceneRunner::shared().setOpenGLView(&rc::GLView::shared());
    if (!rc::SpriteFrameCache::shared().addSpriteFramesWithFile("effects_atlas.json")) {
        std::fprintf(stderr, "effects bench: cannot load effects_atlas.json from %s\n", argv[1]);
        return 1;
    }

    rc::Scene* plain = buildScene(makePlain);
    rc::Scene* effects = buildScene(makeEffect);
    rc::SceneRunner::shared().runWithScene(plain);
    rc::AutoreleasePool::current().drain();

    // Alternate the two scenes so that drift in the machine's speed hits both.
    std::vector<double> plainTimes, effectTimes;
    for (int r = 0; r < kRounds; ++r) {
        plainTimes.push_back(frameTime(plain));
        effectTimes.push_back(frameTime(effects));
    }
    const double plainFrame = median(plainTimes), effectFrame = median(effectTimes);

    // Restores: with only the plain scene alive, then with the effects alive.
    rc::SceneRunner::shared().replaceScene(plain);
    rc::SceneRunner::shared().mainLoop();
    effects->release();
    rc::AutoreleasePool::current().drain();
    const double plainRestore = restoreTime(plain);
    effects = buildScene(makeEffect);
    const double effectRestore = restoreTime(effects);

    std::printf(
        "shader effects, %d sprites of 64 x 64 on a %d x %d surface; anchor: plain sprites\n",
        kSprites, kWidth, kHeight);
    bench::report("effects frame, 200 shader sprites", effectFrame * 1e3, plainFrame * 1e3,
                  "plain sprites", "ms", bench::Better::Lower, 0);
    bench::report("effects restore, 200 shader sprites", effectRestore * 1e3, plainRestore * 1e3,
                  "plain sprites", "ms", bench::Better::Lower, 0);

    rc::SceneRunner::shared().reset();
    effects->release();
    plain->release();
    rc::AutoreleasePool::current().drain();
    g_context.reset();
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main(int argc, char** argv) { return rc::bench::runMain(argc, argv); }
