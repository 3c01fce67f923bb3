// The store and tracking bridge: host calls with their log lines, the script
// surface, and the store's callbacks called by the JVM through their natives,
// down to the scripts' listeners and event observers.
#include <string>
#include <vector>

#include "platform/engine/base/AutoreleasePool.h"
#include "sources/bridges/AndroidStoreKit.h"
#include "sources/bridges/JavaJniLibs.h"
#include "tests/bridges/BridgeFixture.h"
#include "tests/helpers/HostCalls.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using reel::AndroidStoreKit;

// Exercises the store and tracking bridge from three sides: C++ functions and script methods that
// end in host calls, the binding's argument checks, and natives called by the JVM that end in Lua
// listeners or event observers. SetUp leaves the globals kit, record and got; record turns the
// arguments of one delivery into a text and appends it to got, so tests read deliveries by index.
// Log captures start after the listeners are in place, which lets whole line lists be compared.
const char kGoogleplayHelper[] = "com/morvane/zok/reelcharmer/GoogleplayCallback";
const char kAppsFlyerClass[] = "com/morvane/zok/reelcharmer/util/AppsFlyeUtil";
const char kKochavaClass[] = "com/morvane/zok/reelcharmer/util/KochavaUtil";
// The start of the exported JNI names, which the natives write into their log lines.
const char kPrefix[] = "Java_com_morvane_zok_reelcharmer_googleplay_JavaJniLibs_";

class StoreKitTest : public BridgeTest {
protected:
    // record counts with select('#') because the length of a table would lose trailing nils. The
    // extra parentheses cut select down to one value. Called with ("ok", nil), it stores
    // "2|string:ok|nil:nil", so a nil argument differs from a missing one.
    void SetUp() override {
        BridgeTest::SetUp();
        run("kit = AndroidStoreKit:sharedStoreKit()\n"
            "got = {}\n"
            "function record(...)\n"
            "  local n = select('#', ...)\n"
            "  local parts = {tostring(n)}\n"
            "  for i = 1, n do parts[#parts + 1] = type((select(i, ...))) .. ':' .. "
            "tostring((select(i, ...))) end\n"
            "  got[#got + 1] = table.concat(parts, '|')\n"
            "end\n");
    }

    // Plays the host's part after a consumed purchase. Taking JArg lets a test pass nullptr for a
    // null Java string, or a std::string that contains zero bytes.
    void consume(const JArg& data, const JArg& signature) {
        callStatic(kStoreClass, "nativeConsumeProductCompleted",
                   "(Ljava/lang/String;Ljava/lang/String;)V", {data, signature});
    }
};

TEST_F(StoreKitTest, HostCallsLogAndReachTheirClasses) {
    rc::test::LogCapture log;
    jniCpp2Java("hello");
    fetchAllProductsJNI("gems");
    run("kit:purchaseProductWithID('gem.10', 'extra')\n"
        "kit:trackingWithEvent('level', '5')\n"
        "kit:trackingKochavaEvent('spin', '\xF0\x9F\x8E\xB0')\n"
        "kit:userReportCallBack()\n");
    // Calls from C++ and from scripts land in the same record, in the order they were made.
    EXPECT_EQ(calls(kStoreClass),
              (std::vector<std::string>{"jniCpp2Java(hello)", "fetchAllProducts(gems)",
                                        "purchaseProduct(gem.10, extra)", "userReportCallBack()"}));
    EXPECT_EQ(calls(kAppsFlyerClass), std::vector<std::string>{"trackingWithEvent(level, 5)"});
    EXPECT_EQ(calls(kKochavaClass),
              std::vector<std::string>{"trackingWithEvent(spin, \xF0\x9F\x8E\xB0)"});
    // Six calls but five lines: userReportCallBack reaches the host without logging. Comparing the
    // full list also shows that the arguments are not written out as lines of their own.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "jniCpp2Java jni c++", ">>>JNI<<< fetchAllProductsJNI!",
                               ">>>JNI<<< purchaseProductJNI!", ">>>JNI<<< trackingWithEventJNI!",
                               ">>>JNI<<< trackingKochavaEventJNI!"}));
}

