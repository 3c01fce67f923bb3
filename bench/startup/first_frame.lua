-- A cold start of the script runner to its first frame: one sprite in a
-- scene, one frame drawn and finished (runner.frame finishes its GL work).
-- Prints the monotonic clock (seconds) then, as egl_floor.lua does.
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } first_timespec;
int clock_gettime(int clock, first_timespec* t);
]]
local scene = Scene:create()
local sprite = Sprite:create(arg[1] or "checker.png")
assert(sprite, "no sprite picture")
sprite:setPosition(Point(512, 384))
scene:addChild(sprite)
SceneRunner:shared():runWithScene(scene)
runner.frame()
local t = ffi.new("first_timespec")
ffi.C.clock_gettime(1, t)
io.write(string.format("%d.%09d\n", tonumber(t.tv_sec), tonumber(t.tv_nsec)))
