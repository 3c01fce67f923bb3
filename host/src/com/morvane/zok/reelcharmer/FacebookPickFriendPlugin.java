package com.morvane.zok.reelcharmer;

import com.reelcore.host.HostRecord;

/** The host's Facebook friend picker plug-in. */
public final class FacebookPickFriendPlugin {
    private static final HostRecord R = HostRecord.of(FacebookPickFriendPlugin.class);

    private FacebookPickFriendPlugin() {}

    public static void pickFriend(int index) {
        R.call("pickFriend", index);
    }
}
