package com.morvane.zok.reelcharmer;

import com.reelcore.host.HostRecord;

/** The host's Facebook status post plug-in. */
public final class FacebookPostPlugin {
    private static final HostRecord R = HostRecord.of(FacebookPostPlugin.class);

    private FacebookPostPlugin() {}

    public static void postStatus(int index, String a, String b, String c, String d, String e) {
        R.call("postStatus", index, a, b, c, d, e);
    }
}
