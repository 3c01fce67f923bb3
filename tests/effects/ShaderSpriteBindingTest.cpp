// The effects' script binding in a real LuaJIT state with tolua++: classes,
// results typed by class, inheritance from the engine's types, and the
// binding errors scripts see.
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/engine/binding/LuaBinding.h"
#include "platform/engine/script/ScriptEngine.h"
#include "sources/effects/ShaderNode.h"
#include "sources/effects/ShaderSpriteBlur.h"
#include "sources/effects/ShaderSpriteLuaBinding.h"
#include "tests/effects/EffectsFixture.h"

namespace rc::test {
namespace {

// Runs Lua snippets against the registered effect classes and checks the outcome from both sides:
// assertions inside the script, and C++ reads of the objects it leaves in globals. SetUp builds
// the GL context, a test frame and the script state in that order, then registers the classes;
// TearDown stops the scripts before the context goes. Snippets that need a C++ check afterwards
// must assign to globals, because locals vanish with their chunk.
class ShaderSpriteBinding : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        // Width and height differ so that a step computed from the wrong axis shows up.
        addFrame("plain", makeImage(32, 16, [](int, int) { return 0xffffffffu; }));
        rc::ScriptEngine::start();
        L = rc::ScriptEngine::current()->luaState();
        // The opener leaves one result on the stack, which is cleared so every snippet starts from
        // an empty one.
        ASSERT_EQ(luaopen_ShaderSprite_luabinding(L), 1);
        lua_settop(L, 0);
    }
    void TearDown() override {
        rc::ScriptEngine::stop();
        EffectsTest::TearDown();
    }

    // Runs `code`; answers "" on success, else the error value as text.
    std::string run(const std::string& code) {
        // The chunk is called only if it compiled. Either failure leaves its error value on top of
        // the stack, while success asks for no results and leaves nothing.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            // lua_isstring accepts numbers too, so a numeric error value is reported as its
            // digits; other types get the fixed text.
            std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
            lua_settop(L, 0);
            return error;
        }
        return "";
    }

    // Reads a global as a borrowed pointer and restores the stack. The Lua variable does not keep
    // the C++ object alive, so use the result before the autorelease pool drains unless something
    // else, such as a parent, owns the object.
    template <class T>
    T* global(const char* name) {
        lua_getglobal(L, name);
        T* object = rc::binding::toObject<T>(L, -1);
        lua_pop(L, 1);
        return object;
    }

    // Belongs to the script engine: fetched in SetUp and not to be used after TearDown stops the
    // engine.
    lua_State* L = nullptr;
};

TEST_F(ShaderSpriteBinding, CreatesObjectsTypedByTheirClass) {
    EXPECT_EQ(run(R"(
        for _, class in ipairs({"ShaderSpriteBlur", "ShaderSpriteBloom",
                                "ShaderSpriteEdgeDetection", "ShaderSpriteNoise",
                                "ShaderSpriteGreyScale", "ShaderSpriteLensFlare"}) do
            local sprite = _G[class]:create("plain")
            assert(tolua.type(sprite) == class, class .. " gave " .. tolua.type(sprite))
            assert(_G[class]:create("no such frame") == nil, class)
            sprite:setOpacity(128)  -- a Sprite
            assert(sprite:getContentSize().width == 32)  -- a Node
        end
        blur = ShaderSpriteBlur:create("plain")
        blur:setBlurSize(2)
        node = ShaderNode:shaderNodeWithVertex("shaders/example_node.vsh",
                                               "shaders/example_node.fsh")
        assert(tolua.type(node) == "ShaderNode")
        node:setPosition(Point(100, 50))
        assert(node:getPosition().x == 100)
    )"),
              "");
    // The frame is 32 x 16, so a blur size of 2 gives the step (0.0625, 0.125).
    EXPECT_EQ(global<reel::ShaderSpriteBlur>("blur")->blurStep(), rc::Point(2.0f / 32, 2.0f / 16));
    EXPECT_EQ(global<reel::ShaderNode>("node")->center(), rc::Point(100, 50));
    EXPECT_TRUE(global<reel::ShaderNode>("node")->shaderProgram()->isLinked());
}

TEST_F(ShaderSpriteBinding, SetPositionGoesThroughTheNodesOwnPosition) {
    // With a factor of 2 the centre differs from the position, so the result shows that the
    // script's call updated the node's centre in pixels and not just its position.
    rc::SceneRunner::shared().setContentScaleFactor(2);
    EXPECT_EQ(run(R"(
        node = ShaderNode:shaderNodeWithVertex("shaders/example_node.vsh",
                                               "shaders/example_node.fsh")
        node:setPosition(Point(100, 50))
    )"),
              "");
    EXPECT_EQ(global<reel::ShaderNode>("node")->center(), rc::Point(200, 100));
}

