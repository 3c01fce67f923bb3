package com.reelcore.host;

import com.morvane.zok.reelcharmer.FacebookConnectPlugin;
import com.morvane.zok.reelcharmer.GoogleplayCallback;
import com.morvane.zok.reelcharmer.googleplay.JavaJniLibs;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;

/**
 * A scripted sequence of the host's callbacks into the library, standing in
 * for Facebook and the store on the desktop. The launcher runs the steps of a
 * frame on the GL thread just before drawing that frame, as an Android host
 * posts its callbacks to the GL thread.
 *
 * <p>One step a line: {@code FRAME COMMAND [ARG | ARG ...]}. Blank lines and
 * lines starting with '#' are skipped. Arguments are separated by '|' and
 * trimmed; the escapes {@code \|}, {@code \\}, {@code \n} and {@code \0}
 * stand for those characters, and an argument of exactly {@code <null>}
 * passes null. Commands:
 *
 * <pre>
 *   facebook-login ID | NAME | LINK | TOKEN | EXPIRY   a successful login
 *   facebook-login-error                               a failed login
 *   facebook-callback TEXT                             a text for the library's log
 *   products TEXT                                      the store's product list
 *   purchase TEXT                                      a purchase result
 *   consume DATA | SIGNATURE                           a consumed purchase
 *   consume-error CODE | MESSAGE                       a failed consumption
 *   user-report                                        the user report is done
 *   track-register UID                                 nativeTrackRegister (analytics)
 *   track-login UID                                    nativeTrackLogin (analytics)
 *   track-charge TRANSACTION | CURRENCY | AMOUNT       nativeTrackCharge (analytics)
 * </pre>
 *
 * <p>The track-* steps need the SDK's analytics started (the launcher's
 * --analytics-token), as on a device.
 */
public final class HostScript {
    private static final String NULL = "<null>";

    private static final class Step {
        final int line;
        final int frame;
        final String command;
        final String[] args;

        Step(int line, int frame, String command, String[] args) {
            this.line = line;
            this.frame = frame;
            this.command = command;
            this.args = args;
        }
    }

    private final List<Step> steps;

    private HostScript(List<Step> steps) {
        this.steps = steps;
    }

