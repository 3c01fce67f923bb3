#include "tests/helpers/Jvm.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/jni/JniHelper.h"

namespace rc::test {

namespace {

std::mutex g_mutex;
JvmOptions g_options;
Jvm* g_jvm = nullptr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "test JVM: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string joinClassPath(const JvmOptions& o) {
    std::vector<std::string> entries = o.classPathBefore;
    entries.push_back(Jvm::hostJar());
    entries.insert(entries.end(), o.classPathAfter.begin(), o.classPathAfter.end());
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ':';
        out += e;
    }
    return out;
}

// Loads the library from a host class, so that it belongs to the application
// class loader like the host's own System.load.
void loadLibrary(JNIEnv* env) {
    rc::JniStaticCall load;
    if (!rc::JniHelper::getStaticMethod(&load, "com/reelcore/host/NativeLibrary", "load",
                                        "(Ljava/lang/String;)V"))
        fail("com.reelcore.host.NativeLibrary.load is not in " + Jvm::hostJar());
    jstring path = rc::JniHelper::newString(env, Jvm::libraryPath());
    env->CallStaticVoidMethod(load.classID, load.methodID, path);
    env->DeleteLocalRef(path);
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        fail("System.load(" + Jvm::libraryPath() + ") failed");
    }
}

}  // namespace

void Jvm::configure(const JvmOptions& options) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_jvm) fail("configure() after the JVM started");
    g_options = options;
}

Jvm& Jvm::get() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_jvm) return *g_jvm;

    // No performance-data file: a test process ends without shutting the VM
    // down, which would leave one per run in the temporary directory.
    std::vector<std::string> texts = {"-Djava.class.path=" + joinClassPath(g_options),
                                      "-Djava.awt.headless=true", "-Xrs", "-XX:-UsePerfData"};
    texts.insert(texts.end(), g_options.options.begin(), g_options.options.end());
    std::vector<JavaVMOption> options(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        options[i].optionString = &texts[i][0];
        options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint r = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (r != JNI_OK) fail("JNI_CreateJavaVM answered " + std::to_string(r));

    // The library's own JNI_OnLoad hands the VM over too; doing it first
    // lets the fixture resolve the loader class through the bridge.
    rc::JniHelper::setJavaVM(vm);
    loadLibrary(env);
    rc::JniHelper::setJavaVM(vm);

    static Jvm jvm;
    jvm.vm_ = vm;
    g_jvm = &jvm;
    return jvm;
}

JNIEnv* Jvm::env() const { return rc::JniHelper::getEnv(); }

std::string Jvm::buildDir() { return REELCORE_BUILD_DIR; }

std::string Jvm::hostJar() { return buildDir() + "/host/reelhost.jar"; }

std::string Jvm::lackingJar() { return buildDir() + "/host/reelhost-lacking.jar"; }

std::string Jvm::extraJar() { return buildDir() + "/host/reelhost-extra.jar"; }

std::string Jvm::libraryPath() { return REELCORE_LIBRARY_PATH; }

}  // namespace rc::test
