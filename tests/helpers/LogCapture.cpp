/*
 * Collects log lines through the hook set with rc::setLogCapture. The hook and the capture share
 * one State, whose mutex guards the lines, so a test can read while other threads log. Readers
 * hand out copies that later lines do not change.
 */
#include "tests/helpers/LogCapture.h"

#include "platform/engine/log/Log.h"

namespace rc::test {

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    // A local copy, because naming state_ in the lambda would capture this instead of sharing
    // ownership.
    std::shared_ptr<State> state = state_;
    rc::setLogCapture([state](int priority, const std::string& tag, const std::string& text) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->lines.push_back(LogLine{priority, tag, text});
    });
}

LogCapture::~LogCapture() { rc::setLogCapture(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->lines.size());
    for (const auto& l : state_->lines) out.push_back(l.text);
    return out;
}

std::vector<LogLine> LogCapture::entries() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lines;
}

// Leaves the locking to count(): the mutex is not recursive, so holding it here would deadlock.
bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

std::size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::size_t n = 0;
    // A line counts once however often it holds the text.
    for (const auto& l : state_->lines)
        if (l.text.find(text) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lines.clear();
}

std::string LogCapture::dump() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string out;
    for (const auto& l : state_->lines) out += l.tag + ": " + l.text + "\n";
    return out;
}

}  // namespace rc::test
