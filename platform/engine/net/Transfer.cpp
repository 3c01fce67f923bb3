/*
 * Runs one HTTP transfer on a libcurl easy handle and records how it ended. setUp() turns the URL,
 * headers and limits into handle options and passes the object itself as user pointer to the
 * callbacks for data, headers and progress; perform() then blocks in libcurl and hands the result
 * to finished(). The callbacks enforce the limits while bytes arrive: the first to object stores
 * its reason through endFor() and makes libcurl stop by its return value. finished() keeps such a
 * reason and falls back on libcurl's own error otherwise.
 */
#include "platform/engine/net/Transfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/engine/log/Log.h"
#include "platform/engine/settings/Settings.h"
#include "platform/engine/time/Clock.h"

static_assert(sizeof(curl_off_t) == sizeof(std::int64_t), "curl_off_t is 64 bits");

namespace rc {

namespace {

std::once_flag g_curlInit;

// Rounds up, so that a tiny limit does not turn into 0 and lift the limit: 0.0004 s gives 1 ms.
// The ceiling of 2000000000 fits a 32-bit long. The negated test also sends NaN to 0.
long milliseconds(double seconds) {
    if (!(seconds > 0)) return 0;  // 0: libcurl's "no limit"
    const double ms = std::ceil(seconds * 1000.0);
    return ms > 2e9 ? 2000000000L : static_cast<long>(ms);
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

// Every Transfer constructor comes through here, on whatever thread; call_once makes later callers
// wait until the first has finished initialising libcurl.
void transferGlobalInit() {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Fields a path does not set keep the defaults of TransferLimits.
TransferLimits transferLimits(TransferPath path) {
    auto bytes = [](const char* key) {
        const double v = numberSetting(key);
        // Converting a double beyond the int64 range is undefined, so huge settings are pinned to
        // INT64_MAX first.
        return v >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(v);
    };
    TransferLimits l;
    switch (path) {
        case TransferPath::VersionCheck:
            // Runs on the main thread at launch: one budget for connect and
            // transfer keeps it well under Android's 5 s input limit, even
            // against a server that trickles.
            l.maxBodyBytes = bytes("version_check_max_bytes");
            l.totalSeconds = numberSetting("version_check_budget_seconds");
            l.connectSeconds = 3;
            // Connecting may not outlast the whole budget: a budget of 2 s lowers the 3 s to 2,
            // one of 8 s leaves it. A budget of 0 means no total limit and leaves it too.
            if (l.totalSeconds > 0 && l.connectSeconds > l.totalSeconds)
                l.connectSeconds = l.totalSeconds;
            l.stallSeconds = 5;
            // Returns before the low-speed settings are read; this path relies on its total and
            // stall limits.
            return l;
        case TransferPath::Manifest:
            l.maxBodyBytes = bytes("manifest_max_bytes");
            break;
        case TransferPath::Package:
            l.maxBodyBytes = bytes("package_max_bytes");
            l.totalSeconds = numberSetting("package_total_seconds");
            break;
        case TransferPath::HttpClient:
            l.maxBodyBytes = bytes("http_max_body_bytes");
            break;
    }
    l.lowSpeedBytesPerSecond = bytes("http_low_speed_bytes");
    l.lowSpeedSeconds = numberSetting("http_low_speed_seconds");
    return l;
}

// libcurl's callbacks, with access to the transfer.
struct TransferCallbacks {
    // Takes one chunk whole or refuses it whole. With a cap of 1000, 600 bytes already held and
    // 300 received, a chunk of 100 still fits and one of 101 ends the transfer. Bytes are counted
    // only after they were stored.
    static size_t data(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        const std::int64_t cap = t->limits_.maxBodyBytes;
        if (cap > 0 && t->alreadyHeld_ + t->received_ + static_cast<std::int64_t>(bytes) > cap) {
            t->endFor(Transfer::Ended::BodyTooLarge, "body over " + std::to_string(cap) + " bytes");
            return 0;  // libcurl ends the transfer with a write error
        }
        if (t->sink_) {
            if (!t->sink_(data, bytes)) {
                t->endFor(Transfer::Ended::SinkFailed, "the received data could not be stored");
                return 0;
            }
        } else {
            // An exception must not unwind through libcurl's C frames, so a failed allocation
            // becomes a refused chunk.
            try {
                if (t->body_.empty() && t->easy_) {
                    // One allocation when the length is announced (within the
                    // cap): the body is not moved on the way.
                    curl_off_t length = -1;
                    curl_easy_getinfo(static_cast<CURL*>(t->easy_),
                                      CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                    // The length is the server's claim, and stays -1 when none was sent. Testing
                    // it against the cap keeps a false claim from reserving more than the cap
                    // allows.
                    if (length > 0 && (cap <= 0 || length <= cap))
                        t->body_.reserve(static_cast<std::size_t>(length));
                }
                t->body_.insert(t->body_.end(), data, data + bytes);
            } catch (...) {
                t->endFor(Transfer::Ended::SinkFailed, "out of memory for the body");
                return 0;
            }
        }
        t->received_ += static_cast<std::int64_t>(bytes);
        return bytes;
    }

    // libcurl passes one complete header line per call, without a terminating zero, hence the copy
    // with an explicit length.
    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        noteContentEncoding(t, std::string(data, bytes));
        if (t->headerSink_ && !t->headerSink_(data, bytes)) {
            t->endFor(Transfer::Ended::SinkFailed, "a response header was refused");
            return 0;
        }
        return bytes;
    }

    // A status line starts a new answer (after a redirect or a 100 Continue).
    static void noteContentEncoding(Transfer* t, std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Forgets the codings of the previous answer, so those of a redirect are not blamed on the
        // final one.
        if (line.compare(0, 5, "HTTP/") == 0) {
            t->contentEncoding_.clear();
            return;
        }
        static const char kName[] = "content-encoding:";
        const std::size_t n = sizeof kName - 1;
        if (line.size() < n || strncasecmp(line.c_str(), kName, n) != 0) return;
        std::size_t start = line.find_first_not_of(" \t", n);
        std::string value = start == std::string::npos ? "" : line.substr(start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (value.empty() || strcasecmp(value.c_str(), "identity") == 0) return;
        // Codings applied one after the other may come in several fields.
        t->contentEncoding_ += (t->contentEncoding_.empty() ? "" : ", ") + value;
    }

    // libcurl calls this about once a second even when nothing arrives, which is what lets a
    // silent transfer be cancelled or timed out. endFor() returns true, so each limit that is hit
    // yields 1, and a nonzero return aborts the transfer.
    static int progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        const TransferLimits& l = t->limits_;
        if (t->cancelled_ && t->cancelled_->load())
            return t->endFor(Transfer::Ended::Cancelled, "cancelled") ? 1 : 0;
        const double now = clockNow();
        if (l.totalSeconds > 0 && now - t->started_ >= l.totalSeconds)
            return t->endFor(Transfer::Ended::TimedOut,
                             "timed out after " + formatSeconds(l.totalSeconds) + " s")
                       ? 1
                       : 0;
        // Any change of the counter restarts the stall clock, not just growth.
        if (dlnow != t->lastReceived_) {
            t->lastReceived_ = dlnow;
            t->lastActivity_ = now;
        } else if (l.stallSeconds > 0 && now - t->lastActivity_ >= l.stallSeconds) {
            return t->endFor(Transfer::Ended::Stalled,
                             "no data for " + formatSeconds(l.stallSeconds) + " s")
                       ? 1
                       : 0;
        }
        // Measures the average over consecutive windows, not the momentary speed. With 100 bytes/s
        // over 30 s, 2400 bytes in a window make 80 and end the transfer; 6000 make 200 and open
        // the next window.
        if (l.lowSpeedBytesPerSecond > 0 && l.lowSpeedSeconds > 0 &&
            now - t->windowStart_ >= l.lowSpeedSeconds) {
            const double rate = double(dlnow - t->windowBytes_) / (now - t->windowStart_);
            if (rate < double(l.lowSpeedBytesPerSecond))
                return t->endFor(Transfer::Ended::TooSlow,
                                 "less than " + std::to_string(l.lowSpeedBytesPerSecond) +
                                     " bytes/s for " + formatSeconds(l.lowSpeedSeconds) + " s")
                           ? 1
                           : 0;
            t->windowStart_ = now;
            t->windowBytes_ = dlnow;
        }
        if (t->progress_) t->progress_(dlnow, dltotal);
        return 0;
    }
};

Transfer::Transfer(std::string url, const TransferLimits& limits)
    : url_(std::move(url)), limits_(limits) {
    transferGlobalInit();
}

// The handle goes first: libcurl does not copy the header list, so the list must outlive the
// handle that points to it.
Transfer::~Transfer() {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (headerList_) curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

// The first reason wins; later calls change nothing.
bool Transfer::endFor(Ended why, std::string text) {
    if (ended_ == Ended::Running) {
        ended_ = why;
        errorText_ = std::move(text);
    }
    return true;
}

// Builds the handle once; a later call returns early, so headers are not appended twice. The
// handle keeps pointers to this object and to curlError_, so the object must stay at its address
// while the handle lives.
bool Transfer::setUp() {
    if (easy_) return true;
    CURL* e = curl_easy_init();
    if (!e) {
        ended_ = Ended::Failed;
        errorText_ = "curl_easy_init failed";
        return false;
    }
    easy_ = e;
    static_assert(sizeof curlError_ >= CURL_ERROR_SIZE, "room for curl's error text");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curlError_);
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // No content coding asked for (the bytes a Range counts are the plain
    // ones); one sent anyway is decoded by libcurl where it can.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "identity");
    if (limits_.followRedirects) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }

    // TLS: always verified; against the studio's CA file when one is set.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host in the URL; the peer check above covers only
    // its chain of issuers.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = setting("tls_ca_file", "");
    if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());

    // Limits. libcurl watches the real-time ones too, so a bound holds even
    // while the callbacks are not called.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits_.connectSeconds));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(limits_.totalSeconds));
    if (limits_.lowSpeedBytesPerSecond > 0 && limits_.lowSpeedSeconds > 0) {
        curl_easy_setopt(
            e, CURLOPT_LOW_SPEED_LIMIT,
            static_cast<long>(std::min<std::int64_t>(limits_.lowSpeedBytesPerSecond, 2000000000)));
        // The option takes whole seconds and 0 would switch it off: 0.2 becomes 1, and 1.5 becomes
        // 2.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max(1.0, std::ceil(limits_.lowSpeedSeconds))));
    }
    if (limits_.maxBodyBytes > 0) {
        // 0 would mean no limit to libcurl, so at least 1 is passed. With a cap of 1000, 400 bytes
        // held leave 600; 1000 held give 1, and data() still refuses that one byte.
        const std::int64_t left = std::max<std::int64_t>(1, limits_.maxBodyBytes - alreadyHeld_);
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(left));
    }

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TransferCallbacks::data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TransferCallbacks::header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    // Without this libcurl does not call the progress function, and the checks made there would
    // not run.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &TransferCallbacks::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

