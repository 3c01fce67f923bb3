// The library as the Java host starts it: first renderer init, launch, script
// boot, lifecycle events and the GL restore after a context loss. Every test
// runs in a process of its own (one JVM, one application per process).
#include <GLES2/gl2.h>

#include <string>
#include <vector>

#include "platform/engine/app/Application.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/audio/AudioEngine.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/event/EventCenter.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/gl/Texture2D.h"
#include "platform/engine/gl/TextureCache.h"
#include "sources/bridges/CCAccountManager.h"
#include "sources/bridges/JavaJniLibs.h"
#include "tests/helpers/FrameRunner.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/LogCapture.h"
#include "tests/shell/ShellFixture.h"

namespace rc::test {
namespace {

using reel::CCAccountManager;

const char kStoreClass[] = "com/morvane/zok/reelcharmer/googleplay/JavaJniLibs";
const char kAccountClass[] = "com/morvane/zok/reelcharmer/util/AccountManager";

// Compares the whole recorded text, arguments included, so "showProgressDialog()" matches only a
// call without arguments.
int countCalls(const std::string& cls, const std::string& call) {
    int n = 0;
    for (const std::string& c : rc::test::host::calls(cls)) n += (c == call);
    return n;
}

// Gives the event center an object to register listeners under and to remove them by.
struct Observer : rc::Object {};

TEST_F(ShellTest, FirstInitSizesTheWindowAndBootsTheScripts) {
    // The script counts its own runs in a Lua global, so a second boot in the same Lua state would
    // show as 2.
    packageScripts("boot_count = (boot_count or 0) + 1");
    ASSERT_TRUE(rendererCreateSurface(1280, 720));
    rendererInit(1280, 720);

    ASSERT_NE(rc::Application::shared(), nullptr);
    rc::GLView& view = rc::GLView::shared();
    EXPECT_EQ(view.frameSize(), rc::Size(1280.0f, 720.0f));
    // The height is fixed at 640 and the width follows the screen: 640 * 1280 / 720 = 1137.7778.
    EXPECT_EQ(view.designResolutionSize(), rc::Size(1137.7778f, 640.0f));
    EXPECT_EQ(view.resolutionPolicy(), rc::kResolutionNoBorder);
    EXPECT_EQ(rc::SceneRunner::shared().openGLView(), &view);
    // One sixtieth of a second.
    EXPECT_EQ(rc::SceneRunner::shared().animationInterval(), 0.016666666666666666);

    // Shown once by the launch and once more by the boot.
    EXPECT_EQ(countCalls(kStoreClass, "showProgressDialog()"), 2);
    EXPECT_EQ(countCalls(kAccountClass, "getAppVersion()"), 1);

    // Searched from front to back: the folder of the app version, the downloads, the writable
    // root, and last the empty entry for the packaged resources.
    std::vector<std::string> expected = {writable + "1.0.0/", writable + "userdownload/", writable,
                                         ""};
    EXPECT_EQ(rc::FileUtils::shared().searchPaths(), expected);
    EXPECT_EQ(luaGlobal("boot_count"), "1");
    // Registered by the boot.
    for (const char* name :
         {"pb", "GameHttpClient", "luabuf", "CCAccountManager", "AppNotification", "ShaderNode",
          "ShaderSpriteBlur", "AndroidStoreKit"})
        EXPECT_NE(luaGlobal(name), "nil") << name;
    // Modules the boot leaves out.
    EXPECT_EQ(luaGlobal("binary"), "nil");
    EXPECT_EQ(luaGlobal("SocketManager"), "nil");

    for (int i = 0; i < 3; ++i) rendererRender();
    EXPECT_GE(rc::SceneRunner::shared().framesDrawn(), 3u);
}

TEST_F(ShellTest, LaterInitRestoresGlStateWithoutResizingOrSecondDelegate) {
    packageScripts("");
    ASSERT_TRUE(rendererCreateSurface(1024, 768));
    rendererInit(1024, 768);
    rc::Application* app = rc::Application::shared();
    // Scaled to a height of 640, this 4:3 screen would be only 853 wide, but the design width is
    // 1024.
    ASSERT_EQ(rc::GLView::shared().designResolutionSize(), rc::Size(1024.0f, 640.0f));

    unsigned char pixel[4] = {255, 0, 0, 255};
    // Retained keeps the texture alive across the context loss, so the listener can look at the
    // same object after the restore.
    rc::Retained<rc::Texture2D> texture(rc::TextureCache::shared().addImage(
        [&] {
            rc::Image image;
            image.initWithRawData(pixel, 1, 1);
            return image;
        }(),
        "restore-probe"));
    ASSERT_TRUE(texture);

    // The listener sees the defaults and the textures already rebuilt.
    Observer observer;
    int posts = 0;
    bool programReady = false, textureReady = false;
    // The checks run inside the listener because the order matters: looking only after
    // rendererInit would also pass if the event were posted before the rebuild.
    rc::EventCenter::shared().addObserver(&observer, "event_come_to_foreground", [&](rc::Object*) {
        ++posts;
        rc::ShaderProgram* p =
            rc::ShaderCache::shared().programForKey(rc::gl::kShaderPositionTextureColor);
        // Asks GL whether the name exists in the current context; a non-zero number alone could be
        // left from the lost one.
        programReady = p && glIsProgram(p->program());
        textureReady = texture->name() != 0 && glIsTexture(texture->name());
    });

    rendererDestroySurface();
    // The new surface has another size on purpose. If the later init resized the window, the frame
    // size would become 800 by 480 and the checks below would fail.
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);

