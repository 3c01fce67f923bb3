// The renderer on this machine's GL (Mesa's llvmpipe through an EGL
// pbuffer, 1024 x 768), beside a peer 2D engine drawing the same scene on the
// same rasteriser (under a virtual X server), and beside our own drawing
// before batching (every node its own draw, the model-view matrix as a
// uniform). Figures are medians of three runs; each run's figure is the
// median frame of that run.
//
// - Sprites: N sprites of one 256 x 128 texture at pseudo-random positions
//   (the same generator and seed on both sides), N = 0, 100, 1,000, 10,000,
//   50,000. With 1 x 1 pixel sprites the fill costs nothing, so the slope of
//   the frame time from 100 to 50,000 sprites is the CPU time per sprite.
//   The frame time at each N, for 1 x 1 and 64 x 32 pixel sprites. A frame: clear, draw,
//   finish (ours: mainLoop + glFinish; the peer: clear, N draws, present).
// - Draw calls for N sprites of one texture: one per 16,384 quads (16-bit
//   indices), so 1 up to 16,384.
// - A mixed scene: two atlases interleaved in runs of 10, a label every 100
//   sprites, a shader sprite every 50: the draw calls against the count of
//   state changes, and the frame time against the drawing before batching.
// - GL restore (context lost and made again, the renderer's init entry, one
//   frame) with 200 shader sprites of the six classes, against the same with
//   six (one per class): proportional to the distinct programs, not the
//   sprites. And against building 200 programs and drawing once with each,
//   what the restore cost when every sprite built its own. Mesa's on-disk
//   shader cache is off, so every build compiles.
//
//   gl_bench DEMO_EFFECTS_DIR PEER_DIR
//
// The peer runs when `love` and `xvfb-run` are found on the PATH; without
// them its lines say so and are skipped. Console noise goes to gl_bench.log
// and gl_bench_peer.log in the working directory.
#include <GLES2/gl2.h>
#include <jni.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/helpers/BenchReport.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/SpriteFrame.h"
#include "platform/engine/gl/SpriteFrameCache.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/nodes/Sprite.h"
#include "sources/effects/ShaderSpriteBloom.h"
#include "sources/effects/ShaderSpriteBlur.h"
#include "sources/effects/ShaderSpriteEdgeDetection.h"
#include "sources/effects/ShaderSpriteGreyScale.h"
#include "sources/effects/ShaderSpriteLensFlare.h"
#include "sources/effects/ShaderSpriteNoise.h"
#include "tests/helpers/NarrowIndices.h"
#include "tests/helpers/UnbatchedDrawing.h"

extern "C" JNIEXPORT void JNICALL Java_com_reelcore_engine_ReelRenderer_nativeInit(JNIEnv*, jclass,
                                                                                   jint, jint);

namespace rc::bench {
namespace {

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kRuns = 3;
const int kCounts[] = {0, 100, 1000, 10000, 50000};
struct SpriteSize {
    int w, h;
};
const SpriteSize kSizes[] = {{1, 1}, {64, 32}};
// Map key of a size.
int sizeKey(int w, int h) { return w * 10000 + h; }
int sizeKey(const SpriteSize& s) { return sizeKey(s.w, s.h); }

using Clock = std::chrono::steady_clock;
// Batched as the engine draws, or in node space as before batching
// (tests/helpers/UnbatchedDrawing.h).
enum class Mode { Batched, NodeSpace };

std::unique_ptr<rc::GLContext> g_context;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void fail(const std::string& what) {
    std::printf("gl bench: %s\n", what.c_str());
    std::exit(1);
}

void newContext() {
    g_context.reset();
    std::string error;
    // The script runner's surface: colour only, no alpha channel.
    g_context = rc::GLContext::create(kWidth, kHeight, &error, rc::GLContext::Alpha::None);
    if (!g_context) fail("no GL context: " + error);
}

// The texture both sides draw: the same pattern as the peer's main.lua.
rc::Image spriteSheet() {
    std::vector<std::uint8_t> px(256 * 128 * 4);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * 256 + x) * 4];
            p[0] = std::uint8_t(std::lround((x % 32) / 31.0 * 255));
            p[1] = std::uint8_t(std::lround((y % 16) / 15.0 * 255));
            p[2] = std::uint8_t(std::lround(((x + y) % 64) / 63.0 * 255));
            p[3] = 255;
        }
    rc::Image image;
    image.initWithRawData(px.data(), 256, 128);
    return image;
}

