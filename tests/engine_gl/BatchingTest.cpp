// The renderer's batch read through its counters: how many draw calls a
// frame makes for runs of equal state, and shared programs by source.
#include <cstring>
#include <memory>
#include <string>

#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/ProgressTimer.h"
#include "platform/engine/nodes/Sprite.h"
#include "tests/helpers/GlFixture.h"
#include "tests/helpers/NarrowIndices.h"
#include "tests/helpers/UnbatchedDrawing.h"

namespace rc::test {
namespace {

using Batching = GlTest;

// A scene of one sprite per letter of `pattern` ('a' or 'b': which of two
// 4 x 4 textures), in that order, at small random-looking positions.
rc::Scene* patternScene(const std::string& pattern, rc::Texture2D* a, rc::Texture2D* b) {
    rc::Scene* scene = rc::Scene::create();
    // The fixed seed gives the same positions in each run. The unsigned arithmetic wraps around by
    // definition, and both coordinates stay within 0 to 59.
    unsigned seed = 7;
    for (char c : pattern) {
        rc::Sprite* sprite = rc::Sprite::createWithTexture(c == 'a' ? a : b);
        seed = seed * 1103515245u + 12345u;
        sprite->setPosition(float(seed % 60), float((seed >> 8) % 60));
        // Children are added in the order of the letters, which is the painter's order the draw
        // counts depend on.
        scene->addChild(sprite);
    }
    return scene;
}

// Texture changes along the painter's order, the first bind included.
int textureChanges(const std::string& pattern) {
    // For "aabbba" this counts the first a, the first b and the return to a, so 3. An empty
    // pattern gives 0.
    int changes = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        changes += i == 0 || pattern[i] != pattern[i - 1];
    return changes;
}

class BatchingCounts : public Batching {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, since the textures below need its graphics
        // context.
        Batching::SetUp();
        a_ = rc::TextureCache::shared().addImage(makeImage(4, 4, [](int, int) { return kRed; }),
                                                 "a");
        b_ = rc::TextureCache::shared().addImage(makeImage(4, 4, [](int, int) { return kBlue; }),
                                                 "b");
        ASSERT_TRUE(a_ && b_);
    }
    rc::SceneRunner::RenderStats statsOf(const std::string& pattern) {
        frameOf(patternScene(pattern, a_, b_));
        // The counters describe the last frame only, so they are read before anything else is
        // drawn.
        return rc::SceneRunner::shared().renderStats();
    }
    rc::Texture2D* a_ = nullptr;
    rc::Texture2D* b_ = nullptr;
};

TEST_F(BatchingCounts, AThousandSpritesOfOneTextureAreOneDrawCall) {
    const rc::SceneRunner::RenderStats stats = statsOf(std::string(1000, 'a'));
    EXPECT_EQ(stats.lastFrameDrawCalls, 1u);
    EXPECT_EQ(stats.lastFrameBatchedQuads, 1000u);
    EXPECT_GT(stats.lastFrameCpuSeconds, 0.0);
    // Unbatched, the same frame is one draw per sprite.
    EXPECT_EQ(drawNodeByNode(), 1000u);
    {
        // The object acts for as long as it lives, hence the inner block: only the frame drawn
        // inside it is affected. No frame follows the block, so the batched-quad check after it
        // still speaks of this one.
        NodeSpaceDrawing inNodeSpace(rc::SceneRunner::shared().runningScene());
        frame();
        EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameDrawCalls, 1000u);
    }
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameBatchedQuads, 0u);
}

bool samePixels(const rc::Image& a, const rc::Image& b) {
    // The sizes are compared first, so memcmp runs over equal lengths. Two empty images count as
    // different, which keeps a failed read-back from passing as a match.
    return a.width() == b.width() && a.height() == b.height() && !a.empty() &&
           std::memcmp(a.data(), b.data(), a.dataLength()) == 0;
}

