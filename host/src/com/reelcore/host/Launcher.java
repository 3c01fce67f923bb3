package com.reelcore.host;

import com.reelcore.engine.ReelRenderer;
import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.util.Locale;

/**
 * The desktop host: loads the native library, creates the GL surface, starts
 * the engine and drives frames on this one thread (the GL thread), with an
 * optional trip to the background and a simulated GL context loss.
 *
 * <p>{@code --help} lists every option with its meaning and default. Exit
 * status: 0 after the last frame; 1 when the run fails (no library, no
 * resources folder, the scripts fail to boot, no GL surface, a screenshot
 * cannot be written); 2 for a usage error (unknown option, bad value).
 *
 * <p>With --host-script, the host's Facebook and store callbacks are played
 * from FILE at the frames it names (see HostScript).
 */
public final class Launcher {
    /** Frames left undrawn while the app is in the background. */
    private static final int BACKGROUND_FRAMES = 3;

    private String library;
    private String resources = ".";
    private String writable;
    private int width = 1280;
    private int height = 720;
    private int frames = 300;
    private int fps = 60;
    private String screenshots;
    private int screenshotEvery;
    private int backgroundAt = -1;
    private int glLossAt = -1;
    private String hostScriptFile;
    private String analyticsToken;

    private Launcher() {}

    /** Every option: name and value, meaning, default. */
    private static final String[][] OPTIONS = {
        {"--library PATH", "the native library to load", "lib/libreelcore.so beside the jar's folder"},
        {"--resources DIR", "the packaged resources (settings.json, script archives)", "."},
        {"--writable DIR", "the app's writable directory (installed updates, the store, the SDK's files), created when missing; it lasts like a phone's app data", "$XDG_DATA_HOME/reelcore/host-data, else ~/.local/share/reelcore/host-data"},
        {"--size WxH", "the GL surface size", "1280x720"},
        {"--frames N", "frames to draw", "300"},
        {"--fps N", "frame pace; 0 draws as fast as it can", "60"},
        {"--screenshots DIR", "write the last frame (and every N-th) there as frame-NNNNN.png", "none"},
        {"--screenshot-every N", "also write every N-th frame; 0: only the last", "0"},
        {"--background-at N", "go to the background for three frame times at frame N", "never"},
        {"--gl-loss-at N", "destroy and re-create the GL context at frame N", "never"},
        {"--host-script FILE", "play the host's callbacks from FILE (one step a line: FRAME COMMAND [ARG | ARG ...])", "none"},
        {"--analytics-token TOKEN", "start the publisher SDK as an Android host does before the first frame: initializeSDK(writable directory), nativeInitAnalytics(TOKEN, -1) (its start-up sends the session start); nativeTrackSession() going to the background and after the last frame, nativeTrackStart() coming back. \"-\" takes the analytics_token setting", "the SDK is not started"},
        {"--help", "print this help and exit", ""},
    };

    private static String usage() {
        StringBuilder line = new StringBuilder("usage: java -jar reelhost.jar");
        for (String[] option : OPTIONS) line.append(" [").append(option[0]).append(']');
        return line.toString();
    }

    private static String help() {
        StringBuilder text = new StringBuilder(usage()).append("\n\n");
        text.append("Loads the library, starts the game on an offscreen GL surface and draws frames.\n");
        text.append("Exit status: 0 done, 1 the run failed (library, resources, script boot, GL, screenshot), 2 usage error.\n\n");
        for (String[] option : OPTIONS) {
            text.append(String.format(Locale.ROOT, "  %-22s %s", option[0], option[1]));
            if (!option[2].isEmpty()) text.append(" (default: ").append(option[2]).append(')');
            text.append('\n');
        }
        return text.toString();
    }

    public static void main(String[] args) {
        for (String arg : args) {
            if (arg.equals("--help") || arg.equals("-h")) {
                System.out.print(help());
                System.out.flush();
                System.exit(0);
            }
        }
        Launcher launcher = new Launcher();
        int status;
        try {
            launcher.parse(args);
            status = launcher.run();
        } catch (IllegalArgumentException e) {
            System.err.println("reelhost: " + e.getMessage());
            System.err.println(usage());
            status = 2;
        } catch (UnsatisfiedLinkError e) {
            System.err.println("reelhost: the native library lacks an entry point: " + e.getMessage());
            status = 1;
        }
        System.out.flush();
        // Native worker threads may still run; the process ends here, as an app's does.
        System.exit(status);
    }

