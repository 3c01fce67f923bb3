// Application base. The game's application delegate derives from it (and,
// separately, from rc::Object) and is created once per process; creating it
// makes it the process's application (shared()). The virtual operations, in
// this slot order: destructor; launch finished; did enter background; will
// enter foreground; set animation interval; current language; target
// platform. The host's renderer calls the lifecycle operations on the main
// (GL) thread.
#pragma once

namespace rc {

enum LanguageType {
    kLanguageEnglish = 0,
    kLanguageChinese,
    kLanguageFrench,
    kLanguageItalian,
    kLanguageGerman,
    kLanguageSpanish,
    kLanguageRussian,
    kLanguageKorean,
    kLanguageJapanese,
    kLanguageHungarian,
    kLanguagePortuguese,
    kLanguageArabic
};

enum TargetPlatform {
    kTargetWindows = 0,
    kTargetLinux,
    kTargetMacOS,
    kTargetAndroid,
    kTargetIphone,
    kTargetIpad
};

class Application {
public:
    Application();
    virtual ~Application();

    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() = 0;
    virtual void applicationWillEnterForeground() = 0;
    // Frame interval in seconds; passed on to the scene runner.
    virtual void setAnimationInterval(double interval);
    // From the process locale (LC_ALL, LC_MESSAGES, LANG); English when unknown.
    virtual int getCurrentLanguage();
    // kTargetAndroid: the desktop build stands in for the Android app and its
    // host, so scripts take the Android paths.
    virtual int getTargetPlatform();

    // The process's application; null before one is created and after it
    // is destroyed.
    static Application* shared();
    // Calls applicationDidFinishLaunching() the first time only. Answers 0
    // when launching answered true (or had already run), 1 otherwise.
    int run();
    bool hasLaunched() const { return launched_; }

private:
    bool launched_ = false;
};

}  // namespace rc
