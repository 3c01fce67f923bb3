// A long session of the game, as the Java host drives it, watched for memory
// that grows: the demo content booted through the renderer's natives after
// a content update from the dev server, its effects scene drawn for more than
// 20,000 frames, with GL context losses, trips to the background, game-server
// traffic through the scripts' socket manager (a loopback echo server that
// closes the connection now and then) and analytics events to the dev
// server's collector.
//
// Every 1,000 frames, once nothing is in flight (every echo back, every
// event answered), the test takes a sample: the C allocator's bytes in use
// (mallinfo2), the part of them the JVM holds itself (its native memory
// tracking), what the allocator holds from the system, the Lua heap, the
// Java heap after a collection, the resident size, threads and descriptors.
// The library's share of the native heap (C allocator minus the JVM's own)
// may grow by less than kGrowthBoundKb from the end of the warm-up to the
// end, and threads and descriptors may not pile up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/script/ScriptEngine.h"
#include "platform/engine/settings/Settings.h"
#include "sources/shell/ModuleOpeners.h"
#include "sources/shell/ScriptBoot.h"
#include "tests/helpers/Jvm.h"
#include "tests/helpers/MemoryFigures.h"
#include "tests/helpers/TempDir.h"

extern char** environ;

namespace rc::test {
namespace {

// Frames after the boot, the warm-up among them, and how often to sample.
constexpr int kFrames = 20000;
constexpr int kWarmupFrames = 5000;
constexpr int kSampleEvery = 1000;
// Samples compared on each side (see the end of the test): as many as span
// a whole cycle of five connections (1,200 frames each).
constexpr std::size_t kWindow = 6;
// Growth allowed for the library's native heap after the warm-up: 64 kB.
// Between the two windows compared lie some 12,000 frames, 3,000 game-server
// messages, 150 analytics events, 10 reconnections and 2 GL context losses;
// any leak per frame or per message (the smallest block takes 32 bytes), of
// 512 bytes an event or of 8 kB a reconnection goes past the bound. Run as
// CTest runs it (no per-thread caches in the C allocator, see
// CMakeLists.txt), the figure stays within 4 kB from the third thousand
// frames on, but a sample may catch a connection's buffers in passing (120
// kB), hence the windows.
constexpr long kGrowthBoundKb = 64;
// The surface: small, so that drawing stays cheap for Mesa's software renderer.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
// The game server closes the connection after this many echoes.
constexpr int kCloseEvery = 300;

// ---- the game server ----

// Echoes every frame (4-byte big-endian total length, then the body) on
// 127.0.0.1; closes the connection after every closeEvery-th echo and takes
// the next. Allocates nothing once started, so it adds nothing to the
// process's heap figures.
class EchoGameServer {
public:
    explicit EchoGameServer(int closeEvery) : closeEvery_(closeEvery) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listen_, 8) == 0) {
            socklen_t len = sizeof a;
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoGameServer() {
        stop_ = true;
        if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) std::perror("wake the game server");
        thread_.join();
        close(listen_);
        close(wake_[0]);
        close(wake_[1]);
    }
    int port() const { return port_; }
    long echoed() const { return echoed_; }
    long connections() const { return connections_; }

private:
    // Waits until fd is readable or the server stops; false when stopping.
    bool waitReadable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stop_) {
            int r = poll(p, 2, 200);
            if (r < 0 && errno != EINTR) return false;
            if (p[1].revents) return false;
            if (r > 0 && p[0].revents) return true;
        }
        return false;
    }
    static bool writeAll(int fd, const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= size_t(w);
        }
        return true;
    }
    void serve() {
        while (!stop_ && waitReadable(listen_)) {
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++connections_;
            size_t held = 0;
            int echoedHere = 0;
            while (echoedHere < closeEvery_ && waitReadable(fd)) {
                ssize_t n = recv(fd, buffer_.data() + held, buffer_.size() - held, 0);
                if (n <= 0) break;
                held += size_t(n);
                size_t at = 0;
                bool ok = true;
                while (held - at >= 4 && echoedHere < closeEvery_) {
                    const unsigned char* b = reinterpret_cast<unsigned char*>(buffer_.data() + at);
                    size_t length =
                        size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
                    if (length < 4 || length > buffer_.size()) {
                        ok = false;
                        break;
                    }
                    if (held - at < length) break;
                    if (!writeAll(fd, buffer_.data() + at, length)) {
                        ok = false;
                        break;
                    }
                    at += length;
                    ++echoedHere;
                    ++echoed_;
                }
                if (!ok) break;
                std::memmove(buffer_.data(), buffer_.data() + at, held - at);
                held -= at;
            }
            close(fd);
        }
    }

    const int closeEvery_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<long> echoed_{0};
    std::atomic<long> connections_{0};
    std::array<char, 1 << 16> buffer_{};
    std::thread thread_;
};

