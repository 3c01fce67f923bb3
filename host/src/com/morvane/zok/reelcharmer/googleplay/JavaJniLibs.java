package com.morvane.zok.reelcharmer.googleplay;

import com.reelcore.host.HostRecord;

/** The host's store class: progress dialog and addresses outside the game. */
public final class JavaJniLibs {
    private static final HostRecord R = HostRecord.of(JavaJniLibs.class);
    private static volatile boolean dialogShowing;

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
}
