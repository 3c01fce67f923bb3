package com.reelcore.engine;

/**
 * The engine's Java renderer: the entry points through which the host drives
 * the native library. All calls come from one thread, the GL thread.
 */
public final class ReelRenderer {
    private ReelRenderer() {}

    /** GL surface created (first time: start-up; later: GL restore after a context loss). */
    public static native void nativeInit(int width, int height);

    /** One frame of the main loop. */
    public static native void nativeRender();

    /** The app goes to the background. */
    public static native void nativeOnPause();

    /** The app comes back to the foreground. */
    public static native void nativeOnResume();

    // Desktop only: the GL surface is an offscreen context the native side owns.

    /** Creates the GL context and surface of the given size and makes it current. */
    public static native boolean nativeCreateSurface(int width, int height);

    /** Destroys the GL context: every GL object is gone, as after a context loss. */
    public static native void nativeDestroySurface();

    /** Writes the current frame as a PNG file. */
    public static native boolean nativeSaveScreenshot(String path);

    /** The renderer's counters (draw calls, batched quads, program builds, frame CPU time), one line. */
    public static native String nativeRenderStats();

    /** Null while the game's scripts have not failed to boot; else what failed, with the script error. */
    public static native String nativeBootError();

    /** Hands over the packaged-resource and writable directories before the first nativeInit. */
    public static native void nativeSetPaths(String resources, String writable);
}