// Park-Miller minimal standard generator, as in the peer's main.lua.
struct Random {
    std::uint64_t seed = 1;
    std::uint64_t next() { return seed = seed * 16807 % 2147483647; }
};

rc::Scene* spriteScene(rc::Texture2D* sheet, int count, SpriteSize size) {
    rc::Scene* scene = rc::Scene::create();
    scene->retain();
    Random random;
    for (int i = 0; i < count; ++i) {
        rc::Sprite* sprite =
            rc::Sprite::createWithTexture(sheet, rc::Rect(0, 0, float(size.w), float(size.h)));
        const float x = float(random.next() % std::uint64_t(kWidth - size.w));
        const float y = float(random.next() % std::uint64_t(kHeight - size.h));
        sprite->setAnchorPoint(rc::Point(0, 0));
        sprite->setPosition(x, y);
        scene->addChild(sprite);
    }
    return scene;
}

struct FrameFigures {
    double wall = 0;  // median seconds of mainLoop + glFinish
    double cpu = 0;   // median CPU seconds of mainLoop on this thread (counters)
    unsigned long draws = 0;
};

// Median figures of `frames` frames of `scene` in `mode`, after a warm-up.
FrameFigures measure(rc::Scene* scene, Mode mode, int frames) {
    std::unique_ptr<test::NodeSpaceDrawing> inNodeSpace;
    if (mode == Mode::NodeSpace) inNodeSpace = std::make_unique<test::NodeSpaceDrawing>(scene);
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    runner.replaceScene(scene);
    for (int i = 0; i < 5; ++i) {
        runner.mainLoop();
        glFinish();
    }
    std::vector<double> wall, cpu;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        runner.mainLoop();
        glFinish();
        wall.push_back(seconds(start));
        cpu.push_back(runner.renderStats().lastFrameCpuSeconds);
    }
    FrameFigures f;
    f.wall = median(wall);
    f.cpu = median(cpu);
    f.draws = runner.renderStats().lastFrameDrawCalls;
    return f;
}

int framesFor(int count) { return count >= 10000 ? 20 : 60; }

// --- the peer -------------------------------------------------------------

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    std::size_t start = 0;
    while (start <= p.size()) {
        const std::size_t end = std::min(p.find(':', start), p.size());
        const std::string dir = p.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// (size, count) -> frame ms and draw calls, from one run of the peer.
struct PeerRun {
    std::map<std::pair<int, int>, double> frameMs;
    std::map<std::pair<int, int>, int> draws;
    std::string renderer;
};

bool runPeer(const std::string& peerDir, PeerRun* out) {
    std::string sizes, counts;
    for (const SpriteSize& s : kSizes)
        sizes += (sizes.empty() ? "" : ",") + std::to_string(s.w) + "x" + std::to_string(s.h);
    for (int c : kCounts) counts += (counts.empty() ? "" : ",") + std::to_string(c);
    const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' love '" + peerDir + "' " +
                                sizes + " " + counts + " 30 2>>gl_bench_peer.log";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        int w = 0, h = 0, count = 0, draws = 0;
        double ms = 0;
        if (std::strncmp(line, "peer renderer ", 14) == 0) {
            out->renderer = line + 14;
            while (!out->renderer.empty() && out->renderer.back() == '\n') out->renderer.pop_back();
        } else if (std::sscanf(line, "peer %dx%d %d %lf %d", &w, &h, &count, &ms, &draws) == 5) {
            out->frameMs[{sizeKey(w, h), count}] = ms;
            out->draws[{sizeKey(w, h), count}] = draws;
        }
    }
    const int status = pclose(pipe);
    return status == 0 && !out->frameMs.empty();
}

// --- the mixed scene ------------------------------------------------------

