/*
 * Turns a script's schedule text into a delay in seconds and, for repeating kinds, an interval,
 * then passes both to a static Java method of the host through JniHelper.
 * RegisterLocalNotification does the parsing and arithmetic and picks one of the two ...ByJNI
 * methods, which only match arguments to a JNI signature. The time comes from wallNow(), whose
 * source can be replaced, so the arithmetic can be checked against a fixed clock.
 */
#include "sources/bridges/AppNotification.h"

#include <ctime>
#include <vector>

#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/TextFields.h"

namespace reel {

namespace {

const char kNotificationClass[] = "com/morvane/zok/reelcharmer/notification/NotificationManagerJNI";
// Shared by every registration made from a schedule, so cancelling one of them by id takes 999.
const int kNotificationId = 999;
const char kTitle[] = "Reel Voyager";
const std::int64_t kDay = 86400;

AppNotification* gShared = nullptr;
std::function<std::int64_t()> gWallClock;

// An empty std::function tests false, which selects the system clock.
std::int64_t wallNow() {
    return gWallClock ? gWallClock() : static_cast<std::int64_t>(std::time(nullptr));
}

// Intervals are fixed spans of seconds, not calendar steps: weekly is 7 * 86400 = 604800 and kind
// 4 is 365 * 86400 = 31536000, so a leap year shifts that one by a day.
std::int64_t repeatInterval(int kind) {
    switch (kind) {
        case 2:
            return kDay;
        case 3:
            return 7 * kDay;
        case 4:
            return 365 * kDay;
        default:
            return 0;
    }
}

}  // namespace

AppNotification* AppNotification::sharedAppNotification() {
    if (!gShared) gShared = new AppNotification();
    return gShared;
}

void AppNotification::setWallClock(std::function<std::int64_t()> now) {
    gWallClock = std::move(now);
}

void AppNotification::cancelAllLocalNotifications() {
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "cancelAllLocalNotifications", "()V");
}

void AppNotification::canceLoacalNotification(int id) {
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "canceLoacalNotification", "(I)V", id);
}

void AppNotification::RegisterLocalNotification(const std::string& schedule,
                                                const std::string& message) {
    std::vector<std::string> fields;
    // "1700000000:2" gives the fields "1700000000" and "2"; fields after the second are ignored.
    splitToSVector(schedule, fields, ":");
    if (fields.size() < 2) {
        rc::log("RegisterLocalNotification: schedule \"%s\" lacks the fire time or the repeat kind",
                schedule.c_str());
        return;
    }
    const std::int64_t fireTime = toNumber<std::int64_t>(fields[0].c_str());
    const int kind = toNumber<int>(fields[1].c_str());
    // With the clock at 1000 and a fire time of 1600, the delay is 600.
    std::int64_t delay = fireTime - wallNow();
    // One-shots leave before the interval step below, so their delay is passed on as computed.
    if (kind == 1) {
        RegisterForLocalNotificationByJNI(kNotificationId, kTitle, message.c_str(), delay);
        return;
    }
    // A daily schedule that is 600 seconds past has delay -600 and becomes -600 + 86400 = 85800.
    // Kinds with interval 0 gain nothing from that addition.
    const std::int64_t interval = repeatInterval(kind);
    // A time already past fires one interval later instead.
    if (delay < 0) delay += interval;
    RegisterRepeatingNotificationByJNI(kNotificationId, kTitle, message.c_str(), delay, interval);
}

void AppNotification::RegisterForLocalNotificationByJNI(int id, const char* title,
                                                        const char* message, std::int64_t delay) {
    // "J" takes a jlong: 64 bits on every ABI.
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "RegisterForLocalNotification",
                                        "(ILjava/lang/String;Ljava/lang/String;J)V", id, title,
                                        message, static_cast<jlong>(delay));
}

void AppNotification::RegisterRepeatingNotificationByJNI(int id, const char* title,
                                                         const char* message, std::int64_t delay,
                                                         std::int64_t interval) {
    // The argument order must follow the signature text, since JniHelper does not compare the two:
    // id, title, message, then delay before interval. Swapping the last two would still compile
    // and resolve.
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "RegisterRepeatingNotification",
                                        "(ILjava/lang/String;Ljava/lang/String;JJ)V", id, title,
                                        message, static_cast<jlong>(delay),
                                        static_cast<jlong>(interval));
}

// Copies the text, so the caller's buffer need not outlive the call. Null is mapped to "" because
// a std::string must not be assigned from a null pointer.
void AppNotification::DidRegisterForRemoteNotificationWithDeviceToken(const char* token) {
    deviceToken_ = token ? token : "";
}

}  // namespace reel
