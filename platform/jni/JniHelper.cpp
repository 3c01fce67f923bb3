/*
 * Connects native code to the Java VM: it gives each thread its JNIEnv, finds classes and static
 * methods, calls them and converts strings. setJavaVM() comes first, since getEnv() returns null
 * without a VM. A call then runs from getStaticMethod(), which fills a JniStaticCall, through
 * Args, which builds the jvalues, to invoke(), which stores the result or logs the exception. The
 * VM pointer and the kept class loader are shared by all threads; a JNIEnv and the local
 * references made with it belong to one thread. Exceptions are cleared here and do not reach the
 * caller.
 */
#include "platform/jni/JniHelper.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/engine/log/Log.h"

namespace rc {

namespace {

constexpr jint kJniVersion = JNI_VERSION_1_6;
constexpr char16_t kReplacement = 0xFFFD;

// Atomic because getEnv() reads it on whatever thread calls, without a lock.
std::atomic<JavaVM*> g_vm{nullptr};

// The class loader kept for lookups that FindClass cannot do, and its
// loadClass method. Guarded by g_loaderMutex; the loader is a global ref.
std::mutex g_loaderMutex;
jobject g_loader = nullptr;
jmethodID g_loadClass = nullptr;
// Set even when no loader was found, so that getEnv() does not repeat a failed lookup on every
// call.
bool g_loaderTried = false;

// Holds the VM pointer only on threads that getEnv() attached. pthread runs the destructor just
// for non-null values, so threads attached by others are not detached here.
pthread_key_t g_detachKey;
pthread_once_t g_detachKeyOnce = PTHREAD_ONCE_INIT;

// The attach call's out-parameter in either flavour of jni.h: the JDK's
// declares it void**, the NDK's C++ header JNIEnv**.
struct AttachedEnv {
    JNIEnv** env;
    operator JNIEnv**() const { return env; }
    operator void**() const { return reinterpret_cast<void**>(env); }
};
// The NDK's flavour, checked here where only the JDK's header is at hand.
struct NdkFlavourVm {
    jint AttachCurrentThread(JNIEnv**, void*) { return JNI_OK; }
};
// sizeof does not evaluate the call, which only has to compile; the null pointer is never used.
static_assert(sizeof(std::declval<NdkFlavourVm&>().AttachCurrentThread(AttachedEnv{nullptr},
                                                                       nullptr)) > 0,
              "the attach call compiles against the NDK's jni.h");

// Runs at the exit of every thread that getEnv() attached.
void detachAtExit(void* vm) { static_cast<JavaVM*>(vm)->DetachCurrentThread(); }

void makeDetachKey() { pthread_key_create(&g_detachKey, detachAtExit); }

// Keeps the calling Java thread's context class loader (or else the system
// class loader) so that native threads can load the app's classes.
void keepClassLoader(JNIEnv* env) {
    // Each lookup runs only when the one before it succeeded, so no JNI call
    // is made with an exception pending.
    jclass threadClass = env->FindClass("java/lang/Thread");
    jclass loaderClass = threadClass ? env->FindClass("java/lang/ClassLoader") : nullptr;
    jmethodID current =
        loaderClass ? env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;")
                    : nullptr;
    jmethodID context = current ? env->GetMethodID(threadClass, "getContextClassLoader",
                                                   "()Ljava/lang/ClassLoader;")
                                : nullptr;
    jmethodID system = context ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader",
                                                        "()Ljava/lang/ClassLoader;")
                               : nullptr;
    jmethodID loadClass =
        system ? env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;")
               : nullptr;
    jobject loader = nullptr;
    if (loadClass) {
        jobject thread = env->CallStaticObjectMethod(threadClass, current);
        if (thread && !env->ExceptionCheck()) loader = env->CallObjectMethod(thread, context);
        // The exception must be gone before the system loader is asked for below, as that is
        // another JNI call. A context loader that is null without an exception takes the same way.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            if (loader) env->DeleteLocalRef(loader);
            loader = nullptr;
        }
        if (thread) env->DeleteLocalRef(thread);
        if (!loader) loader = env->CallStaticObjectMethod(loaderClass, system);
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        if (loader) env->DeleteLocalRef(loader);
        loader = nullptr;
    }
    // loadClass stays usable after this: a method ID is not a reference and lives as long as its
    // class stays loaded.
    if (threadClass) env->DeleteLocalRef(threadClass);
    if (loaderClass) env->DeleteLocalRef(loaderClass);

