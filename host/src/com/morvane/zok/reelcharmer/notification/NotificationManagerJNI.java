package com.morvane.zok.reelcharmer.notification;

import com.reelcore.host.HostRecord;

/**
 * The host's local-notification manager. The desktop has no notification
 * tray: calls are recorded with their delays and intervals in seconds.
 */
public final class NotificationManagerJNI {
    private static final HostRecord R = HostRecord.of(NotificationManagerJNI.class);

    private NotificationManagerJNI() {}

    public static void RegisterForLocalNotification(int id, String title, String message, long delay) {
        R.call("RegisterForLocalNotification", id, title, message, delay);
    }

    public static void RegisterRepeatingNotification(int id, String title, String message, long delay,
            long interval) {
        R.call("RegisterRepeatingNotification", id, title, message, delay, interval);
    }

    public static void canceLoacalNotification(int id) {
        R.call("canceLoacalNotification", id);
    }

    public static void cancelAllLocalNotifications() {
        R.call("cancelAllLocalNotifications");
    }
}
