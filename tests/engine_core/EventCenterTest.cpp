/*
 * Tests how the shared event center delivers posts: by name, in the order of registration, with an
 * optional payload. Handlers append to one list of calls, whose content and order tell who ran.
 * Several tests change the registrations from inside a handler, to fix what a running post may
 * still deliver.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/base/EngineString.h"
#include "platform/engine/event/EventCenter.h"

namespace rc::test {
namespace {

class Target : public rc::Object {};

class EventCenterTest : public ::testing::Test {
protected:
    // The center outlives the fixture, while the handlers capture the fixture and are registered
    // under its members. Leaving them in place would let a later post call into a destroyed test.
    void TearDown() override {
        for (Target* t : {&a, &b, &c}) center.removeAllObservers(t);
    }
    rc::EventCenter& center = rc::EventCenter::shared();
    Target a, b, c;
    std::vector<std::string> calls;
};

TEST_F(EventCenterTest, PostReachesObserversOfThatNameInOrderWithThePayload) {
    rc::EngineString payload("hello");
    // b registers before a, so the expected order cannot come from sorting the targets by name or
    // by address.
    center.addObserver(&b, "E", [&](rc::Object* p) {
        calls.push_back("b:" + static_cast<rc::EngineString*>(p)->text());
    });
    center.addObserver(&a, "E", [&](rc::Object* p) {
        calls.push_back("a:" + static_cast<rc::EngineString*>(p)->text());
    });
    center.addObserver(&c, "Other", [&](rc::Object*) { calls.push_back("c"); });
    // A second registration of the same target and name is ignored: the first handler stays and
    // this one never runs.
    center.addObserver(&a, "E", [&](rc::Object*) { calls.push_back("duplicate"); });

    center.post("E", &payload);
    EXPECT_EQ(calls, (std::vector<std::string>{"b:hello", "a:hello"}));

    calls.clear();
    center.post("Other");
    EXPECT_EQ(calls, (std::vector<std::string>{"c"}));
}

TEST_F(EventCenterTest, ObserverRemovedDuringPostIsNotCalledAndAddedOneWaitsForNextPost) {
    // The handler removes its own registration while it is running, so the center must cope with
    // its list changing in mid-post.
    center.addObserver(&a, "E", [&](rc::Object*) {
        calls.push_back("a");
        center.removeObserver(&a, "E");  // itself
        center.removeObserver(&b, "E");  // one still to come in this post
        center.addObserver(&c, "E", [&](rc::Object*) { calls.push_back("c"); });
    });
    center.addObserver(&b, "E", [&](rc::Object*) { calls.push_back("b"); });

    center.post("E");
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(center.hasObserver(&a, "E"));
    EXPECT_FALSE(center.hasObserver(&b, "E"));
    EXPECT_TRUE(center.hasObserver(&c, "E"));

    calls.clear();
    center.post("E");
    EXPECT_EQ(calls, (std::vector<std::string>{"c"}));
}

TEST_F(EventCenterTest, ObserverRemovedAndAddedAgainDuringPostRunsFromTheNextPost) {
    center.addObserver(&a, "E", [&](rc::Object*) {
        calls.push_back("a");
        center.removeObserver(&b, "E");
        center.addObserver(&b, "E", [&](rc::Object*) { calls.push_back("b2"); });
    });
    center.addObserver(&b, "E", [&](rc::Object*) { calls.push_back("b1"); });

    center.post("E");
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
    calls.clear();
    // Without this removal, a would run first again and replace b once more, so b2 would miss this
    // post too.
    center.removeObserver(&a, "E");
    center.post("E");
    EXPECT_EQ(calls, (std::vector<std::string>{"b2"}));
}

TEST_F(EventCenterTest, NestedPostAndRemoveAllDuringPost) {
    center.addObserver(&a, "Outer", [&](rc::Object*) {
        calls.push_back("outer-a");
        center.post("Inner");
        center.removeAllObservers(&b);
    });
    center.addObserver(&b, "Inner", [&](rc::Object*) { calls.push_back("inner-b"); });
    center.addObserver(&b, "Outer", [&](rc::Object*) { calls.push_back("outer-b"); });

    // The inner post runs to its end inside a's handler, so inner-b is recorded before b is
    // removed; outer-b is then skipped although it was registered when the outer post began.
    center.post("Outer");
    EXPECT_EQ(calls, (std::vector<std::string>{"outer-a", "inner-b"}));
    EXPECT_FALSE(center.hasObserver(&b, "Inner"));
    EXPECT_TRUE(center.hasObserver(&a, "Outer"));
}

}  // namespace
}  // namespace rc::test
