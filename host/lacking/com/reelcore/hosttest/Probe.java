package com.reelcore.hosttest;

import com.reelcore.host.HostRecord;

/**
 * The lacking variant of Probe: earlier on the class path than the full host
 * classes, it stands in for a host that lacks some methods. It keeps "note"
 * and drops "echo" and "number".
 */
public final class Probe {
    private static final HostRecord R = HostRecord.of(Probe.class);

    private Probe() {}

    public static void note(String text) {
        R.call("note", text);
    }
}
