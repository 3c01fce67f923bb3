package com.reelcore.hosttest;

import com.reelcore.host.HostRecord;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/**
 * A host class for the JNI bridge's own tests: texts in and out, exceptions,
 * threads, and a recorded, configurable method in the way every host class
 * records its calls.
 */
public final class Probe {
    private static final HostRecord R = HostRecord.of(Probe.class);

    private static final List<WeakReference<String>> TRACKED = new ArrayList<>();

    private Probe() {}

    public static String echo(String text) {
        return text;
    }

    /** UTF-16 length as Java sees it; -1 for null. */
    public static int length(String text) {
        return text == null ? -1 : text.length();
    }

    /** The code points Java sees, as "U+41 U+1F600". */
    public static String codePoints(String text) {
        StringBuilder out = new StringBuilder();
        text.codePoints().forEach(c -> {
            if (out.length() > 0) out.append(' ');
            out.append("U+").append(Integer.toHexString(c).toUpperCase());
        });
        return out.toString();
    }

    /** A text made on the Java side from code points. */
    public static String fromCodePoints(String spaceSeparatedHex) {
        StringBuilder out = new StringBuilder();
        for (String part : spaceSeparatedHex.trim().split("\\s+")) {
            if (!part.isEmpty()) out.appendCodePoint(Integer.parseInt(part, 16));
        }
        return out.toString();
    }

    public static String nothing() {
        return null;
    }

    public static String describe(int i, boolean z, long j, float f, double d, String s) {
        return i + "|" + z + "|" + j + "|" + f + "|" + d + "|" + s;
    }

    public static void fail() {
        throw new IllegalStateException("probe failure");
    }

    public static boolean failBoolean() {
        throw new IllegalStateException("probe failure");
    }

    public static int failInt() {
        throw new IllegalStateException("probe failure");
    }

    public static String failText() {
        throw new IllegalStateException("probe failure");
    }

    /** Live Java threads with this name. */
    public static int liveThreads(String name) {
        int count = 0;
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().equals(name)) count++;
        }
        return count;
    }

    // Leak checks: an object that native code still holds a reference to
    // survives a full collection.

    /** echo, remembering the text weakly. */
    public static String echoTracked(String text) {
        synchronized (TRACKED) {
            TRACKED.add(new WeakReference<>(text));
        }
        return text;
    }

    /** Tracked texts that survive garbage collection; forgets the collected ones. */
    public static int liveTracked() {
        collectGarbage();
        synchronized (TRACKED) {
            TRACKED.removeIf(ref -> ref.get() == null);
            return TRACKED.size();
        }
    }

    public static void clearTracked() {
        synchronized (TRACKED) {
            TRACKED.clear();
        }
    }

    /** True when the referent is collected within a few collections. */
    public static boolean collected(WeakReference<?> ref) {
        for (int i = 0; i < 10 && ref.get() != null; i++) {
            collectGarbage();
        }
        return ref.get() == null;
    }

    private static void collectGarbage() {
        System.gc();
        try {
            Thread.sleep(10);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        System.gc();
    }

    // Recorded methods with configurable answers.

    public static void note(String text) {
        R.call("note", text);
    }

    public static boolean flag(String key) {
        R.call("flag", key);
        return R.bool("flag", false);
    }

    public static int number() {
        R.call("number");
        return R.integer("number", 7);
    }

    public static String text(String key) {
        R.call("text", key);
        return R.text("text", "default");
    }
}
