// The JNI bridge against a real JVM running with -Xcheck:jni, so that a call
// made with an exception pending or a local reference left behind shows up
// as a JVM warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/files/FileUtils.h"
#include "platform/jni/JniHelper.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/Jvm.h"
#include "tests/helpers/LogCapture.h"
#include "tests/helpers/TempDir.h"

namespace rc::test {
namespace {

using rc::JniHelper;
using rc::JniStaticCall;

constexpr const char* kProbe = "com/reelcore/hosttest/Probe";

// Every test starts with the host records and configured answers reset, and fails if it ends with
// a Java exception pending on the main thread. env_ belongs to that thread alone: a JNIEnv is
// valid only on its own thread, so bodies run elsewhere ask JniHelper::getEnv() for theirs.
class JniBridge : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = rc::test::Jvm::get().env();
        ASSERT_NE(env_, nullptr);
        rc::test::host::resetAll();
    }
    void TearDown() override { EXPECT_FALSE(env_->ExceptionCheck()); }
    JNIEnv* env_ = nullptr;
};

// Sends a text through both conversions, to Java and back. Two mistakes that cancel out would go
// unnoticed here, so the tests also use javaCodePoints, which reports in plain ASCII what Java
// received.
std::string echo(const std::string& text) {
    return JniHelper::callStaticStringMethod(kProbe, "echo",
                                             "(Ljava/lang/String;)Ljava/lang/String;", text);
}

std::string javaCodePoints(const std::string& text) {
    return JniHelper::callStaticStringMethod(kProbe, "codePoints",
                                             "(Ljava/lang/String;)Ljava/lang/String;", text);
}

// Collects what the JVM writes to standard output (where -Xcheck:jni puts
// its warnings) while it lives.
class StdoutCapture {
public:
    // Works on file descriptor 1 and not on the stdio stream, so it also catches what the JVM
    // writes past this program's stdout buffer. The flush comes first so that earlier output goes
    // to the real stdout and not into the file.
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(1);
        ::dup2(::fileno(file_), 1);
    }
    // Gives stdout back even when a failed ASSERT leaves the test before finish().
    ~StdoutCapture() { finish(); }
    std::string finish() {
        if (saved_ >= 0) {
            // Output buffered during the capture has to reach the file before descriptor 1 points
            // elsewhere again.
            std::fflush(stdout);
            ::dup2(saved_, 1);
            ::close(saved_);
            // Marks the capture as finished: a later call, the destructor's included, skips the
            // block and answers the text already read.
            saved_ = -1;
            // Descriptor 1 was a duplicate that shares its position with file_, so the position
            // stands at the end of what was written.
            std::rewind(file_);
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
            std::fclose(file_);
        }
        return text_;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

// Deletes the local references it was given when it goes.
class LocalRefs {
public:
    explicit LocalRefs(JNIEnv* env) : env_(env) {}
    ~LocalRefs() {
        for (auto it = refs_.rbegin(); it != refs_.rend(); ++it) env_->DeleteLocalRef(*it);
    }
    template <class T>
    T operator()(T ref) {
        // Null, as from a failed lookup, is passed through and not recorded, so a call can be
        // wrapped in place without a check of its own.
        if (ref) refs_.push_back(ref);
        return ref;
    }

private:
    JNIEnv* env_;
    std::vector<jobject> refs_;
};

// A new URLClassLoader over one jar (parent: the system loader); a local
// reference the caller deletes.
jobject newJarLoader(JNIEnv* env, const std::string& jar) {
    // Does through JNI what Java writes as new URLClassLoader(new URL[]{new
    // File(jar).toURI().toURL()}). The exception check after each group of lookups and after each
    // call matters because few JNI functions may be called with an exception pending. On an early
    // return, keep deletes the references made so far.
    LocalRefs keep(env);
    jclass fileClass = keep(env->FindClass("java/io/File"));
    jclass uriClass = keep(env->FindClass("java/net/URI"));
    jclass urlClass = keep(env->FindClass("java/net/URL"));
    jclass loaderClass = keep(env->FindClass("java/net/URLClassLoader"));
    if (JniHelper::clearException(env)) return nullptr;
    jmethodID newFile = env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V");
    jmethodID toUri = env->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;");
    jmethodID toUrl = env->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;");
    jmethodID newLoader = env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;)V");
    if (JniHelper::clearException(env)) return nullptr;
    jobject file = keep(env->NewObject(fileClass, newFile, keep(JniHelper::newString(env, jar))));
    if (JniHelper::clearException(env)) return nullptr;
    jobject uri = keep(env->CallObjectMethod(file, toUri));
    if (JniHelper::clearException(env)) return nullptr;
    jobject url = keep(env->CallObjectMethod(uri, toUrl));
    if (JniHelper::clearException(env)) return nullptr;
    // The third argument fills every element, so the one-element array needs no separate store.
    jobjectArray urls = keep(env->NewObjectArray(1, urlClass, url));
    if (JniHelper::clearException(env)) return nullptr;
    // Left out of keep on purpose: this reference is the result and has to outlive the function.
    jobject loader = env->NewObject(loaderClass, newLoader, urls);
    if (JniHelper::clearException(env)) return nullptr;
    return loader;
}

