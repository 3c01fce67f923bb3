package com.reelcore.host;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * What a host class received and what it should answer, so that tests can
 * drive the native side against it. A host class keeps one record:
 *
 * <pre>
 *   private static final HostRecord R = HostRecord.of(AccountManager.class);
 *   public static String getAppVersion() {
 *       R.call("getAppVersion");
 *       return R.text("getAppVersion", "1.0.0");
 *   }
 * </pre>
 *
 * Each call is kept as the text "method(arg, arg)". Tests read and configure
 * records through the static methods, naming the class as "a.b.C" or "a/b/C".
 * Any thread.
 */
public final class HostRecord {
    private static final Map<String, HostRecord> RECORDS = new ConcurrentHashMap<>();

    private final List<String> calls = new ArrayList<>();
    private final Map<String, String> answers = new HashMap<>();
    private final Set<String> throwing = new HashSet<>();

    private HostRecord() {}

    public static HostRecord of(Class<?> hostClass) {
        return named(hostClass.getName());
    }

    private static HostRecord named(String className) {
        return RECORDS.computeIfAbsent(className.replace('/', '.'), k -> new HostRecord());
    }

    /** Records one call; throws when a test asked this method to throw. */
    public synchronized void call(String method, Object... args) {
        StringBuilder text = new StringBuilder(method).append('(');
        for (int i = 0; i < args.length; i++) {
            if (i > 0) text.append(", ");
            text.append(String.valueOf(args[i]));
        }
        calls.add(text.append(')').toString());
        if (throwing.contains(method)) {
            throw new IllegalStateException(method + " was told to throw");
        }
    }

    /** The configured answer of a method, or the fallback. */
    public synchronized String text(String method, String fallback) {
        return answers.containsKey(method) ? answers.get(method) : fallback;
    }

    public boolean bool(String method, boolean fallback) {
        String value = text(method, null);
        return value == null ? fallback : Boolean.parseBoolean(value);
    }

    public int integer(String method, int fallback) {
        String value = text(method, null);
        return value == null ? fallback : Integer.parseInt(value);
    }

    public long longValue(String method, long fallback) {
        String value = text(method, null);
        return value == null ? fallback : Long.parseLong(value);
    }

    // For tests.

    /** Every call received so far, oldest first. */
    public static String[] calls(String className) {
        HostRecord r = named(className);
        synchronized (r) {
            return r.calls.toArray(new String[0]);
        }
    }

    /** Sets what a method answers (a text, "true"/"false" or a number); null removes it. */
    public static void setAnswer(String className, String method, String value) {
        HostRecord r = named(className);
        synchronized (r) {
            if (value == null) {
                r.answers.remove(method);
            } else {
                r.answers.put(method, value);
            }
        }
    }

    /** Makes a method throw (after recording the call) until told otherwise. */
    public static void setThrows(String className, String method, boolean throwsNow) {
        HostRecord r = named(className);
        synchronized (r) {
            if (throwsNow) {
                r.throwing.add(method);
            } else {
                r.throwing.remove(method);
            }
        }
    }

    /** Forgets the calls, answers and throwing methods of one class. */
    public static void reset(String className) {
        HostRecord r = named(className);
        synchronized (r) {
            r.calls.clear();
            r.answers.clear();
            r.throwing.clear();
        }
    }

    /** Forgets everything recorded or configured for every class. */
    public static void resetAll() {
        for (String name : RECORDS.keySet()) {
            reset(name);
        }
    }
}
