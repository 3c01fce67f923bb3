package com.zok_sdk;

/** The publisher SDK's set-up entry: where the SDK may write its files. */
public final class ZOKSDK {
    private ZOKSDK() {}

    /** Sets the SDK writable path (settings file, retry files); call before any other SDK call. */
    public static native void initializeSDK(String path);
}
