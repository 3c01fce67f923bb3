package com.zok.sdk;

/**
 * The publisher SDK's analytics entry points. Analytics must be started once
 * (initAnalyticsFromConfig or nativeInitAnalytics), after
 * com.zok_sdk.ZOKSDK.initializeSDK, before any tracking call.
 */
public final class ZOKSDK {
    private ZOKSDK() {}

    public static native void nativeTrackStart();
    public static native void nativeTrackSession();
    public static native void nativeTrackBirth();
    public static native void nativeTrackRegister(String uid);
    public static native void nativeTrackLogin(String uid);
    public static native void nativeTrackCharge(String transactionId, String currency, double amount);

    /**
     * Starts analytics with the collector token and mode. A null or empty
     * token and a negative mode take the native settings "analytics_token"
     * and "analytics_mode" (settings file, or the environment variables
     * REELCORE_ANALYTICS_TOKEN and REELCORE_ANALYTICS_MODE).
     */
    public static native void nativeInitAnalytics(String token, int mode);

    /**
     * Starts analytics from configuration: the system properties
     * "reelcore.analytics_token" and "reelcore.analytics_mode" when set,
     * else the native settings.
     */
    public static void initAnalyticsFromConfig() {
        String token = System.getProperty("reelcore.analytics_token");
        int mode = -1;
        String modeText = System.getProperty("reelcore.analytics_mode");
        if (modeText != null) {
            try {
                mode = Integer.parseInt(modeText.trim());
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("reelcore.analytics_mode wants a number, not " + modeText);
            }
        }
        nativeInitAnalytics(token, mode);
    }
}
