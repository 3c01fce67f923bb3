package com.morvane.zok.reelcharmer;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.invoke.MethodHandles;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * The class that carries the store's product-list callback. The library
 * exports that native under the name the JVM binds to a class named
 * "googleplay" in this package, a name that clashes with the package
 * com.morvane.zok.reelcharmer.googleplay, so javac cannot compile it. This
 * class makes it at run time: a class file with one static native method,
 * defined in this package by this class's loader (the loader the library was
 * loaded by, so the native binds to the library's export).
 */
public final class GoogleplayCallback {
    /** Binary name of the class the callback belongs to. */
    public static final String CLASS_NAME = "com.morvane.zok.reelcharmer.googleplay";
    private static final String METHOD = "nativeFetchAllProductsCompleted";

    private static Method callback;

    private GoogleplayCallback() {}

    /** The googleplay class, defined on first use. */
    public static synchronized Class<?> googleplayClass() {
        try {
            return Class.forName(CLASS_NAME, true, GoogleplayCallback.class.getClassLoader());
        } catch (ClassNotFoundException notYet) {
            try {
                return MethodHandles.lookup().defineClass(classFile());
            } catch (IllegalAccessException | IOException e) {
                throw new IllegalStateException("cannot define " + CLASS_NAME, e);
            }
        }
    }

    /** Hands the product list to the library, as the store does when its list arrives. */
    public static void nativeFetchAllProductsCompleted(String products) {
        Method m;
        synchronized (GoogleplayCallback.class) {
            if (callback == null) {
                try {
                    callback = googleplayClass().getMethod(METHOD, String.class);
                } catch (NoSuchMethodException e) {
                    throw new IllegalStateException(CLASS_NAME + " lacks " + METHOD, e);
                }
            }
            m = callback;
        }
        try {
            m.invoke(null, products);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) throw (RuntimeException) cause;
            if (cause instanceof Error) throw (Error) cause;
            throw new IllegalStateException(cause);
        }
    }

    /**
     * public final class googleplay { public static native void
     * nativeFetchAllProductsCompleted(String products); }, with no
     * constructor (nothing makes instances).
     */
    private static byte[] classFile() throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(0xCAFEBABE);
        out.writeShort(0);   // minor version
        out.writeShort(61);  // major version: Java 17
        // Constant pool: entries 1..6, so its count is 7.
        out.writeShort(7);
        utf8(out, CLASS_NAME.replace('.', '/'));  // #1
        classRef(out, 1);                         // #2 this class
        utf8(out, "java/lang/Object");            // #3
        classRef(out, 3);                         // #4 super class
        utf8(out, METHOD);                        // #5
        utf8(out, "(Ljava/lang/String;)V");       // #6
        out.writeShort(0x0001 | 0x0010 | 0x0020);  // public final super
        out.writeShort(2);
        out.writeShort(4);
        out.writeShort(0);  // interfaces
        out.writeShort(0);  // fields
        out.writeShort(1);  // methods
        out.writeShort(0x0001 | 0x0008 | 0x0100);  // public static native
        out.writeShort(5);
        out.writeShort(6);
        out.writeShort(0);  // method attributes
        out.writeShort(0);  // class attributes
        out.flush();
        return bytes.toByteArray();
    }

    private static void utf8(DataOutputStream out, String text) throws IOException {
        out.writeByte(1);
        out.writeUTF(text);
    }

    private static void classRef(DataOutputStream out, int nameIndex) throws IOException {
        out.writeByte(7);
        out.writeShort(nameIndex);
    }
}
