/*
 * Pins down the ownership rules of reference-counted engine objects: when the autorelease pool
 * lets go of them and how Retained counts. Probes add to a counter as they die, so the tests can
 * tell a dropped reference from a destroyed object.
 */
#include <gtest/gtest.h>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/base/EngineString.h"
#include "platform/engine/base/Object.h"

namespace rc::test {
namespace {

// Counts destructions; optionally autoreleases another object while dying.
class Probe : public rc::Object {
public:
    explicit Probe(int* destroyed, rc::Object* autoreleaseOnDeath = nullptr)
        : destroyed_(destroyed), onDeath_(autoreleaseOnDeath) {}
    ~Probe() override {
        ++*destroyed_;
        // Gives up the reference this probe was handed, which adds to the pool in the middle of a
        // drain.
        if (onDeath_) onDeath_->autorelease();
    }

private:
    int* destroyed_;
    rc::Object* onDeath_;
};

class AutoreleaseTest : public ::testing::Test {
protected:
    // The pool outlives a single test, so it is emptied first to make the exact sizes checked
    // below hold.
    void SetUp() override { rc::AutoreleasePool::current().drain(); }
    void TearDown() override { rc::AutoreleasePool::current().drain(); }
};

TEST_F(AutoreleaseTest, AutoreleasedObjectLivesUntilTheFrameDrainsThePool) {
    int destroyed = 0;
    auto* kept = new Probe(&destroyed);
    kept->autorelease();
    // The count is now 2, one of them owed to the pool. The drain takes that one, leaving `kept`
    // at 1 while `dropped` goes from 1 to 0.
    kept->retain();  // someone keeps it beyond the frame
    auto* dropped = new Probe(&destroyed);
    dropped->autorelease();
    EXPECT_EQ(rc::AutoreleasePool::current().size(), 2u);
    EXPECT_EQ(destroyed, 0);

    rc::AutoreleasePool::current().drain();  // end of the frame
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kept->referenceCount(), 1u);
    EXPECT_EQ(rc::AutoreleasePool::current().size(), 0u);

    kept->release();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(AutoreleaseTest, ObjectAutoreleasedWhileDrainingWaitsForTheNextFrame) {
    int destroyed = 0;
    auto* later = new Probe(&destroyed);
    (new Probe(&destroyed, later))->autorelease();

    rc::AutoreleasePool::current().drain();
    // Only the outer probe is dead; `later` joined the pool during the drain and was not taken by
    // it.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(rc::AutoreleasePool::current().size(), 1u);

    rc::AutoreleasePool::current().drain();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(AutoreleaseTest, EngineStringIsAutoreleasedAndKeepsBytes) {
    const std::string bytes("a\0b\xff", 4);
    rc::EngineString* s = rc::EngineString::create(bytes);
    EXPECT_EQ(s->text(), bytes);
    EXPECT_EQ(s->length(), 4u);
    rc::Retained<rc::EngineString> keep(s);
    // One reference belongs to the pool and one to `keep`, so the string outlives the drain with a
    // count of 1.
    EXPECT_EQ(s->referenceCount(), 2u);
    rc::AutoreleasePool::current().drain();
    EXPECT_EQ(keep->referenceCount(), 1u);
}

TEST(RetainedTest, HoldsOneReferenceAndAdoptDoesNotRetain) {
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    {
        rc::Retained<Probe> a(p);
        EXPECT_EQ(p->referenceCount(), 2u);
        rc::Retained<Probe> b = a;
        EXPECT_EQ(p->referenceCount(), 3u);
        // Moving hands over b's reference, so the count stays at 3 where a copy would make it 4.
        rc::Retained<Probe> c = std::move(b);
        EXPECT_EQ(p->referenceCount(), 3u);
    }
    EXPECT_EQ(p->referenceCount(), 1u);
    { auto adopted = rc::Retained<Probe>::adopt(p); }
    // adopt() took over the reference from `new` without adding one, so the end of its block
    // destroyed the probe.
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace rc::test