// Changes the calling thread only. A null loader is allowed and stands for the system class loader
// in Java.
void setContextClassLoader(JNIEnv* env, jobject loader) {
    LocalRefs keep(env);
    jclass threadClass = keep(env->FindClass("java/lang/Thread"));
    jmethodID current =
        env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jmethodID set =
        env->GetMethodID(threadClass, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V");
    jobject thread = keep(env->CallStaticObjectMethod(threadClass, current));
    if (JniHelper::clearException(env)) return;
    env->CallVoidMethod(thread, set, loader);
    JniHelper::clearException(env);
}

// Runs body on a thread started outside Java, which the JVM does not know until it is attached,
// and waits for it to end; so body may capture the caller's locals by reference. An ASSERT inside
// body leaves only body, not the test.
void runOnNativeThread(const char* name, const std::function<void()>& body) {
    std::thread t([&] {
        // Named before body can attach the thread, since a test looks the thread up from Java by
        // this name. Linux refuses names of more than 15 characters, and the thread would keep its
        // old one.
        pthread_setname_np(pthread_self(), name);
        body();
    });
    t.join();
}

TEST_F(JniBridge, UnresolvableMethodsAnswerNeutrallyWithNoPendingException) {
    struct Case {
        const char* classPath;
        const char* method;
        const char* signature;
    };
    // JNI matches the method name and the whole signature, the result type included, so a method
    // that exists under another signature counts as not found. The rest cover unknown classes, an
    // unknown nested class and empty names.
    const Case cases[] = {
        {kProbe, "noSuchMethod", "()V"},
        {kProbe, "echo", "(I)Ljava/lang/String;"},    // wrong signature
        {kProbe, "length", "(Ljava/lang/String;)Z"},  // wrong result type
        {"com/reelcore/hosttest/NoSuchClass", "echo", "()V"},
        {"com/reelcore/hosttest/Probe$Missing", "echo", "()V"},
        {"", "echo", "()V"},
        {kProbe, "", "()V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.classPath) + "." + c.method + c.signature);
        JniStaticCall call;
        EXPECT_FALSE(JniHelper::getStaticMethod(&call, c.classPath, c.method, c.signature));
        // A failed lookup has to leave the call object empty, with no class in it that a caller
        // could go on to use.
        EXPECT_FALSE(call);
        EXPECT_EQ(call.classID, nullptr);
        EXPECT_FALSE(env_->ExceptionCheck());

        // The arguments here and below need not fit the signatures: the lookup has to fail before
        // any of them is passed. Each call kind has its own neutral answer: nothing, false, 0 or
        // empty text.
        JniHelper::callStaticVoidMethod(c.classPath, c.method, c.signature, std::string("x"));
        EXPECT_FALSE(env_->ExceptionCheck());
        EXPECT_FALSE(JniHelper::callStaticBooleanMethod(c.classPath, c.method, c.signature, 1));
        EXPECT_FALSE(env_->ExceptionCheck());
        EXPECT_EQ(JniHelper::callStaticIntMethod(c.classPath, c.method, c.signature), 0);
        EXPECT_FALSE(env_->ExceptionCheck());
        EXPECT_EQ(JniHelper::callStaticStringMethod(c.classPath, c.method, c.signature, "y"), "");
        EXPECT_FALSE(env_->ExceptionCheck());
    }
}

TEST_F(JniBridge, TextsSurviveTheRoundTripByteForByte) {
    struct Case {
        std::string text;
        const char* codePoints;  // what Java must see
        int javaLength;          // UTF-16 units
    };
    // JNI's own UTF functions use a modified UTF-8, in which NUL takes two bytes and a character
    // above U+FFFF is written as two surrogates of three bytes each. The rows with such characters
    // therefore show whether the bridge converts standard UTF-8 itself. Those characters count as
    // two UTF-16 units: "a", U+1F3B0 and "z" make 1 + 2 + 1 = 4. The last row gives its length, 8,
    // because the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"", "", 0},
        {"reel", "U+72 U+65 U+65 U+6C", 4},
        {"\xC3\xA9\xC3\x9F", "U+E9 U+DF", 2},                        // é ß
        {"\xE6\x97\xA5\xE6\x9C\xAC", "U+65E5 U+672C", 2},            // 日本
        {"\xF0\x9F\x98\x80", "U+1F600", 2},                          // 😀
        {"a\xF0\x9F\x8E\xB0z", "U+61 U+1F3B0 U+7A", 4},              // a🎰z
        {"\xF0\x9D\x84\x9E\xF0\x9F\x98\x80", "U+1D11E U+1F600", 4},  // 𝄞😀
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "U+FFFF U+10FFFF", 3},      // edges of the planes
        {std::string("nul\0byte", 8), "U+6E U+75 U+6C U+0 U+62 U+79 U+74 U+65", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePoints);
        // Three views of the same text: the bytes that come back, the code points Java saw, and
        // the length it counted.
        EXPECT_EQ(echo(c.text), c.text);
        EXPECT_EQ(javaCodePoints(c.text), c.codePoints);
        EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "length", "(Ljava/lang/String;)I", c.text),
                  c.javaLength);
    }
}