TEST_F(StoreKitTest, DialogSharedPreferencesAndAppFValue) {
    // Both answers are stored inside the chunk, since an eval made afterwards could see only the
    // final, hidden state.
    run("kit:showProgressDialog()\nshown = kit:getIsProcessDialogShow()\n"
        "kit:hideProgressDialog()\nhidden = kit:getIsProcessDialogShow()\n");
    EXPECT_EQ(eval("shown"), "true");
    EXPECT_EQ(eval("hidden"), "false");

    // Drops what the dialog calls recorded, so that the empty check below speaks only of the three
    // calls with a null key. Those return false or do nothing, and the host is not called.
    rc::test::host::reset(kStoreClass);
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI(nullptr));
    setBooleanValueInSharedPreferencesJNI(true, nullptr);
    removeValueInSharedPreferencesForKeyJNI(nullptr);
    EXPECT_TRUE(calls(kStoreClass).empty());

    setBooleanValueInSharedPreferencesJNI(true, "rated");
    EXPECT_TRUE(getBooleanValueInSharePreferencesForKeyJNI("rated"));
    removeValueInSharedPreferencesForKeyJNI("rated");
    EXPECT_FALSE(getBooleanValueInSharePreferencesForKeyJNI("rated"));
    // Index 0 is the first call since the reset, because the null keys left no entry. The value
    // comes before the key in the host's argument order.
    EXPECT_EQ(calls(kStoreClass)[0], "setBooleanValueInSharedPreferences(true, rated)");

    rc::test::host::setAnswer(kStoreClass, "getAppFValue", "f-42");
    rc::EngineString* value = getAppFValueJNI();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), "f-42");
}

