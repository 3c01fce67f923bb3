package com.morvane.zok.reelcharmer;

import com.reelcore.host.HostRecord;

/** A host whose Facebook login plug-in lacks getStatus. */
public final class FacebookConnectPlugin {
    private static final HostRecord R = HostRecord.of(FacebookConnectPlugin.class);

    private FacebookConnectPlugin() {}

    public static void login(int index, String text) {
        R.call("login", index, text);
    }

    public static void logout(int index) {
        R.call("logout", index);
    }
}
