package com.morvane.zok.reelcharmer.util;

import com.reelcore.host.HostRecord;

/** The host's AppsFlyer attribution tracker. */
public final class AppsFlyeUtil {
    private static final HostRecord R = HostRecord.of(AppsFlyeUtil.class);

    private AppsFlyeUtil() {}

    public static void trackingWithEvent(String event, String value) {
        R.call("trackingWithEvent", event, value);
    }
}
