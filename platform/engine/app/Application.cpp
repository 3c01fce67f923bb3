/*
 * Keeps one process-wide pointer to the live application and gives the derived class its
 * launch-once logic. The constructor fills the pointer and the destructor clears it, so shared()
 * follows the object's lifetime.
 */
#include "platform/engine/app/Application.h"

#include <cstdlib>
#include <cstring>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {
Application* gApplication = nullptr;
}

Application::Application() {
    if (gApplication) log("Application: a second application replaces the first");
    gApplication = this;
}

Application::~Application() {
    // After a replacement the pointer belongs to the newer application, so destroying the older
    // one must leave it alone.
    if (gApplication == this) gApplication = nullptr;
}

Application* Application::shared() { return gApplication; }

int Application::run() {
    if (launched_) return 0;
    // Set before the launch call, so a nested or later run() answers 0 even if launching failed.
    launched_ = true;
    return applicationDidFinishLaunching() ? 0 : 1;
}

void Application::setAnimationInterval(double interval) {
    SceneRunner::shared().setAnimationInterval(interval);
}

int Application::getCurrentLanguage() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, and the search moves on to the next name.
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return kLanguageEnglish;
    static const struct {
        const char* code;
        int language;
    } codes[] = {{"en", kLanguageEnglish},   {"zh", kLanguageChinese},    {"fr", kLanguageFrench},
                 {"it", kLanguageItalian},   {"de", kLanguageGerman},     {"es", kLanguageSpanish},
                 {"ru", kLanguageRussian},   {"ko", kLanguageKorean},     {"ja", kLanguageJapanese},
                 {"hu", kLanguageHungarian}, {"pt", kLanguagePortuguese}, {"ar", kLanguageArabic}};
    // Just the first two characters count: "pt_BR.UTF-8" matches "pt", while "C" matches nothing
    // and ends as English.
    for (const auto& c : codes)
        if (std::strncmp(locale, c.code, 2) == 0) return c.language;
    return kLanguageEnglish;
}

int Application::getTargetPlatform() { return kTargetAndroid; }

}  // namespace rc
