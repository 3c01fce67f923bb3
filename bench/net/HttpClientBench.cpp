// The engine HTTP client against the curl program, both posting to the same
// loopback server in the same run:
// - 2,000 POSTs of 64 bytes sent at once (every send, then the main thread
//   runs its tasks until the last answer is delivered), against `curl -Z`
//   with 50 transfers in parallel;
// - 2,000 POSTs one at a time (the next sent from the previous one's
//   answer), against the curl program posting them one after another over
//   one reused connection.
// The figure is microseconds a request over the whole batch. curl's own
// start-up (one curl run of one request, measured the same way) is taken off
// its batches, so both sides count only the requests. The server is one
// thread with epoll: HTTP/1.1 keep-alive, TCP_NODELAY, a 2-byte answer; it
// counts the connections each side opened. Medians of three runs; the two
// sides take turns within each run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/BenchReport.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/scheduler/Scheduler.h"

namespace rc::bench {
namespace {

using Clock = std::chrono::steady_clock;
// Batch size of both sides, and the divisor in perRequest(). The report names carry 2000 and 50 as
// plain text, so a change to kRequests or kCurlParallel has to be made there too.
constexpr int kRequests = 2000;
// Odd, so that median() lands on a true middle sample.
constexpr int kRuns = 3;
constexpr int kCurlParallel = 50;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Sorts its own copy, so the caller's samples keep their run order. {3, 1, 2} gives index 1, which
// is 2; an even count gives the upper of the two middle values, and no samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One-thread HTTP/1.1 server on 127.0.0.1: keep-alive, TCP_NODELAY, every
// request with a Content-Length answered "ok".
class Server {
public:
    // Leaves the port at 0, so the kernel picks a free one and getsockname() reads it back for the
    // URL. The thread starts last because serve() uses the listener, the epoll set and the wake
    // pipe at once.
    Server() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4096) != 0) {
            std::perror("http bench: bind/listen");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        epoll_ = epoll_create1(0);
        wake_ = eventfd();
        add(listener_);
        add(wake_);
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        // The flag is set before the byte is written, so the loop woken by that byte sees it. The
        // join comes before the closes because the server thread uses these descriptors and
        // connections_ until it ends.
        stop_ = true;
        const char b = 1;
        if (write(wakeWrite_, &b, 1) < 0) std::perror("http bench: wake");
        thread_.join();
        for (auto& c : connections_) close(c.first);
        close(listener_);
        close(epoll_);
        close(wake_);
        close(wakeWrite_);
    }
    int port() const { return port_; }
    // Connections accepted so far.
    long accepted() const { return accepted_.load(); }
    long answered() const { return answered_.load(); }

private:
    // Despite the name this makes a pipe: the read end is returned for epoll to watch, the write
    // end is kept in wakeWrite_ for the destructor.
    int eventfd() {
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        wakeWrite_ = fds[1];
        return fds[0];
    }
    void add(int fd) {
        epoll_event e{};
        // Level-triggered, since EPOLLET is not set: a descriptor with unread input is reported
        // again by the next epoll_wait().
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }
    void serve() {
        epoll_event events[256];
        static const char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        while (!stop_) {
            // The one-second timeout makes the loop look at stop_ again even with no traffic. A
            // failed wait returns -1, which skips the event loop and tries again.
            const int n = epoll_wait(epoll_, events, 256, 1000);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                // The byte is left unread: it is written once stop_ is set, so the while condition
                // ends the loop after this batch of events.
                if (fd == wake_) continue;
                if (fd == listener_) {
                    // One event can stand for many waiting connections, so accept until the
                    // non-blocking listener has none left.
                    for (;;) {
                        int c = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
                        if (c < 0) break;
                        int one = 1;
                        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        // Creates the connection's input buffer, empty even if the kernel hands
                        // out a descriptor number used before.
                        connections_[c].clear();
                        ++accepted_;
                        add(c);
                    }
                    continue;
                }
                // Holds what has arrived but not been answered, so a request split over several
                // reads is completed by later events.
                std::string& in = connections_[fd];
                char buffer[16384];
                bool closed = false;
                for (;;) {
                    const ssize_t got = read(fd, buffer, sizeof buffer);
                    if (got > 0) {
                        in.append(buffer, std::size_t(got));
                        continue;
                    }
                    // A read of 0 means the peer closed its side; EAGAIN or EWOULDBLOCK just means
                    // that no more input is there for now.
                    closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                std::string out;
                // Answers each complete request in the buffer, and gathers the answers in out so
                // that they leave in one send.
                for (;;) {
                    const std::size_t end = in.find("\r\n\r\n");
                    if (end == std::string::npos) break;
                    std::size_t length = 0;
                    // Steps through the header a line at a time. The search for a line end stops
                    // at `end` at the latest, so p then becomes end + 2 and the loop finishes.
                    // With no Content-Length the body counts as empty.
                    for (std::size_t p = 0; p < end;) {
                        const std::size_t eol = in.find("\r\n", p);
                        if (strncasecmp(in.c_str() + p, "content-length:", 15) == 0)
                            length = std::strtoul(in.c_str() + p + 15, nullptr, 10);
                        p = eol + 2;
                    }
                    // With the blank line at offset 100 and a 64-byte body, the request takes 100
                    // + 4 + 64 = 168 bytes. With fewer in the buffer it stays there until more
                    // input comes.
                    if (in.size() < end + 4 + length) break;
                    in.erase(0, end + 4 + length);
                    out.append(kAnswer, sizeof kAnswer - 1);
                    ++answered_;
                }
                // MSG_NOSIGNAL turns a write to a connection the peer has dropped into an error
                // here, instead of a SIGPIPE that would end the benchmark.
                if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0)
                    closed = true;
                if (closed) {
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    // Comes last because `in` refers to this map entry.
                    connections_.erase(fd);
                }
            }
        }
    }

    int listener_ = -1, epoll_ = -1, wake_ = -1, wakeWrite_ = -1, port_ = 0;
    // Unanswered input by descriptor. It has no lock: the server thread alone uses it until the
    // destructor has joined that thread.
    std::map<int, std::string> connections_;
    // Atomic because the main thread reads the connection count while the server thread runs.
    std::atomic<long> accepted_{0}, answered_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kBody(64, 'x');

