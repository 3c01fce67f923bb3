// Drawing a frame allocates nothing once the renderer's buffers have grown:
// the process's operator new is counted while a scene of sprites, a label
// and progress timers (with nested, rotated and reordered nodes) is visited
// and flushed.
#include <atomic>
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Sprite.h"
#include "tests/helpers/GlFixture.h"
#include "tests/helpers/UnbatchedDrawing.h"

namespace rc::test {
namespace {
std::atomic<bool> gCounting{false};
std::atomic<unsigned long> gAllocations{0};
}  // namespace
}  // namespace rc::test

// Replaces the process's operator new and delete, every unaligned form, so
// that each pair meets (the library's calls bind to these too). A test
// binary of its own, so no other test runs with them.
void* operator new(std::size_t size) {
    if (rc::test::gCounting.load(std::memory_order_relaxed)) rc::test::gAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (rc::test::gCounting.load(std::memory_order_relaxed)) rc::test::gAllocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace rc::test {
namespace {

using DrawAllocation = GlTest;

TEST_F(DrawAllocation, VisitingAndFlushingAFrameAllocatesNothing) {
    savePng(makeImage(8, 8, [](int x, int) { return x < 4 ? kRed : kGreen; }), "pic.png");
    writeText("font.json", R"({"texture": "pic.png", "lineHeight": 8, "base": 8,
        "chars": [[65, 0, 0, 4, 8, 0, 0, 4], [66, 4, 0, 4, 8, 0, 0, 4]]})");
    rc::Scene* scene = rc::Scene::create();
    for (int i = 0; i < 50; ++i) {
        rc::Sprite* parent = rc::Sprite::create("pic.png");
        ASSERT_NE(parent, nullptr);
        parent->setPosition(float(i), float(i));
        parent->setRotation(float(i * 7));
        rc::Sprite* child = rc::Sprite::create("pic.png");
        child->setScale(0.5f);
        parent->addChild(child, i % 2 ? -1 : 1);
        scene->addChild(parent, 50 - i);
    }
    rc::LabelBMFont* label = rc::LabelBMFont::create("ABBA\nBA", "font.json");
    rc::ProgressTimer* radial = rc::ProgressTimer::create(rc::Sprite::create("pic.png"));
    rc::ProgressTimer* bar = rc::ProgressTimer::create(rc::Sprite::create("pic.png"));
    ASSERT_TRUE(label && radial && bar);
    radial->setPercentage(70);
    bar->setType(rc::ProgressTimer::Type::Bar);
    bar->setPercentage(30);
    scene->addChild(label);
    scene->addChild(radial);
    scene->addChild(bar);
    // Batched, node by node and in node space (UnbatchedDrawing.h).
    for (int way = 0; way < 3; ++way) {
        std::unique_ptr<NodeSpaceDrawing> inNodeSpace;
        if (way == 2) inNodeSpace = std::make_unique<NodeSpaceDrawing>(scene);
        // The first frame of each way grows the buffers and caches.
        frameOf(scene);
        if (way == 1) drawNodeByNode();
        gAllocations = 0;
        gCounting = true;
        rc::RenderContext context{rc::BatchRenderer::shared(), rc::MatrixStack::modelView(),
                                  rc::MatrixStack::projection(), 0};
        context.modelView.push();
        if (way == 1)
            visitNodeByNode(scene, context);
        else
            scene->visit(context);
        context.modelView.pop();
        context.batch.flush();
        gCounting = false;
        EXPECT_EQ(gAllocations.load(), 0u) << "way " << way;
    }
}

}  // namespace
}  // namespace rc::test
