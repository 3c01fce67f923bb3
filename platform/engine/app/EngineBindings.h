// The engine's own script bindings, registered into every state the script
// engine creates: this list stands above the folders whose bindings it
// opens, and hands itself to the script engine as its state opener when the
// library loads (ScriptEngine::setStateOpener). Each binding sits beside its
// class and registers one class (or, for geometry, the Point and Size
// constructors) into the global module. Script surface, with the convention
// of binding/LuaBinding.h:
//
//   Point(x, y) -> {x=, y=}            Size(w, h) -> {width=, height=}
//   Object:    retain(), release(), getReferenceCount()
//   Node:      Node:create(), setPosition(p), getPosition(), setAnchorPoint(p),
//              getAnchorPoint(), setContentSize(s), getContentSize(),
//              setVisible(b), isVisible(), setScale(n), getScale(),
//              setRotation(n), getRotation(), setTag(n), getTag(),
//              setZOrder(n), getZOrder(), addChild(node [, z [, tag]]),
//              removeChild(node), removeFromParent(), removeAllChildren(),
//              getChildByTag(n), getChildrenCount(), getParent()
//   Layer:     Layer:create()                      (a Node)
//   Scene:     Scene:create()                      (a Node)
//   Sprite:    Sprite:create(file), Sprite:createWithSpriteFrameName(name),
//              setOpacity(n), getOpacity(), setFlipX(b), setFlipY(b)  (a Node)
//   LabelBMFont: LabelBMFont:create(text, fontFile) -> label, or nil when the
//              font (or its picture) cannot be loaded (an error line names
//              it); setString(text), getString(), setColor(r, g, b) (0..255
//              each, clamped), getColor() -> r, g, b, setOpacity(n),
//              getOpacity()  (a Node; fontFile is found through the search
//              path; the font format is in nodes/LabelBMFont.h)
//   SceneRunner: SceneRunner:shared(), getRunningScene(), runWithScene(scene),
//              replaceScene(scene), getContentScaleFactor(), getWinSize()
//   EventCenter: EventCenter:addObserver(name, fn), EventCenter:removeObserver(name),
//              EventCenter:post(name [, text])
//   Scheduler: Scheduler:scheduleScriptFunc(fn) -> id, Scheduler:unscheduleScriptFunc(id)
//   SpriteFrameCache: SpriteFrameCache:addSpriteFramesWithFile(atlasFile) -> boolean
//
// Created objects are autoreleased: a script keeps one by adding it to a
// parent (or by retain()) in the same frame.
#pragma once

struct lua_State;

namespace rc {

// Opens every binding of the list above, in dependency order; leaves the
// stack empty.
void openEngineBindings(lua_State* L);

}  // namespace rc