// Two generated atlases of four 32 x 32 frames each, and a font on a third
// texture, written under `dir`.
void mixedResources(const std::string& dir) {
    for (int a = 0; a < 3; ++a) {
        std::vector<std::uint8_t> px(128 * 32 * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            px[i] = std::uint8_t(a * 100 + (i / 4) % 128);
            px[i + 1] = std::uint8_t(255 - a * 80);
            px[i + 2] = std::uint8_t((i / 512) * 8);
            px[i + 3] = 255;
        }
        rc::Image image;
        image.initWithRawData(px.data(), 128, 32);
        const std::string name = "atlas" + std::to_string(a) + ".png";
        if (!image.saveToFile(dir + name)) fail("cannot write " + dir + name);
        if (a == 2) continue;
        rc::Texture2D* texture = rc::TextureCache::shared().addImage(name);
        if (!texture) fail("cannot load " + name);
        for (int f = 0; f < 4; ++f)
            rc::SpriteFrameCache::shared().addSpriteFrame(
                rc::SpriteFrame::createWithPixels(texture, rc::Rect(32.0f * f, 0, 32, 32)),
                "atlas" + std::to_string(a) + "_" + std::to_string(f));
    }
    std::string chars;
    for (int c = 0; c < 16; ++c) {
        const int code = c < 10 ? '0' + c : 'A' + c - 10;
        chars += (chars.empty() ? "" : ",") + std::string("[") + std::to_string(code) + "," +
                 std::to_string(c * 8) + ",0,8,16,0,0,9]";
    }
    std::ofstream(dir + "font.json")
        << R"({"texture": "atlas2.png", "lineHeight": 16, "base": 14, "chars": [)" << chars << "]}";
}

// 1,000 sprites in runs of 10 from each atlas, a grey-scale shader sprite
// in place of every 50th, a label after every 100th. *changes gets the
// number of state changes along the painter's order (the draws a perfect
// batch makes).
rc::Scene* mixedScene(int* changes) {
    rc::Scene* scene = rc::Scene::create();
    scene->retain();
    Random random;
    std::string last;
    *changes = 0;
    auto use = [&](const std::string& state) {
        if (state != last || state == "own") ++*changes;
        last = state;
    };
    for (int i = 0; i < 1000; ++i) {
        const int atlas = (i / 10) % 2;
        const std::string frame = "atlas" + std::to_string(atlas) + "_" + std::to_string(i % 4);
        rc::Sprite* sprite = nullptr;
        if (i % 50 == 49) {
            sprite = reel::ShaderSpriteGreyScale::create(frame);
            use("own");
        } else {
            sprite = rc::Sprite::createWithSpriteFrameName(frame);
            use("atlas" + std::to_string(atlas));
        }
        if (!sprite) fail("no sprite of frame " + frame);
        sprite->setPosition(float(random.next() % kWidth), float(random.next() % kHeight));
        sprite->setRotation(float(random.next() % 360));
        scene->addChild(sprite);
        if (i % 100 == 0) {
            rc::LabelBMFont* label =
                rc::LabelBMFont::create("SCORE " + std::to_string(i), "font.json");
            if (!label) fail("no label");
            label->setPosition(float(random.next() % kWidth), float(random.next() % kHeight));
            scene->addChild(label);
            use("font");
        }
    }
    return scene;
}

// --- GL restore -----------------------------------------------------------

