// Game-server stream through the socket client to a script handler, against
// LuaSocket loaded from LuaJIT reading the same stream in a Lua loop (4-byte
// length, then the body, one Lua call per frame), and against a plain C
// reader as the ceiling, all in the same run:
//   - throughput (frames/s) with the script polling in a tight loop, and
//     (measured only) polling once per engine frame;
//   - latency from the server's write to the handler call (median, p99).
// Every result line comes from bench/helpers/BenchReport.h. The client's
// console lines and the engine log go to net_bench.log in the working
// folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/helpers/BenchReport.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/script/ScriptEngine.h"
#include "sources/net/LuaSocketManager.h"

namespace rc::bench {
namespace {

using Clock = std::chrono::steady_clock;

FILE* g_out = stdout;

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void putBE32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A stream of `count` frames of `size` bytes each.
std::string stream(int count, int size) {
    std::string s;
    s.reserve(static_cast<size_t>(count) * static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
        putBE32(s, static_cast<uint32_t>(size));
        for (int k = 4; k < size; ++k) s.push_back(static_cast<char>((i * 31 + k) & 0xFF));
    }
    return s;
}

// One loopback listener; each serve() accepts one connection and writes.
class Server {
public:
    Server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
            std::perror("bench server");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Server() { close(fd_); }
    int port() const { return port_; }

