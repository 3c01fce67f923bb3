-- The engine's own script bindings, as a game script uses them. Runs with
-- --gl 64x64 and the fixtures folder as packaged resources.

-- The error a call raises, or "no error".
local function errorOf(f, ...)
    local ok, e = pcall(f, ...)
    return ok and "no error" or e
end

local function check(actual, expected, what)
    if actual ~= expected then
        error(string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)), 2)
    end
end

-- Geometry tables.
local p = Point(3, -4.5)
check(p.x, 3, "Point x")
check(p.y, -4.5, "Point y")
check(Size(10, 20).height, 20, "Size height")

-- A scene with a layer and a sprite.
local scene = Scene:create()
check(tolua.type(scene), "Scene", "scene type")
local layer = Layer:create()
scene:addChild(layer)
local sprite = Sprite:create("checker.png")
assert(sprite, "Sprite:create found no checker.png")
check(tolua.type(sprite), "Sprite", "sprite type")
check(sprite:getContentSize().width, 8, "sprite width")
layer:addChild(sprite, 1, 77)

-- Pushed as a Node, the sprite still arrives typed by its class.
local found = layer:getChildByTag(77)
check(tolua.type(found), "Sprite", "child type")
check(found, sprite, "child identity")
check(tolua.type(sprite:getParent()), "Layer", "parent type")
check(Sprite:create("no-such-file.png"), nil, "missing file")

sprite:setPosition(Point(32, 32))
check(sprite:getPosition().x, 32, "position x")
sprite:setAnchorPoint(Point(0.5, 0.5))
check(sprite:getAnchorPoint().y, 0.5, "anchor y")
sprite:setContentSize(Size(16, 16))
check(sprite:getContentSize().height, 16, "content size")
sprite:setVisible(false)
check(sprite:isVisible(), false, "visible")
sprite:setVisible(true)
sprite:setScale(2)
check(sprite:getScale(), 2, "scale")
sprite:setOpacity(300)
check(sprite:getOpacity(), 255, "opacity clamps")

-- Scene runner.
local runnerInstance = SceneRunner:shared()
check(tolua.type(runnerInstance), "SceneRunner", "runner type")
check(runnerInstance:getContentScaleFactor(), 1, "content scale factor")
runnerInstance:runWithScene(scene)
check(runnerInstance:getRunningScene(), scene, "running scene")
check(runnerInstance:getWinSize().width, 64, "window width")

-- Per-frame functions and events during frames.
local ticks, lastDt = 0, nil
local id = Scheduler:scheduleScriptFunc(function(dt) ticks = ticks + 1 lastDt = dt end)
runner.frame()
runner.frame()
check(ticks, 2, "ticks")
check(type(lastDt), "number", "dt")
Scheduler:unscheduleScriptFunc(id)
runner.frame()
check(ticks, 2, "ticks after unschedule")

local heard
EventCenter:addObserver("bindings_test", function(name, payload) heard = name .. ":" .. payload end)
EventCenter:post("bindings_test", "payload")
check(heard, "bindings_test:payload", "event")
EventCenter:removeObserver("bindings_test")

-- The convention's errors on engine classes.
local cases = {
    {function() sprite:setPosition(5) end, "#ferror in function 'setPosition'."},
    {function() sprite:setPosition(Point(1, 2), 3) end, "#ferror in function 'setPosition'."},
    {function() sprite:setVisible("yes") end, "#ferror in function 'setVisible'."},
    {function() sprite.setPosition(nil, Point(1, 2)) end, "invalid 'self' in function 'setPosition'"},
    {function() layer:addChild(nil) end, "#ferror in function 'addChild'."},
    {function() layer:addChild(sprite, "z") end, "#ferror in function 'addChild'."},
    {function() Sprite.create(Node, "checker.png") end, "#ferror in function 'create'."},
    {function() Sprite:create() end, "#ferror in function 'create'."},
    {function() runnerInstance:runWithScene(layer) end, "#ferror in function 'runWithScene'."},
    {function() runnerInstance.getRunningScene(nil) end, "invalid 'self' in function 'getRunningScene'"},
    {function() SceneRunner.shared({}) end, "#ferror in function 'shared'."},
}
for i, c in ipairs(cases) do check(errorOf(c[1]), c[2], "case " .. i) end

-- Drawing through GL and a snapshot.
runner.frame()
local shot = os.tmpname()
runner.snapshot(shot)
local f = assert(io.open(shot, "rb"))
check(f:read(8), "\137PNG\r\n\26\n", "snapshot is a PNG")
f:close()
os.remove(shot)

sprite:removeFromParent()
check(layer:getChildrenCount(), 0, "children after removal")

-- A created sprite that nothing keeps is gone after the frame; the script
-- value then resolves to nothing instead of reaching freed memory.
local loose = Sprite:create("checker.png")
runner.frame()
check(errorOf(function() loose:setPosition(Point(0, 0)) end), "invalid 'self' in function 'setPosition'", "dead sprite")
-- A kept one lives on.
local kept = Sprite:create("checker.png")
kept:retain()
runner.frame()
kept:setPosition(Point(1, 1))
kept:release()