    private void parse(String[] args) {
        File jarDir = jarDirectory();
        for (int i = 0; i < args.length; i++) {
            String option = args[i];
            String value = null;
            int equals = option.indexOf('=');
            if (option.startsWith("--") && equals > 0) {
                value = option.substring(equals + 1);
                option = option.substring(0, equals);
            }
            if (!takesValue(option)) {
                throw new IllegalArgumentException(option.startsWith("-")
                        ? "unknown option " + option : "unexpected argument " + option);
            }
            if (value == null) {
                if (i + 1 >= args.length) throw new IllegalArgumentException(option + " needs a value");
                value = args[++i];
            }
            switch (option) {
                case "--library": library = value; break;
                case "--resources": resources = value; break;
                case "--writable": writable = value; break;
                case "--size": parseSize(value); break;
                case "--frames": frames = number(option, value, 0); break;
                case "--fps": fps = number(option, value, 0); break;
                case "--screenshots": screenshots = value; break;
                case "--screenshot-every": screenshotEvery = number(option, value, 0); break;
                case "--background-at": backgroundAt = number(option, value, 0); break;
                case "--gl-loss-at": glLossAt = number(option, value, 0); break;
                case "--host-script": hostScriptFile = value; break;
                case "--analytics-token":
                    if (value.isEmpty()) throw new IllegalArgumentException("--analytics-token wants a token (or -)");
                    analyticsToken = value;
                    break;
                default: throw new IllegalArgumentException("unknown option " + option);
            }
        }
        if (library == null) {
            library = new File(jarDir.getParentFile(), "lib/libreelcore.so").getPath();
        }
        if (writable == null) {
            writable = defaultWritable().getPath();
            System.out.println("reelhost: writable directory " + writable
                    + " (the default; --writable DIR for another)");
        }
    }

    /** The default writable directory: outside any source or build tree, kept
     *  between runs as an app's data is on a phone. */
    static File defaultWritable() {
        String data = System.getenv("XDG_DATA_HOME");
        File base = data != null && data.startsWith("/")
                ? new File(data)
                : new File(System.getProperty("user.home"), ".local/share");
        return new File(base, "reelcore/host-data");
    }

    private static boolean takesValue(String option) {
        for (String[] known : OPTIONS) {
            String name = known[0];
            int space = name.indexOf(' ');
            if (space > 0 && name.substring(0, space).equals(option)) return true;
        }
        return false;
    }

    private void parseSize(String value) {
        String[] parts = value.toLowerCase(Locale.ROOT).split("x", -1);
        if (parts.length != 2) {
            throw new IllegalArgumentException("--size wants WxH, not " + value);
        }
        width = number("--size", parts[0], 1);
        height = number("--size", parts[1], 1);
    }

    private static int number(String option, String value, int min) {
        try {
            int n = Integer.parseInt(value);
            if (n < min) throw new NumberFormatException();
            return n;
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException(option + " wants a whole number >= " + min + ", not " + value);
        }
    }