    // Accepts, writes `bytes`, then closes once `done` is set (a stopped
    // client keeps its socket open, so the server cannot wait for a close).
    std::thread serveBulk(const std::string& bytes, const std::atomic<bool>& done) {
        return std::thread([this, &bytes, &done] {
            int c = accept(fd_, nullptr, nullptr);
            writeAll(c, bytes.data(), bytes.size());
            closeWhenDone(c, done);
        });
    }
    // Accepts and writes `count` 16-byte frames carrying their write time,
    // each once the previous one was received (`received` counts them) and
    // `gapNanos` more have passed. With a gap the reader has finished with
    // the previous frame and waits idle when the next one comes, whatever it
    // does after a delivery; without one, a reader still busy after a
    // delivery finds the next frame waiting and saves its wake-up.
    std::thread servePings(int count, const std::atomic<int>& received,
                           const std::atomic<bool>& done, int64_t gapNanos) {
        return std::thread([this, count, &received, &done, gapNanos] {
            int c = accept(fd_, nullptr, nullptr);
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            for (int i = 0; i < count; ++i) {
                while (received.load() < i) std::this_thread::yield();
                int64_t due = nowNanos() + gapNanos;
                while (nowNanos() < due) std::this_thread::yield();
                std::string f;
                putBE32(f, 16);
                int64_t t = nowNanos();
                f.append(reinterpret_cast<const char*>(&t), sizeof t);
                putBE32(f, static_cast<uint32_t>(i));
                writeAll(c, f.data(), f.size());
            }
            closeWhenDone(c, done);
        });
    }

private:
    static void writeAll(int c, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    static void closeWhenDone(int c, const std::atomic<bool>& done) {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
};

struct Throughput {
    double seconds;
    long frames;
    long bytes;
    double fps() const { return frames / seconds; }
    double mbps() const { return bytes / seconds / 1e6; }
};

// The anchor: a blocking socket read into a 64 KB buffer, frames cut in place.
template <class OnFrame>
void plainRead(int port, long frames, OnFrame onFrame) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("plain reader connect");
        std::exit(1);
    }
    std::vector<char> buf(65536);
    size_t have = 0;
    long got = 0;
    while (got < frames) {
        ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        size_t at = 0;
        while (have - at >= 4) {
            const unsigned char* u = reinterpret_cast<const unsigned char*>(buf.data() + at);
            size_t len = (static_cast<size_t>(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
            if (have - at < len) break;
            onFrame(buf.data() + at, len);
            ++got;
            at += len;
        }
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
    }
    close(fd);
}

Throughput plainThroughput(const std::string& bytes, long frames) {
    Server server;
    std::atomic<bool> done{false};
    std::thread t = server.serveBulk(bytes, done);
    long total = 0;
    Clock::time_point start = Clock::now();
    plainRead(server.port(), frames,
              [&](const char*, size_t len) { total += static_cast<long>(len); });
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    t.join();
    return {s, frames, total};
}

lua_State* g_L = nullptr;

void runLua(const std::string& code) {
    if (luaL_loadstring(g_L, code.c_str()) != 0 || lua_pcall(g_L, 0, 0, 0) != 0) {
        std::fprintf(stderr, "bench script failed: %s\n", lua_tostring(g_L, -1));
        std::exit(1);
    }
}

double luaNumber(const char* name) {
    lua_getglobal(g_L, name);
    double v = lua_tonumber(g_L, -1);
    lua_pop(g_L, 1);
    return v;
}

// One engine frame, uncapped: posted tasks, scheduled updates, the pool.
int lua_frame(lua_State*) {
    rc::Scheduler::shared().runFrame(1.0f / 60);
    rc::AutoreleasePool::current().drain();
    return 0;
}

std::vector<double> g_latencies;

// The handler's probe: records write-to-handler latency of one ping frame.
int lua_ping(lua_State* L) {
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    if (n == 16) {
        int64_t t;
        std::memcpy(&t, s + 4, sizeof t);
        g_latencies.push_back((nowNanos() - t) / 1e3);
    }
    return 0;
}

Throughput scriptThroughput(const std::string& bytes, long frames, bool perFrame) {
    Server server;
    std::atomic<bool> done{false};
    std::thread t = server.serveBulk(bytes, done);
    lua_pushinteger(g_L, server.port());
    lua_setglobal(g_L, "PORT");
    lua_pushinteger(g_L, frames);
    lua_setglobal(g_L, "N");
    Clock::time_point start = Clock::now();
    runLua(std::string("local m = SocketManager:getInstance()\n"
                       "count, bytes = 0, 0\n"
                       "m:startSocket('127.0.0.1', PORT, function(s) count = count + 1; bytes = "
                       "bytes + #s end)\n") +
           // Both loops look their methods up once, as a hot loop would.
           (perFrame ? "local pop = m.popReceivedData\n"
                       "while count < N do bench_frame(); pop(m) end\n"
                     : "local pop = m.popReceivedData\n"
                       "while count < N do pop(m) end\n"));
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    runLua("SocketManager:getInstance():stop()");
    done = true;
    t.join();
    return {s, static_cast<long>(luaNumber("count")), static_cast<long>(luaNumber("bytes"))};
}

// ---- LuaSocket, in a plain LuaJIT state of its own

lua_State* g_anchor = nullptr;
std::atomic<int>* g_anchorReceived = nullptr;
std::vector<double> g_anchorLatencies;

// The anchor's probe: the body of a ping frame carries its write time.
int lua_anchorPing(lua_State* L) {
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    if (n == 12) {
        int64_t t;
        std::memcpy(&t, s, sizeof t);
        g_anchorLatencies.push_back((nowNanos() - t) / 1e3);
    }
    g_anchorReceived->fetch_add(1);
    return 0;
}

const char* const kAnchorLoop = R"(
local port, n, onFrame = ...
local socket = require('socket')
local c = assert(socket.tcp())
assert(c:connect('127.0.0.1', port))
c:setoption('tcp-nodelay', true)
local byte, receive = string.byte, c.receive
local count = 0
while count < n do
  local head = assert(receive(c, 4))
  local b1, b2, b3, b4 = byte(head, 1, 4)
  local body = assert(receive(c, b1 * 16777216 + b2 * 65536 + b3 * 256 + b4 - 4))
  onFrame(body)
  count = count + 1
end
c:close()
return count
)";

void openAnchor() {
    g_anchor = luaL_newstate();
    luaL_openlibs(g_anchor);
    if (luaL_loadstring(g_anchor, kAnchorLoop) != 0) {
        std::fprintf(stderr, "anchor chunk: %s\n", lua_tostring(g_anchor, -1));
        std::exit(1);
    }
    lua_setglobal(g_anchor, "anchorLoop");
    if (luaL_dostring(g_anchor,
                      "frames, bytes = 0, 0\n"
                      "function countFrame(s) frames = frames + 1; bytes = bytes + #s + 4 end\n") !=
        0) {
        std::fprintf(stderr, "anchor setup: %s\n", lua_tostring(g_anchor, -1));
        std::exit(1);
    }
    lua_pushcfunction(g_anchor, lua_anchorPing);
    lua_setglobal(g_anchor, "anchorProbe");
    // As on our side, the frame goes to a Lua function, which hands it to
    // the probe.
    if (luaL_dostring(g_anchor,
                      "count = 0\n"
                      "function anchorPing(s) count = count + 1; anchorProbe(s) end\n") != 0) {
        std::fprintf(stderr, "anchor setup: %s\n", lua_tostring(g_anchor, -1));
        std::exit(1);
    }
}

long runAnchor(int port, long frames, const char* handler) {
    lua_getglobal(g_anchor, "anchorLoop");
    lua_pushinteger(g_anchor, port);
    lua_pushinteger(g_anchor, static_cast<lua_Integer>(frames));
    lua_getglobal(g_anchor, handler);
    if (lua_pcall(g_anchor, 3, 1, 0) != 0) {
        std::fprintf(stderr, "LuaSocket loop: %s\n", lua_tostring(g_anchor, -1));
        std::exit(1);
    }
    long got = static_cast<long>(lua_tointeger(g_anchor, -1));
    lua_pop(g_anchor, 1);
    return got;
}

Throughput anchorThroughput(const std::string& bytes, long frames) {
    Server server;
    std::atomic<bool> done{false};
    std::thread t = server.serveBulk(bytes, done);
    luaL_dostring(g_anchor, "frames, bytes = 0, 0");
    Clock::time_point start = Clock::now();
    long got = runAnchor(server.port(), frames, "countFrame");
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    t.join();
    lua_getglobal(g_anchor, "bytes");
    long total = static_cast<long>(lua_tonumber(g_anchor, -1));
    lua_pop(g_anchor, 1);
    return {s, got, total};
}

struct Latency {
    double median, p99;
    std::vector<double> samples;  // microseconds, in arrival order
};

Latency summarize(std::vector<double> v) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return {sorted[sorted.size() / 2],
            sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], std::move(v)};
}

Latency plainLatency(int count, int64_t gapNanos) {
    Server server;
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::thread t = server.servePings(count, received, done, gapNanos);
    std::vector<double> samples;
    plainRead(server.port(), count, [&](const char* f, size_t len) {
        if (len != 16) return;
        int64_t stamp;
        std::memcpy(&stamp, f + 4, sizeof stamp);
        samples.push_back((nowNanos() - stamp) / 1e3);
        received++;
    });
    done = true;
    t.join();
    return summarize(samples);
}

Latency scriptLatency(int count, int64_t gapNanos) {
    Server server;
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::thread t = server.servePings(count, received, done, gapNanos);
    g_latencies.clear();
    lua_pushinteger(g_L, server.port());
    lua_setglobal(g_L, "PORT");
    lua_pushlightuserdata(g_L, &received);
    lua_setglobal(g_L, "RECEIVED");
    lua_pushinteger(g_L, count);
    lua_setglobal(g_L, "N");
    // The handler hands each frame to the probe, which counts it as received.
    lua_pushcfunction(g_L, [](lua_State* L) -> int {
        lua_ping(L);
        lua_getglobal(L, "RECEIVED");
        static_cast<std::atomic<int>*>(lua_touserdata(L, -1))->fetch_add(1);
        return 0;
    });
    lua_setglobal(g_L, "bench_ping");
    runLua(
        "local m = SocketManager:getInstance()\n"
        "count = 0\n"
        "m:startSocket('127.0.0.1', PORT, function(s) count = count + 1; bench_ping(s) end)\n"
        "local pop = m.popReceivedData\n"
        "while count < N do pop(m) end\n"
        "m:stop()\n");
    done = true;
    t.join();
    return summarize(g_latencies);
}

Latency anchorLatency(int count, int64_t gapNanos) {
    Server server;
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::thread t = server.servePings(count, received, done, gapNanos);
    g_anchorLatencies.clear();
    g_anchorReceived = &received;
    runAnchor(server.port(), count, "anchorPing");
    done = true;
    t.join();
    return summarize(g_anchorLatencies);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median m (min a .. max b)" of one side's figures over the rounds.
void spread(const char* name, const std::vector<double>& ours, const std::vector<double>& anchor) {
    auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::fprintf(g_out, "  %-32s rounds: ours %.4g .. %.4g, anchor %.4g .. %.4g\n", name, lo(ours),
                 hi(ours), lo(anchor), hi(anchor));
}

// Runs the `n` sides of round `round`, starting with a different one each
// round, so that no side always comes first or right after another.
void runRotated(const std::function<void()>* sides, int n, int round) {
    for (int i = 0; i < n; ++i) sides[(round + i) % n]();
}

// Usage: net_bench [--rounds N] [--only 64|16k|latency]. Each rate is the
// median of N rounds (default 5), each latency percentile one over the
// samples of all N rounds; a round measures every side once, one
// after the other in an order that turns from round to round, so a slow
// moment of the machine hits one round of every side rather than all of one
// side.
int runMain(int argc, char** argv) {
    int rounds = 5;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: net_bench [--rounds N] [--only 64|16k|latency]\n");
            return 2;
        }
    }
    // Results go to the real standard output; the client's lines and the
    // engine log (standard error) go to a log file.
    const char* logPath = "net_bench.log";
    int saved = dup(STDOUT_FILENO);
    g_out = fdopen(saved, "w");
    if (!g_out || !std::freopen(logPath, "w", stdout)) return 1;
    std::fflush(stderr);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    std::fprintf(g_out,
                 "socket client -> script handler: rates are medians of %d rounds, latencies "
                 "percentiles of all rounds' samples (console lines in build/%s)\n",
                 rounds, logPath);

