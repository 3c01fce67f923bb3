#include "tools/devserver/analytics/AnalyticsRole.h"

#include <cjson/cJSON.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>

namespace rc::devserver {
namespace {

// How long a stalled request is held at most, so a forgotten switch cannot
// keep a server thread for ever.
constexpr auto kStallLimit = std::chrono::seconds(120);

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The "data" member of a form body ("" when absent).
std::string formValue(const std::string& body, const std::string& key) {
    // Splits at "&" and "=" before decoding, so an encoded %26 inside a value does not cut it. The
    // first matching key wins, and a piece without "=" is skipped. After the last piece, at moves
    // past the body's size, which ends the loop.
    size_t at = 0;
    while (at <= body.size()) {
        size_t end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(at, end - at);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && formDecode(pair.substr(0, eq)) == key)
            return formDecode(pair.substr(eq + 1));
        at = end + 1;
    }
    return "";
}

AnalyticsRole::Event decodeEvent(const std::string& body) {
    AnalyticsRole::Event event;
    std::string json;
    if (!base64Decode(formValue(body, "data"), json)) return event;
    cJSON* tree = cJSON_ParseWithLength(json.data(), json.size());
    // cJSON_IsObject is false for null as well, so this also catches text that would not parse;
    // the event then stays marked undecoded.
    if (!cJSON_IsObject(tree)) {
        cJSON_Delete(tree);
        return event;
    }
    event.text = json;
    event.decoded = true;
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(tree, "event");
    if (cJSON_IsString(name)) event.name = name->valuestring;
    const cJSON* properties = cJSON_GetObjectItemCaseSensitive(tree, "properties");
    // A missing "properties" gives null here, which the cJSON lookups and type tests accept, so
    // the fields keep their defaults.
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(properties, "event_id");
    if (cJSON_IsString(id)) event.eventId = id->valuestring;
    const cJSON* retries = cJSON_GetObjectItemCaseSensitive(properties, "num_retries");
    if (cJSON_IsNumber(retries)) event.numRetries = retries->valueint;
    cJSON_Delete(tree);
    return event;
}

std::string compact(const std::string& json) {
    cJSON* tree = cJSON_ParseWithLength(json.data(), json.size());
    if (!tree) return json;
    char* text = cJSON_PrintUnformatted(tree);
    std::string out = text ? text : json;
    cJSON_free(text);
    cJSON_Delete(tree);
    return out;
}

// Answers with a length that the body never reaches: the client sees the
// connection break in the middle of the answer (a transport failure).
void breakConnection(httplib::Response& res) {
    res.set_content_provider(64, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
}

const char* modeName(AnalyticsRole::Mode mode) {
    switch (mode) {
        case AnalyticsRole::Mode::Normal:
            return "normal";
        case AnalyticsRole::Mode::Fail:
            return "fail";
        case AnalyticsRole::Mode::Stall:
            return "stall";
        case AnalyticsRole::Mode::NonJson:
            return "non-json";
        case AnalyticsRole::Mode::ResultZero:
            return "result-0";
    }
    return "normal";
}

}  // namespace

// Turns "a%20b+c" into "a b c". A "%" without two hex digits after it is kept as it stands, so
// "5%" remains "5%".
std::string formDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Collects six bits per character and takes a byte off the top whenever eight are there. "TWE="
// gives 18 bits: the bytes "M" and "a", with two bits left over and dropped. Padding is skipped,
// and any other character outside the alphabet fails, with out holding what was decoded so far.
bool base64Decode(const std::string& text, std::string& out) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') continue;
        size_t v = alphabet.find(c);
        if (v == std::string::npos) return false;
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xff);
        }
    }
    return true;
}

AnalyticsRole::~AnalyticsRole() { shutdown(); }

