// The analytics-collector role of the dev server: "/track" takes the form
// body "data=<percent-encoded base64 of the event's JSON>", decodes the event,
// logs it and answers {"result":1,"event_id":"<the event's id>"}.
//
// Switches for clients' failure paths: fail (the connection breaks in the
// middle of the answer), stall (no answer until the switch changes, then the
// answer of the new switch; at shutdown the connection breaks), non-json (a text that is not
// JSON), result-0 ({"result":0,...}); and "fail the next N requests" on top
// of any switch. A delay (setDelayMs, the dev server's --analytics-delay-ms)
// holds every answer back by that long, standing in for a collector that is
// far from the phone. Control endpoint:
// "/_analytics/mode?mode=NAME[&fail_next=N][&delay_ms=N]" (GET or POST);
// "/_analytics/events" lists the decoded events, one JSON text a line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace rc::devserver {

class AnalyticsRole {
public:
    enum class Mode { Normal, Fail, Stall, NonJson, ResultZero };

    // One track request as the role saw it.
    struct Event {
        std::string text;       // the decoded JSON text as the client sent it (member order kept)
        std::string name;       // "event"
        std::string eventId;    // properties "event_id" ("" when missing)
        int numRetries = 0;     // properties "num_retries" (0 when missing)
        bool decoded = false;   // the body held a base64 JSON object
        bool answered = false;  // the client got an answer with a body
    };

    AnalyticsRole() = default;
    ~AnalyticsRole();  // lets stalled requests go
    AnalyticsRole(const AnalyticsRole&) = delete;
    AnalyticsRole& operator=(const AnalyticsRole&) = delete;

    // Registers "/track" and the control endpoints. The role must outlive the
    // server's use of them; call shutdown() before stopping the server when
    // requests may be stalled.
    void attach(httplib::Server& server);

    void setMode(Mode mode);
    Mode mode() const;
    // The next count requests fail (connection broken), whatever the mode.
    void failNext(int count);
    // Every answer (or break) waits this many milliseconds after the request
    // arrived; 0: none. Requests are held on the server's threads meanwhile.
    void setDelayMs(int ms);
    // "normal", "fail", "stall", "non-json", "result-0"; false for any other.
    static bool parseMode(const std::string& name, Mode& mode);

    // Decoded events also go, one compact JSON text a line, to file (owned by
    // the caller; nullptr: nowhere) with the given prefix.
    void setLog(std::FILE* file, const std::string& prefix = "");

    std::vector<Event> events() const;
    // Events whose request was answered with a body (accepted, non-JSON or result 0).
    std::vector<Event> answeredEvents() const;
    // Number of answeredEvents(), without copying them.
    std::size_t answeredCount() const;
    // Waits until at least count events were answered; false on time-out
    // (real seconds). Sleeps on the role's condition, never polling its lock.
    bool waitForAnswered(std::size_t count, double timeoutSeconds) const;
    std::size_t requestCount() const;
    // Waits until at least count requests arrived; false on time-out (real seconds).
    bool waitForRequests(std::size_t count, double timeoutSeconds) const;
    // Requests now held by the stall switch.
    int stalled() const;
    void clear();

    // Releases stalled requests and makes later ones fail at once.
    void shutdown();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_ = Mode::Normal;
    int failNext_ = 0;
    int delayMs_ = 0;
    int stalled_ = 0;
    bool shutdown_ = false;
    std::vector<Event> events_;
    std::size_t answered_ = 0;      // events_ entries with answered set
    unsigned long generation_ = 0;  // counts clear() calls
    std::FILE* log_ = nullptr;
    std::string logPrefix_;
};

// Decodes a form value ("%XX" and "+" for space).
std::string formDecode(const std::string& text);
// Decodes standard base64 ("=" pads, no line breaks); false on a bad character.
bool base64Decode(const std::string& text, std::string& out);

}  // namespace rc::devserver