TEST_F(BatchingCounts, FiftyThousandSpritesAreOneDrawWithWideIndicesAndTheSamePixelsWithout) {
    // Tinted in turn and overlapping, so any change of painter's order shows.
    constexpr int kSprites = 50000;
    rc::Scene* scene = patternScene(std::string(kSprites, 'a'), a_, b_);
    const std::vector<rc::Node*>& sprites = scene->getChildren();
    // The tint scales red by a value from 0 to 254 that changes from sprite to sprite; sprite 10,
    // for example, gets 370 % 255 = 115.
    for (int i = 0; i < kSprites; ++i)
        static_cast<rc::Sprite*>(sprites[std::size_t(i)])
            ->setColor(rc::Color3B{std::uint8_t(i * 37 % 255), 0, 0});
    // The last sprite, untinted, lies on top of the others.
    sprites.back()->setPosition(30, 30);
    // A white tint leaves the texture's red as it is, so the pixel at (30, 30) is pure red only if
    // this sprite was drawn last.
    static_cast<rc::Sprite*>(sprites.back())->setColor(rc::Color3B{255, 255, 255});

    const rc::Image wide = frameOf(scene);
    const rc::SceneRunner::RenderStats stats = rc::SceneRunner::shared().renderStats();
    // The number of quads does not depend on the index width, so it is checked before the test may
    // be skipped.
    EXPECT_EQ(stats.lastFrameBatchedQuads, unsigned(kSprites));
    if (!contextHasWideIndices()) GTEST_SKIP() << "this context has no 32-bit indices";
    EXPECT_EQ(stats.lastFrameDrawCalls, 1u);
    EXPECT_EQ(at(wide, 30, 30), kRed);

    // A context without 32-bit indices (NarrowIndices.h): 16-bit draws.
    struct Narrow {
        // The destructor puts wide indices back even when an ASSERT leaves the test early. It is
        // held by a unique_ptr so that the switch can also be undone in the middle of the test.
        Narrow() { setNarrowIndices(true); }
        ~Narrow() { setNarrowIndices(false); }
    };
    auto narrow = std::make_unique<Narrow>();
    // The index width is looked at again when the context is restored, so the switch needs a loss
    // and a restore to take effect.
    ASSERT_NO_FATAL_FAILURE(loseContext());
    restoreAfterContextLoss();
    EXPECT_FALSE(contextHasWideIndices());
    // The running scene is drawn again without being rebuilt, so any difference in pixels comes
    // from the way it is drawn.
    const rc::Image narrowFrame = frame();
    // 16-bit indices reach 65536 vertices, too few for 50000 quads of four corners. The expected
    // count is the division rounded up, so a last, partly filled draw counts as well.
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameDrawCalls,
              (kSprites + rc::BatchRenderer::kMaxQuads - 1) / rc::BatchRenderer::kMaxQuads);
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameBatchedQuads, unsigned(kSprites));
    EXPECT_TRUE(samePixels(narrowFrame, wide)) << "the 16-bit draws differ from the single draw";

    // Back to a context with wide indices after the next loss: one draw again.
    narrow.reset();
    ASSERT_NO_FATAL_FAILURE(loseContext());
    restoreAfterContextLoss();
    EXPECT_TRUE(samePixels(frame(), wide));
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameDrawCalls, 1u);
}

TEST_F(BatchingCounts, InterleavedTexturesDrawOncePerTextureChange) {
    // A hundred letters in turn are the worst case: every sprite changes the texture, which makes
    // 100 draws.
    std::string alternating;
    for (int i = 0; i < 100; ++i) alternating += i % 2 ? 'b' : 'a';
    // The other patterns need 2, 3 and 3 draws. The last one returns to its first texture and
    // still needs a third draw, since joining both ends would change the painter's order.
    for (const std::string& pattern :
         {alternating, std::string("aaaabbbb"), std::string("aabbba"), std::string("abbbbbbbba")}) {
        const rc::SceneRunner::RenderStats stats = statsOf(pattern);
        EXPECT_EQ(int(stats.lastFrameDrawCalls), textureChanges(pattern)) << pattern;
        EXPECT_EQ(stats.lastFrameBatchedQuads, pattern.size()) << pattern;
    }
}

TEST_F(BatchingCounts, BlendFunctionAndOwnProgramsBreakTheRun) {
    rc::Scene* scene = patternScene("aaaa", a_, b_);
    const std::vector<rc::Node*>& sprites = scene->getChildren();
    rc::BlendFunc additive;
    // Only the destination factor differs, and that is enough to end a run of equal textures.
    additive.dst = GL_ONE;
    static_cast<rc::Sprite*>(sprites[1])->setBlendFunc(additive);  // a | a+ | a a
    frameOf(scene);
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameDrawCalls, 3u);

    // A sprite with a program of its own draws alone, between the runs.
    rc::Retained<rc::ShaderProgram> own = rc::ShaderCache::shared().sharedProgram(
        rc::ShaderCache::positionTextureColorVertexShader(),
        rc::ShaderCache::positionTextureColorFragmentShader());
    ASSERT_TRUE(own->isLinked());
    // The program is built from the same kind of texts as a standard one, yet it is a separate
    // object, and that alone has to break the run.
    EXPECT_NE(own.get(), rc::ShaderCache::shared().defaultTexturedProgram());
    // The blend function goes back to its default, so the program is the only difference left in
    // the scene.
    static_cast<rc::Sprite*>(sprites[1])->setBlendFunc(rc::BlendFunc());
    sprites[2]->setShaderProgram(own.get());  // a a | own | a
    frame();
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameDrawCalls, 3u);
    // The sprite with its own program is missing from this count: the three draws are a batch of
    // two, the single sprite, and a batch of one.
    EXPECT_EQ(rc::SceneRunner::shared().renderStats().lastFrameBatchedQuads, 3u);
}