TEST_F(StoreKitTest, CompletedWithoutListenerDeliversNothingAndLeavesNothingBehind) {
    // Emptying the Lua stack first makes the later checks for 0 meaningful: a delivery, with or
    // without a listener, must leave the stack as it found it.
    lua_settop(L(), 0);
    consume("{\"orderId\":\"1\"}", "sig1");
    EXPECT_EQ(lua_gettop(L()), 0);
    run("kit:setTransactionCompletedListener(record)");
    consume("{\"orderId\":\"2\"}", "sig2");
    // Only the second purchase counts. The first came before a listener was set and is not kept
    // for delivery later.
    EXPECT_EQ(eval("#got"), "1");
    EXPECT_EQ(eval("got[1]"), "2|string:{\"orderId\":\"2\"}|string:sig2");
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(StoreKitTest, ReplacingAListenerReleasesOnlyTheOldOne) {
    run("kit:setTransactionCompletedListener(function() end)\n"
        "kit:setTransactionErrorListener(record)\n");
    AndroidStoreKit* kit = AndroidStoreKit::sharedStoreKit();
    // The ids are read before the replacement, since the kit holds only the current ones
    // afterwards. The old completed handler must be gone from the engine, while the error handler
    // keeps both its id and its registration.
    int oldCompleted = kit->completedListener();
    int error = kit->errorListener();
    run("kit:setTransactionCompletedListener(record)");
    EXPECT_FALSE(engine->hasHandler(oldCompleted));
    EXPECT_TRUE(engine->hasHandler(kit->completedListener()));
    EXPECT_EQ(kit->errorListener(), error);
    EXPECT_TRUE(engine->hasHandler(error));
}

TEST_F(StoreKitTest, PurchaseDataArrivesWholeAndIsNeverLogged) {
    run("kit:setTransactionCompletedListener(function(d, s) data, sig = d, s end)");
    rc::test::LogCapture log;
    // The length is given because the text holds a zero byte; built from the bare literal, the
    // string would end after 7 bytes instead of 11. The same count is checked again in Lua with
    // #data.
    const std::string data = std::string("{\"a\":\"x\0y\"}", 11);
    consume(data, "SIGNATURE-1");
    EXPECT_EQ(eval("data"), data);
    EXPECT_EQ(eval("#data"), "11");
    EXPECT_EQ(eval("sig"), "SIGNATURE-1");
    EXPECT_TRUE(log.contains("transactionCompleted!"));
    EXPECT_TRUE(
        log.contains(std::string(">>>JNI<<< ") + kPrefix + "nativeConsumeProductCompleted!"));
    // The log may name the event and the native, but neither the signature nor the purchase data
    // may show up in it.
    EXPECT_FALSE(log.contains("SIGNATURE-1"));
    EXPECT_FALSE(log.contains("{\"a\""));
    // Null texts from the host arrive as empty strings.
    consume(nullptr, nullptr);
    EXPECT_EQ(eval("data"), "");
    EXPECT_EQ(eval("sig"), "");
}

TEST_F(StoreKitTest, ConsumeErrorReachesTheErrorListenerAndTheLog) {
    run("kit:setTransactionErrorListener(record)");
    rc::test::LogCapture log;
    callStatic(kStoreClass, "nativeConsumeProductError", "(ILjava/lang/String;)V", {7, "error"});
    // A negative code arrives with its sign, and the null text becomes an empty string in Lua, so
    // the listener can join it without a nil check.
    callStatic(kStoreClass, "nativeConsumeProductError", "(ILjava/lang/String;)V", {-3, nullptr});
    EXPECT_EQ(eval("got[1]"), "2|number:7|string:error");
    EXPECT_EQ(eval("got[2]"), "2|number:-3|string:");
    EXPECT_TRUE(log.contains("transactionError,code=7,msg=error"));
    EXPECT_TRUE(log.contains(std::string(">>>JNI<<< ") + kPrefix + "nativeConsumeProductError!"));
}

TEST_F(StoreKitTest, StoreEventsCarryTheHostsTextOrNil) {
    // One observer function serves all three events; the event name comes as its first argument,
    // so got tells them apart.
    run("for _, name in ipairs({'NotificationFetchProductsDataCompleted',\n"
        "    'NotificationPurchaseProductCompleted', 'APP_ANDROID_QUIT_EVENT'}) do\n"
        "  EventCenter:addObserver(name, record)\n"
        "end\n");
    rc::test::LogCapture log;
    // This native belongs to a different host class than the others. The literal is split after
    // \xAC because a hex escape takes in every hex digit that follows, and the 1 of the price
    // would become part of it.
    callStatic(kGoogleplayHelper, "nativeFetchAllProductsCompleted", "(Ljava/lang/String;)V",
               {"[{\"id\":\"gem.10\",\"price\":\"\xE2\x82\xAC"
                "1\"}]"});
    callStatic(kStoreClass, "nativePurchaseProductCompleted", "(Ljava/lang/String;)V", {"ok"});
    callStatic(kStoreClass, "nativePurchaseProductCompleted", "(Ljava/lang/String;)V", {nullptr});
    callStatic(kStoreClass, "nativeUserReport", "()V");
    rc::AutoreleasePool::current().drain();

    EXPECT_EQ(eval("got[1]"),
              "2|string:NotificationFetchProductsDataCompleted|string:[{\"id\":\"gem.10\","
              "\"price\":\"\xE2\x82\xAC"
              "1\"}]");
    EXPECT_EQ(eval("got[2]"), "2|string:NotificationPurchaseProductCompleted|string:ok");
    // A null text reaches event observers as nil, whereas the purchase listeners get an empty
    // string for it.
    EXPECT_EQ(eval("got[3]"), "2|string:NotificationPurchaseProductCompleted|nil:nil");
    EXPECT_EQ(eval("got[4]"), "2|string:APP_ANDROID_QUIT_EVENT|nil:nil");
    // The first line lacks the JavaJniLibs part of kPrefix, so it is spelled out. The quit event
    // logs a start and an end line around its dispatch. As the whole list is compared, a line
    // showing a payload would fail the test.
    std::vector<std::string> expected = {
        ">>>JNI<<< Java_com_morvane_zok_reelcharmer_googleplay_nativeFetchAllProductsCompleted!",
        std::string(">>>JNI<<< ") + kPrefix + "nativePurchaseProductCompleted!",
        std::string(">>>JNI<<< ") + kPrefix + "nativePurchaseProductCompleted!",
        std::string(">>>JNI<<< ") + kPrefix + "nativeUserReport!",
        "APP_ANDROID_QUIT_EVENT start",
        "APP_ANDROID_QUIT_EVENT end"};
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(StoreKitTest, BindingChecksArguments) {
    struct Case {
        const char* code;
        const char* error;
    };
    // Covers one argument too many, nil or a table where a function is required, one argument too
    // few, and a nil self. Each message names the method that was called, apart from the class.
    const std::vector<Case> cases = {
        {"AndroidStoreKit:sharedStoreKit(1)", "#ferror in function 'sharedStoreKit'."},
        {"kit:setTransactionCompletedListener(nil)",
         "#ferror in function 'setTransactionCompletedListener'."},
        {"kit:setTransactionErrorListener({})",
         "#ferror in function 'setTransactionErrorListener'."},
        {"kit:purchaseProductWithID('gem')", "#ferror in function 'purchaseProductWithID'."},
        {"kit:trackingWithEvent('a', 'b', 'c')", "#ferror in function 'trackingWithEvent'."},
        {"kit:showProgressDialog(true)", "#ferror in function 'showProgressDialog'."},
        {"kit.getIsProcessDialogShow(nil)", "invalid 'self' in function 'getIsProcessDialogShow'"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.code), c.error) << c.code;
    // Asking for the shared kit again must give a value that Lua finds equal to the one SetUp
    // stored.
    EXPECT_EQ(eval("AndroidStoreKit:sharedStoreKit() == kit"), "true");
}

}  // namespace
}  // namespace rc::test