    // The same pointer shows that the second init did not create another application.
    EXPECT_EQ(rc::Application::shared(), app);
    EXPECT_EQ(rc::GLView::shared().frameSize(), rc::Size(1024.0f, 768.0f));
    EXPECT_EQ(rc::GLView::shared().designResolutionSize(), rc::Size(1024.0f, 640.0f));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(programReady);
    EXPECT_TRUE(textureReady);
    rendererRender();
    // The listener refers to locals of this test, so it must be gone from the shared event center
    // before they are.
    rc::EventCenter::shared().removeAllObservers(&observer);
}

TEST_F(ShellTest, BackgroundAndForegroundEventsFollowThePauses) {
    packageScripts("");
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);

    rc::SceneRunner& runner = rc::SceneRunner::shared();
    rc::AudioEngine& audio = rc::AudioEngine::shared();
    Observer observer;
    // Keeps order and number of the events, so the comparison at the end also catches a repeated
    // or swapped one.
    std::vector<std::string> seen;
    rc::EventCenter::shared().addObserver(
        &observer, "APP_ENTER_BACKGROUND_EVENT", [&](rc::Object*) {
            // Taken while the event is being delivered: the loop, the scenes, the music and the
            // effects must all have stopped before listeners hear of the background.
            bool paused = !runner.isAnimating() && runner.isPaused() && audio.isMusicPaused() &&
                          audio.areEffectsPaused();
            seen.push_back(paused ? "background after pausing" : "background too early");
        });
    rc::EventCenter::shared().addObserver(
        &observer, "APP_ENTER_FOREGROUND_EVENT", [&](rc::Object*) {
            // The mirror image: everything must run again before the foreground event goes out.
            bool resumed = runner.isAnimating() && !runner.isPaused() && !audio.isMusicPaused() &&
                           !audio.areEffectsPaused();
            seen.push_back(resumed ? "foreground after resuming" : "foreground too early");
        });

    rendererPause();
    unsigned long drawn = runner.framesDrawn();
    rendererRender();
    EXPECT_EQ(runner.framesDrawn(), drawn);  // nothing is drawn in the background
    rendererResume();
    rendererRender();
    // Exactly one more frame, so the render call made while paused was dropped and not caught up
    // later.
    EXPECT_EQ(runner.framesDrawn(), drawn + 1);

    EXPECT_EQ(seen,
              (std::vector<std::string>{"background after pausing", "foreground after resuming"}));
    rc::EventCenter::shared().removeAllObservers(&observer);
}

