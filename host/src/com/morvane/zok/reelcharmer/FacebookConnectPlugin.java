package com.morvane.zok.reelcharmer;

import com.reelcore.host.HostRecord;

/**
 * The host's Facebook login plug-in: records login, logout and status
 * requests. Login results go back to the library through the natives, which
 * the host calls on the GL thread (see com.reelcore.host.HostScript).
 */
public final class FacebookConnectPlugin {
    private static final HostRecord R = HostRecord.of(FacebookConnectPlugin.class);

    private FacebookConnectPlugin() {}

    public static void login(int index, String text) {
        R.call("login", index, text);
    }

    public static void logout(int index) {
        R.call("logout", index);
    }

    public static String getStatus(int index) {
        R.call("getStatus", index);
        return R.text("getStatus", "closed");
    }

    /** A successful login: the user's id, name, profile link, access token and its expiry. */
    public static native void nativeLoginCallback(String id, String name, String link, String token,
            String tokenExpireDate);

    /** A failed login. */
    public static native void nativeLoginErrorCallback();

    /** A text for the library's log; the first argument is not read. */
    public static native void nativeCallback(int ignored, String text);
}
