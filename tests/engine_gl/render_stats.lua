-- runner.stats(): the renderer's counters as a script reads them. Runs with
-- --gl 64x64 and the script tests' fixtures as packaged resources.
local function check(actual, expected, what)
    if actual ~= expected then
        error(string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)), 2)
    end
end

local scene = Scene:create()
for i = 1, 300 do
    local sprite = Sprite:create("checker.png")
    assert(sprite, "Sprite:create found no checker.png")
    sprite:setPosition(Point(i % 64, (i * 7) % 64))
    scene:addChild(sprite)
end
SceneRunner:shared():runWithScene(scene)
runner.frame()
runner.frame()

local stats = runner.stats()
check(stats.lastFrameDrawCalls, 1, "draw calls of 300 sprites of one texture")
check(stats.lastFrameBatchedQuads, 300, "quads of the last frame")
check(stats.frames, 2, "frames")
check(stats.drawCalls, 2, "draw calls in all")
check(stats.batchedQuads, 600, "quads in all")
-- Default programs are built when first used: sprites use only the textured one.
check(stats.programBuilds, 1, "program builds")
assert(type(stats.lastFrameCpuMs) == "number" and stats.lastFrameCpuMs > 0,
       "last frame's CPU time: " .. tostring(stats.lastFrameCpuMs))
print("render stats ok")
