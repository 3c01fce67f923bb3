// Cold start, measured from process spawn:
// - to the first frame: the script runner with a 1024 x 768 GL context
//   drawing one sprite (first_frame.lua: the frame drawn and finished),
//   against the floor of any engine on this GL, LuaJIT initialising EGL and
//   finishing one clear (egl_floor.lua). Both print the monotonic clock once
//   their frame is finished; the figure is that time less the spawn time.
//   Goal: at most 1.2 times the floor (a ratio of 0.83 or more);
// - to exit: the runner without GL running an empty script, against
//   `luajit -e ''`. Goal: 3 ms at most.
// Both sides draw on llvmpipe. The goal line keeps Mesa's on-disk shader
// cache as the driver has it (warm: any launch after the first); an info
// line turns it off, so the runner's first frame compiles and generates its
// shader code for real (a first launch). Each figure is the median of 20
// spawns a run, the sides in turns; medians of 3 runs.
//
//   startup_bench RUNNER BENCH_DIR PICTURE_DIR
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/helpers/BenchReport.h"

extern char** environ;

namespace rc::bench {
namespace {

constexpr int kRuns = 3;
constexpr int kSpawns = 20;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Spawned {
    double printed = 0;  // the clock the child printed (0: none)
    double exited = 0;   // when waitpid returned
    double started = 0;
};

// Runs `argv` with its standard output on a pipe; standard error to the log.
Spawned spawn(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) {
        std::perror("startup bench: pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned s;
    pid_t pid = 0;
    s.started = now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::printf("startup bench: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    s.exited = now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("startup bench: %s failed (status %d); see startup_bench.log\n", argv[0],
                    status);
        std::exit(1);
    }
    s.printed = std::atof(text.c_str());
    return s;
}

int runMain(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RUNNER BENCH_DIR PICTURE_DIR\n", argv[0]);
        return 2;
    }
    const std::string runner = argv[1], dir = argv[2], pictures = argv[3];
    if (!std::freopen("startup_bench.log", "w", stderr))
        std::printf("startup bench: cannot open startup_bench.log\n");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    char empty[] = "/tmp/startup-bench-XXXXXX.lua";
    const int fd = mkstemps(empty, 4);
    if (fd < 0) return 1;
    close(fd);

    const std::vector<std::string> first = {runner,        "--gl",   "1024x768",
                                            "--resources", pictures, dir + "/first_frame.lua"};
    const std::vector<std::string> floor = {"luajit", dir + "/egl_floor.lua"};
    const std::vector<std::string> bare = {runner, empty};
    const std::vector<std::string> luajit = {"luajit", "-e", ""};
    // Warm the page cache for both.
    spawn(first);
    spawn(floor);
    spawn(bare);
    spawn(luajit);

    std::vector<double> ours, peer, oursCold, peerCold, exitOurs, exitPeer;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<double> o, p, oc, pc, eo, ep;
        for (int i = 0; i < kSpawns; ++i) {
            Spawned a = spawn(first);
            o.push_back(a.printed - a.started);
            Spawned b = spawn(floor);
            p.push_back(b.printed - b.started);
            setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
            a = spawn(first);
            oc.push_back(a.printed - a.started);
            b = spawn(floor);
            pc.push_back(b.printed - b.started);
            unsetenv("MESA_SHADER_CACHE_DISABLE");
            Spawned c = spawn(bare);
            eo.push_back(c.exited - c.started);
            Spawned d = spawn(luajit);
            ep.push_back(d.exited - d.started);
        }
        ours.push_back(median(o));
        peer.push_back(median(p));
        oursCold.push_back(median(oc));
        peerCold.push_back(median(pc));
        exitOurs.push_back(median(eo));
        exitPeer.push_back(median(ep));
    }
    unlink(empty);
    std::printf(
        "startup: spawn to the first frame finished (1024 x 768, llvmpipe) and spawn to "
        "exit; medians of %d runs of %d spawns\n",
        kRuns, kSpawns);
    bench::report("cold start to first frame", median(ours) * 1e3, median(peer) * 1e3, "luajit+EGL",
                  "ms", bench::Better::Lower, 0.83);
    bench::report("  same, no shader cache", median(oursCold) * 1e3, median(peerCold) * 1e3,
                  "luajit+EGL", "ms", bench::Better::Lower, 0);
    bench::report("runner without GL to exit", median(exitOurs) * 1e3, median(exitPeer) * 1e3,
                  "luajit -e ''", "ms", bench::Better::Lower, 0);
    bench::reportFigure("runner without GL to exit", median(exitOurs) * 1e3, "ms",
                        bench::Better::Lower, 3.0);
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main(int argc, char** argv) { return rc::bench::runMain(argc, argv); }