rc::Sprite* makeEffect(int i) {
    const std::string frame = i % 2 ? "effects_gem" : "effects_stripes";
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

rc::Scene* effectScene(int count) {
    rc::Scene* scene = rc::Scene::create();
    scene->retain();
    for (int i = 0; i < count; ++i) {
        rc::Sprite* sprite = makeEffect(i);
        if (!sprite) fail("shader sprite " + std::to_string(i) + " could not be made");
        sprite->setScale(0.25f);
        sprite->setPosition(20.0f + (i % 25) * 40.0f, 20.0f + (i / 25) * 40.0f);
        scene->addChild(sprite);
    }
    return scene;
}

// Seconds of one restore with `scene` running: context lost and made again
// (not timed), then the init entry, one frame, finished.
double restoreTime(rc::Scene* scene, unsigned long* builds) {
    rc::SceneRunner::shared().replaceScene(scene);
    rc::SceneRunner::shared().mainLoop();
    newContext();
    const unsigned long before = rc::ShaderProgram::buildCount();
    const auto start = Clock::now();
    Java_com_reelcore_engine_ReelRenderer_nativeInit(nullptr, nullptr, kWidth, kHeight);
    rc::SceneRunner::shared().mainLoop();
    glFinish();
    const double t = seconds(start);
    *builds = rc::ShaderProgram::buildCount() - before;
    return t;
}

// Seconds to build `count` programs of distinct texts (the sprite vertex
// shader with the grey-scale fragment text, each with its own comment) and
// draw one sprite with each, finished: what a restore cost when every
// shader sprite built its own program (llvmpipe compiles a program's code
// at its first draw).
double separateBuilds(int count, const std::string& fragment, int run) {
    rc::Scene* scene = rc::Scene::create();
    scene->retain();
    rc::Texture2D* texture = rc::TextureCache::shared().addImage("effects_atlas.png");
    if (!texture) fail("cannot load effects_atlas.png");
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        rc::Retained<rc::ShaderProgram> program = rc::ShaderCache::shared().sharedProgram(
            rc::ShaderCache::positionTextureColorVertexShader(),
            fragment + "\n// run " + std::to_string(run) + " copy " + std::to_string(i) + "\n");
        rc::Sprite* sprite = rc::Sprite::createWithTexture(texture, rc::Rect(0, 0, 128, 128));
        sprite->setShaderProgram(program.get());
        sprite->setScale(0.25f);
        sprite->setPosition(20.0f + (i % 25) * 40.0f, 20.0f + (i / 25) * 40.0f);
        scene->addChild(sprite);
    }
    rc::SceneRunner::shared().replaceScene(scene);
    rc::SceneRunner::shared().mainLoop();
    glFinish();
    const double t = seconds(start);
    rc::SceneRunner::shared().replaceScene(rc::Scene::create());
    rc::SceneRunner::shared().mainLoop();
    scene->release();
    rc::AutoreleasePool::current().drain();
    return t;
}

