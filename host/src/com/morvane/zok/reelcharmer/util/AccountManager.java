package com.morvane.zok.reelcharmer.util;

import com.reelcore.host.HostRecord;

/** The host's device and version facts. */
public final class AccountManager {
    private static final HostRecord R = HostRecord.of(AccountManager.class);

    private AccountManager() {}

    public static String getUUID() {
        R.call("getUUID");
        return R.text("getUUID", "desktop-0000");
    }

    public static String getAppVersion() {
        R.call("getAppVersion");
        return R.text("getAppVersion", "1.0.0");
    }

    public static String getResVersion() {
        R.call("getResVersion");
        return R.text("getResVersion", "1");
    }

    public static String getSystemVersion() {
        R.call("getSystemVersion");
        return R.text("getSystemVersion", System.getProperty("os.version"));
    }
}