void AnalyticsRole::attach(httplib::Server& server) {
    server.Post("/track", [this](const httplib::Request& req, httplib::Response& res) {
        Event event = decodeEvent(req.body);
        std::unique_lock<std::mutex> lock(mutex_);
        size_t index = events_.size();
        unsigned long generation = generation_;  // clear() may run while this request stalls
        events_.push_back(event);
        if (log_) {
            std::fprintf(log_, "%s%s\n", logPrefix_.c_str(),
                         event.decoded ? compact(event.text).c_str() : "(undecodable body)");
            std::fflush(log_);
        }
        changed_.notify_all();

        if (delayMs_ > 0) {
            // Waits without the lock, so other requests arrive and count meanwhile;
            // a shutdown ends the wait.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_);
            changed_.wait_until(lock, until, [this] { return shutdown_; });
        }
        Mode mode = mode_;
        if (failNext_ > 0) {
            failNext_--;
            mode = Mode::Fail;
        }
        if (shutdown_) mode = Mode::Fail;
        if (mode == Mode::Stall) {
            stalled_++;
            changed_.notify_all();
            changed_.wait_for(lock, kStallLimit,
                              [this] { return shutdown_ || mode_ != Mode::Stall; });
            stalled_--;
            changed_.notify_all();
            // Released by a switch change: answered as the switch now says.
            mode = shutdown_ || mode_ == Mode::Stall ? Mode::Fail : mode_;
        }
        switch (mode) {
            case Mode::Fail:
                breakConnection(res);
                return;
            case Mode::NonJson:
                res.set_content("this is not json", "text/plain");
                break;
            default: {
                cJSON* answer = cJSON_CreateObject();
                cJSON_AddNumberToObject(answer, "result", mode == Mode::ResultZero ? 0 : 1);
                cJSON_AddStringToObject(answer, "event_id", event.eventId.c_str());
                char* text = cJSON_PrintUnformatted(answer);
                res.set_content(text ? text : "{}", "application/json");
                cJSON_free(text);
                cJSON_Delete(answer);
                break;
            }
        }
        if (generation == generation_) {
            events_[index].answered = true;
            answered_++;
            changed_.notify_all();
        }
    });

    auto control = [this](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("mode")) {
            Mode mode;
            if (!parseMode(req.get_param_value("mode"), mode)) {
                res.status = 400;
                res.set_content("unknown mode " + req.get_param_value("mode") + "\n", "text/plain");
                return;
            }
            setMode(mode);
        }
        if (req.has_param("fail_next"))
            failNext(std::atoi(req.get_param_value("fail_next").c_str()));
        if (req.has_param("delay_ms"))
            setDelayMs(std::atoi(req.get_param_value("delay_ms").c_str()));
        res.set_content(std::string("mode ") + modeName(this->mode()) + "\n", "text/plain");
    };
    server.Get("/_analytics/mode", control);
    server.Post("/_analytics/mode", control);
    server.Get("/_analytics/events", [this](const httplib::Request&, httplib::Response& res) {
        std::string out;
        for (const Event& e : events()) out += (e.decoded ? compact(e.text) : "null") + "\n";
        res.set_content(out, "application/x-ndjson");
    });
}

void AnalyticsRole::setMode(Mode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    changed_.notify_all();
}

AnalyticsRole::Mode AnalyticsRole::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

// Replaces any count still pending instead of adding to it; a negative count means none.
void AnalyticsRole::failNext(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = count > 0 ? count : 0;
}

void AnalyticsRole::setDelayMs(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms > 0 ? ms : 0;
    changed_.notify_all();
}

bool AnalyticsRole::parseMode(const std::string& name, Mode& mode) {
    for (Mode m : {Mode::Normal, Mode::Fail, Mode::Stall, Mode::NonJson, Mode::ResultZero}) {
        if (name == modeName(m)) {
            mode = m;
            return true;
        }
    }
    return false;
}

void AnalyticsRole::setLog(std::FILE* file, const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = file;
    logPrefix_ = prefix;
}

std::vector<AnalyticsRole::Event> AnalyticsRole::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<AnalyticsRole::Event> AnalyticsRole::answeredEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_)
        if (e.answered) out.push_back(e);
    return out;
}

std::size_t AnalyticsRole::answeredCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

// Returns at once when enough are already answered, and false when time runs out first. Answered
// means the handler has set the answer; the server sends it after that.
bool AnalyticsRole::waitForAnswered(std::size_t count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return answered_ >= count; });
}

std::size_t AnalyticsRole::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

bool AnalyticsRole::waitForRequests(std::size_t count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return events_.size() >= count; });
}

int AnalyticsRole::stalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
}

// Mode, pending failures and the stalled count are left alone. No waiter needs waking, since the
// counts it waits for can just go down here.
void AnalyticsRole::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    answered_ = 0;
    generation_++;
}

void AnalyticsRole::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    changed_.notify_all();
}

}  // namespace rc::devserver
