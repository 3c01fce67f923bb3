// A host whose classes lack methods: no version text, no store methods of
// the purchase family, no Facebook status. Every call stays neutral.
#include <fstream>
#include <string>
#include <vector>

#include "sources/bridges/FacebookInterface.h"
#include "sources/bridges/JavaJniLibs.h"
#include "tests/bridges/BridgeFixture.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using reel::FacebookInterface;

// Runs the bridges on a JVM whose class path puts the stripped host classes first, and checks the
// neutral results: false, null, an empty text or no effect. SetUpTestSuite hides the base version,
// so the JVM is set up with true before the first test. Some calls log their failure while others
// stay silent, and the second test fixes which do what.
struct LackingHost : BridgeTest {
    static void SetUpTestSuite() { configureJvm(true); }
};

TEST_F(LackingHost, MissingAppVersionPutsTheDefaultPictureAtTheWritableRoot) {
    // Creates an empty picture file for user 5; the listener is still given the default icon's
    // path.
    std::ofstream(writable + "5_square.png", std::ios::binary).flush();
    run("results = {}\n"
        "local m = CCAccountManager:sharedAccountManager()\n"
        "m:setListener(function(t) results[#results + 1] = t end)\n"
        "version = m:AppVersion()\n"
        "m:downloadPhoto('5')\n");
    EXPECT_EQ(eval("version"), "");
    // The version is empty, so nothing stands between the writable path, which ends with "/", and
    // "/fb_icon.png".
    EXPECT_EQ(eval("results[1].photo.path"), writable + "/fb_icon.png");
}

TEST_F(LackingHost, StoreCallsNameThemselvesWhenTheHostLacksThem) {
    rc::test::LogCapture log;
    jniCpp2Java("x");
    fetchAllProductsJNI("all");
    purchaseProductJNI("gem", nullptr);
    // Each of the three calls logs its entry line first and its failure second, naming itself in
    // both.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "jniCpp2Java jni c++", "jniCpp2Java failed in JniInterface",
                  ">>>JNI<<< fetchAllProductsJNI!", "fetchAllProductsJNI failed in JniInterface",
                  ">>>JNI<<< purchaseProductJNI!", "purchaseProductJNI failed in JniInterface"}));

    // Clearing drops the six lines above; otherwise the check for an empty log could not pass.
    log.clear();
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI("k"));
    setBooleanValueInSharedPreferencesJNI(true, "k");
    removeValueInSharedPreferencesForKeyJNI("k");
    EXPECT_EQ(getAppFValueJNI(), nullptr);
    userReportCallBackJNI();
    EXPECT_EQ(FacebookInterface::getStatus(0), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    // The neutral answer here is true, not false, although this test never showed a dialog.
    EXPECT_EQ(eval("AndroidStoreKit:sharedStoreKit():getIsProcessDialogShow()"), "true");
}

}  // namespace
}  // namespace rc::test