// ---- the dev server (update server and analytics collector) ----

// reelcore-devserver in a process of its own (its memory stays out of this
// process's figures), serving the demo's update content and collecting
// analytics events into a log file, one line each.
class DevServer {
public:
    DevServer(const std::string& folder) : log_(folder + "analytics.log") {
        const std::string portFile = folder + "devserver.port";
        const std::string output = folder + "devserver.out";
        std::vector<std::string> args = {
            rc::test::Jvm::buildDir() + "/bin/reelcore-devserver",
            "--port-file=" + portFile,
            "--roles=update,analytics",
            "--content=" + rc::test::Jvm::buildDir() + "/demo/server",
            "--update-quiet",
            "--analytics-log=" + log_,
        };
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        for (int i = 0; i < 200 && pid_ > 0 && port_ == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~DevServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Events the collector answered so far.
    long events() const {
        std::ifstream in(log_);
        long lines = 0;
        for (std::string line; std::getline(in, line);) lines += !line.empty();
        return lines;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// ---- JNI calls, as the host makes them ----

void callStatic(const char* cls, const char* name, const char* sig, ...) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass c = env->FindClass(cls);
    ASSERT_NE(c, nullptr) << cls;
    jmethodID m = env->GetStaticMethodID(c, name, sig);
    ASSERT_NE(m, nullptr) << cls << "." << name;
    va_list args;
    va_start(args, sig);
    env->CallStaticVoidMethodV(c, m, args);
    va_end(args);
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        ADD_FAILURE() << cls << "." << name << " threw";
    }
    env->DeleteLocalRef(c);
}

bool callStaticBoolean(const char* cls, const char* name, const char* sig, jint a, jint b) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass c = env->FindClass(cls);
    jmethodID m = env->GetStaticMethodID(c, name, sig);
    const bool ok = env->CallStaticBooleanMethod(c, m, a, b) == JNI_TRUE;
    env->ExceptionClear();
    env->DeleteLocalRef(c);
    return ok;
}

const char kRenderer[] = "com/reelcore/engine/ReelRenderer";
const char kSdk[] = "com/zok_sdk/ZOKSDK";
const char kAnalytics[] = "com/zok/sdk/ZOKSDK";

void render() { callStatic(kRenderer, "nativeRender", "()V"); }

// ---- the JVM's side of the figures ----

// Java heap in use after a collection, and committed, in kB.
void javaHeapKb(long* used, long* committed) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass system = env->FindClass("java/lang/System");
    env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "gc", "()V"));
    jclass runtimeClass = env->FindClass("java/lang/Runtime");
    jobject runtime = env->CallStaticObjectMethod(
        runtimeClass, env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;"));
    const jlong total =
        env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "totalMemory", "()J"));
    const jlong free =
        env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "freeMemory", "()J"));
    *used = long((total - free) / 1024);
    *committed = long(total / 1024);
    env->DeleteLocalRef(runtime);
    env->DeleteLocalRef(runtimeClass);
    env->DeleteLocalRef(system);
}

