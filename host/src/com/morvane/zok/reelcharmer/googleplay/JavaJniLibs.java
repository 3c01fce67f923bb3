package com.morvane.zok.reelcharmer.googleplay;

import com.reelcore.host.HostRecord;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The host's store class: progress dialog, addresses outside the game,
 * purchases, shared preferences and the user report. Purchases are only
 * recorded; their results go back to the library through the natives, which
 * the host calls on the GL thread (see com.reelcore.host.HostScript).
 */
public final class JavaJniLibs {
    private static final HostRecord R = HostRecord.of(JavaJniLibs.class);
    private static volatile boolean dialogShowing;
    private static final Map<String, Boolean> PREFERENCES = new ConcurrentHashMap<>();

    private JavaJniLibs() {}

    public static int isProcessDialogShow() {
        R.call("isProcessDialogShow");
        return R.integer("isProcessDialogShow", dialogShowing ? 1 : 0);
    }

    public static void showProgressDialog() {
        R.call("showProgressDialog");
        dialogShowing = true;
    }

    public static void hideProgressDialog() {
        R.call("hideProgressDialog");
        dialogShowing = false;
    }

    public static void openURL(String url) {
        R.call("openURL", url);
    }

    public static void jniCpp2Java(String text) {
        R.call("jniCpp2Java", text);
    }

    public static void fetchAllProducts(String text) {
        R.call("fetchAllProducts", text);
    }

    public static void purchaseProduct(String productId, String extra) {
        R.call("purchaseProduct", productId, extra);
    }

    public static boolean getBooleanValueInSharedPreferencesForKey(String key) {
        R.call("getBooleanValueInSharedPreferencesForKey", key);
        return R.bool("getBooleanValueInSharedPreferencesForKey", PREFERENCES.getOrDefault(key, false));
    }

    public static void setBooleanValueInSharedPreferences(boolean value, String key) {
        R.call("setBooleanValueInSharedPreferences", value, key);
        PREFERENCES.put(key, value);
    }

    public static void removeValueInSharedPreferencesForKey(String key) {
        R.call("removeValueInSharedPreferencesForKey", key);
        PREFERENCES.remove(key);
    }

    public static String getAppFValue() {
        R.call("getAppFValue");
        return R.text("getAppFValue", "");
    }

    public static void userReportCallBack() {
        R.call("userReportCallBack");
    }

    /** The result of a purchase (the store's purchase text). */
    public static native void nativePurchaseProductCompleted(String result);

    /** A consumed purchase: its data (JSON text) and the store's signature. */
    public static native void nativeConsumeProductCompleted(String data, String signature);

    /** A consumption that failed. */
    public static native void nativeConsumeProductError(int code, String message);

    /** The host's user report is done: the game may quit. */
    public static native void nativeUserReport();
}
