-- The peer's window for the sprite benchmark: 1024 x 768, no vsync, only
-- the modules the scene needs.
function love.conf(t)
    t.identity = "reelcore-gl-bench"
    t.window.title = "gl bench"
    t.window.width = 1024
    t.window.height = 768
    t.window.vsync = 0
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.video = false
    t.modules.touch = false
end
