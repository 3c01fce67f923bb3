#include "sources/bridges/AppNotification.h"

#include <ctime>
#include <vector>

#include "platform/engine/log/Log.h"
#include "platform/jni/JniHelper.h"
#include "sources/bridges/TextFields.h"

namespace {

const char kNotificationClass[] = "com/morvane/zok/reelcharmer/notification/NotificationManagerJNI";
const int kNotificationId = 999;
const char kTitle[] = "Reel Voyager";
const long kDay = 86400;

AppNotification* gShared = nullptr;
std::function<long()> gWallClock;

long wallNow() { return gWallClock ? gWallClock() : static_cast<long>(std::time(nullptr)); }

long repeatInterval(int kind) {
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

void AppNotification::setWallClock(std::function<long()> now) { gWallClock = std::move(now); }

void AppNotification::cancelAllLocalNotifications() {
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "cancelAllLocalNotifications", "()V");
}

void AppNotification::canceLoacalNotification(int id) {
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "canceLoacalNotification", "(I)V", id);
}

void AppNotification::RegisterLocalNotification(const std::string& schedule,
                                                const std::string& message) {
    std::vector<std::string> fields;
    splitToSVector(schedule, fields, ":");
    if (fields.size() < 2) {
        rc::log("RegisterLocalNotification: schedule \"%s\" lacks the fire time or the repeat kind",
                schedule.c_str());
        return;
    }
    const long fireTime = toNumber<long>(fields[0].c_str());
    const int kind = toNumber<int>(fields[1].c_str());
    long delay = fireTime - wallNow();
    if (kind == 1) {
        RegisterForLocalNotificationByJNI(kNotificationId, kTitle, message.c_str(), delay);
        return;
    }
    const long interval = repeatInterval(kind);
    // A time already past fires one interval later instead.
    if (delay < 0) delay += interval;
    RegisterRepeatingNotificationByJNI(kNotificationId, kTitle, message.c_str(), delay, interval);
}

void AppNotification::RegisterForLocalNotificationByJNI(int id, const char* title,
                                                        const char* message, long delay) {
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "RegisterForLocalNotification",
                                        "(ILjava/lang/String;Ljava/lang/String;J)V", id, title,
                                        message, delay);
}

void AppNotification::RegisterRepeatingNotificationByJNI(int id, const char* title,
                                                         const char* message, long delay,
                                                         long interval) {
    rc::JniHelper::callStaticVoidMethod(kNotificationClass, "RegisterRepeatingNotification",
                                        "(ILjava/lang/String;Ljava/lang/String;JJ)V", id, title,
                                        message, delay, interval);
}

void AppNotification::DidRegisterForRemoteNotificationWithDeviceToken(const char* token) {
    deviceToken_ = token ? token : "";
}
