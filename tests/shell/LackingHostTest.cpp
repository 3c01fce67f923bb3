// A host whose classes lack getAppVersion and isProcessDialogShow.
#include <string>
#include <vector>

#include "platform/engine/files/FileUtils.h"
#include "sources/bridges/JavaJniLibs.h"
#include "tests/helpers/Jvm.h"
#include "tests/shell/ShellFixture.h"

namespace rc::test {
namespace {

struct LackingHost : ShellTest {
    // Runs before the suite's first test. The lacking jar goes in front of the class path, so its
    // classes are found before the complete ones of the same name.
    static void SetUpTestSuite() {
        rc::test::JvmOptions options;
        options.classPathBefore.push_back(rc::test::Jvm::lackingJar());
        rc::test::Jvm::configure(options);
    }
};

TEST_F(LackingHost, DialogQueryAnswersShowingWhenTheHostCannotSay) {
    EXPECT_TRUE(getIsProcessDialogShowJni());
}

TEST_F(LackingHost, EmptyAppVersionGivesTheWritableRootAsVersionFolder) {
    packageScripts("");
    ASSERT_TRUE(rendererCreateSurface(800, 480));
    rendererInit(800, 480);
    // The version folder is the writable root plus version plus "/". With no version only the
    // slash is added, so the root comes first with a doubled slash.
    std::vector<std::string> expected = {writable + "/", writable + "userdownload/", writable, ""};
    EXPECT_EQ(rc::FileUtils::shared().searchPaths(), expected);
}

}  // namespace
}  // namespace rc::test
