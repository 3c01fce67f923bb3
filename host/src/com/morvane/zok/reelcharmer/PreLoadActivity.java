package com.morvane.zok.reelcharmer;

import com.reelcore.host.HostRecord;

/** The host's launch screen; told when preloading is over. */
public final class PreLoadActivity {
    private static final HostRecord R = HostRecord.of(PreLoadActivity.class);

    private PreLoadActivity() {}

    public static void preloadFinish() {
        R.call("preloadFinish");
    }
}