    for (const std::string& h : headers_) {
        curl_slist* grown = curl_slist_append(static_cast<curl_slist*>(headerList_), h.c_str());
        if (!grown) {
            ended_ = Ended::Failed;
            errorText_ = "curl_slist_append failed";
            return false;
        }
        // Stored only on success: a failed append returns null but leaves the old list intact, for
        // the destructor to free.
        headerList_ = grown;
    }
    if (headerList_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

    started_ = clockNow();
    lastActivity_ = started_;
    windowStart_ = started_;
    return true;
}

bool Transfer::perform() {
    if (!setUp()) return false;
    // The clocks start when the transfer does, not when it was set up.
    started_ = lastActivity_ = windowStart_ = clockNow();
    return finished(curl_easy_perform(static_cast<CURL*>(easy_)));
}

// Completed means that the exchange went through, whatever the HTTP status: a 404 returns true as
// well.
bool Transfer::finished(int curlResult) {
    result_ = curlResult;
    if (curlResult == CURLE_OK && ended_ == Ended::Running) {
        ended_ = Ended::Completed;
        errorText_.clear();
        return true;
    }
    if (ended_ == Ended::Running || ended_ == Ended::Completed) {
        ended_ = Ended::Failed;
        // libcurl refused the length against what was left of the cap; the text names the full
        // cap, as data() does.
        if (curlResult == CURLE_FILESIZE_EXCEEDED) {
            ended_ = Ended::BodyTooLarge;
            errorText_ = "body over " + std::to_string(limits_.maxBodyBytes) + " bytes";
        } else {
            errorText_ =
                curlError_[0] ? curlError_ : curl_easy_strerror(static_cast<CURLcode>(curlResult));
        }
    }
    if (!contentEncoding_.empty()) errorText_ += " (Content-Encoding: " + contentEncoding_ + ")";
    return false;
}

// Gives 0 before setUp() and while no response has arrived; after redirects it is the status of
// the last answer.
long Transfer::statusCode() const {
    long code = 0;
    if (easy_) curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

}  // namespace rc