TEST_F(JniBridge, TextsMadeInJavaArriveAsUtf8) {
    struct Case {
        const char* codePoints;
        std::string utf8;
    };
    // Java strings may hold half a surrogate pair, which has no valid UTF-8 form; it has to arrive
    // as U+FFFD, bytes EF BF BD. The last literal is split because "A" is also a hexadecimal digit
    // and would be read as part of the escape before it.
    const Case cases[] = {
        {"1F600", "\xF0\x9F\x98\x80"},
        {"41 E9 65E5 1F3B0", "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB0"},
        {"D83D", "\xEF\xBF\xBD"},  // a lone high surrogate
        {"DE00 41",
         "\xEF\xBF\xBD"
         "A"},  // a lone low surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePoints);
        EXPECT_EQ(
            JniHelper::callStaticStringMethod(
                kProbe, "fromCodePoints", "(Ljava/lang/String;)Ljava/lang/String;", c.codePoints),
            c.utf8);
    }
    // A null Java string reads as empty text.
    EXPECT_EQ(JniHelper::callStaticStringMethod(kProbe, "nothing", "()Ljava/lang/String;"), "");
    // Asks the conversion itself, with no Java call in between.
    EXPECT_EQ(JniHelper::jstringToString(env_, nullptr), "");
}

