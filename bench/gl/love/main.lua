-- The sprite scene of bench/gl drawn by the peer engine, for the comparison:
-- N sprites of one 256 x 128 texture at the same pseudo-random positions as
-- our side (the same generator and seed), drawn one love.graphics.draw each,
-- which the peer batches by itself. Prints one line per case:
--   peer SIZE N FRAME_MS DRAW_CALLS
-- after a first line "peer renderer NAME VERSION VENDOR DEVICE", where FRAME_MS is the median frame (clear, N draws, present) and
-- DRAW_CALLS the peer's own count for the last frame. Arguments (after the
-- folder): the sprite sizes in pixels, a comma list ("1x1,64x32"), then the
-- sprite counts ("0,100,1000,10000,50000"), then frames per case.

local function sizeList(text, default)
    local out = {}
    for w, h in string.gmatch(text or default, "(%d+)x(%d+)") do
        out[#out + 1] = {tonumber(w), tonumber(h)}
    end
    return out
end

local function list(text, default)
    local out = {}
    for n in string.gmatch(text or default, "%d+") do out[#out + 1] = tonumber(n) end
    return out
end

-- Park-Miller minimal standard generator: exact in doubles and in C++.
local seed = 1
local function nextRandom()
    seed = (seed * 16807) % 2147483647
    return seed
end

local function texture()
    local data = love.image.newImageData(256, 128)
    data:mapPixel(function(x, y)
        return (x % 32) / 31, (y % 16) / 15, ((x + y) % 64) / 63, 1
    end)
    return love.graphics.newImage(data)
end

local function median(values)
    table.sort(values)
    return values[math.floor(#values / 2) + 1]
end

function love.run()
    local args = love.arg and love.arg.parseGameArguments and love.arg.parseGameArguments(arg) or arg
    local sizes = sizeList(args[1], "1x1,64x32")
    local counts = list(args[2], "0,100,1000,10000,50000")
    local frames = (list(args[3], "60"))[1]
    local name, version, vendor, device = love.graphics.getRendererInfo()
    io.write(string.format("peer renderer %s %s %s %s\n", name, version, vendor, device))
    local image = texture()
    local getTime = love.timer.getTime
    local draw = love.graphics.draw
    for _, size in ipairs(sizes) do
        local w, h = size[1], size[2]
        local quad = love.graphics.newQuad(0, 0, w, h, 256, 128)
        for _, n in ipairs(counts) do
            seed = 1
            local xs, ys = {}, {}
            for i = 1, n do
                xs[i] = nextRandom() % (1024 - w)
                ys[i] = nextRandom() % (768 - h)
            end
            local times, drawCalls = {}, 0
            for f = 1, frames + 10 do
                love.event.pump()
                local start = getTime()
                love.graphics.clear(0, 0, 0, 1)
                for i = 1, n do draw(image, quad, xs[i], ys[i]) end
                drawCalls = love.graphics.getStats().drawcalls
                love.graphics.present()
                if f > 10 then times[#times + 1] = getTime() - start end
            end
            io.write(string.format("peer %dx%d %d %.6f %d\n", w, h, n, median(times) * 1e3,
                                   drawCalls))
            io.flush()
        end
    end
    return function() return 0 end
end
