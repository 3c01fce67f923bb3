-- The socket manager as a game script reaches it through the script runner
-- (opened with --open socket). Needs no server: it checks the calls before any
-- connection, the argument errors, and a failed connect arriving as a record.

local function check(actual, expected, what)
    if actual ~= expected then
        error(string.format("%s: expected %q, got %q", what, tostring(expected), tostring(actual)), 2)
    end
end

local function errorOf(code)
    local f = assert(loadstring(code))
    local ok, e = pcall(f)
    return ok and "no error" or e
end

assert(SocketManager, "SocketManager is not registered (run with --open socket)")
m = SocketManager:getInstance()
check(tolua.type(m), "SocketManager", "instance type")

-- Before any startSocket there is no client: these do nothing.
m:sendMessage("abcd", 4)
m:stop()
check(select("#", m:popReceivedData()), 1, "popReceivedData result count")
check(m:popReceivedData(), nil, "popReceivedData result")

keep = function() end
local errors = {
    {"SocketManager.getInstance()", "#ferror in function 'getInstance'."},
    {"m:startSocket('127.0.0.1', 'x', keep)", "#ferror in function 'startSocket'."},
    {"m:startSocket('127.0.0.1', 1, nil)", "#ferror in function 'startSocket'."},
    {"m:sendMessage('abc')", "#ferror in function 'sendMessage'."},
    {"m:stop(1)", "#ferror in function 'stop'."},
    {"m:setLuaHandler(nil)", "#ferror in function 'setLuaHandler'."},
    {"m:popReceivedData(1)", "#ferror in function 'popReceivedData'."},
    {"SocketManager.stop(nil)", "invalid 'self' in function 'stop'"},
}
for _, case in ipairs(errors) do
    check(errorOf(case[1]), case[2], case[1])
end

-- A host name is not a dotted-quad address: no lookup, one record 10001.
local got = {}
m:startSocket("localhost", 80, function(bytes) got[#got + 1] = bytes end)
local record = "\0\0\0\0\1\246\0\0\0\0\0\0\1\246\0\0\39\17"
for _ = 1, 1000 do
    if #got > 0 then break end
    runner.pump(0.01)
    m:popReceivedData()
end
check(#got, 1, "records delivered")
check(got[1], record, "connect failure record")
runner.pump(0.05)
m:popReceivedData()
check(#got, 1, "records after the failure")
m:stop()
print("socket_surface: ok")