    rc::ScriptEngine::start();
    g_L = rc::ScriptEngine::current()->luaState();
    luaopen_LuaSocketManager(g_L);
    lua_settop(g_L, 0);
    lua_pushcfunction(g_L, lua_frame);
    lua_setglobal(g_L, "bench_frame");
    openAnchor();

    struct Load {
        const char* name;
        const char* key;
        int frames;
        int size;
    };
    const Load loads[] = {{"64 B", "64", 200000, 64}, {"16 KB", "16k", 4000, 16384}};
    for (const Load& load : loads) {
        if (!only.empty() && only != load.key) continue;
        std::string bytes = stream(load.frames, load.size);
        std::vector<double> plain, anchor, tight, framed;
        for (int r = 0; r < rounds; ++r) {
            Throughput p{}, a{}, t{}, f{};
            const std::function<void()> sides[] = {
                [&] { p = plainThroughput(bytes, load.frames); },
                [&] { a = anchorThroughput(bytes, load.frames); },
                [&] { t = scriptThroughput(bytes, load.frames, false); },
                [&] { f = scriptThroughput(bytes, load.frames, true); }};
            runRotated(sides, 4, r);
            if (t.frames != load.frames || f.frames != load.frames || a.frames != load.frames) {
                std::fprintf(g_out, "frames lost: %ld, %ld and %ld of %d\n", t.frames, f.frames,
                             a.frames, load.frames);
                return 1;
            }
            plain.push_back(p.fps());
            anchor.push_back(a.fps());
            tight.push_back(t.fps());
            framed.push_back(f.fps());
        }
        std::string name = std::string("socket frames/s ") + load.name;
        bench::report(name.c_str(), median(tight), median(anchor), "LuaSocket", "frames/s",
                      bench::Better::Higher, 1.0, g_out);
        spread(name.c_str(), tight, anchor);
        name = std::string("socket frames/s ") + load.name + " ceiling";
        bench::report(name.c_str(), median(tight), median(plain), "plain C", "frames/s",
                      bench::Better::Higher, 0, g_out);
        name = std::string("socket frames/s ") + load.name + " 1 poll/frame";
        bench::report(name.c_str(), median(framed), median(anchor), "LuaSocket", "frames/s",
                      bench::Better::Higher, 0, g_out);
    }
    if (only.empty() || only == "latency") {
        // The goal is measured with a pause before each ping, so that on
        // both sides the reader waits idle for it, as it does for a server
        // message in play; back to back (info) a reader still busy after a
        // delivery finds the next ping already there.
        struct Pacing {
            const char* name;
            int pings;
            int64_t gapNanos;
            double goal;
        };
        const Pacing pacings[] = {{"", 3000, 100000, 1.0}, {" back to back", 3000, 0, 0}};
        for (const Pacing& pacing : pacings) {
            std::vector<double> plainP99, anchorP99, oursP99;
            std::vector<double> plainAll, anchorAll, oursAll;
            for (int r = 0; r < rounds; ++r) {
                Latency p{}, a{}, s{};
                const std::function<void()> sides[] = {
                    [&] { p = plainLatency(pacing.pings, pacing.gapNanos); },
                    [&] { a = anchorLatency(pacing.pings, pacing.gapNanos); },
                    [&] { s = scriptLatency(pacing.pings, pacing.gapNanos); }};
                runRotated(sides, 3, r);
                plainP99.push_back(p.p99);
                anchorP99.push_back(a.p99);
                oursP99.push_back(s.p99);
                plainAll.insert(plainAll.end(), p.samples.begin(), p.samples.end());
                anchorAll.insert(anchorAll.end(), a.samples.begin(), a.samples.end());
                oursAll.insert(oursAll.end(), s.samples.begin(), s.samples.end());
            }
            // A percentile over every round's samples of a side: a 1 % tail
            // of one round is too few samples to compare.
            Latency plain = summarize(plainAll), anchor = summarize(anchorAll),
                    ours = summarize(oursAll);
            std::string name = std::string("socket latency p99") + pacing.name;
            bench::report(name.c_str(), ours.p99, anchor.p99, "LuaSocket", "us",
                          bench::Better::Lower, pacing.goal, g_out);
            spread((name + " (each round)").c_str(), oursP99, anchorP99);
            name = std::string("socket latency median") + pacing.name;
            bench::report(name.c_str(), ours.median, anchor.median, "LuaSocket", "us",
                          bench::Better::Lower, 0, g_out);
            name = std::string("socket latency p99 ceiling") + pacing.name;
            bench::report(name.c_str(), ours.p99, plain.p99, "plain C", "us", bench::Better::Lower,
                          0, g_out);
        }
    }
    std::fflush(g_out);
    lua_close(g_anchor);
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main(int argc, char** argv) { return rc::bench::runMain(argc, argv); }
