// The JNI bridge: keeps the Java VM, hands out the calling thread's JNIEnv,
// resolves static Java methods of host classes and converts texts.
//
// - Every lookup happens at the moment of the call (classes are never cached),
//   so a host class that lacks a method just makes the call neutral.
// - A failed lookup or a Java exception never stays pending: it is cleared
//   before control returns to the caller.
// - Texts cross as real UTF-8 through UTF-16: characters outside the BMP
//   become surrogate pairs and back; invalid UTF-8 bytes and unpaired
//   surrogates become U+FFFD; a null jstring reads as empty text.
// - Every local reference made here is released before returning, so callers
//   on native threads (which have no Java frame to free them) do not leak.
// - With no VM (script runner, plain tests) every call answers neutrally:
//   nothing, false, 0, "".
//
// Any thread may call. A thread that is not yet attached is attached on its
// first getEnv() and detached when it exits.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rc {

// A resolved static method. Owns the local reference to its class and
// deletes it on destruction; env is the calling thread's environment and is
// only valid on the thread that resolved it.
struct JniStaticCall {
    JNIEnv* env = nullptr;
    jclass classID = nullptr;
    jmethodID methodID = nullptr;

    JniStaticCall() = default;
    JniStaticCall(const JniStaticCall&) = delete;
    JniStaticCall& operator=(const JniStaticCall&) = delete;
    JniStaticCall(JniStaticCall&& o) noexcept { *this = std::move(o); }
    JniStaticCall& operator=(JniStaticCall&& o) noexcept;
    ~JniStaticCall() { reset(); }

    void reset();
    explicit operator bool() const { return methodID != nullptr; }
};

class JniHelper {
public:
    // Stores the VM (null forgets it). Called from JNI_OnLoad; when the calling
    // thread is a Java thread, its context class loader (or else the system
    // class loader) is kept for class lookups from native threads.
    static void setJavaVM(JavaVM* vm);
    static JavaVM* javaVM();

    // The calling thread's environment, attaching the thread when needed.
    // Null without a VM or when attaching fails.
    static JNIEnv* getEnv();

    // Resolves classPath ("com/example/Host"), name and JNI signature of a
    // static method into *out (released first). False, with no pending
    // exception and *out empty, when there is no VM or nothing resolves.
    static bool getStaticMethod(JniStaticCall* out, const char* classPath, const char* name,
                                const char* signature);

    // A local reference to the class, or null (no pending exception). Tries
    // FindClass, then the kept class loader (needed on attached threads,
    // where FindClass only sees the system classes on some VMs).
    static jclass findClass(JNIEnv* env, const char* classPath);

    // Clears a pending exception; true when there was one.
    static bool clearException(JNIEnv* env);
    // Logs "JNI: <classPath>.<name> threw <the throwable's toString()>" for a
    // pending exception and clears it; false when none is pending.
    static bool reportException(JNIEnv* env, const char* classPath, const char* name);

    // Text conversions. newString answers a new local reference (the caller
    // deletes it), null when env is null or the VM is out of memory.
    static std::string jstringToString(JNIEnv* env, jstring s);
    static jstring newString(JNIEnv* env, const std::string& utf8);

    // The pure conversions behind them.
    static std::u16string utf8ToUtf16(const std::string& utf8);
    static std::string utf16ToUtf8(const char16_t* text, std::size_t length);

    // Calls a static method with the given arguments and answers its result,
    // or the neutral value when it cannot be resolved, there is no VM, or the
    // method throws (the exception is cleared). Arguments: int, bool, int64_t
    // / long long, float, double, std::string or const char* (passed as a new
    // Java string; a null const char* passes null), or a jobject as it is.
    // The signature must match the arguments; it is not derived from them.
    template <class... A>
    static void callStaticVoidMethod(const char* classPath, const char* name, const char* signature,
                                     const A&... args);
    template <class... A>
    static bool callStaticBooleanMethod(const char* classPath, const char* name,
                                        const char* signature, const A&... args);
    template <class... A>
    static int callStaticIntMethod(const char* classPath, const char* name, const char* signature,
                                   const A&... args);
    template <class... A>
    static std::string callStaticStringMethod(const char* classPath, const char* name,
                                              const char* signature, const A&... args);

    // Argument conversion for hand-written calls: builds jvalues and owns the
    // Java strings it made, deleting them when destroyed.
    class Args {
    public:
        explicit Args(JNIEnv* env) : env_(env) {}
        Args(const Args&) = delete;
        Args& operator=(const Args&) = delete;
        ~Args();

        jvalue operator()(int v);
        jvalue operator()(bool v);
        jvalue operator()(long v);
        jvalue operator()(long long v);
        jvalue operator()(float v);
        jvalue operator()(double v);
        jvalue operator()(jobject v);
        jvalue operator()(const std::string& v);
        jvalue operator()(const char* v);

    private:
        JNIEnv* env_;
        std::vector<jobject> made_;
    };

private:
    enum class Result { Void, Boolean, Int, String };
    // Calls the resolved method with `values`; a Java exception is logged and
    // cleared. Writes the result into the out-parameter of `kind`, which stays
    // untouched when the method threw.
    static void invoke(const JniStaticCall& call, const char* classPath, const char* name,
                       Result kind, const jvalue* values, bool* asBool, int* asInt,
                       std::string* asText);

    template <class... A>
    static void call(Result kind, const char* classPath, const char* name, const char* signature,
                     bool* asBool, int* asInt, std::string* asText, const A&... args) {
        JniStaticCall c;
        if (!getStaticMethod(&c, classPath, name, signature)) return;
        Args convert(c.env);
        jvalue values[sizeof...(A) + 1] = {convert(args)...};
        invoke(c, classPath, name, kind, values, asBool, asInt, asText);
    }
};

template <class... A>
void JniHelper::callStaticVoidMethod(const char* classPath, const char* name, const char* signature,
                                     const A&... args) {
    call(Result::Void, classPath, name, signature, nullptr, nullptr, nullptr, args...);
}

template <class... A>
bool JniHelper::callStaticBooleanMethod(const char* classPath, const char* name,
                                        const char* signature, const A&... args) {
    bool r = false;
    call(Result::Boolean, classPath, name, signature, &r, nullptr, nullptr, args...);
    return r;
}

template <class... A>
int JniHelper::callStaticIntMethod(const char* classPath, const char* name, const char* signature,
                                   const A&... args) {
    int r = 0;
    call(Result::Int, classPath, name, signature, nullptr, &r, nullptr, args...);
    return r;
}

template <class... A>
std::string JniHelper::callStaticStringMethod(const char* classPath, const char* name,
                                              const char* signature, const A&... args) {
    std::string r;
    call(Result::String, classPath, name, signature, nullptr, nullptr, &r, args...);
    return r;
}

}  // namespace rc
