-- The shader effects on show: the six shader sprites in a row along the top
-- of the window, and a shader node glowing behind the reel.
--
--   local effects = require "effects_scene"
--   effects.build(parent, winSize)  -- adds everything to `parent`
--
-- build answers the table of what it made ({sprites = {...}, node = ...}),
-- or nil and a reason when the effects module or the atlas is missing.

local M = {}

M.atlas = "effects_atlas.json"
M.nodeVertexShader = "shaders/example_node.vsh"
M.nodeFragmentShader = "shaders/example_node.fsh"

-- Class name, frame name: one sprite per effect, left to right.
M.row = {
    {"ShaderSpriteBlur", "effects_stripes"},
    {"ShaderSpriteBloom", "effects_gem"},
    {"ShaderSpriteEdgeDetection", "effects_stripes"},
    {"ShaderSpriteNoise", "effects_gem"},
    {"ShaderSpriteGreyScale", "effects_gem"},
    {"ShaderSpriteLensFlare", "effects_stripes"},
}

function M.build(parent, win)
    if not ShaderNode or not ShaderSpriteBlur then
        return nil, "the shader effects module is not registered"
    end
    if not SpriteFrameCache or not SpriteFrameCache:addSpriteFramesWithFile(M.atlas) then
        return nil, "cannot load " .. M.atlas
    end

    local made = {sprites = {}}
    local count = #M.row
    local scale = math.min(0.9, win.width / (count * 140))
    for i, entry in ipairs(M.row) do
        local class, frame = _G[entry[1]], entry[2]
        local sprite = class:create(frame)
        if sprite then
            sprite:setPosition(Point(win.width * (i - 0.5) / count, win.height - 75))
            sprite:setScale(scale)
            parent:addChild(sprite)
            made.sprites[entry[1]] = sprite
        else
            print("effects: no frame " .. frame .. " for " .. entry[1])
        end
    end
    if made.sprites.ShaderSpriteBlur then made.sprites.ShaderSpriteBlur:setBlurSize(3) end

    local node = ShaderNode:shaderNodeWithVertex(M.nodeVertexShader, M.nodeFragmentShader)
    node:setPosition(Point(win.width / 2, win.height / 2 - 40))
    node:setScale(1.6)
    parent:addChild(node, -1)  -- behind the reel symbols
    made.node = node

    print("effects: six shader sprites and a shader node")
    return made
end

return M
