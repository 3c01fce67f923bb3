-- first-game: the smallest game that uses what a real one does. It goes into
-- scripts.zip as the module "main" (no extension); the boot runs
-- require 'main' once the content is up to date.
--   a sprite      a coin picture from the content folder (coin.png)
--   a label       the balance and the game server's answer, in a bitmap font
--   a socket      one frame to the game server, echoed back
-- The analytics event is the host's (see host-script.txt): scripts do not
-- call the publisher SDK.
local config = require "config"            -- game server address
local content = require "content_version"  -- which release this archive is

-- The boot leaves the value serializer and the game-server socket out; a
-- game opens them from the library itself (already loaded by the host, so
-- its bare file name finds it, on a phone as on the desktop).
for _, opener in ipairs({"luaopen_binary", "luaopen_LuaSocketManager"}) do
    local open = assert(package.loadlib("libreelcore.so", opener))
    open()
end

local runner = SceneRunner:shared()
local win = runner:getWinSize()
local scene = Scene:create()
local layer = Layer:create()
scene:addChild(layer)

local coin = Sprite:create("coin.png")
coin:setPosition(Point(win.width / 2, win.height / 2 + 60))
coin:setScale(2)
layer:addChild(coin)

-- res/loading_font.json: the update screen's font (lower-case letters, digits,
-- ":", "%", ".", "-", "!", space).
local balance = LabelBMFont:create("coins: 1250", "res/loading_font.json")
balance:setColor(255, 220, 0)
balance:setPosition(Point(win.width / 2, win.height / 2 - 40))
layer:addChild(balance)

local status = LabelBMFont:create("content " .. content .. " - connecting", "res/loading_font.json")
status:setPosition(Point(win.width / 2, win.height / 2 - 90))
layer:addChild(status)

runner:runWithScene(scene)
print("first-game: main booted, content " .. content .. ", window " .. win.width .. "x" .. win.height)

-- Frames both ways: a 4-byte big-endian length (counting itself), then the
-- body. The handler also gets 18-byte error records: 4 zero bytes, 502 (2
-- bytes), 502 (8 bytes), then the code (4 bytes), all big-endian.
local function bigEndian32(n)
    return string.char(math.floor(n / 16777216) % 256, math.floor(n / 65536) % 256,
                       math.floor(n / 256) % 256, n % 256)
end
local function readBigEndian32(s, at)
    local a, b, c, d = s:byte(at, at + 3)
    return ((a * 256 + b) * 256 + c) * 256 + d
end

local manager = SocketManager:getInstance()
manager:startSocket(config.host, config.port, function(frame)
    if #frame == 18 and readBigEndian32(frame, 1) == 0 then
        local code = readBigEndian32(frame, 15)
        print("first-game: socket error record " .. code)
        status:setString("content " .. content .. " - socket error " .. code)
    else
        local message = binary.unpack(frame:sub(5))
        print("first-game: echo of " .. #frame .. " bytes: " .. message.hello .. " " .. message.coins)
        status:setString("content " .. content .. " - echo: " .. message.coins)
    end
    io.stdout:flush()
end)
local body = binary.pack({hello = "reel", coins = 1250})
local frame = bigEndian32(4 + #body) .. body
manager:sendMessage(frame, #frame)  -- sent once the connection is up

local elapsed = 0
Scheduler:scheduleScriptFunc(function(dt)
    elapsed = elapsed + dt
    coin:setRotation((elapsed * 120) % 360)
    manager:popReceivedData()  -- at most one frame or record a call
end)
CCAccountManager:hideIndicator()