class Counter : public rc::Object {
public:
    int answered = 0;
    int failed = 0;
};

// Sends one POST of kBody. `then`, if given, runs after the answer has been counted, so it can
// decide from counter->answered whether to go on.
void post(Counter* counter, const std::string& url, std::function<void()> then = nullptr) {
    auto* request = new rc::HttpRequest();
    request->setMethod(rc::HttpRequest::Method::POST);
    request->setUrl(url);
    request->setBody(kBody.data(), kBody.size());
    request->setResponseCallback(counter, [counter, then](rc::HttpClient*, rc::HttpResponse* r) {
        // A failed request counts as answered too; otherwise runTasksUntil() would wait for it
        // forever.
        ++counter->answered;
        if (!r->succeeded()) ++counter->failed;
        if (then) then();
    });
    rc::HttpClient::shared().send(request);
    request->release();
}

// The main thread's loop while it waits: its posted tasks, as fast as it can.
void runTasksUntil(const Counter& counter, int answers) {
    while (counter.answered < answers) rc::Scheduler::shared().runPendingTasks();
    // The drain falls inside the measured time, as the callers read the clock after this returns.
    rc::AutoreleasePool::current().drain();
}

double oursAtOnce(const std::string& url) {
    rc::Retained<Counter> counter = rc::Retained<Counter>::adopt(new Counter());
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) post(counter.get(), url);
    runTasksUntil(*counter, kRequests);
    const double t = seconds(start);
    if (counter->failed) std::printf("http bench: %d requests failed\n", counter->failed);
    return t;
}

double oursOneAtATime(const std::string& url) {
    rc::Retained<Counter> counter = rc::Retained<Counter>::adopt(new Counter());
    Counter* c = counter.get();
    // Each answer posts the next request until 2,000 are counted, so the last answer posts
    // nothing. The lambda refers to itself and to locals of this function, which stay alive
    // because runTasksUntil() returns only after the last answer.
    std::function<void()> next = [&] {
        if (c->answered < kRequests) post(c, url, next);
    };
    const auto start = Clock::now();
    post(c, url, next);
    runTasksUntil(*counter, kRequests);
    const double t = seconds(start);
    if (counter->failed) std::printf("http bench: %d requests failed\n", counter->failed);
    return t;
}