    // A local reference is bound to this thread and ends with the native call; only a global one
    // can serve other threads later.
    jobject global = loader ? env->NewGlobalRef(loader) : nullptr;
    if (loader) env->DeleteLocalRef(loader);
    jobject old;
    {
        // Loader and method ID change together under the lock. The old reference can be deleted
        // outside it, because findClass() takes its own local reference while holding the same
        // lock.
        std::lock_guard<std::mutex> lock(g_loaderMutex);
        old = g_loader;
        g_loader = global;
        g_loadClass = global ? loadClass : nullptr;
        g_loaderTried = true;
    }
    if (old) env->DeleteGlobalRef(old);
}

// Code points from U+10000 become a surrogate pair. U+1F600 leaves 0xF600 after the subtraction;
// its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
void appendUtf16(std::u16string* out, char32_t c) {
    if (c < 0x10000) {
        out->push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Expects a code point that is no surrogate, which utf16ToUtf8() ensures. U+20AC takes the
// three-byte form: 0xE2, 0x82, 0xAC.
void appendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// The self test matters, since reset() would release the very reference about to be taken over.
// Emptying the source leaves one owner, so classID is deleted once.
JniStaticCall& JniStaticCall::operator=(JniStaticCall&& o) noexcept {
    if (this != &o) {
        reset();
        env = std::exchange(o.env, nullptr);
        classID = std::exchange(o.classID, nullptr);
        methodID = std::exchange(o.methodID, nullptr);
    }
    return *this;
}

// classID is a local reference, so this has to run on the thread that obtained it. The method ID
// needs no release. A second call does nothing.
void JniStaticCall::reset() {
    if (env && classID) env->DeleteLocalRef(classID);
    env = nullptr;
    classID = nullptr;
    methodID = nullptr;
}

// GetEnv does not attach the thread. On a thread unknown to the VM only the pointer is stored, and
// the class loader is left for getEnv() to pick up.
void JniHelper::setJavaVM(JavaVM* vm) {
    g_vm.store(vm);
    if (!vm) return;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) == JNI_OK && env)
        keepClassLoader(env);
}

JavaVM* JniHelper::javaVM() { return g_vm.load(); }

// Returns the calling thread's JNIEnv and attaches the thread if needed. The result must not be
// handed to another thread. Null means no VM, an unsupported JNI version or a failed attach.
JNIEnv* JniHelper::getEnv() {
    JavaVM* vm = g_vm.load();
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    jint state = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
    if (state == JNI_OK) {
        // setJavaVM ran on a thread that was not a Java thread: the first Java
        // thread that comes by gives the class loader instead.
        bool tried;
        {
            std::lock_guard<std::mutex> lock(g_loaderMutex);
            tried = g_loaderTried;
        }
        // With an exception pending the lookup is put off, and g_loaderTried stays false so that a
        // later call tries again. Two threads may both get here; keepClassLoader() then replaces
        // the first loader and frees it.
        if (!tried && !env->ExceptionCheck()) keepClassLoader(env);
        return env;
    }
    if (state != JNI_EDETACHED) return nullptr;

    // Stays as the thread's name in Java when the platform call below is not compiled in.
    char name[32] = "reelcore-native";
    // Bionic has pthread_getname_np only from API 26 on.
#if defined(__GLIBC__) || (defined(__ANDROID_API__) && __ANDROID_API__ >= 26)
    pthread_getname_np(pthread_self(), name, sizeof name);
#endif
    JavaVMAttachArgs args;
    args.version = kJniVersion;
    args.name = name;
    args.group = nullptr;
    if (vm->AttachCurrentThread(AttachedEnv{&env}, &args) != JNI_OK) {
        log("JNI: cannot attach thread %s to the Java VM", name);
        return nullptr;
    }
    // Only after a successful attach: the key's value is what triggers the detach at thread exit.
    // Until then the thread stays attached, and later calls take the short JNI_OK way above.
    pthread_once(&g_detachKeyOnce, makeDetachKey);
    pthread_setspecific(g_detachKey, vm);
    return env;
}

bool JniHelper::reportException(JNIEnv* env, const char* classPath, const char* name) {
    if (!env || !env->ExceptionCheck()) return false;
    jthrowable thrown = env->ExceptionOccurred();
    // Cleared before the lookups below, because they may not be made with an exception pending;
    // thrown still refers to the object.
    env->ExceptionClear();
    std::string text = "an exception";
    if (thrown) {
        jclass throwable = env->FindClass("java/lang/Throwable");
        jmethodID toString =
            throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
        jobject described = toString ? env->CallObjectMethod(thrown, toString) : nullptr;
        // toString() is Java code and can throw as well. That second exception is dropped and the
        // general text stays.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
        } else if (described) {
            text = jstringToString(env, static_cast<jstring>(described));
        }
        if (described) env->DeleteLocalRef(described);
        if (throwable) env->DeleteLocalRef(throwable);
        env->DeleteLocalRef(thrown);
    }
    log("JNI: %s.%s threw %s", classPath, name, text.c_str());
    return true;
}

