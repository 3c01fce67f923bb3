-- The demo game's entry point: a reel of symbols spinning on a dark table.
-- Shows that the boot worked: the scene draws, the symbols move, and the
-- host's progress dialog is dismissed once the first frame is up.

local runner = SceneRunner:shared()
local win = runner:getWinSize()

local scene = Scene:create()
local layer = Layer:create()
scene:addChild(layer)

local symbols = {}
for i = 1, 5 do
    local s = Sprite:create("reel_symbol.png")
    s:setPosition(Point(win.width * i / 6, win.height / 2))
    s:setScale(1.5)
    layer:addChild(s)
    symbols[i] = s
end

-- Other demo screens, when their modules are in the archives.
local ok, effects = pcall(require, "effects_scene")
if ok and type(effects) == "table" and effects.build then
    effects.build(layer, win)
end

if runner:getRunningScene() then
    runner:replaceScene(scene)
else
    runner:runWithScene(scene)
end

local elapsed = 0
local dismissed = false
Scheduler:scheduleScriptFunc(function(dt)
    elapsed = elapsed + dt
    for i, s in ipairs(symbols) do
        local phase = elapsed * 3 + i
        s:setPosition(Point(win.width * i / 6, win.height / 2 + math.sin(phase) * win.height / 4))
        s:setRotation((elapsed * 90 + i * 20) % 360)
    end
    if not dismissed then
        dismissed = true
        if CCAccountManager then CCAccountManager:hideIndicator() end
    end
end)

print("demo: main booted, window " .. win.width .. "x" .. win.height)

-- Account and store results from the host reach the scripts.
local account = CCAccountManager:sharedAccountManager()
account:init("facebook")
account:setListener(function(r)
    if type(r.user) == "table" then
        print("demo: logged in as " .. r.user.name .. " (" .. r.user.id .. ")")
    elseif r.user then
        print("demo: login failed")
    end
    io.stdout:flush()
end)
local store = AndroidStoreKit:sharedStoreKit()
store:setTransactionCompletedListener(function(data, signature)
    print("demo: purchase consumed " .. data)
    io.stdout:flush()
end)
store:setTransactionErrorListener(function(code, message)
    print("demo: purchase error " .. code .. " " .. message)
    io.stdout:flush()
end)
EventCenter:addObserver("NotificationPurchaseProductCompleted", function(_, payload)
    print("demo: purchase result " .. tostring(payload))
    io.stdout:flush()
end)
account:logIn()
store:purchaseProductWithID("gem.10", "demo")
