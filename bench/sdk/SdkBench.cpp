// SDK request engine and analytics against a loopback server, each measured
// against plain libcurl with one reused easy handle to the same server in the
// same run:
// - latency from zok_send to the response function (median, 99th percentile),
//   against curl_easy_perform returning: both end where the caller's code
//   gets the whole answer. Both send the same request (a GET of /ping: the
//   SDK's method 2 sends the URL as given, with no query and no body). The
//   SDK calls the response function on its engine thread; the time until the
//   sending thread wakes from its wait for that answer is one more thread
//   wake-up, the bench's own, shown on an info line. The two sides take
//   turns in blocks of requests, so both meet the same machine load;
// - events per second through zaTrack to the collector, against easy POSTs
//   of the same event bodies one after another;
// - a far collector (each answer 50 ms late, as from a phone): events tracked
//   at a steady 250 a second, more than 4 connections carry, through zaTrack
//   against plain libcurl multi with as many connections as it likes, posting
//   the same bodies at the same moments to the same server: events per second
//   (first track to last answer) and the 99th percentile from the track to
//   the answer reaching the caller's side (the SDK's response line). Two
//   rounds, the sides' order turned in the second; then, for comparison, the
//   SDK with its pool held at 4 connections.
// One report line per figure (bench/helpers/BenchReport.h); the SDK's console
// and log lines go to a log file (its path is printed).
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/helpers/BenchReport.h"
#include "platform/android/PlatformLog.h"
#include "platform/engine/settings/rc_settings.h"
#include "tools/devserver/analytics/AnalyticsRole.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

namespace rc::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::mutex g_mutex;
std::condition_variable g_done;
int g_answers = 0;
Clock::time_point g_answeredAt;  // when the response function was last called

size_t onAnswer(char*, size_t size, size_t count, void*) {
    auto now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_answers++;
        g_answeredAt = now;
    }
    // Notified after the unlock: the woken thread does not block again on
    // the mutex this thread still holds.
    g_done.notify_all();
    return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Waits for the n-th answer; gives the time its response function was called.
Clock::time_point waitAnswers(int n) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_done.wait(lock, [&] { return g_answers >= n; });
    return g_answeredAt;
}

// Plain libcurl: one easy handle reused for every request (connection kept).
CURL* easyHandle(const std::string& url, const std::string& body) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    if (!body.empty()) curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    return easy;
}

void easyLatencies(CURL* easy, int n, std::vector<double>* out) {
    for (int i = 0; i < n; i++) {
        auto t0 = Clock::now();
        curl_easy_perform(easy);
        out->push_back(seconds(t0, Clock::now()));
    }
}

struct EngineLatencies {
    std::vector<double> toResponse;  // zok_send to the response function
    std::vector<double> toCaller;    // zok_send to the sender's wait ending
};

void engineLatencies(const std::string& url, int n, EngineLatencies* out) {
    for (int i = 0; i < n; i++) {
        int before;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            before = g_answers;
        }
        auto t0 = Clock::now();
        zok_send(url.c_str(), "", 2, onAnswer, nullptr);
        auto answered = waitAnswers(before + 1);
        out->toCaller.push_back(seconds(t0, Clock::now()));
        out->toResponse.push_back(seconds(t0, answered));
    }
}


// ---- A far collector ------------------------------------------------------

constexpr int kFarEvents = 500;
constexpr auto kFarGap = std::chrono::milliseconds(4);
constexpr int kFarDelayMs = 50;

struct FarRound {
    std::vector<double> latencies;  // seconds, track to answer
    double eventsPerSecond = 0;
};

// When the SDK's response line of each bench event came (select thread).
std::mutex g_farMutex;
std::vector<Clock::time_point> g_farAnswered;
std::vector<Clock::time_point> g_farTracked;
int g_farAnswers = 0;
std::condition_variable g_farDone;

void captureFarAnswers(int, const char*, const char* text) {
    if (std::strncmp(text, "ZOKA Response:", 14) != 0) return;
    const char* id = std::strstr(text, "\"event_id\":\"far_");
    if (!id) return;
    auto now = Clock::now();
    int n = std::atoi(id + 16);
    std::lock_guard<std::mutex> lock(g_farMutex);
    if (n >= 0 && n < static_cast<int>(g_farAnswered.size()) &&
        g_farAnswered[n] == Clock::time_point()) {
        g_farAnswered[n] = now;
        g_farAnswers++;
        g_farDone.notify_all();
    }
}