TEST_F(JniBridge, InvalidUtf8ReachesJavaAsReplacementCharacters) {
    // FF occurs nowhere in UTF-8, so it becomes one replacement character and its neighbours stay.
    // The literal is split because "b" would otherwise belong to the escape.
    EXPECT_EQ(javaCodePoints("a\xFF"
                             "b"),
              "U+61 U+FFFD U+62");
    // The start of a four-byte character that breaks off after three bytes gives one replacement
    // for all three.
    EXPECT_EQ(javaCodePoints("\xF0\x9F\x98"), "U+FFFD");
    // These bytes would spell the surrogate U+D800, which UTF-8 forbids. A0 cannot follow ED, so
    // no byte here belongs to a valid start and each is replaced by itself, three in all.
    EXPECT_EQ(javaCodePoints("\xED\xA0\x80"), "U+FFFD U+FFFD U+FFFD");
}

TEST_F(JniBridge, EachArgumentKindArrives) {
    // The C++ type of each argument has to fit its letter in the signature, hence the cast for J
    // and the f for F. The long lies outside the 32-bit range, so a cut to int would show, and 1.5
    // and 2.25 are exact in binary, so Java prints them unchanged.
    std::string described = JniHelper::callStaticStringMethod(
        kProbe, "describe", "(IZJFDLjava/lang/String;)Ljava/lang/String;", -5, true,
        static_cast<int64_t>(-9000000000LL), 1.5f, 2.25, "x\xF0\x9F\x98\x80");
    EXPECT_EQ(described, "-5|true|-9000000000|1.5|2.25|x\xF0\x9F\x98\x80");
    // A null const char* passes a null string.
    EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "length", "(Ljava/lang/String;)I",
                                             static_cast<const char*>(nullptr)),
              -1);
}

TEST_F(JniBridge, AJavaExceptionIsClearedAndTheAnswerIsNeutral) {
    rc::test::LogCapture log;
    // One throwing method for each result kind: void, boolean, int and text. The check after each
    // one matters because the next JNI call must not start with an exception pending.
    JniHelper::callStaticVoidMethod(kProbe, "fail", "()V");
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_FALSE(JniHelper::callStaticBooleanMethod(kProbe, "failBoolean", "()Z"));
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "failInt", "()I"), 0);
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(JniHelper::callStaticStringMethod(kProbe, "failText", "()Ljava/lang/String;"), "");
    EXPECT_FALSE(env_->ExceptionCheck());
    // One log line with the probe's message for each of the four calls above.
    EXPECT_EQ(log.count("probe failure"), 4u) << log.dump();

    // A host method told to throw: the call is recorded, nothing stays pending,
    // and the next call works.
    rc::test::host::setThrows(kProbe, "flag", true);
    EXPECT_FALSE(JniHelper::callStaticBooleanMethod(kProbe, "flag", "(Ljava/lang/String;)Z", "k"));
    EXPECT_FALSE(env_->ExceptionCheck());
    rc::test::host::setThrows(kProbe, "flag", false);
    rc::test::host::setAnswer(kProbe, "flag", "true");
    EXPECT_TRUE(JniHelper::callStaticBooleanMethod(kProbe, "flag", "(Ljava/lang/String;)Z", "k"));
    // Both calls are on record, the one that threw as well as the one that answered true.
    EXPECT_EQ(rc::test::host::calls(kProbe), (std::vector<std::string>{"flag(k)", "flag(k)"}));
}