// Seconds of one curl run over a config file of `requests` POSTs.
double curlRun(const std::string& dir, const std::string& url, int requests, bool parallel) {
    const std::string config = dir + "/curl-" + std::to_string(requests) + ".cfg";
    {
        // The inner scope closes the file, so the whole config is on disk before curl reads it.
        std::ofstream out(config);
        // `fail` makes curl exit with an error on an HTTP error status, which the check of
        // `status` below then catches.
        out << "silent\nfail\ndata-binary = \"@" << dir << "/body\"\n";
        for (int i = 0; i < requests; ++i)
            out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    std::string command = "curl --config '" + config + "'";
    if (parallel) command += " --parallel --parallel-max " + std::to_string(kCurlParallel);
    const auto start = Clock::now();
    // The time includes starting the shell and the curl process, which is why runMain() also
    // measures a run of one request.
    const int status = std::system(command.c_str());
    const double t = seconds(start);
    if (status != 0) {
        std::printf("http bench: curl failed (%d): %s\n", status, command.c_str());
        std::exit(1);
    }
    return t;
}

int runMain() {
    if (!std::freopen("http_bench.log", "w", stderr))
        std::printf("http bench: cannot open http_bench.log\n");
    if (std::system("curl --version >/dev/null 2>&1") != 0) {
        std::printf("http bench: the curl program is missing (apt-get install curl)\n");
        return 1;
    }
    // A writable array, because mkdtemp() replaces the X's in place.
    char pattern[] = "/tmp/http-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    // The temporary stream is closed at the end of this statement, so the body file is complete
    // before the first curl run.
    std::ofstream(dir + "/body") << kBody;

    Server server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/post";
    // Warm up both: the client's worker and first connections, curl's files.
    oursOneAtATime(url);
    curlRun(dir, url, 10, false);

    std::vector<double> burst, burstCurl, single, singleCurl, startUp;
    long burstConnections = 0, burstCurlConnections = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Connections are counted as a difference around the batch. Ones the client still holds
        // from earlier batches are not counted again, and the figures printed are those of the
        // last run.
        long before = server.accepted();
        burst.push_back(oursAtOnce(url));
        burstConnections = server.accepted() - before;
        single.push_back(oursOneAtATime(url));
        startUp.push_back(curlRun(dir, url, 1, false));
        // Read again here to leave out the connection of the start-up run.
        before = server.accepted();
        burstCurl.push_back(curlRun(dir, url, kRequests, true));
        burstCurlConnections = server.accepted() - before;
        singleCurl.push_back(curlRun(dir, url, kRequests, false));
    }
    const double curlStart = median(startUp);
    auto perRequest = [&](const std::vector<double>& v, double minus) {
        // A median of 0.120 s less 0.020 s of start-up gives 0.100 s, or 50 us a request. The
        // floor at 0 covers a start-up sample longer than the batch.
        return std::max(0.0, median(v) - minus) * 1e6 / kRequests;
    };
    std::printf(
        "http: %d POSTs of %zu B to one loopback server (epoll, keep-alive, TCP_NODELAY); "
        "curl's start-up (%.2f ms) taken off its runs; medians of %d runs\n",
        kRequests, kBody.size(), curlStart * 1e3, kRuns);
    // Nothing is taken off our side, which starts no process. For example, 40 us against curl's 50
    // gives a speed-up of 1.25, which meets the goal of 1.0.
    bench::report("http client 2000 at once", perRequest(burst, 0),
                  perRequest(burstCurl, curlStart), "curl -Z (50)", "us/req", bench::Better::Lower,
                  1.0);
    std::printf("%-34s connections opened: ours %ld, curl -Z %ld\n", "", burstConnections,
                burstCurlConnections);
    bench::report("http client one at a time", perRequest(single, 0),
                  perRequest(singleCurl, curlStart), "curl reused", "us/req", bench::Better::Lower,
                  1.0);

    // Done while `server` is still alive; its destructor runs when this function returns.
    rc::HttpClient::shared().shutdown();
    std::system(("rm -rf '" + dir + "'").c_str());
    // A missed goal shows only in the printed verdict; the exit status stays 0.
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main() { return rc::bench::runMain(); }