FarRound summarise(const std::vector<Clock::time_point>& tracked,
                   const std::vector<Clock::time_point>& answered) {
    FarRound round;
    Clock::time_point last = tracked.front();
    for (size_t i = 0; i < tracked.size(); i++) {
        if (answered[i] == Clock::time_point()) continue;
        round.latencies.push_back(seconds(tracked[i], answered[i]));
        last = std::max(last, answered[i]);
    }
    round.eventsPerSecond = round.latencies.size() / seconds(tracked.front(), last);
    return round;
}

// zaTrack at a steady pace; each event's id names its index.
FarRound farThroughSdk(int round, int events = kFarEvents) {
    {
        std::lock_guard<std::mutex> lock(g_farMutex);
        g_farAnswered.assign(events, Clock::time_point());
        g_farTracked.assign(events, Clock::time_point());
        g_farAnswers = 0;
    }
    auto next = Clock::now();
    for (int i = 0; i < events; i++) {
        std::this_thread::sleep_until(next);
        next += kFarGap;
        cJSON* event = zaEventCreate("bench_event");
        zaAddNumber(event, "n", i);
        std::string id = "far_" + std::to_string(i) + "_r" + std::to_string(round);
        zaAddString_internal(event, "event_id", id.c_str());
        auto t0 = Clock::now();
        {
            std::lock_guard<std::mutex> lock(g_farMutex);
            g_farTracked[i] = t0;
        }
        zaTrack(event);
    }
    std::unique_lock<std::mutex> lock(g_farMutex);
    g_farDone.wait_for(lock, std::chrono::seconds(60), [&] { return g_farAnswers >= events; });
    return summarise(g_farTracked, g_farAnswered);
}

// The track body of an event's text, as the collector takes it.
std::string trackBody(const std::string& text) {
    std::vector<char> b(b64_encoded_size(static_cast<unsigned>(text.size())) + 1);
    int n = b64_encode(b.data(), text.data(), static_cast<unsigned>(text.size()));
    char* e = zok_urlencode(b.data(), n);
    std::string body = std::string("data=") + (e ? e : "");
    zok_urlencode_free(e);
    return body;
}

// The same events at the same pace through one libcurl multi handle with no
// connection limit, driven on this thread. Each event's clock starts where
// zaTrack's does, at an event object built: the client then prints it, makes
// the body and sets up the handle, as the SDK does inside zaTrack.
FarRound farThroughCurlMulti(const std::string& url, const std::vector<std::string>& texts) {
    std::vector<std::string> bodies;
    bodies.reserve(kFarEvents);  // POSTFIELDS keeps pointers into them
    CURLM* multi = curl_multi_init();
    std::vector<Clock::time_point> tracked(kFarEvents), answered(kFarEvents);
    std::vector<CURL*> handles;
    int added = 0, done = 0;
    auto next = Clock::now();
    while (done < kFarEvents) {
        auto now = Clock::now();
        while (added < kFarEvents && now >= next) {
            cJSON* event = cJSON_Parse(texts[added].c_str());
            tracked[added] = Clock::now();
            char* text = cJSON_Print(event);
            bodies.push_back(trackBody(text));
            std::free(text);
            cJSON_Delete(event);
            CURL* easy = easyHandle(url, "");
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bodies[added].c_str());
            curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<intptr_t>(added)));
            curl_multi_add_handle(multi, easy);
            handles.push_back(easy);
            added++;
            next += kFarGap;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            char* index = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &index);
            answered[reinterpret_cast<intptr_t>(index)] = Clock::now();
            curl_multi_remove_handle(multi, msg->easy_handle);
            done++;
        }
        int waitMs = added < kFarEvents
                         ? static_cast<int>(std::max<long>(
                               0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      next - Clock::now())
                                      .count()))
                         : 100;
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return summarise(tracked, answered);
}

