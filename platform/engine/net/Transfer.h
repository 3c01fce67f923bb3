// One libcurl transfer set up the same way wherever the engine fetches
// something (the launch's version check, the asset updater, the engine HTTP
// client), so each bound is set in one place:
// - limits: a body cap (CURLOPT_MAXFILESIZE_LARGE, and a count in the write
//   path, so a chunked or endless body is cut off too), a connection time, a
//   total time for connect plus transfer, a stall time (no byte at all) and a
//   low-speed limit (fewer than N bytes a second for S seconds). The times
//   are watched on the injectable clock (rc::clockNow()) and, where libcurl
//   has an option for them, by libcurl in real time as well;
// - TLS: peer and host always verified, against the setting "tls_ca_file"
//   when it names a file, else the system's CAs;
// - protocols http and https only; redirects, when followed, at most five
//   and to http or https only;
// - content codings: the request asks for none ("Accept-Encoding:
//   identity"), and a body the server codes anyway (gzip, deflate, br, zstd)
//   reaches the sink decoded; the body cap counts decoded bytes;
// - the error text: why the transfer ended, in one line (curl's error
//   buffer, or the bound that ended it), naming the answer's
//   Content-Encoding when it had one.
//
//   rc::Transfer t(url, rc::transferLimits(rc::TransferPath::Package));
//   t.setSink([&](const char* d, size_t n) { return write(d, n); });
//   if (!t.perform()) log("%s", t.errorText().c_str());
//
// With a multi handle: setUp(), add handle() to the multi handle, and call
// finished(result) with the CURLMsg's result when it is done.
//
// Any thread; one object belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rc {

struct TransferLimits {
    std::int64_t maxBodyBytes = 0;            // 0: no cap
    double connectSeconds = 0;                // 0: libcurl's default
    double totalSeconds = 0;                  // connect + transfer; 0: no limit
    double stallSeconds = 0;                  // no byte received for this long; 0: not watched
    std::int64_t lowSpeedBytesPerSecond = 0;  // 0 (or lowSpeedSeconds 0): not watched
    double lowSpeedSeconds = 0;
    bool followRedirects = false;  // up to five, to http and https only
};

// The fetches whose limits come from settings (see transferLimits()).
enum class TransferPath {
    VersionCheck,  // the launch's synchronous version check
    Manifest,      // the update manifest
    Package,       // the asset updater's version file and package
    HttpClient,    // any other engine HTTP client request (scripts' posts)
};

// The limits of `path`, from the settings with their defaults (README,
// settings table). A value that is not a number is logged and the default
// used.
TransferLimits transferLimits(TransferPath path);

// libcurl's process-wide set-up; done once, by the first call (a Transfer
// makes it too).
void transferGlobalInit();

class Transfer {
public:
    // Why a transfer ended, beyond libcurl's own result.
    enum class Ended {
        Running,
        Completed,     // libcurl finished the transfer (any status code)
        Failed,        // libcurl's own failure (connection, TLS, its time limits, ...)
        BodyTooLarge,  // the body passed maxBodyBytes
        Stalled,       // no byte for stallSeconds
        TooSlow,       // under the low-speed limit
        TimedOut,      // totalSeconds passed (injectable clock)
        Cancelled,     // the cancel flag was set
        SinkFailed,    // the sink or the header sink answered false
    };

    // Receives the body; false ends the transfer (Ended::SinkFailed).
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    // Each header line as received (with its CR LF); false ends the transfer.
    using HeaderSink = std::function<bool(const char* data, std::size_t size)>;
    // Progress of the body (libcurl's counts: total 0 when unknown).
    using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

    Transfer(std::string url, const TransferLimits& limits);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Before setUp()/perform(). Without a sink the body is gathered in body().
    void setSink(Sink sink) { sink_ = std::move(sink); }
    void setHeaderSink(HeaderSink sink) { headerSink_ = std::move(sink); }
    void setProgress(Progress progress) { progress_ = std::move(progress); }
    // Polled during the transfer; true ends it (Ended::Cancelled).
    void setCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }
    // Extra request header lines, "Name: value".
    void addHeader(const std::string& line) { headers_.push_back(line); }
    // Bytes of the body the caller already holds (a resumed download): they
    // count toward the body cap.
    void setBytesAlreadyHeld(std::int64_t bytes) { alreadyHeld_ = bytes; }
    const TransferLimits& limits() const { return limits_; }
    const std::string& url() const { return url_; }

    // Makes and configures the easy handle; false with errorText() when
    // libcurl cannot. The caller may set further options on handle() after.
    bool setUp();
    void* handle() const { return easy_; }  // CURL*

    // setUp() (when not done yet) and curl_easy_perform. True when the
    // transfer completed (whatever the status code).
    bool perform();
    // For a transfer run on a multi handle: records libcurl's result.
    // True when the transfer completed.
    bool finished(int curlResult);

    Ended ended() const { return ended_; }
    int curlResult() const { return result_; }  // CURLcode
    long statusCode() const;                    // 0 without a response
    // One line: why the transfer failed ("" when it completed).
    const std::string& errorText() const { return errorText_; }
    // The body when no sink was set; take it with std::move.
    std::vector<char>& body() { return body_; }
    std::int64_t bodyBytes() const { return received_; }
    // The Content-Encoding of the answer received last ("" when it had none
    // or "identity"): the body was decoded from it. Set once its headers are
    // in (a header sink sees it at the blank line that ends them).
    const std::string& contentEncoding() const { return contentEncoding_; }

private:
    friend struct TransferCallbacks;
    // Ends the transfer for `why` (watched bounds, cancel); true when it ends.
    bool endFor(Ended why, std::string text);

    std::string url_;
    TransferLimits limits_;
    Sink sink_;
    HeaderSink headerSink_;
    Progress progress_;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::vector<std::string> headers_;
    std::int64_t alreadyHeld_ = 0;

    void* easy_ = nullptr;        // CURL*
    void* headerList_ = nullptr;  // curl_slist*
    char curlError_[256] = {0};   // CURL_ERROR_SIZE
    std::vector<char> body_;
    std::int64_t received_ = 0;
    double started_ = 0;
    double lastActivity_ = 0;
    std::int64_t lastReceived_ = -1;
    double windowStart_ = 0;
    std::int64_t windowBytes_ = 0;
    Ended ended_ = Ended::Running;
    int result_ = -1;
    std::string errorText_;
    std::string contentEncoding_;
};

}  // namespace rc
