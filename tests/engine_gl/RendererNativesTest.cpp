// The renderer's desktop natives called through a real JVM: the JVM binds
// them from the loaded library, as the host's ReelRenderer calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/engine/app/Application.h"
#include "platform/engine/app/GLView.h"
#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/TextureCache.h"
#include "platform/engine/image/Image.h"
#include "platform/engine/nodes/Scene.h"
#include "platform/engine/nodes/Sprite.h"
#include "platform/jni/JniHelper.h"
#include "tests/helpers/Jvm.h"

namespace rc::test {
namespace {

// Calls the renderer's static native methods over JNI and checks what they do to the engine
// objects of the same process. A test creates the surface first, attaches the GL view to the scene
// runner and runs a scene, then renders and reads the outcome back from a screenshot file or the
// stats line. The pause and resume calls are observed through an application object that counts
// its callbacks. The scene runner and autorelease pool are process-wide, so each test resets the
// one and drains the other before it ends.
class LifecycleApp : public rc::Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override { ++background; }
    void applicationWillEnterForeground() override { ++foreground; }
    int background = 0, foreground = 0;
};

// Borrows both handles: the caller deletes the class reference, and calls must stay on the thread
// that env belongs to.
struct Renderer {
    JNIEnv* env;
    jclass cls;
    // The method is looked up on each call. Name and signature must match the Java declaration
    // exactly, or the lookup yields a null ID and leaves an exception pending.
    void call(const char* name, const char* sig) {
        env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, name, sig));
    }
    bool create(int w, int h) {
        return env->CallStaticBooleanMethod(
            cls, env->GetStaticMethodID(cls, "nativeCreateSurface", "(II)Z"), w, h);
    }
    bool screenshot(const std::string& path) {
        jstring s = env->NewStringUTF(path.c_str());
        const bool ok = env->CallStaticBooleanMethod(
            cls, env->GetStaticMethodID(cls, "nativeSaveScreenshot", "(Ljava/lang/String;)Z"), s);
        // The call comes from native code, not from inside a Java method, so no return to Java
        // would free this local reference.
        env->DeleteLocalRef(s);
        return ok;
    }
};

TEST(RendererNatives, SurfaceFramesScreenshotsAndLifecycle) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass cls = env->FindClass("com/reelcore/engine/ReelRenderer");
    ASSERT_NE(cls, nullptr);
    Renderer r{env, cls};
    const std::string dir = (std::filesystem::temp_directory_path() / "rc-natives-test").string();
    std::filesystem::create_directories(dir);

    EXPECT_FALSE(r.screenshot(dir + "/none.png"));  // no surface yet
    ASSERT_TRUE(r.create(32, 32));
    ASSERT_TRUE(rc::GLContext::hasCurrent());
    // GL names and state belong to one context. Whatever the shared objects remember from an
    // earlier one must go before anything is drawn in the new surface.
    rc::SceneRunner::shared().reset();
    rc::GLView::shared().reset();
    rc::GLState::invalidate();
    rc::ShaderCache::shared().purge();
    rc::GLView::shared().setFrameSize(32, 32);
    rc::SceneRunner::shared().setOpenGLView(&rc::GLView::shared());

    // A red 8x8 picture at the centre, scaled to cover 8..24.
    std::vector<std::uint8_t> red(8 * 8 * 4);
    // The other bytes start at zero, so each pixel is 255, 0, 0, 255 and reads back as 0xff0000ff.
    for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    rc::Image picture;
    picture.initWithRawData(red.data(), 8, 8);
    rc::Scene* scene = rc::Scene::create();
    rc::Sprite* sprite =
        rc::Sprite::createWithTexture(rc::TextureCache::shared().addImage(picture, "red"));
    sprite->setPosition(16, 16);
    sprite->setScale(2);
    scene->addChild(sprite);
    rc::SceneRunner::shared().runWithScene(scene);

    r.call("nativeRender", "()V");
    EXPECT_EQ(rc::SceneRunner::shared().framesDrawn(), 1u);
    ASSERT_TRUE(r.screenshot(dir + "/frame.png"));
    rc::Image shot;
    ASSERT_TRUE(shot.initWithImageFile(dir + "/frame.png")) << shot.lastError();
    // (16, 16) lies inside the square that covers 8..24; (2, 2) lies outside it and shows the
    // opaque black background.
    EXPECT_EQ(shot.pixelAt(16, 16), 0xff0000ffu);
    EXPECT_EQ(shot.pixelAt(2, 2), 0x000000ffu);

    {
        // The object is the shared application only while it lives, so the end of this block sets
        // up the pause call without an application below.
        LifecycleApp app;
        r.call("nativeOnPause", "()V");
        r.call("nativeOnResume", "()V");
        EXPECT_EQ(app.background, 1);
        EXPECT_EQ(app.foreground, 1);
    }
    r.call("nativeOnPause", "()V");  // no application: logged, nothing else

    r.call("nativeDestroySurface", "()V");
    EXPECT_FALSE(rc::GLContext::hasCurrent());
    EXPECT_FALSE(r.screenshot(dir + "/gone.png"));
    r.call("nativeRender", "()V");  // a frame without a surface does not crash
    // A Java exception stays pending until it is cleared, so this one check also covers the calls
    // before it.
    EXPECT_FALSE(env->ExceptionCheck());

    rc::SceneRunner::shared().reset();
    rc::TextureCache::shared().removeAllTextures();
    rc::ShaderCache::shared().purge();
    rc::AutoreleasePool::current().drain();
    env->DeleteLocalRef(cls);
    std::filesystem::remove_all(dir);
}

TEST(RendererNatives, RenderStatsLineCountsTheFrames) {
    JNIEnv* env = rc::test::Jvm::get().env();
    jclass cls = env->FindClass("com/reelcore/engine/ReelRenderer");
    ASSERT_NE(cls, nullptr);
    Renderer r{env, cls};
    ASSERT_TRUE(r.create(16, 16));
    rc::SceneRunner::shared().reset();
    rc::GLView::shared().setFrameSize(16, 16);
    rc::SceneRunner::shared().setOpenGLView(&rc::GLView::shared());
    // An empty scene gives nothing to draw: two frames raise the frame count to 2 while draw calls
    // and quads stay at 0.
    rc::SceneRunner::shared().runWithScene(rc::Scene::create());
    r.call("nativeRender", "()V");
    r.call("nativeRender", "()V");
    auto line = static_cast<jstring>(env->CallStaticObjectMethod(
        cls, env->GetStaticMethodID(cls, "nativeRenderStats", "()Ljava/lang/String;")));
    ASSERT_NE(line, nullptr);
    const std::string text = rc::JniHelper::jstringToString(env, line);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the line free to vary.
    EXPECT_EQ(text.rfind("frames 2, draw calls 0 (last frame 0), batched quads 0", 0), 0u) << text;
    EXPECT_NE(text.find("program builds"), std::string::npos) << text;
    env->DeleteLocalRef(line);
    r.call("nativeDestroySurface", "()V");
    rc::SceneRunner::shared().reset();
    rc::AutoreleasePool::current().drain();
    env->DeleteLocalRef(cls);
}

}  // namespace
}  // namespace rc::test