int runMain() {
    // The SDK's console lines (standard output) and debug log (standard
    // error) go to a log file; results go to the original standard output.
    int resultsFd = dup(STDOUT_FILENO);
    std::FILE* results = fdopen(resultsFd, "w");
    if (!results) return 1;
    std::string logPath = std::filesystem::temp_directory_path() /
                          ("rc-sdk-bench-" + std::to_string(getpid()) + ".log");
    std::fflush(stdout);
    std::fflush(stderr);
    if (!std::freopen(logPath.c_str(), "w", stdout)) return 1;
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) return 1;
    std::fprintf(results, "sdk bench: SDK console and log lines in %s\n", logPath.c_str());
    std::fflush(results);
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_payload_max_length(1 << 20);
    server.set_tcp_nodelay(true);  // the answer goes out in several writes
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"result\":1}", "application/json");
    });
    rc::devserver::AnalyticsRole collector;
    collector.attach(server);
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    static int options;
    zok_init(&options);
    curl_global_init(CURL_GLOBAL_ALL);

    // Warm both paths (connections, name lookup) before measuring. Then both
    // sides take turns in blocks, the first side changing every block, so
    // that the machine's load, which changes over a run, weighs on both
    // alike rather than on whichever side would run second.
    const int kBlocks = 20, kBlock = 100;
    CURL* pinger = easyHandle(base + "/ping", "");
    std::vector<double> easy, warm;
    EngineLatencies engine, warmEngine;
    easyLatencies(pinger, 50, &warm);
    engineLatencies(base + "/ping", 50, &warmEngine);
    for (int b = 0; b < kBlocks; b++) {
        if (b % 2 == 0) easyLatencies(pinger, kBlock, &easy);
        engineLatencies(base + "/ping", kBlock, &engine);
        if (b % 2 == 1) easyLatencies(pinger, kBlock, &easy);
    }
    curl_easy_cleanup(pinger);
    double easyMedian = percentile(easy, 0.5), engineMedian = percentile(engine.toResponse, 0.5);
    double easyP99 = percentile(easy, 0.99), engineP99 = percentile(engine.toResponse, 0.99);
    bench::report("sdk.latency.median", engineMedian * 1e6, easyMedian * 1e6, "curl easy", "us",
                  bench::Better::Lower, 1 / 1.2, results);
    bench::report("sdk.latency.p99", engineP99 * 1e6, easyP99 * 1e6, "curl easy", "us",
                  bench::Better::Lower, 0, results);
    // The same requests up to the sending thread's wait ending: one more
    // wake-up (engine thread to sender) that a same-thread perform never pays.
    bench::report("sdk.latency.to_sender_median", percentile(engine.toCaller, 0.5) * 1e6,
                  easyMedian * 1e6, "curl easy", "us", bench::Better::Lower, 0, results);

    // Events per second: zaTrack (retry copy, encoding, engine) against easy
    // POSTs of a body of the same size, one after another.
    std::string dir =
        std::filesystem::temp_directory_path() / ("rc-sdk-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    zok_setWritablePath(dir.c_str());
    std::string host = "127.0.0.1:" + std::to_string(port);
    rc_setting_override(ZOKA_SETTING_HOST, host.c_str());
    zaInit("bench-token", 1);
    collector.waitForAnswered(2, 20);  // ZA0birth, ZA0start

    const int kEvents = 2000;
    size_t before = collector.answeredCount();
    auto t0 = Clock::now();
    for (int i = 0; i < kEvents; i++) {
        cJSON* event = zaEventCreate("bench_event");
        zaAddNumber(event, "n", i);
        zaTrack(event);
    }
    double callerSeconds = seconds(t0, Clock::now());
    // Sleeps on the collector's condition: no copying or polling under its lock.
    if (!collector.waitForAnswered(before + kEvents, 120))
        std::fprintf(results, "sdk bench: events missing\n");
    double trackSeconds = seconds(t0, Clock::now());

    // The anchor posts a body of the same form and size: the last event's
    // text, encoded as the SDK encodes it.
    std::string sample = collector.events().back().text;
    std::vector<char> b64(b64_encoded_size(static_cast<unsigned>(sample.size())) + 1);
    int b64Length = b64_encode(b64.data(), sample.data(), static_cast<unsigned>(sample.size()));
    char* encoded = zok_urlencode(b64.data(), b64Length);
    std::string body = std::string("data=") + (encoded ? encoded : "");
    zok_urlencode_free(encoded);
    CURL* poster = easyHandle(base + "/track", body);
    std::vector<double> posts;
    auto t1 = Clock::now();
    easyLatencies(poster, kEvents, &posts);
    double easySeconds = seconds(t1, Clock::now());
    curl_easy_cleanup(poster);
    double trackRate = kEvents / trackSeconds, easyRate = kEvents / easySeconds;
    bench::report("sdk.track.events_per_s", trackRate, easyRate, "curl easy", "events/s",
                  bench::Better::Higher, 1.0, results);
    // Where the caller's time goes: zaTrack per event, and the part of it that
    // the crash-safe retry copy alone costs on this file system, done as the
    // SDK does it (the entry's temporary file overwritten and renamed into
    // place; once answered, renamed back to be the next temporary).
    bench::reportFigure("sdk.track.caller_us_per_event", callerSeconds / kEvents * 1e6, "us",
                        bench::Better::Lower, 1e6 / easyRate, results);
    {
        std::string file = dir + "/copy", temp = file + ".tmp";
        auto c0 = Clock::now();
        for (int i = 0; i < kEvents; i++) {
            int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, sample.data(), sample.size()) < 0 ||
                ftruncate(fd, static_cast<off_t>(sample.size())) != 0)
                break;
            close(fd);
            std::rename(temp.c_str(), file.c_str());
            std::rename(file.c_str(), temp.c_str());
        }
        bench::reportFigure("sdk.track.retry_copy_us_per_event",
                            seconds(c0, Clock::now()) / kEvents * 1e6, "us", bench::Better::Lower,
                            1e6 / easyRate, results);
    }

    // A far collector: its own server, with threads for every connection the
    // unlimited side may open (each kept connection holds one), answering
    // after 50 ms; keep-alive and TCP_NODELAY as a real server.
    httplib::Server far;
    far.new_task_queue = [] { return new httplib::ThreadPool(256); };
    far.set_payload_max_length(1 << 20);
    far.set_tcp_nodelay(true);
    far.set_keep_alive_max_count(1000);
    rc::devserver::AnalyticsRole farCollector;
    farCollector.setDelayMs(kFarDelayMs);
    farCollector.attach(far);
    int farPort = far.bind_to_any_port("127.0.0.1");
    std::thread farServing([&] { far.listen_after_bind(); });
    std::string farHost = "127.0.0.1:" + std::to_string(farPort);
    rc_setting_override(ZOKA_SETTING_HOST, farHost.c_str());
    std::vector<std::string> farTexts;
    for (int i = 0; i < kFarEvents; i++) {
        std::string text = sample;
        size_t at = text.find(collector.events().back().eventId);
        if (at != std::string::npos)
            text.replace(at, collector.events().back().eventId.size(), "curl_" + std::to_string(i));
        farTexts.push_back(text);
    }
    rc_platform_log_set_capture(captureFarAnswers);
    // The SDK first learns that the host is far (the multi side starts from
    // no connections each round either way).
    for (int i = 0; i < 8; i++) zaTrack(zaEventCreate("bench_warm"));
    farCollector.waitForAnswered(8, 20);
    std::vector<FarRound> sdkRounds, curlRounds;
    const std::string farUrl = "http://" + farHost + "/track";
    for (int round = 0; round < 2; round++) {
        if (round == 0) sdkRounds.push_back(farThroughSdk(round));
        curlRounds.push_back(farThroughCurlMulti(farUrl, farTexts));
        if (round == 1) sdkRounds.push_back(farThroughSdk(round));
    }
    rc_platform_log_set_capture(nullptr);
    auto combined = [](const std::vector<FarRound>& rounds, double* rate) {
        std::vector<double> all;
        *rate = 0;
        for (const FarRound& r : rounds) {
            all.insert(all.end(), r.latencies.begin(), r.latencies.end());
            *rate += r.eventsPerSecond / rounds.size();
        }
        return all;
    };
    double sdkRate = 0, curlRate = 0;
    std::vector<double> sdkLatencies = combined(sdkRounds, &sdkRate);
    std::vector<double> curlLatencies = combined(curlRounds, &curlRate);
    bench::report("sdk.track.far.events_per_s", sdkRate, curlRate, "curl multi", "events/s",
                  bench::Better::Higher, 1.0, results);
    bench::report("sdk.track.far.p99_ms", percentile(sdkLatencies, 0.99) * 1e3,
                  percentile(curlLatencies, 0.99) * 1e3, "curl multi", "ms",
                  bench::Better::Lower, 1.0, results);
    bench::report("sdk.track.far.median_ms", percentile(sdkLatencies, 0.5) * 1e3,
                  percentile(curlLatencies, 0.5) * 1e3, "curl multi", "ms", bench::Better::Lower,
                  0, results);
    // The same pace with the pool held at 4 connections (as before it could
    // grow): 4 answers per 50 ms, a backlog that grows as long as events come.
    zok_restore();
    zok_restore();
    rc_setting_override(ZOK_SETTING_HOST_CONNECTIONS_MAX, "4");
    zok_init(&options);
    zok_init(&options);
    rc_platform_log_set_capture(captureFarAnswers);
    FarRound capped = farThroughSdk(2, 200);
    rc_platform_log_set_capture(nullptr);
    rc_setting_override(ZOK_SETTING_HOST_CONNECTIONS_MAX, nullptr);
    bench::report("sdk.track.far.pool_of_4_events_per_s", capped.eventsPerSecond, curlRate,
                  "curl multi", "events/s", bench::Better::Higher, 0, results);

    setErrorHandler(nullptr);
    zok_restore();
    zok_restore();
    farCollector.shutdown();
    far.stop();
    farServing.join();
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);
    std::fclose(results);
    return 0;
}

}  // namespace
}  // namespace rc::bench

int main() { return rc::bench::runMain(); }
