package com.morvane.zok.reelcharmer;

import com.reelcore.host.HostRecord;

/** The host's Facebook invitation plug-in. */
public final class FacebookSendRequestsPlugin {
    private static final HostRecord R = HostRecord.of(FacebookSendRequestsPlugin.class);

    private FacebookSendRequestsPlugin() {}

    public static void sendRequests(int index) {
        R.call("sendRequests", index);
    }
}