TEST_F(BatchingCounts, LabelsAndTimersJoinTheRunOfTheirTexture) {
    savePng(makeImage(8, 8, [](int, int) { return kWhite; }), "glyphs.png");
    // The font names the same picture file that is loaded below, and the single draw call expected
    // at the end needs the label and the sprites to end up with one texture.
    writeText("font.json", R"({"texture": "glyphs.png", "lineHeight": 8, "base": 8,
        "chars": [[65, 0, 0, 4, 8, 0, 0, 4], [66, 4, 0, 4, 8, 0, 0, 4]]})");
    rc::Scene* scene = rc::Scene::create();
    rc::Texture2D* glyphs = rc::TextureCache::shared().addImage("glyphs.png");
    ASSERT_NE(glyphs, nullptr);
    rc::Sprite* before = rc::Sprite::createWithTexture(glyphs);
    rc::LabelBMFont* label = rc::LabelBMFont::create("ABAB", "font.json");
    rc::ProgressTimer* radial = rc::ProgressTimer::create(rc::Sprite::createWithTexture(glyphs));
    rc::ProgressTimer* bar = rc::ProgressTimer::create(rc::Sprite::createWithTexture(glyphs));
    ASSERT_TRUE(before && label && radial && bar);
    radial->setPercentage(60);  // rim at 0, 45, 135, 216 degrees: 3 triangles, 2 quads
    bar->setType(rc::ProgressTimer::Type::Bar);
    bar->setPercentage(50);
    // All four nodes lie on top of each other in this order, so they may share a draw only if it
    // keeps their order.
    for (rc::Node* n : std::initializer_list<rc::Node*>{before, label, radial, bar}) {
        n->setPosition(30, 30);
        scene->addChild(n);
    }
    frameOf(scene);
    const rc::SceneRunner::RenderStats stats = rc::SceneRunner::shared().renderStats();
    EXPECT_EQ(stats.lastFrameDrawCalls, 1u);
    // One quad for the sprite, four for the letters of "ABAB", two for the radial timer's three
    // triangles, and one for the bar.
    EXPECT_EQ(stats.lastFrameBatchedQuads, 1u + 4u + 2u + 1u);
}

TEST_F(Batching, SharedProgramsAreOnePerSourceAndContextAndLiveWithTheirHolders) {
    const char* vertex = rc::ShaderCache::positionTextureColorVertexShader();
    const char* fragment = rc::ShaderCache::positionTextureColorFragmentShader();
    // The cache is shared and may already hold programs, so the checks below compare with these
    // starting numbers and not with fixed ones.
    const std::size_t alive = rc::ShaderCache::shared().sharedProgramCount();
    const unsigned long builds = rc::ShaderProgram::buildCount();
    rc::Retained<rc::ShaderProgram> first =
        rc::ShaderCache::shared().sharedProgram(vertex, fragment);
    rc::Retained<rc::ShaderProgram> second =
        rc::ShaderCache::shared().sharedProgram(vertex, fragment);
    EXPECT_EQ(first.get(), second.get());
    // Two lookups, one build: the second was answered with the program the first one had made.
    EXPECT_EQ(rc::ShaderProgram::buildCount(), builds + 1);
    // Other attribute bindings are another program.
    rc::Retained<rc::ShaderProgram> other = rc::ShaderCache::shared().sharedProgram(
        vertex, fragment, {{rc::gl::kAttributePosition, 0}});
    EXPECT_NE(other.get(), first.get());
    EXPECT_EQ(rc::ShaderCache::shared().sharedProgramCount(), alive + 2);
    // Dropping the last holder lowers the count, so the cache itself does not keep a program
    // alive.
    other.reset();
    EXPECT_EQ(rc::ShaderCache::shared().sharedProgramCount(), alive + 1);

    // After a context loss the same texts build anew; the old program stays
    // with whoever still holds it, and its going leaves the new one alone.
    ASSERT_NO_FATAL_FAILURE(loseContext());
    restoreAfterContextLoss();
    rc::Retained<rc::ShaderProgram> rebuilt =
        rc::ShaderCache::shared().sharedProgram(vertex, fragment);
    // The old program is still held at this point, so its address cannot have been used again and
    // the comparison means something.
    EXPECT_NE(rebuilt.get(), first.get());
    EXPECT_TRUE(rebuilt->isLinked());
    // The old and the new program belong to the same texts. When the old one goes, it must not
    // take the new one's entry with it, which the next lookup would show by building another.
    first.reset();
    second.reset();
    EXPECT_EQ(rc::ShaderCache::shared().sharedProgram(vertex, fragment).get(), rebuilt.get());
    rebuilt.reset();
    // With all holders gone the count is back where it started, so the context loss left no stale
    // entry behind.
    EXPECT_EQ(rc::ShaderCache::shared().sharedProgramCount(), alive);
}

}  // namespace
}  // namespace rc::test