// What the JVM itself has taken from the C allocator, in kB, from its native
// memory tracking summary ("malloc: NNNKB #N" under "Total:"); -1 when the
// tracking is off or the text has another form.
long jvmMallocKb() {
    JNIEnv* env = rc::test::Jvm::get().env();
    if (env->PushLocalFrame(32) != 0) return -1;
    long kb = -1;
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    jobject server = env->CallStaticObjectMethod(
        factory, env->GetStaticMethodID(factory, "getPlatformMBeanServer",
                                        "()Ljavax/management/MBeanServer;"));
    jclass nameClass = env->FindClass("javax/management/ObjectName");
    jstring nameText = env->NewStringUTF("com.sun.management:type=DiagnosticCommand");
    jobject name = env->NewObject(
        nameClass, env->GetMethodID(nameClass, "<init>", "(Ljava/lang/String;)V"), nameText);
    jclass stringClass = env->FindClass("java/lang/String");
    jclass objectClass = env->FindClass("java/lang/Object");
    jobjectArray arguments = env->NewObjectArray(1, stringClass, env->NewStringUTF("summary"));
    jobjectArray params = env->NewObjectArray(1, objectClass, arguments);
    jobjectArray signature =
        env->NewObjectArray(1, stringClass, env->NewStringUTF("[Ljava.lang.String;"));
    jclass serverClass = env->FindClass("javax/management/MBeanServerConnection");
    jobject result = nullptr;
    if (server && name) {
        result = env->CallObjectMethod(
            server,
            env->GetMethodID(serverClass, "invoke",
                             "(Ljavax/management/ObjectName;Ljava/lang/String;[Ljava/lang/"
                             "Object;[Ljava/lang/String;)Ljava/lang/Object;"),
            name, env->NewStringUTF("vmNativeMemory"), params, signature);
    }
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        result = nullptr;
    }
    if (result) {
        const char* text = env->GetStringUTFChars(static_cast<jstring>(result), nullptr);
        if (const char* total = std::strstr(text, "Total:")) {
            if (const char* malloc = std::strstr(total, "malloc: ")) kb = std::atol(malloc + 8);
        }
        env->ReleaseStringUTFChars(static_cast<jstring>(result), text);
    }
    env->PopLocalFrame(nullptr);
    return kb;
}

// ---- samples ----

struct Sample {
    int frame = 0;
    long nativeKb = 0;     // C allocator, in use
    long jvmNativeKb = 0;  // the JVM's own part of it
    long luaKb = 0;        // the Lua heap (LuaJIT's own allocator)
    long javaUsedKb = 0;
    long javaCommittedKb = 0;
    long heldKb = 0;  // C allocator, taken from the system
    long rssKb = 0;
    int threads = 0;
    int descriptors = 0;
    long libraryKb() const { return nativeKb - jvmNativeKb; }
};

long luaHeapKb() {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (!engine) return 0;
    lua_State* L = engine->luaState();
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);  // what the first collection's finalizers let go
    return lua_gc(L, LUA_GCCOUNT, 0);
}

Sample takeSample(int frame) {
    Sample s;
    s.frame = frame;
    s.luaKb = luaHeapKb();
    javaHeapKb(&s.javaUsedKb, &s.javaCommittedKb);
    s.jvmNativeKb = jvmMallocKb();
    s.nativeKb = long(rc::test::mallocInUseBytes() / 1024);
    s.heldKb = long(rc::test::mallocHeldBytes() / 1024);
    s.rssKb = rc::test::residentKb();
    s.threads = rc::test::threadCount();
    s.descriptors = rc::test::openDescriptorCount();
    return s;
}

void printSample(const Sample& s) {
    std::printf("soak: %6d %10ld %10ld %10ld %10ld %8ld %10ld %10ld %8ld %7d %5d\n", s.frame,
                s.nativeKb, s.jvmNativeKb, s.libraryKb(), s.heldKb, s.luaKb, s.javaUsedKb,
                s.javaCommittedKb, s.rssKb, s.threads, s.descriptors);
    std::fflush(stdout);
}

// Runs a Lua chunk in the game's state; answers its first result as text, or
// the error.
std::string lua(const std::string& chunk) {
    rc::ScriptEngine* engine = rc::ScriptEngine::current();
    if (!engine) return "error: no script engine";
    lua_State* L = engine->luaState();
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        out = std::string("error: ") + lua_tostring(L, -1);
    } else if (lua_isstring(L, -1) || lua_isboolean(L, -1)) {
        out =
            lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false") : lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return out;
}

// Runs frames (a millisecond apart, so that workers get the CPU) until
// done() holds or `seconds` pass; answers done().
template <class Done>
bool framesUntil(Done done, double seconds, long* frames) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        render();
        ++*frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// REELCORE_SOAK_FRAMES runs a longer (or shorter) session by hand: a whole