TEST_F(JniBridge, HostRecordsKeepCallsAndAnswerConfiguredValues) {
    JniHelper::callStaticVoidMethod(kProbe, "note", "(Ljava/lang/String;)V",
                                    "spin \xF0\x9F\x8E\xB0");
    // 7 is what the probe answers while nothing is configured; the same call gives 7 again after
    // clearAnswer below.
    EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "number", "()I"), 7);
    // Answers are configured as text whatever the method's result type: "12" comes back as the int
    // 12.
    rc::test::host::setAnswer(kProbe, "number", "12");
    rc::test::host::setAnswer(kProbe, "text", "\xE6\x97\xA5");
    EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "number", "()I"), 12);
    EXPECT_EQ(JniHelper::callStaticStringMethod(kProbe, "text",
                                                "(Ljava/lang/String;)Ljava/lang/String;", "key"),
              "\xE6\x97\xA5");
    // Calls are kept in order with their arguments, and number() stands twice, once for each
    // answer so far.
    EXPECT_EQ(rc::test::host::calls(kProbe),
              (std::vector<std::string>{"note(spin \xF0\x9F\x8E\xB0)", "number()", "number()",
                                        "text(key)"}));
    rc::test::host::clearAnswer(kProbe, "number");
    EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "number", "()I"), 7);
    // Unlike clearAnswer, which concerned one method's answer, this empties the class's record of
    // calls.
    rc::test::host::reset(kProbe);
    EXPECT_TRUE(rc::test::host::calls(kProbe).empty());
}

