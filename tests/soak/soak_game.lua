-- The game's network side during the soak, run in the booted game's script
-- state (with the socket manager opened): a frame to the loopback game
-- server every few frames, each echo checked against what was sent, and a
-- new connection whenever the server closes one.
--
--   soak.start(port)  connects and schedules the per-frame function
--   soak.idle()       true when every frame sent has come back
--   soak.counts()     "sent N echoed N reconnects N mismatches N records N"

soak = {sent = 0, echoed = 0, reconnects = 0, mismatches = 0, records = 0}

local SEND_EVERY = 4  -- frames between two messages
local socket = SocketManager:getInstance()
local port
local expected = {}   -- frames sent and not yet echoed, oldest first
local first, last = 1, 0
local frameCount = 0

local function be32(n)
    return string.char(bit.band(bit.rshift(n, 24), 255), bit.band(bit.rshift(n, 16), 255),
                       bit.band(bit.rshift(n, 8), 255), bit.band(n, 255))
end

-- Frame n: its length (16 to 495 bytes, header included), then a body of
-- the sequence number and a filler that changes with it.
local function frameOf(n)
    local size = 16 + (n * 37) % 480
    local body = be32(n) .. string.rep(string.char(65 + n % 26), size - 8)
    return be32(size) .. body
end

local function onMessage(bytes)
    if #bytes == 18 and bytes:sub(1, 4) == "\0\0\0\0" then
        -- An error record: the server closed (or the connect failed). What
        -- was in flight is gone with the connection; start a new one.
        soak.records = soak.records + 1
        expected, first, last = {}, 1, 0
        soak.reconnects = soak.reconnects + 1
        socket:startSocket("127.0.0.1", port, onMessage)
        return
    end
    local want = expected[first]
    if want == nil or bytes ~= want then
        soak.mismatches = soak.mismatches + 1
    else
        expected[first] = nil
        first = first + 1
        soak.echoed = soak.echoed + 1
    end
end

function soak.start(serverPort)
    port = serverPort
    socket:startSocket("127.0.0.1", port, onMessage)
    Scheduler:scheduleScriptFunc(function()
        frameCount = frameCount + 1
        if frameCount % SEND_EVERY == 0 then
            soak.sent = soak.sent + 1
            local f = frameOf(soak.sent)
            last = last + 1
            expected[last] = f
            socket:sendMessage(f, #f)
        end
        -- One message per call; two calls a frame drain one message per
        -- SEND_EVERY frames with room to spare.
        socket:popReceivedData()
        socket:popReceivedData()
    end)
end

function soak.poll()
    socket:popReceivedData()
end

function soak.idle()
    return first > last
end

function soak.counts()
    return string.format("sent %d echoed %d reconnects %d mismatches %d records %d", soak.sent,
                         soak.echoed, soak.reconnects, soak.mismatches, soak.records)
end
