-- A stand-in game server for first-game: accepts connections on 127.0.0.1
-- and sends every byte back (so each frame comes back whole). Writes its
-- port to PORTFILE; ends after SECONDS (default 300).
--   luajit echo_server.lua PORTFILE [SECONDS]      (lua-socket)
local socket = require "socket"
local portFile, lifetime = arg[1], tonumber(arg[2] or "300")
assert(portFile, "usage: luajit echo_server.lua PORTFILE [SECONDS]")
local server = assert(socket.bind("127.0.0.1", 0))
local _, port = server:getsockname()
local f = assert(io.open(portFile .. ".tmp", "w"))
f:write(port, "\n")
f:close()
assert(os.rename(portFile .. ".tmp", portFile))
server:settimeout(0.05)
local clients = {}
local deadline = socket.gettime() + lifetime
while socket.gettime() < deadline do
    local client = server:accept()
    if client then
        client:settimeout(0)
        client:setoption("tcp-nodelay", true)
        clients[#clients + 1] = client
    end
    for i = #clients, 1, -1 do
        local c = clients[i]
        local data, err, partial = c:receive(65536)
        local got = data or partial
        if got and #got > 0 then c:send(got) end
        if err == "closed" then
            c:close()
            table.remove(clients, i)
        end
    end
end
