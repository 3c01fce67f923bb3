// One embedded JVM per test process, as the Java host would run it: the host
// jar on the class path, libreelcore.so loaded through System.load from a host
// class (so the JVM binds the exported natives itself and runs the library's
// JNI_OnLoad), and the VM handed to rc::JniHelper. Tests that use it carry the
// CTest label "jvm" and link rc_jvm.
//
//   TEST(Host, Something) {
//       JNIEnv* env = rc::test::Jvm::get().env();
//       ...
//   }
//
// A JVM cannot be created twice in one process, so the options of the first
// get() hold for the whole process; configure() before it to change them.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace rc::test {

struct JvmOptions {
    std::vector<std::string> classPathBefore;  // entries before the host jar
    std::vector<std::string> classPathAfter;   // entries after it
    std::vector<std::string> options;          // e.g. "-Xcheck:jni"
};

class Jvm {
public:
    // Sets the options of the process's JVM. Must run before the first get();
    // afterwards it aborts, since the JVM cannot be made again.
    static void configure(const JvmOptions& options);

    // The process's JVM, started on first use. A JVM that cannot start aborts
    // the test process with the reason on stderr.
    static Jvm& get();

    JavaVM* vm() const { return vm_; }
    // The calling thread's environment (attached when needed).
    JNIEnv* env() const;

    // Build outputs the fixture uses.
    static std::string buildDir();
    static std::string hostJar();      // <build>/host/reelhost.jar
    static std::string lackingJar();   // <build>/host/reelhost-lacking.jar
    static std::string extraJar();     // <build>/host/reelhost-extra.jar
    static std::string libraryPath();  // <build>/lib/libreelcore.so

private:
    Jvm() = default;
    JavaVM* vm_ = nullptr;
};

}  // namespace rc::test