    private static File jarDirectory() {
        try {
            File jar = new File(Launcher.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            return jar.getAbsoluteFile().getParentFile();
        } catch (URISyntaxException | SecurityException e) {
            return new File(".").getAbsoluteFile();
        }
    }

    private int run() {
        File lib = new File(library).getAbsoluteFile();
        if (!lib.isFile()) {
            System.err.println("reelhost: no native library at " + lib);
            return 1;
        }
        HostScript hostScript = null;
        if (hostScriptFile != null) {
            try {
                hostScript = HostScript.load(hostScriptFile);
            } catch (IOException e) {
                System.err.println("reelhost: cannot read the host script " + hostScriptFile + ": " + e.getMessage());
                return 1;
            }
            if (analyticsToken == null && hostScript.tracks()) {
                System.err.println("reelhost: the host script's track-* steps need --analytics-token "
                        + "(tracking before the SDK's analytics start stops the program)");
                System.err.println(usage());
                return 2;
            }
            if (hostScript.lastFrame() > frames) {
                System.err.println("reelhost: the host script has steps after the last frame " + frames);
            }
        }
        File resourceDir = new File(resources).getAbsoluteFile();
        if (!resourceDir.isDirectory()) {
            System.err.println("reelhost: the resources folder " + resourceDir + " does not exist or is not a folder");
            return 1;
        }
        if (resourceDir.list() == null) {
            System.err.println("reelhost: the resources folder " + resourceDir + " cannot be read");
            return 1;
        }
        System.load(lib.getPath());

        File writableDir = new File(writable).getAbsoluteFile();
        if (!writableDir.isDirectory() && !writableDir.mkdirs()) {
            System.err.println("reelhost: cannot create the writable directory " + writableDir);
            return 1;
        }
        File screenshotDir = null;
        if (screenshots != null) {
            screenshotDir = new File(screenshots).getAbsoluteFile();
            if (!screenshotDir.isDirectory() && !screenshotDir.mkdirs()) {
                System.err.println("reelhost: cannot create the screenshot directory " + screenshotDir);
                return 1;
            }
        }
        ReelRenderer.nativeSetPaths(resourceDir.getPath(), writableDir.getPath());
        if (analyticsToken != null) {
            // As an Android host's onCreate does: the SDK's files go to the
            // app's writable directory, analytics starts once, then the session.
            com.zok_sdk.ZOKSDK.initializeSDK(writableDir.getPath());
            // (Its start-up sends the session start itself.)
            com.zok.sdk.ZOKSDK.nativeInitAnalytics(analyticsToken.equals("-") ? null : analyticsToken, -1);
            System.out.println("reelhost: publisher SDK started (files in " + writableDir + ")");
        }

        if (!ReelRenderer.nativeCreateSurface(width, height)) {
            System.err.println("reelhost: cannot create a " + width + "x" + height + " GL surface");
            return 1;
        }
        ReelRenderer.nativeInit(width, height);

        long frameNanos = fps > 0 ? 1_000_000_000L / fps : 0;
        long next = System.nanoTime();
        int shots = 0;
        for (int frame = 1; frame <= frames; frame++) {
            if (frame == backgroundAt) {
                ReelRenderer.nativeOnPause();
                if (analyticsToken != null) com.zok.sdk.ZOKSDK.nativeTrackSession();
                System.out.println("reelhost: background at frame " + frame);
                pause(BACKGROUND_FRAMES * (frameNanos > 0 ? frameNanos : 1_000_000_000L / 60));
                if (analyticsToken != null) com.zok.sdk.ZOKSDK.nativeTrackStart();
                ReelRenderer.nativeOnResume();
                System.out.println("reelhost: foreground at frame " + frame);
                next = System.nanoTime();
            }
            if (frame == glLossAt) {
                ReelRenderer.nativeDestroySurface();
                if (!ReelRenderer.nativeCreateSurface(width, height)) {
                    System.err.println("reelhost: cannot re-create the GL surface at frame " + frame);
                    return 1;
                }
                ReelRenderer.nativeInit(width, height);
                System.out.println("reelhost: GL context lost and re-created at frame " + frame);
            }
            if (hostScript != null) hostScript.run(frame);
            ReelRenderer.nativeRender();
            if (bootFailed(frame, resourceDir)) return 1;
            boolean last = frame == frames;
            if (screenshotDir != null && (last || (screenshotEvery > 0 && frame % screenshotEvery == 0))) {
                File shot = new File(screenshotDir, String.format(Locale.ROOT, "frame-%05d.png", frame));
                if (ReelRenderer.nativeSaveScreenshot(shot.getPath())) {
                    System.out.println("reelhost: screenshot " + shot.getPath());
                    shots++;
                } else {
                    System.err.println("reelhost: cannot write the screenshot " + shot.getPath());
                    return 1;
                }
            }
            if (frameNanos > 0) {
                // After a long frame (a blocking fetch) the pace starts over
                // instead of rushing frames to catch up.
                long now = System.nanoTime();
                next = Math.max(next + frameNanos, now - frameNanos);
                pause(next - now);
            }
        }
        if (analyticsToken != null) com.zok.sdk.ZOKSDK.nativeTrackSession();
        System.out.println("reelhost: " + frames + " frames, " + shots + " screenshots");
        System.out.println("reelhost: render stats: " + ReelRenderer.nativeRenderStats());
        return 0;
    }

    /**
     * True, with an error line naming the script and its error (then the rest
     * of the error, a traceback), when the game's scripts failed to boot.
     */
    private static boolean bootFailed(int frame, File resourceDir) {
        String error = ReelRenderer.nativeBootError();
        if (error == null) return false;
        String[] lines = error.split("\n", 2);
        System.err.println("reelhost: the scripts failed to boot at frame " + frame + " (resources "
                + resourceDir + "): " + lines[0]);
        if (lines.length > 1) System.err.println(lines[1]);
        return true;
    }

    private static void pause(long nanos) {
        if (nanos <= 0) return;
        try {
            Thread.sleep(nanos / 1_000_000L, (int) (nanos % 1_000_000L));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
