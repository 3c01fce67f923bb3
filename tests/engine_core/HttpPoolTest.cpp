// The engine HTTP client's connections per host: at most the cap open and
// in flight at once, kept open and reused, further requests started in the
// order sent, other hosts never held up. Against keep-alive loopback servers
// (TCP_NODELAY) that answer after seeded random delays; the seed comes from
// REELCORE_TEST_SEED when set and is printed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/net/HttpClient.h"
#include "platform/engine/net/HttpRequest.h"
#include "platform/engine/net/HttpResponse.h"
#include "platform/engine/scheduler/Scheduler.h"
#include "platform/engine/settings/Settings.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/TestSeed.h"

namespace rc::test {
namespace {

// A keep-alive server on 127.0.0.1 whose POST /n answers the body back after
// the delay given for it, recording what the pool promises to bound.
class CountingServer {
public:
    CountingServer() {
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_max_count(100000);
        server_.set_keep_alive_timeout(5);
        server_.Post("/n", [this](const httplib::Request& req, httplib::Response& res) {
            const int index = std::atoi(req.body.c_str());
            int delayUs = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++inFlight_;
                mostInFlight_ = std::max(mostInFlight_, inFlight_);
                ports_.insert(req.remote_port);
                arrivals_.push_back({index, completed_});
                auto it = delaysUs_.find(index);
                if (it != delaysUs_.end()) delayUs = it->second;
            }
            {
                std::unique_lock<std::mutex> lock(mutex_);
                held_.wait(lock, [this] { return !holding_; });
            }
            if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            res.set_content(req.body, "text/plain");
            std::lock_guard<std::mutex> lock(mutex_);
            --inFlight_;
            ++completed_;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CountingServer() {
        release();
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/n"; }
    void setDelayUs(int index, int us) {
        std::lock_guard<std::mutex> lock(mutex_);
        delaysUs_[index] = us;
    }
    // Holds every answer until release().
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = false;
        }
        held_.notify_all();
    }

    struct Arrival {
        int index;
        int completedBefore;  // answers finished when it arrived
    };
    std::vector<Arrival> arrivals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    int mostInFlight() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return mostInFlight_;
    }
    std::size_t connections() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ports_.size();
    }
    int inFlight() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return inFlight_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable held_;
    bool holding_ = false;
    std::map<int, int> delaysUs_;
    std::vector<Arrival> arrivals_;
    std::set<int> ports_;
    int inFlight_ = 0, mostInFlight_ = 0, completed_ = 0;
};

class Answers : public rc::Object {
public:
    std::vector<std::string> bodies;  // in delivery order
    int failures = 0;
};

void post(rc::HttpClient& client, Answers* answers, const std::string& url, int index) {
    auto* request = new rc::HttpRequest();
    request->setMethod(rc::HttpRequest::Method::POST);
    request->setUrl(url);
    const std::string body = std::to_string(index);
    request->setBody(body.data(), body.size());
    request->setResponseCallback(answers, [answers](rc::HttpClient*, rc::HttpResponse* r) {
        if (!r->succeeded()) ++answers->failures;
        answers->bodies.emplace_back(r->body().begin(), r->body().end());
    });
    client.send(request);
    request->release();
}

struct Settings {
    explicit Settings(const std::string& cap) { rc::overrideSetting("http_host_connections", cap); }
    ~Settings() { rc::resetSettings(); }
};

// Random caps, request counts, hosts and answer delays; after each round the
// oracle checks every host's server: never more than the cap in flight nor
// connected, each request started only once all but cap - 1 of those sent
// before it to that host were answered, every request answered once.
TEST(HttpPool, EachHostKeepsToItsCapAndStartsRequestsInTheOrderSent) {
    RC_TEST_SEED(seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int cap = 1 + int(random() % 4);
        Settings settings(std::to_string(cap));
        CountingServer hosts[2];
        std::vector<int> sentTo[2];  // request indexes per host, in send order
        const int count = 20 + int(random() % 30);
        rc::Retained<Answers> answers = rc::Retained<Answers>::adopt(new Answers());
        {
            rc::HttpClient client;
            for (int i = 0; i < count; ++i) {
                const int h = int(random() % 2);
                hosts[h].setDelayUs(i, int(random() % 4) * 500);
                sentTo[h].push_back(i);
                post(client, answers.get(), hosts[h].url(), i);
                // Now and then a frame between sends, so a burst arrives in parts.
                if (random() % 5 == 0) rc::Scheduler::shared().runPendingTasks();
            }
            ASSERT_TRUE(
                rc::test::runFramesUntil([&] { return int(answers->bodies.size()) >= count; }, 20))
                << answers->bodies.size() << " of " << count << " answered";
        }
        EXPECT_EQ(answers->failures, 0);
        std::multiset<std::string> got(answers->bodies.begin(), answers->bodies.end());
        for (int i = 0; i < count; ++i) EXPECT_EQ(got.count(std::to_string(i)), 1u) << i;
        for (int h = 0; h < 2; ++h) {
            SCOPED_TRACE("host " + std::to_string(h) + ", cap " + std::to_string(cap));
            EXPECT_LE(hosts[h].mostInFlight(), cap);
            EXPECT_LE(hosts[h].connections(), std::size_t(cap));
            const std::vector<CountingServer::Arrival> arrivals = hosts[h].arrivals();
            ASSERT_EQ(arrivals.size(), sentTo[h].size());
            for (const CountingServer::Arrival& a : arrivals) {
                const int position =
                    int(std::find(sentTo[h].begin(), sentTo[h].end(), a.index) - sentTo[h].begin());
                EXPECT_GE(a.completedBefore, position - cap + 1)
                    << "request " << a.index << " (" << position << ". to its host) started early";
            }
        }
    }
}

// A host whose answers hang holds only its own requests: another host's
// are answered meanwhile, and the held ones go on once it answers.
TEST(HttpPool, AHostThatHangsHoldsUpNoOtherHost) {
    Settings settings("2");
    CountingServer slow, quick;
    slow.hold();
    rc::Retained<Answers> answers = rc::Retained<Answers>::adopt(new Answers());
    rc::HttpClient client;
    for (int i = 0; i < 5; ++i) post(client, answers.get(), slow.url(), i);
    for (int i = 5; i < 8; ++i) post(client, answers.get(), quick.url(), i);
    ASSERT_TRUE(rc::test::runFramesUntil([&] { return answers->bodies.size() >= 3; }, 10));
    // Two of them run at once: either may answer first.
    std::vector<std::string> quickAnswers = answers->bodies;
    std::sort(quickAnswers.begin(), quickAnswers.end());
    EXPECT_EQ(quickAnswers, (std::vector<std::string>{"5", "6", "7"}));
    ASSERT_TRUE(rc::test::runFramesUntil([&] { return slow.inFlight() == 2; }, 10))
        << slow.inFlight();
    slow.release();
    ASSERT_TRUE(rc::test::runFramesUntil([&] { return answers->bodies.size() >= 8; }, 10));
    EXPECT_EQ(answers->failures, 0);
    EXPECT_LE(slow.connections(), 2u);
    EXPECT_LE(slow.mostInFlight(), 2);
}

}  // namespace
}  // namespace rc::test
