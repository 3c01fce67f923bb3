// The desktop host's scripted callbacks: each command reaches the scripts
// through the library's natives, bound by the JVM.
#include <string>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/jni/JniHelper.h"
#include "tests/bridges/BridgeFixture.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

// Hands short command scripts to the host's runAll and checks what arrives in Lua. Listeners and
// observers are installed first, then the script runs, and the globals they filled are read last.
// The returned int is the number of commands run: 8 for the full script, 0 for one that is
// refused. A single bad line refuses the whole script, including valid lines before it.
const char kHostScript[] = "com/reelcore/host/HostScript";

class HostScriptTest : public BridgeTest {
protected:
    int runAll(const std::string& script) {
        return rc::JniHelper::callStaticIntMethod(kHostScript, "runAll", "(Ljava/lang/String;)I",
                                                  script);
    }
};

TEST_F(HostScriptTest, EveryCommandReachesTheScripts) {
    // seen is global so that eval can read it, while note stays local and lives on in the
    // closures. tostring guards the link and the event payload, since joining a nil with .. would
    // raise an error.
    run("seen = {}\n"
        "local function note(text) seen[#seen + 1] = text end\n"
        "CCAccountManager:sharedAccountManager():setListener(function(t)\n"
        "  note(type(t.user) == 'table' and ('user ' .. t.user.id .. ' ' .. t.user.name .. ' ' ..\n"
        "    tostring(t.user.link)) or ('user ' .. t.user))\n"
        "end)\n"
        "local kit = AndroidStoreKit:sharedStoreKit()\n"
        "kit:setTransactionCompletedListener(function(d, s) note('consumed ' .. #d .. ' ' .. s) "
        "end)\n"
        "kit:setTransactionErrorListener(function(c, m) note('error ' .. c .. ' ' .. m) end)\n"
        "for _, name in ipairs({'NotificationFetchProductsDataCompleted',\n"
        "    'NotificationPurchaseProductCompleted', 'APP_ANDROID_QUIT_EVENT'}) do\n"
        "  EventCenter:addObserver(name, function(n, p) note(n .. ' ' .. tostring(p)) end)\n"
        "end\n");
    rc::test::LogCapture log;
    // Each line holds a number, a command and fields parted by "|". Lower numbers run first, so
    // login 1 arrives before error 2 although it is written later. "\|" puts a plain bar into the
    // name "Ann | Bo", and <null> makes the link nil.
    int ran = runAll(
        "# a login, a failed login, then the store\n"
        "2 facebook-login-error\n"
        "1 facebook-login 42 | Ann \\| Bo | <null> | tok | 2030-01-01\n"
        "3 facebook-callback hello\n"
        "4 products [{\"id\":\"gem\"}]\n"
        "5 purchase done\n"
        "6 consume {\"a\":\"\\0\"} | sig\n"
        "7 consume-error 7 | error\n"
        "8 user-report\n");
    rc::AutoreleasePool::current().drain();
    // Nine lines but eight commands: the line starting with # is not counted.
    EXPECT_EQ(ran, 8);
    // "consumed 9" is the byte length of {"a":"?"} where the question mark stands for the zero
    // byte written as \0 in the script; a text cut at that byte would give 6.
    EXPECT_EQ(eval("table.concat(seen, ';')"),
              "user 42 Ann | Bo nil;user -1;"
              "NotificationFetchProductsDataCompleted [{\"id\":\"gem\"}];"
              "NotificationPurchaseProductCompleted done;consumed 9 sig;error 7 error;"
              "APP_ANDROID_QUIT_EVENT nil");
    EXPECT_TRUE(log.contains("loginbackhello"));
}

TEST_F(HostScriptTest, BadLinesAreRefusedBeforeAnythingRuns) {
    // The first line of two scripts below is a valid consume-error, so this listener would raise
    // seen above 0 if lines ran before the whole script was checked.
    run("seen = 0\n"
        "AndroidStoreKit:sharedStoreKit():setTransactionErrorListener(function() seen = seen + 1 "
        "end)\n");
    // In turn: an unknown command, the number 0, a code that is not a number, and a consume with
    // one field where two are needed. Order is not what fails the second script, as the test above
    // runs 2 written before 1.
    for (const char* script :
         {"1 consume-error 7 | e\n2 nonsense\n", "1 consume-error 7 | e\n0 user-report\n",
          "1 consume-error x | e\n", "1 consume only-one\n"}) {
        rc::test::LogCapture log;
        EXPECT_EQ(runAll(script), 0) << script;
        EXPECT_TRUE(log.contains("host script line")) << script << log.dump();
    }
    EXPECT_EQ(eval("seen"), "0");
}

}  // namespace
}  // namespace rc::test