bool JniHelper::clearException(JNIEnv* env) {
    if (!env || !env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// Tries FindClass first, then the kept loader. On a natively attached thread FindClass usually
// sees only the system's classes, so the app's own need the second way. The caller owns the local
// reference returned; null means not found, with no exception left pending.
jclass JniHelper::findClass(JNIEnv* env, const char* classPath) {
    if (!env || !classPath) return nullptr;
    jclass found = env->FindClass(classPath);
    if (found) return found;
    clearException(env);

    jobject loader = nullptr;
    jmethodID loadClass = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_loaderMutex);
        // The local reference keeps the loader alive after the lock is released, even if
        // keepClassLoader() swaps the global one meanwhile.
        if (g_loader) loader = env->NewLocalRef(g_loader);
        loadClass = g_loadClass;
    }
    if (!loader || !loadClass) return nullptr;

    // loadClass() expects dots where FindClass takes slashes: "java/lang/String" becomes
    // "java.lang.String".
    std::string dotted = classPath;
    for (char& c : dotted)
        if (c == '/') c = '.';
    jstring binaryName = newString(env, dotted);
    jobject loaded = binaryName ? env->CallObjectMethod(loader, loadClass, binaryName) : nullptr;
    if (clearException(env) && loaded) {
        env->DeleteLocalRef(loaded);
        loaded = nullptr;
    }
    if (binaryName) env->DeleteLocalRef(binaryName);
    env->DeleteLocalRef(loader);
    return static_cast<jclass>(loaded);
}

// Resets *out before anything else, so a failure leaves it empty instead of holding an earlier
// method.
bool JniHelper::getStaticMethod(JniStaticCall* out, const char* classPath, const char* name,
                                const char* signature) {
    if (!out) return false;
    out->reset();
    if (!classPath || !name || !signature) return false;
    JNIEnv* env = getEnv();
    if (!env) return false;
    // An exception left by earlier code would make every JNI call below
    // undefined; nothing after this point can report it to its owner.
    clearException(env);
    jclass cls = findClass(env, classPath);
    if (!cls) return false;
    jmethodID method = env->GetStaticMethodID(cls, name, signature);
    // A missing method also raises NoSuchMethodError, which must be cleared before further JNI
    // calls.
    if (!method) {
        clearException(env);
        env->DeleteLocalRef(cls);
        return false;
    }
    // The class reference now belongs to *out, whose reset() deletes it.
    out->env = env;
    out->classID = cls;
    out->methodID = method;
    return true;
}

// Needs a call that getStaticMethod() filled, on the same thread. Only the output that matches
// kind is written, so the other pointers are not touched. When the method throws, that output
// keeps its old value; a caller wanting a default must set it beforehand.
void JniHelper::invoke(const JniStaticCall& call, const char* classPath, const char* name,
                       Result kind, const jvalue* values, bool* asBool, int* asInt,
                       std::string* asText) {
    JNIEnv* env = call.env;
    switch (kind) {
        case Result::Void:
            env->CallStaticVoidMethodA(call.classID, call.methodID, values);
            if (env->ExceptionCheck()) reportException(env, classPath, name);
            break;
        case Result::Boolean: {
            jboolean r = env->CallStaticBooleanMethodA(call.classID, call.methodID, values);
            if (env->ExceptionCheck())
                reportException(env, classPath, name);
            else
                *asBool = r != JNI_FALSE;
            break;
        }
        case Result::Int: {
            jint r = env->CallStaticIntMethodA(call.classID, call.methodID, values);
            if (env->ExceptionCheck())
                reportException(env, classPath, name);
            else
                *asInt = r;
            break;
        }
        case Result::String: {
            // A Java null becomes an empty string through jstringToString().
            jobject r = env->CallStaticObjectMethodA(call.classID, call.methodID, values);
            if (env->ExceptionCheck())
                reportException(env, classPath, name);
            else
                *asText = jstringToString(env, static_cast<jstring>(r));
            if (r) env->DeleteLocalRef(r);
            break;
        }
    }
}

