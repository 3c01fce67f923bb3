package com.reelcore.hosttest;

/**
 * Not on any class path: tests reach it only through a class loader they
 * install, as an app's classes are reached from native threads on a device.
 */
public final class LoaderOnly {
    private LoaderOnly() {}

    public static int answer() {
        return 42;
    }
}
