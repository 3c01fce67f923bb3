package com.morvane.zok.reelcharmer.util;

import com.reelcore.host.HostRecord;

/** The host's Kochava attribution tracker. */
public final class KochavaUtil {
    private static final HostRecord R = HostRecord.of(KochavaUtil.class);

    private KochavaUtil() {}

    public static void trackingWithEvent(String event, String value) {
        R.call("trackingWithEvent", event, value);
    }
}