// Goes through UTF-16 because JNI's own UTF calls use modified UTF-8, which writes U+0000 as two
// bytes and characters above U+FFFF as two three-byte surrogates. Null, empty and failing strings
// all give an empty result.
std::string JniHelper::jstringToString(JNIEnv* env, jstring s) {
    if (!env || !s) return std::string();
    jsize length = env->GetStringLength(s);
    if (env->ExceptionCheck() || length <= 0) {
        clearException(env);
        return std::string();
    }
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(&units[0]));
    if (clearException(env)) return std::string();
    return utf16ToUtf8(units.data(), units.size());
}

// Builds from UTF-16 for the same reason as jstringToString(). Returns a local reference the
// caller must delete, or null with the exception cleared.
jstring JniHelper::newString(JNIEnv* env, const std::string& utf8) {
    if (!env) return nullptr;
    std::u16string units = utf8ToUtf16(utf8);
    jstring s = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                               static_cast<jsize>(units.size()));
    if (!s) clearException(env);
    return s;
}

std::u16string JniHelper::utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    // Enough for the worst case: no sequence yields more units than it has bytes, as four bytes
    // make two units and a bad byte makes one.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, which excludes
        // overlong forms, surrogates and values above U+10FFFF.
        int length;
        unsigned char low = 0x80, high = 0xBF;
        char32_t c;
        // 0xC0 and 0xC1 could only start overlong forms, so they fall to the last branch, like
        // stray continuation bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
            // 0xE0 0xA0 starts at U+0800, the first value that needs three bytes; 0xED 0x9F ends
            // at U+D7FF, just below the surrogates.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
            // 0xF0 0x90 starts at U+10000, and 0xF4 0x8F ends at U+10FFFF.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Each maximal invalid prefix becomes one U+FFFD.
        int taken = 1;
        bool valid = true;
        for (; taken < length; ++taken) {
            if (i + taken >= n) {
                valid = false;
                break;
            }
            unsigned char t = p[i + taken];
            if (t < low || t > high) {
                valid = false;
                break;
            }
            // For 0xE2 0x82 0xAC, c goes from 0x02 to 0x82 to 0x20AC. The narrowed range holds for
            // the second byte only, so it is widened again here.
            c = (c << 6) | (t & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        // The byte that broke the sequence is not counted in taken and is read again as a new
        // start: 0xE2 0x82 0x41 gives one U+FFFD and then "A".
        i += taken;
        if (valid)
            appendUtf16(&out, c);
        else
            out.push_back(kReplacement);
    }
    return out;
}

std::string JniHelper::utf16ToUtf8(const char16_t* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        // The length test comes before text[i + 1] is read, so a high surrogate at the very end
        // counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips
            // the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(&out, c);
    }
    return out;
}

// Strings made for a call live as long as this object, so it has to outlast the invoke() that uses
// its jvalues.
JniHelper::Args::~Args() {
    for (jobject o : made_) env_->DeleteLocalRef(o);
}

// Each overload fills one member of the union, and nothing checks it against the Java signature:
// an int argument needs "I", a bool "Z", a long "J".
jvalue JniHelper::Args::operator()(int v) {
    jvalue j;
    j.i = v;
    return j;
}

jvalue JniHelper::Args::operator()(bool v) {
    jvalue j;
    j.z = v ? JNI_TRUE : JNI_FALSE;
    return j;
}

jvalue JniHelper::Args::operator()(long v) {
    jvalue j;
    j.j = static_cast<jlong>(v);
    return j;
}

jvalue JniHelper::Args::operator()(long long v) {
    jvalue j;
    j.j = static_cast<jlong>(v);
    return j;
}

// Stays a float, because the jvalue array is not subject to the promotion to double that variadic
// arguments undergo.
jvalue JniHelper::Args::operator()(float v) {
    jvalue j;
    j.f = v;
    return j;
}

jvalue JniHelper::Args::operator()(double v) {
    jvalue j;
    j.d = v;
    return j;
}

// Not recorded in made_, so the reference remains the caller's to delete.
jvalue JniHelper::Args::operator()(jobject v) {
    jvalue j;
    j.l = v;
    return j;
}

// If the string cannot be created, Java receives null and there is nothing to record.
jvalue JniHelper::Args::operator()(const std::string& v) {
    jvalue j;
    j.l = JniHelper::newString(env_, v);
    if (j.l) made_.push_back(j.l);
    return j;
}

// Without this overload a char pointer would convert to bool, which C++ prefers to building a
// std::string. A null pointer arrives as Java null, an empty text as an empty string.
jvalue JniHelper::Args::operator()(const char* v) {
    if (!v) {
        jvalue j;
        j.l = nullptr;
        return j;
    }
    return (*this)(std::string(v));
}

}  // namespace rc