// number of thousands, at least the warm-up and two sample windows.
int framesToRun() {
    const char* text = std::getenv("REELCORE_SOAK_FRAMES");
    const int frames = text ? std::atoi(text) : kFrames;
    const int least = kWarmupFrames + 2 * int(kWindow) * kSampleEvery;
    return frames >= least ? frames / kSampleEvery * kSampleEvery : kFrames;
}

TEST(Soak, TwentyThousandFramesKeepTheNativeHeapFlat) {
    const int frames = framesToRun();
    rc::test::TempDir folder("reelcore-soak");
    const std::string writable = folder.file("writable/");
    std::filesystem::create_directories(writable);
    const std::string resources = rc::test::Jvm::buildDir() + "/demo/res";

    DevServer devserver(folder.path());
    ASSERT_GT(devserver.port(), 0)
        << "the dev server did not start (" << folder.path() << "devserver.out)";
    EchoGameServer game(kCloseEvery);
    ASSERT_GT(game.port(), 0);
    rc::overrideSetting("update_host", devserver.host());
    rc::overrideSetting("analytics_host", devserver.host());

    rc::test::Jvm::configure({{}, {}, {"-XX:NativeMemoryTracking=summary"}});
    JNIEnv* env = rc::test::Jvm::get().env();

    // As the host starts: the SDK's path, analytics, then the surface and the
    // renderer's first init (version check, update, boot).
    {
        jstring path = env->NewStringUTF(writable.c_str());
        callStatic(kSdk, "initializeSDK", "(Ljava/lang/String;)V", path);
        jstring token = env->NewStringUTF("soak-token");
        callStatic(kAnalytics, "nativeInitAnalytics", "(Ljava/lang/String;I)V", token, jint(1));
        jstring res = env->NewStringUTF(resources.c_str());
        callStatic(kRenderer, "nativeSetPaths", "(Ljava/lang/String;Ljava/lang/String;)V", res,
                   path);
        env->DeleteLocalRef(path);
        env->DeleteLocalRef(token);
        env->DeleteLocalRef(res);
    }
    ASSERT_TRUE(callStaticBoolean(kRenderer, "nativeCreateSurface", "(II)Z", kWidth, kHeight));
    callStatic(kRenderer, "nativeInit", "(II)V", jint(kWidth), jint(kHeight));

    long extraFrames = 0;
    ASSERT_TRUE(framesUntil(
        [] {
            return !reel::scriptBootError().empty() ||
                   lua("return package.loaded.main ~= nil and package.loaded.effects_scene ~= "
                       "nil") == "true";
        },
        60, &extraFrames))
        << "the scripts did not boot";
    ASSERT_EQ(reel::scriptBootError(), "");
    ASSERT_EQ(lua("return SpriteFrameCache ~= nil and ShaderNode ~= nil"), "true");

    // The game's network side.
    lua_State* L = rc::ScriptEngine::current()->luaState();
    ASSERT_TRUE(reel::openExtraModule(L, "socket"));
    ASSERT_EQ(lua("dofile('" SOAK_GAME_SCRIPT "') return 'loaded'"), "loaded");
    ASSERT_EQ(lua("soak.start(" + std::to_string(game.port()) + ")"), "");

    long tracked = 0;  // events this test asked for
    auto track = [&](const char* name, const char* sig, auto... args) {
        callStatic(kAnalytics, name, sig, args...);
        ++tracked;
    };
    jstring player = env->NewStringUTF("soak-player");

    std::printf("soak: %6s %10s %10s %10s %10s %8s %10s %10s %8s %7s %5s\n", "frame", "native kB",
                "JVM's kB", "library kB", "held kB", "Lua kB", "Java kB", "Java cm kB", "RSS kB",
                "threads", "fds");
    std::vector<Sample> samples;
    const long eventsAtBoot = devserver.events();
    const auto started = std::chrono::steady_clock::now();
    for (int frame = 0; frame <= frames; ++frame) {
        if (frame % kSampleEvery == 0) {
            // Nothing in flight: every echo back, every event answered.
            const long wanted = tracked;
            const bool settled = framesUntil(
                [&] {
                    return lua("return soak.idle()") == "true" &&
                           devserver.events() - eventsAtBoot >= wanted;
                },
                30, &extraFrames);
            ASSERT_TRUE(settled) << "frame " << frame << ": " << lua("return soak.counts()") << ", "
                                 << devserver.events() - eventsAtBoot << " of " << wanted
                                 << " events answered";
            samples.push_back(takeSample(frame));
            printSample(samples.back());
            if (frame == frames) break;
        }
        if (frame % 100 == 50) track("nativeTrackLogin", "(Ljava/lang/String;)V", player);
        if (frame % 1000 == 700) {
            jstring id = env->NewStringUTF(("soak-" + std::to_string(frame)).c_str());
            jstring currency = env->NewStringUTF("USD");
            track("nativeTrackCharge", "(Ljava/lang/String;Ljava/lang/String;D)V", id, currency,
                  jdouble(0.99));
            env->DeleteLocalRef(id);
            env->DeleteLocalRef(currency);
        }
        if (frame % 1000 == 300) {
            // To the background for a few frame times and back, as the host
            // does: the session ends and starts again.
            callStatic(kRenderer, "nativeOnPause", "()V");
            track("nativeTrackSession", "()V");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            callStatic(kRenderer, "nativeOnResume", "()V");
            track("nativeTrackStart", "()V");
        }
        if (frame % 5000 == 2500) {
            // A GL context loss: every GL object gone, then the restore.
            callStatic(kRenderer, "nativeDestroySurface", "()V");
            ASSERT_TRUE(
                callStaticBoolean(kRenderer, "nativeCreateSurface", "(II)Z", kWidth, kHeight));
            callStatic(kRenderer, "nativeInit", "(II)V", jint(kWidth), jint(kHeight));
        }
        render();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    env->DeleteLocalRef(player);

    const std::string counts = lua("return soak.counts()");
    std::printf(
        "soak: %d frames (and %ld while waiting) in %.1f s; game server: %s, %ld "
        "connections; analytics: %ld events answered\n",
        frames, extraFrames, seconds, counts.c_str(), game.connections(), devserver.events());

    // The session was what it claims: drawn, talked, tracked.
    EXPECT_EQ(reel::scriptBootError(), "");
    EXPECT_GE(rc::SceneRunner::shared().framesDrawn(), static_cast<unsigned long>(frames));
    EXPECT_NE(rc::SceneRunner::shared().runningScene(), nullptr);
    EXPECT_EQ(lua("return soak.mismatches"), "0") << counts;
    EXPECT_GE(std::atol(lua("return soak.echoed").c_str()), frames / 4 - 100) << counts;
    EXPECT_GE(game.connections(), frames / 4 / kCloseEvery) << counts;
    EXPECT_GE(devserver.events() - eventsAtBoot, tracked);

    // The smallest of the samples of each window: a sample may catch a
    // connection's buffers or a worker's allocation in passing, a leak shows
    // in every sample.
    ASSERT_GE(samples.back().jvmNativeKb, 0) << "no native memory figure from the JVM";
    const std::size_t warm = kWarmupFrames / kSampleEvery;
    ASSERT_GE(samples.size(), warm + 2 * kWindow);
    auto lowest = [&](std::size_t from) {
        long kb = samples[from].libraryKb();
        for (std::size_t i = from; i < from + kWindow; ++i)
            kb = std::min(kb, samples[i].libraryKb());
        return kb;
    };
    const long afterWarmup = lowest(warm);
    const long atTheEnd = lowest(samples.size() - kWindow);
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    std::printf(
        "soak: the library's native heap %ld kB at the start, %ld kB after the warm-up, "
        "%ld kB at the end (lowest of %zu samples); RSS %ld, %ld, %ld kB\n",
        first.libraryKb(), afterWarmup, atTheEnd, kWindow, first.rssKb, samples[warm].rssKb,
        last.rssKb);
    EXPECT_LT(atTheEnd - afterWarmup, kGrowthBoundKb)
        << "the library's native heap grew after the warm-up";
    // Workers and connections come and go; none may pile up.
    EXPECT_LE(last.threads, samples[warm].threads + 2);
    EXPECT_LE(last.descriptors, samples[warm].descriptors + 2);
}

}  // namespace
}  // namespace rc::test
