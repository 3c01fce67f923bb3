// Local notifications for the scripts: turns a schedule text
// "<fire time>:<repeat kind>" (fire time in seconds since 1970-01-01 UTC;
// kind 1 one-shot, 2 daily, 3 weekly, 4 every 365 days, any other kind
// repeating with interval 0) into a delay and an interval and hands the
// notification to the host's notification manager, which schedules it.
// Every notification has the id 999 and the title "Reel Voyager". Keeps a
// device token and hooks for remote notifications that nothing feeds yet.
// One shared instance, created on first use and never destroyed. Main
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace reel {

class AppNotification {
public:
    static AppNotification* sharedAppNotification();

    // Empty unless a remote registration stored a token.
    const std::string& GetDeviceToken() const { return deviceToken_; }
    void cancelAllLocalNotifications();
    // Asks the host to cancel notification `id`. (The scripts' function of
    // this name takes a text and does nothing.)
    void canceLoacalNotification(int id);
    // Schedules one notification with `message`. A schedule with fewer than
    // two fields makes no host call and logs one line; empty or non-numeric
    // fields read as 0.
    void RegisterLocalNotification(const std::string& schedule, const std::string& message);
    int GetTimeByString(const char* /*ignored*/) const { return 0; }

    // The host calls; delays and intervals in whole seconds, passed as 64-bit
    // integers (on 32-bit ABIs too, where long would end in 2038). No-ops when
    // the host lacks the method.
    void RegisterForLocalNotificationByJNI(int id, const char* title, const char* message,
                                           std::int64_t delay);
    void RegisterRepeatingNotificationByJNI(int id, const char* title, const char* message,
                                            std::int64_t delay, std::int64_t interval);

    bool RegisterForRemoteNotificationTypes() { return true; }
    void DidRegisterForRemoteNotificationWithDeviceToken(const char* token);
    void DidFailToRegisterForRemoteNotificationWithError(int /*code*/) {}
    void DidReceiveLocalNotification(const char* /*text*/) {}

    // The current time in seconds since 1970-01-01 UTC that schedules are
    // measured against; an empty function brings back the system clock. For
    // tests.
    static void setWallClock(std::function<std::int64_t()> now);

private:
    AppNotification() = default;
    std::string deviceToken_;
};

}  // namespace reel
