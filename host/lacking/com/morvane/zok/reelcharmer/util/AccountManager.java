package com.morvane.zok.reelcharmer.util;

import com.reelcore.host.HostRecord;

/** A host whose account class lacks getAppVersion. */
public final class AccountManager {
    private static final HostRecord R = HostRecord.of(AccountManager.class);

    private AccountManager() {}

    public static String getUUID() {
        R.call("getUUID");
        return R.text("getUUID", "desktop-0000");
    }

    public static String getResVersion() {
        R.call("getResVersion");
        return R.text("getResVersion", "1");
    }

    public static String getSystemVersion() {
        R.call("getSystemVersion");
        return R.text("getSystemVersion", "0");
    }
}