TEST_F(ShaderSpriteBinding, WrongArgumentsRaiseTheBindingErrors) {
    // The shader files named here do not exist, but the node is created all the same and serves as
    // a valid receiver for the cases below.
    ASSERT_EQ(run(R"(
        blur = ShaderSpriteBlur:create("plain")
        bloom = ShaderSpriteBloom:create("plain")
        node = ShaderNode:shaderNodeWithVertex("a.vsh", "a.fsh")
    )"),
              "");
    // Covers missing, mistyped and surplus arguments, plus bad receivers. A call with a dot
    // instead of a colon passes the string where the class belongs, and handing `bloom` to the
    // blur's setter shows that a sibling class is refused.
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"ShaderSpriteBlur:create()", "#ferror in function 'create'."},
        {"ShaderSpriteBlur:create({})", "#ferror in function 'create'."},
        {"ShaderSpriteBlur:create('plain', 1)", "#ferror in function 'create'."},
        {"ShaderSpriteBlur.create('plain')", "#ferror in function 'create'."},
        {"blur:setBlurSize()", "#ferror in function 'setBlurSize'."},
        {"blur:setBlurSize('wide')", "#ferror in function 'setBlurSize'."},
        {"blur:setBlurSize(1, 2)", "#ferror in function 'setBlurSize'."},
        {"ShaderSpriteBlur.setBlurSize(bloom, 1)", "#ferror in function 'setBlurSize'."},
        {"node:setPosition(nil)", "#ferror in function 'setPosition'."},
        {"node:setPosition(1, 2)", "#ferror in function 'setPosition'."},
        {"node:setPosition(Point(1, 2), 3)", "#ferror in function 'setPosition'."},
        {"ShaderNode:shaderNodeWithVertex('a.vsh')", "#ferror in function 'shaderNodeWithVertex'."},
        {"ShaderNode:shaderNodeWithVertex('a.vsh', {})",
         "#ferror in function 'shaderNodeWithVertex'."},
        {"ShaderNode.shaderNodeWithVertex('a.vsh', 'a.fsh')",
         "#ferror in function 'shaderNodeWithVertex'."},
    };
    // All cases share one Lua state; `run` empties the stack after an error, so one failure does
    // not disturb the next. The message must match in full.
    for (const auto& c : cases) EXPECT_EQ(run(c.code), c.error) << c.code;
    // tolua++ lets nil through as a string; it names no frame.
    EXPECT_EQ(run("assert(ShaderSpriteLensFlare:create(nil) == nil)"), "");
}

TEST_F(ShaderSpriteBinding, DeadInstancesRaiseInvalidSelf) {
    ASSERT_EQ(run(R"(
        blur = ShaderSpriteBlur:create("plain")
        node = ShaderNode:shaderNodeWithVertex("a.vsh", "a.fsh")
    )"),
              "");
    // Destroys both objects while the Lua globals still refer to them. The calls below pass valid
    // arguments, so what fails is the dead receiver, reported with a different message from the
    // argument errors.
    rc::AutoreleasePool::current().drain();  // nothing kept them
    EXPECT_EQ(run("blur:setBlurSize(1)"), "invalid 'self' in function 'setBlurSize'");
    EXPECT_EQ(run("node:setPosition(Point(1, 2))"), "invalid 'self' in function 'setPosition'");
}

// The demo's effects module builds its scene from the demo's own atlas and
// shader files, and everything in it draws with a linked program.
TEST_F(ShaderSpriteBinding, DemoSceneShowsTheSixSpritesAndANode) {
    // The demo's script folder goes in front of the existing package path so its module is found
    // first. `made` and `layer_` are globals on purpose: the first keeps the module's result
    // reachable, the second is read from C++ below.
    ASSERT_EQ(run(std::string("package.path = '") + REELCORE_EFFECTS_DIR +
                  "/scripts/?.lua;' .. package.path\n" + R"(
        local effects = require "effects_scene"
        local scene = Scene:create()
        local layer = Layer:create()
        scene:addChild(layer)
        made = assert(effects.build(layer, SceneRunner:shared():getWinSize()))
        SceneRunner:shared():runWithScene(scene)
        local count = 0
        for class, sprite in pairs(made.sprites) do
            assert(tolua.type(sprite) == class)
            count = count + 1
        end
        assert(count == 6, count)
        assert(tolua.type(made.node) == "ShaderNode")
        assert(layer:getChildrenCount() == 7)
        layer_ = layer
    )"),
              "");
    const rc::Image image = frame();
    // The running scene owns the layer, so the pointer is still good after the frame. It is
    // fetched through its base type, which is enough to walk the children.
    rc::Node* layer = global<rc::Node>("layer_");
    ASSERT_NE(layer, nullptr);
    for (rc::Node* child : layer->getChildren()) {
        ASSERT_TRUE(child->shaderProgram() && child->shaderProgram()->isLinked());
        // Positions serve directly as window pixels, which holds while the layer sits unscaled at
        // the origin and the content scale factor is 1.
        const rc::Point p = child->getPosition();
        EXPECT_NE(hex(at(image, int(p.x), int(p.y))), hex(0x000000ff)) << p.x << "," << p.y;
    }
}

}  // namespace
}  // namespace rc::test
