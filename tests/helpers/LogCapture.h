// Captures every line written to the platform log (engine lines with the tag
// "reelcore" and SDK lines alike) for as long as it lives. Lines still go to
// the log as well. Only one capture at a time: a new one replaces the hook,
// and destroying any capture removes it. Lines may come from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rc::test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Texts of the captured lines, oldest first.
    std::vector<std::string> lines() const;
    std::vector<LogLine> entries() const;
    // True when some line contains `text`.
    bool contains(const std::string& text) const;
    // Number of lines that contain `text`.
    std::size_t count(const std::string& text) const;
    void clear();
    // Everything captured, one line each, for failure messages.
    std::string dump() const;

private:
    // Shared with the hook: a line being written on another thread while the
    // capture goes away still lands in live memory.
    struct State {
        std::mutex mutex;
        std::vector<LogLine> lines;
    };
    std::shared_ptr<State> state_;
};

}  // namespace rc::test