    public static HostScript load(String path) throws IOException {
        return parse(new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.UTF_8));
    }

    /** Parses a script; a bad line throws IllegalArgumentException naming its number. */
    public static HostScript parse(String text) {
        List<Step> steps = new ArrayList<>();
        String[] lines = text.split("\r?\n", -1);
        for (int i = 0; i < lines.length; i++) {
            String line = lines[i].trim();
            if (line.isEmpty() || line.startsWith("#")) continue;
            steps.add(step(i + 1, line));
        }
        // Steps of one frame keep the order of their lines.
        List<Step> sorted = new ArrayList<>(steps);
        Collections.sort(sorted, Comparator.comparingInt(s -> s.frame));
        return new HostScript(sorted);
    }

    /** Parses a script and runs every step at once, in frame order; answers how many ran. */
    public static int runAll(String text) {
        HostScript script = parse(text);
        for (Step s : script.steps) {
            script.execute(s);
        }
        return script.steps.size();
    }

    /** Runs the steps of one frame, in order; answers how many ran. */
    public int run(int frame) {
        int ran = 0;
        for (Step s : steps) {
            if (s.frame != frame) continue;
            System.out.println("reelhost: host script, frame " + frame + ": " + s.command);
            execute(s);
            ran++;
        }
        return ran;
    }

    /** True when a step calls an analytics tracking native (track-*). */
    public boolean tracks() {
        for (Step s : steps) if (s.command.startsWith("track-")) return true;
        return false;
    }

    /** The frame of the last step; 0 for an empty script. */
    public int lastFrame() {
        return steps.isEmpty() ? 0 : steps.get(steps.size() - 1).frame;
    }

    private static Step step(int lineNumber, String line) {
        String[] head = line.split("\\s+", 3);
        if (head.length < 2) {
            throw new IllegalArgumentException("host script line " + lineNumber + ": wants FRAME COMMAND [ARGS]");
        }
        int frame;
        try {
            frame = Integer.parseInt(head[0]);
        } catch (NumberFormatException e) {
            frame = 0;
        }
        if (frame < 1) {
            throw new IllegalArgumentException("host script line " + lineNumber + ": frame " + head[0]
                    + " is not a whole number >= 1");
        }
        String command = head[1];
        String[] args = head.length > 2 ? arguments(head[2]) : new String[0];
        int wanted = arity(command);
        if (wanted < 0) {
            throw new IllegalArgumentException("host script line " + lineNumber + ": unknown command " + command);
        }
        if (args.length != wanted) {
            throw new IllegalArgumentException("host script line " + lineNumber + ": " + command + " wants "
                    + wanted + " argument(s), not " + args.length);
        }
        if (command.equals("track-charge")) {
            try {
                Double.parseDouble(args[2]);
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("host script line " + lineNumber + ": amount " + args[2]
                        + " is not a number");
            }
        }
        if (command.equals("consume-error")) {
            try {
                Integer.parseInt(args[0]);
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("host script line " + lineNumber + ": error code " + args[0]
                        + " is not a whole number");
            }
        }
        return new Step(lineNumber, frame, command, args);
    }

    private static int arity(String command) {
        switch (command) {
            case "facebook-login": return 5;
            case "facebook-login-error": return 0;
            case "facebook-callback": return 1;
            case "products": return 1;
            case "purchase": return 1;
            case "consume": return 2;
            case "consume-error": return 2;
            case "user-report": return 0;
            case "track-register": return 1;
            case "track-login": return 1;
            case "track-charge": return 3;
            default: return -1;
        }
    }

    /** Splits at unescaped '|', trims each raw part, then resolves its escapes. */
    private static String[] arguments(String text) {
        List<String> out = new ArrayList<>();
        int start = 0;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\\') {
                i++;
            } else if (c == '|') {
                out.add(unescape(text.substring(start, i).strip()));
                start = i + 1;
            }
        }
        out.add(unescape(text.substring(start).strip()));
        return out.toArray(new String[0]);
    }

    private static String unescape(String raw) {
        if (raw.equals(NULL)) return null;
        StringBuilder out = new StringBuilder(raw.length());
        for (int i = 0; i < raw.length(); i++) {
            char c = raw.charAt(i);
            if (c != '\\' || i + 1 == raw.length()) {
                out.append(c);
                continue;
            }
            char next = raw.charAt(++i);
            switch (next) {
                case 'n': out.append('\n'); break;
                case '0': out.append('\0'); break;
                default: out.append(next); break;
            }
        }
        return out.toString();
    }

    private void execute(Step s) {
        String[] a = s.args;
        switch (s.command) {
            case "facebook-login":
                FacebookConnectPlugin.nativeLoginCallback(a[0], a[1], a[2], a[3], a[4]);
                break;
            case "facebook-login-error":
                FacebookConnectPlugin.nativeLoginErrorCallback();
                break;
            case "facebook-callback":
                FacebookConnectPlugin.nativeCallback(0, a[0]);
                break;
            case "products":
                GoogleplayCallback.nativeFetchAllProductsCompleted(a[0]);
                break;
            case "purchase":
                JavaJniLibs.nativePurchaseProductCompleted(a[0]);
                break;
            case "consume":
                JavaJniLibs.nativeConsumeProductCompleted(a[0], a[1]);
                break;
            case "consume-error":
                JavaJniLibs.nativeConsumeProductError(Integer.parseInt(a[0]), a[1]);
                break;
            case "user-report":
                JavaJniLibs.nativeUserReport();
                break;
            case "track-register":
                com.zok.sdk.ZOKSDK.nativeTrackRegister(a[0]);
                break;
            case "track-login":
                com.zok.sdk.ZOKSDK.nativeTrackLogin(a[0]);
                break;
            case "track-charge":
                com.zok.sdk.ZOKSDK.nativeTrackCharge(a[0], a[1], Double.parseDouble(a[2]));
                break;
            default:
                throw new IllegalStateException("host script line " + s.line + ": " + s.command);
        }
    }
}
