package com.morvane.zok.reelcharmer.googleplay;

import com.reelcore.host.HostRecord;

/** A host whose store class lacks isProcessDialogShow. */
public final class JavaJniLibs {
    private static final HostRecord R = HostRecord.of(JavaJniLibs.class);

    private JavaJniLibs() {}

    public static void showProgressDialog() {
        R.call("showProgressDialog");
    }

    public static void hideProgressDialog() {
        R.call("hideProgressDialog");
    }

    public static void openURL(String url) {
        R.call("openURL", url);
    }
}
