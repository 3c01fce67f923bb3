package com.reelcore.host;

/**
 * Loads the native library on behalf of native code that embeds a JVM. The
 * call has to come from a class of the application class loader: the library
 * then belongs to that loader, and the natives of the host classes bind to it.
 */
public final class NativeLibrary {
    private NativeLibrary() {}

    public static void load(String path) {
        System.load(path);
    }
}