TEST_F(JniBridge, NativeThreadsAreAttachedAndDetachedAtExit) {
    JNIEnv* mainEnv = env_;
    JNIEnv* threadEnv = nullptr;
    std::string echoed;
    // Starts at a value no count can have, so a body that stopped early is not taken for a result.
    int liveWhileRunning = -1;
    runOnNativeThread("rc-jni-probe", [&] {
        // The thread is new to the JVM, so a usable environment here means that getEnv() attached
        // it. It has to differ from the main thread's, as each attached thread has its own.
        threadEnv = JniHelper::getEnv();
        echoed = echo("\xF0\x9F\x98\x80");
        liveWhileRunning = JniHelper::callStaticIntMethod(kProbe, "liveThreads",
                                                          "(Ljava/lang/String;)I", "rc-jni-probe");
        EXPECT_FALSE(threadEnv && threadEnv->ExceptionCheck());
    });
    EXPECT_NE(threadEnv, nullptr);
    EXPECT_NE(threadEnv, mainEnv);
    EXPECT_EQ(echoed, "\xF0\x9F\x98\x80");
    EXPECT_EQ(liveWhileRunning, 1);
    // The body never detaches the thread, so the bridge has to do it when the thread ends. One
    // still attached would be counted here.
    EXPECT_EQ(JniHelper::callStaticIntMethod(kProbe, "liveThreads", "(Ljava/lang/String;)I",
                                             "rc-jni-probe"),
              0);

    // Several threads at once.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. Each
        // thread sends a text of its own, so an answer mixed up between threads would not compare
        // equal.
        threads.emplace_back([&good, i] {
            std::string text = "thread " + std::to_string(i) + " \xF0\x9F\x8E\xB0";
            for (int n = 0; n < 500; ++n)
                if (echo(text) == text) ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 4 * 500);
}

TEST_F(JniBridge, TheLauncherPathsNativeSetsTheFileRoots) {
    // Called as the launcher calls it: through the JVM's binding of the
    // exported native of the renderer class.
    const rc::test::TempDir root("rc-jni-paths");
    // A folder name with a character above U+FFFF also tests the way of a Java string into an
    // exported native method.
    const std::string resources = root.file("res \xF0\x9F\x8E\xB0");
    const std::string writable = root.file("writable");
    rc::FileUtils& files = rc::FileUtils::shared();
    // FileUtils is shared by the whole process, so the old roots are kept and put back at the end
    // for the tests that follow.
    const std::string oldResources = files.resourceRoot(), oldWritable = files.writablePath();

    JniHelper::callStaticVoidMethod("com/reelcore/engine/ReelRenderer", "nativeSetPaths",
                                    "(Ljava/lang/String;Ljava/lang/String;)V", resources, writable);
    // The native adds the closing "/" that the arguments lack.
    EXPECT_EQ(files.resourceRoot(), resources + "/");
    EXPECT_EQ(files.writablePath(), writable + "/");
    // The test made only the folder above, so this one has to be created by the call.
    EXPECT_EQ(::access(writable.c_str(), W_OK), 0);

    files.setResourceRoot(oldResources);
    files.setWritablePath(oldWritable);
}

TEST_F(JniBridge, AppClassesResolveOnNativeThreadsThroughTheKeptClassLoader) {
    // A class that only a loader of the app can see, as on a device, where
    // FindClass on an attached thread sees the system classes alone. The
    // loader is the context class loader of the thread that hands the VM over.
    const char* loaderOnly = "com/reelcore/hosttest/LoaderOnly";
    JavaVM* vm = rc::test::Jvm::get().vm();
    StdoutCapture out;  // -Xcheck:jni warnings
    runOnNativeThread("rc-jni-loader", [&] {
        JNIEnv* env = JniHelper::getEnv();
        ASSERT_NE(env, nullptr);
        // Before the jar's loader is handed over the class cannot be found, which proves that the
        // later answers come through that loader.
        EXPECT_EQ(JniHelper::callStaticIntMethod(loaderOnly, "answer", "()I"), 0);

        // A global reference to a Java WeakReference: it outlives the block and tells whether the
        // loader was collected, without keeping the loader alive.
        jobject weakLoader;
        {
            // The end of the block deletes the local references to the loader and its helpers.
            // From then on the thread's context class loader and the one JniHelper keeps are what
            // is meant to hold it.
            LocalRefs keep(env);
            jobject loader = keep(newJarLoader(env, rc::test::Jvm::extraJar()));
            ASSERT_NE(loader, nullptr);
            jclass weakClass = keep(env->FindClass("java/lang/ref/WeakReference"));
            jmethodID newWeak = env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V");
            weakLoader = env->NewGlobalRef(keep(env->NewObject(weakClass, newWeak, loader)));
            ASSERT_FALSE(env->ExceptionCheck());
            // Has to come before setJavaVM, which picks up the context class loader of the thread
            // that calls it.
            setContextClassLoader(env, loader);
            JniHelper::setJavaVM(vm);
        }
        int answered = 0;
        // A local reference leaked by one of these calls would stay on this thread, where no
        // returning Java frame frees it, and would keep the loader alive in the check below.
        for (int i = 0; i < 10000; ++i)
            if (JniHelper::callStaticIntMethod(loaderOnly, "answer", "()I") == 42) ++answered;
        EXPECT_EQ(answered, 10000);

        // Back to the system loader; then nothing but a leaked reference to
        // one of its classes could keep the app loader alive. One held on
        // purpose shows that the check sees it.
        jclass held = JniHelper::findClass(env, loaderOnly);
        ASSERT_NE(held, nullptr);
        // Both steps are needed: the first takes the loader from the thread, the second makes
        // JniHelper replace the one it kept.
        setContextClassLoader(env, nullptr);
        JniHelper::setJavaVM(vm);
        EXPECT_EQ(JniHelper::callStaticIntMethod(loaderOnly, "answer", "()I"), 0);
        const char* collected = "(Ljava/lang/ref/WeakReference;)Z";
        // The class reference still held keeps its loader reachable, so the answer has to be
        // false. Without this step a check that always answered true would pass unnoticed.
        EXPECT_FALSE(
            JniHelper::callStaticBooleanMethod(kProbe, "collected", collected, weakLoader));
        // Deletes the last reference held on purpose; the same question has to be answered with
        // true now.
        env->DeleteLocalRef(held);
        EXPECT_TRUE(JniHelper::callStaticBooleanMethod(kProbe, "collected", collected, weakLoader));
        env->DeleteGlobalRef(weakLoader);
        EXPECT_FALSE(env->ExceptionCheck());
    });
    // Read after the thread was joined, so warnings from its detaching are included.
    std::string warnings = out.finish();
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
}

TEST_F(JniBridge, EveryLocalReferenceIsReleased) {
    // Texts that native code still references survive a garbage collection:
    // Probe counts the ones it echoed that are still alive. Native threads
    // have no Java frame that would free leaked references, the main thread
    // of this process neither.
    auto liveTracked = [] { return JniHelper::callStaticIntMethod(kProbe, "liveTracked", "()I"); };
    // Run once on the main thread and once on a native one; where names the thread in failure
    // messages.
    auto calls = [&](const char* where) {
        // Forgets texts tracked earlier, so that the count at the end concerns this run alone.
        JniHelper::callStaticVoidMethod(kProbe, "clearTracked", "()V");
        const std::string text = "local \xF0\x9F\x98\x80";
        for (int i = 0; i < 100000; ++i) {
            std::string back = JniHelper::callStaticStringMethod(
                kProbe, "echoTracked", "(Ljava/lang/String;)Ljava/lang/String;", text);
            JniStaticCall call;
            bool resolved =
                JniHelper::getStaticMethod(&call, kProbe, "length", "(Ljava/lang/String;)I");
            // Stops at the first failure; otherwise one broken call could report 100000 of them.
            if (back != text || !resolved) {
                ADD_FAILURE() << where << ": call " << i << " failed";
                return;
            }
        }
        // Lookups that fail and methods that throw release theirs too.
        for (int i = 0; i < 100; ++i) {
            JniHelper::callStaticVoidMethod(kProbe, "noSuchMethod", "(Ljava/lang/String;)V", text);
            JniHelper::callStaticVoidMethod("com/reelcore/hosttest/NoSuchClass", "x", "()V");
            JniHelper::callStaticStringMethod(kProbe, "failText", "()Ljava/lang/String;");
        }
        // Each text echoed above has to be collectable by now; a single reference left behind
        // makes the count differ from 0.
        EXPECT_EQ(liveTracked(), 0) << where;
    };
    rc::test::LogCapture quiet;  // the thrown exceptions' log lines

    // -Xcheck:jni reports a JNI call made with an exception pending on stdout.
    StdoutCapture out;
    // Shows first that the count notices a reference held on purpose: 1 while held exists, 0 once
    // it is deleted. Without that, the zeros expected below would prove little.
    runOnNativeThread("rc-jni-held", [&] {
        JNIEnv* env = JniHelper::getEnv();
        JniStaticCall echoCall;
        ASSERT_TRUE(JniHelper::getStaticMethod(&echoCall, kProbe, "echoTracked",
                                               "(Ljava/lang/String;)Ljava/lang/String;"));
        jstring arg = JniHelper::newString(env, "held");
        // Called through plain JNI and not through a JniHelper call, which would hand back a
        // std::string, so the test itself owns the result.
        jobject held = env->CallStaticObjectMethod(echoCall.classID, echoCall.methodID, arg);
        // Deleted before the count, so that held is the only local reference left to a text here.
        env->DeleteLocalRef(arg);
        EXPECT_EQ(liveTracked(), 1) << "the check does not see a held reference";
        env->DeleteLocalRef(held);
        EXPECT_EQ(liveTracked(), 0);
    });
    calls("main thread");
    runOnNativeThread("rc-jni-refs", [&] { calls("native thread"); });
    std::string warnings = out.finish();
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << warnings;
}

int runMain(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    rc::test::JvmOptions options;
    // Has to be set before the first Jvm::get(), which the fixture's SetUp makes: a JVM takes its
    // options when it is created. The two tests that search stdout for warnings depend on this
    // option.
    options.options = {"-Xcheck:jni"};
    rc::test::Jvm::configure(options);
    return RUN_ALL_TESTS();
}

}  // namespace
}  // namespace rc::test

int main(int argc, char** argv) { return rc::test::runMain(argc, argv); }