TEST_F(ShellTest, BootReplacesAnInstallsSearchPathAndPrefersDownloadedFiles) {
    packageScripts("main_source = 'packaged'");
    // Both places hold a script named main, and main_source tells which one ran. The copy in the
    // writable folder must win over the packaged one.
    writeZip(writable + "scripts.zip", {{"main", "main_source = 'writable'"}});
    writeFile(resources + "a.txt", "packaged");
    // Each file name exists in two places, so the path found shows the order: a.txt is taken from
    // the version folder, and b.txt, which is not there, from the writable root.
    writeFile(writable + "1.0.0/a.txt", "version folder");
    writeFile(resources + "b.txt", "packaged");
    writeFile(writable + "b.txt", "writable root");
    // What an install leaves behind: "res/" and the writable root in front.
    rc::FileUtils::shared().addSearchPath("res/");
    rc::FileUtils::shared().addSearchPath(writable, true);

    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);

    std::vector<std::string> expected = {writable + "1.0.0/", writable + "userdownload/", writable,
                                         ""};
    // The list is replaced, not extended: "res/" is gone and the writable root appears once,
    // behind the two folders.
    EXPECT_EQ(rc::FileUtils::shared().searchPaths(), expected);
    EXPECT_EQ(rc::FileUtils::shared().fullPathForFilename("a.txt"), writable + "1.0.0/a.txt");
    EXPECT_EQ(rc::FileUtils::shared().fullPathForFilename("b.txt"), writable + "b.txt");
    EXPECT_EQ(luaGlobal("main_source"), "writable");
    EXPECT_EQ(luaGlobal("framework_loaded"), "nil");  // preloaded, not required
}

TEST_F(ShellTest, MainScriptErrorIsLoggedAndTheBootDoesNotRunAgain) {
    // The counter goes up before the error, so a value of 1 shows both that the script ran up to
    // that point and that it ran only once.
    packageScripts("boot_count = (boot_count or 0) + 1\nerror('main exploded')");
    // Capturing starts before the init, since the script fails during it.
    rc::test::LogCapture log;
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);

    EXPECT_TRUE(log.contains("main exploded"));
    EXPECT_TRUE(log.contains("stack traceback"));
    EXPECT_EQ(luaGlobal("boot_count"), "1");

    // A late update report finds no subscription: no second boot.
    rc::EventCenter::shared().post("APP_UPDATE_FINISHBACK_EVENT");
    EXPECT_EQ(luaGlobal("boot_count"), "1");
    unsigned long drawn = rc::SceneRunner::shared().framesDrawn();
    for (int i = 0; i < 3; ++i) rendererRender();
    // The failed script does not stop the drawing: three render calls still give three frames.
    EXPECT_EQ(rc::SceneRunner::shared().framesDrawn(), drawn + 3);
}

TEST_F(ShellTest, HostQueriesAndDialog) {
    rc::test::host::setAnswer(kStoreClass, "isProcessDialogShow", "0");
    EXPECT_FALSE(getIsProcessDialogShowJni());
    rc::test::host::setAnswer(kStoreClass, "isProcessDialogShow", "1");
    EXPECT_TRUE(getIsProcessDialogShowJni());

    // Clears the calls recorded by the two queries, so the empty list below speaks for openURLJNI
    // alone.
    rc::test::host::reset(kStoreClass);
    // A null address must be dropped before it reaches the host.
    openURLJNI(nullptr);
    EXPECT_TRUE(rc::test::host::calls(kStoreClass).empty());

    CCAccountManager::downloadNewApp();
    EXPECT_EQ(rc::test::host::calls(kStoreClass),
              (std::vector<std::string>{"openURL(https://store.example.com/store/apps/"
                                        "details?id=com.morvane.zok.reelcharmer)"}));

    CCAccountManager* manager = CCAccountManager::sharedAccountManager();
    EXPECT_EQ(manager, CCAccountManager::sharedAccountManager());
    rc::test::host::setAnswer(kAccountClass, "getAppVersion", "2.5.1");
    rc::EngineString* first = manager->AppVersion();
    rc::EngineString* second = manager->AppVersion();
    // Each call makes a new string object with the same text, so a caller cannot rely on the
    // pointer staying the same.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->text(), "2.5.1");
    EXPECT_EQ(second->text(), "2.5.1");
    // The last character takes four bytes in UTF-8 and a surrogate pair in Java. JNI's modified
    // UTF-8 would turn it into six bytes, so getting the same four back shows that the text is
    // converted to standard UTF-8.
    rc::test::host::setAnswer(kAccountClass, "getUUID", "device-\xF0\x9F\x8E\xB0");
    EXPECT_EQ(std::string(manager->UDID()->text()), "device-\xF0\x9F\x8E\xB0");
    rc::test::runFrame();  // the frame's pool releases the texts
}

}  // namespace
}  // namespace rc::test