int runMain(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DEMO_EFFECTS_DIR PEER_DIR\n", argv[0]);
        return 2;
    }
    // Absolute: relative search-path entries are taken under the resource root.
    const std::string effectsDir = std::filesystem::absolute(argv[1]).string() + "/";
    const std::string peerDir = std::filesystem::absolute(argv[2]).string();
    // The heap thresholds the script runner sets (tools/runner/main.cpp).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, int(4 * 1024 * 1024 * sizeof(long)));
    // Both sides on llvmpipe with the same rasteriser threads.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Compile for real: no on-disk shader cache between runs.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("LP_NUM_THREADS", std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "4",
           1);
    // The engine's and the driver's console lines go to a log file.
    if (!std::freopen("gl_bench.log", "w", stderr))
        std::printf("gl bench: cannot open gl_bench.log\n");

    char pattern[] = "/tmp/gl-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp failed");
    const std::string dir = std::string(pattern) + "/";
    rc::FileUtils::shared().setResourceRoot(dir);
    rc::FileUtils::shared().setSearchPaths({"", effectsDir});
    newContext();
    rc::GLView::shared().setFrameSize(float(kWidth), float(kHeight));
    rc::SceneRunner::shared().setOpenGLView(&rc::GLView::shared());
    rc::Texture2D* sheet = rc::TextureCache::shared().addImage(spriteSheet(), "bench:sheet");
    if (!sheet) fail("cannot make the sprite sheet");

    // Ours: three runs of every case, batched and as before batching.
    std::map<std::pair<int, int>, std::vector<double>> wall, cpu, before;
    std::map<int, unsigned long> drawsAt;
    for (int run = 0; run < kRuns; ++run) {
        for (const SpriteSize& size : kSizes)
            for (int count : kCounts) {
                rc::Scene* scene = spriteScene(sheet, count, size);
                rc::AutoreleasePool::current().drain();
                const FrameFigures batched = measure(scene, Mode::Batched, framesFor(count));
                const FrameFigures old = measure(scene, Mode::NodeSpace, framesFor(count));
                wall[{sizeKey(size), count}].push_back(batched.wall);
                cpu[{sizeKey(size), count}].push_back(batched.cpu);
                before[{sizeKey(size), count}].push_back(old.wall);
                if (size.w == 1) drawsAt[count] = batched.draws;
                rc::SceneRunner::shared().replaceScene(rc::Scene::create());
                rc::SceneRunner::shared().mainLoop();
                scene->release();
                rc::AutoreleasePool::current().drain();
            }
    }

    // The same 1 px scene of 50,000 sprites drawn with 16-bit indices only
    // (as on ES 2.0 devices without 32-bit indices) and as this context
    // draws it, the two measured in turn: draw calls and frame times.
    const std::size_t perDraw = test::contextHasWideIndices() ? rc::BatchRenderer::kMaxQuadsWide
                                                              : rc::BatchRenderer::kMaxQuads;
    std::vector<double> shortWall, usualWall;
    unsigned long shortDraws = 0;
    {
        rc::Scene* scene = spriteScene(sheet, 50000, {1, 1});
        rc::AutoreleasePool::current().drain();
        // Each side in a context of its own (NarrowIndices.h), restored as
        // after a context loss.
        auto inContext = [](bool narrow) {
            test::setNarrowIndices(narrow);
            newContext();
            Java_com_reelcore_engine_ReelRenderer_nativeInit(nullptr, nullptr, kWidth, kHeight);
        };
        for (int run = 0; run < kRuns; ++run) {
            inContext(true);
            const FrameFigures f = measure(scene, Mode::Batched, framesFor(50000));
            shortWall.push_back(f.wall);
            shortDraws = f.draws;
            inContext(false);
            usualWall.push_back(measure(scene, Mode::Batched, framesFor(50000)).wall);
        }
        rc::SceneRunner::shared().replaceScene(rc::Scene::create());
        rc::SceneRunner::shared().mainLoop();
        scene->release();
        rc::AutoreleasePool::current().drain();
    }

    // The peer: three runs.
    std::vector<PeerRun> peers;
    std::string peerMissing;
    if (!onPath("love") || !onPath("xvfb-run")) {
        peerMissing =
            "peer skipped: `love` and `xvfb-run` must both be on the PATH "
            "(apt-get install love xvfb); our figures alone follow";
    } else {
        for (int run = 0; run < kRuns; ++run) {
            PeerRun r;
            if (runPeer(peerDir, &r)) peers.push_back(r);
        }
        if (peers.empty()) peerMissing = "peer skipped: it did not run (see gl_bench_peer.log)";
    }
    auto peerMs = [&](int size, int count) {
        std::vector<double> v;
        for (const PeerRun& r : peers) v.push_back(r.frameMs.at({size, count}));
        return median(v);
    };
    auto ours = [&](int size, int count) { return median(wall[{size, count}]) * 1e3; };

    std::printf("gl: %d x %d llvmpipe (LP_NUM_THREADS=%s), %s indices, medians of %d runs%s%s\n",
                kWidth, kHeight, std::getenv("LP_NUM_THREADS"),
                perDraw > rc::BatchRenderer::kMaxQuads ? "32-bit" : "16-bit", kRuns,
                peers.empty() ? "" : "; peer: ", peers.empty() ? "" : peers[0].renderer.c_str());
    if (!peerMissing.empty()) std::printf("%s\n", peerMissing.c_str());

    // CPU per sprite: the slope of the 1 px frame from 100 to 50,000 sprites.
    const int px = sizeKey(1, 1);
    const double slopeOurs = (ours(px, 50000) - ours(px, 100)) * 1e3 / 49900;
    const double slopeBefore =
        (median(before[{px, 50000}]) - median(before[{px, 100}])) * 1e6 / 49900;
    if (!peers.empty()) {
        const double slopePeer = (peerMs(px, 50000) - peerMs(px, 100)) * 1e3 / 49900;
        bench::report("sprites 1px cpu per sprite", slopeOurs, slopePeer, "peer", "us",
                      bench::Better::Lower, 1.0);
    }
    bench::report("sprites 1px cpu per sprite", slopeOurs, slopeBefore, "unbatched", "us",
                  bench::Better::Lower, 1.0);
    bench::report("sprites 1px thread cpu/sprite 50k", median(cpu[{px, 50000}]) * 1e6 / 50000,
                  slopeBefore, "unbatched", "us", bench::Better::Lower, 0);
    for (const SpriteSize& size : kSizes)
        for (int count : kCounts) {
            const std::string name = "sprites " + std::to_string(size.w) + "x" +
                                     std::to_string(size.h) + " frame n=" + std::to_string(count);
            const int key = sizeKey(size);
            // The goal against the peer from 100 sprites on (an empty frame
            // is only the clear and the present).
            if (!peers.empty())
                bench::report(name.c_str(), ours(key, count), peerMs(key, count), "peer", "ms",
                              bench::Better::Lower, count >= 100 ? 1.0 : 0);
            bench::report(name.c_str(), ours(key, count), median(before[{key, count}]) * 1e3,
                          "unbatched", "ms", bench::Better::Lower, 0);
        }
    for (int count : kCounts) {
        if (count == 0) continue;
        const std::string name = "draw calls, " + std::to_string(count) + " sprites 1 texture";
        // One draw where the context takes 32-bit indices, else one per 16,384.
        const double goal = std::ceil(count / double(perDraw));
        bench::reportFigure(name.c_str(), double(drawsAt[count]), "calls", bench::Better::Lower,
                            goal);
        if (!peers.empty())
            std::printf("%-34s peer draw calls %d\n", "", peers[0].draws.at({px, count}));
    }

    bench::reportFigure("draw calls, 50000 sprites 16-bit idx", double(shortDraws), "calls",
                        bench::Better::Lower,
                        std::ceil(50000 / double(rc::BatchRenderer::kMaxQuads)));
    bench::report("sprites 1px frame n=50000", median(usualWall) * 1e3, median(shortWall) * 1e3,
                  "16-bit idx", "ms", bench::Better::Lower, 0);

    // The mixed scene.
    mixedResources(dir);
    int changes = 0;
    rc::Scene* mixed = mixedScene(&changes);
    rc::AutoreleasePool::current().drain();
    std::vector<double> mixedOurs, mixedBefore;
    unsigned long mixedDraws = 0, mixedPerNode = 0;
    for (int run = 0; run < kRuns; ++run) {
        const FrameFigures b = measure(mixed, Mode::Batched, 60);
        const FrameFigures o = measure(mixed, Mode::NodeSpace, 60);
        mixedOurs.push_back(b.wall);
        mixedBefore.push_back(o.wall);
        mixedDraws = b.draws;
        mixedPerNode = o.draws;
    }
    bench::reportFigure("mixed scene draw calls", double(mixedDraws), "calls", bench::Better::Lower,
                        double(changes));
    bench::report("mixed scene draw calls", double(mixedDraws), double(mixedPerNode), "unbatched",
                  "calls", bench::Better::Lower, 0);
    bench::report("mixed scene frame", median(mixedOurs) * 1e3, median(mixedBefore) * 1e3,
                  "unbatched", "ms", bench::Better::Lower, 1.0);
    rc::SceneRunner::shared().replaceScene(rc::Scene::create());
    rc::SceneRunner::shared().mainLoop();
    mixed->release();
    rc::AutoreleasePool::current().drain();

    // GL restore.
    if (!rc::SpriteFrameCache::shared().addSpriteFramesWithFile("effects_atlas.json"))
        fail("cannot load effects_atlas.json from " + effectsDir);
    std::vector<double> restore200, restore6, separate;
    unsigned long builds200 = 0, builds6 = 0;
    std::string grey;
    rc::FileUtils::shared().getFileData("shaders/example_greyScale.fsh", &grey);
    for (int run = 0; run < kRuns; ++run) {
        rc::Scene* six = effectScene(6);
        rc::Scene* many = effectScene(200);
        rc::AutoreleasePool::current().drain();
        restore6.push_back(restoreTime(six, &builds6));
        rc::SceneRunner::shared().replaceScene(rc::Scene::create());
        rc::SceneRunner::shared().mainLoop();
        six->release();
        rc::AutoreleasePool::current().drain();
        restore200.push_back(restoreTime(many, &builds200));
        separate.push_back(separateBuilds(200, grey, run));
        rc::SceneRunner::shared().replaceScene(rc::Scene::create());
        rc::SceneRunner::shared().mainLoop();
        many->release();
        rc::AutoreleasePool::current().drain();
    }
    bench::report("restore 200 shader sprites", median(restore200) * 1e3, median(restore6) * 1e3,
                  "6 sprites", "ms", bench::Better::Lower, 0.5);
    bench::report("restore 200 shader sprites", median(restore200) * 1e3, median(separate) * 1e3,
                  "200 own programs", "ms", bench::Better::Lower, 0);
    bench::reportFigure("restore 200: program builds", double(builds200), "builds",
                        bench::Better::Lower, double(builds6));

    rc::SceneRunner::shared().reset();
    rc::AutoreleasePool::current().drain();
    g_context.reset();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main(int argc, char** argv) { return rc::bench::runMain(argc, argv); }
