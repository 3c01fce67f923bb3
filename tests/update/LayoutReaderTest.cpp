// The layout reader: the compiled format, the compiler, and how a read
// creates nodes, assigns members, resolves selectors and reports loaded
// nodes.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/base/AutoreleasePool.h"
#include "platform/engine/files/FileUtils.h"
#include "platform/engine/layout/LayerLoader.h"
#include "platform/engine/layout/LayoutCompiler.h"
#include "platform/engine/layout/LayoutDocument.h"
#include "platform/engine/layout/LayoutReader.h"
#include "platform/engine/layout/MemberVariableAssigner.h"
#include "platform/engine/layout/NodeLoaderLibrary.h"
#include "platform/engine/layout/NodeLoaderListener.h"
#include "platform/engine/nodes/LabelBMFont.h"
#include "platform/engine/nodes/Layer.h"
#include "platform/engine/nodes/Sprite.h"
#include "tests/helpers/LogCapture.h"
#include "tests/update/UpdateTestSupport.h"

namespace rc::test {
namespace {

using rc::LayoutProperty;

// A document root that records every callback the reader makes on it.
class RecordingRoot : public rc::Layer,
                      public rc::MemberVariableAssigner,
                      public rc::NodeLoaderListener,
                      public rc::SelectorResolver {
public:
    // The new root is handed to the autorelease pool, so the caller owns nothing and must retain
    // it to keep it past the next drain. In the fixture tests that drain comes in TearDown(), so
    // the root stays usable for the whole test body.
    static RecordingRoot* create() {
        auto* r = new RecordingRoot();
        r->init();
        r->autorelease();
        return r;
    }
    // Returning true claims the node; returning false leaves it for the assigner given to the
    // reader. The name "declined" takes the second path on purpose, so that a test can see the
    // hand-over.
    bool onAssignMember(rc::Object* target, const std::string& name, rc::Node* node) override {
        if (target != this || name == "declined") return false;
        // The child count is taken at the moment of the call and shows the order of work: the
        // panel reports 0 here although it ends with 4 children.
        events.push_back("member " + name +
                         " children=" + std::to_string(node->getChildrenCount()));
        // A plain pointer without a retain: it is good only while the tree lives.
        members[name] = node;
        return true;
    }
    // Together with the child count this shows when the call comes: a count of 1 for the root
    // means its panel was already attached.
    void onNodeLoaded(rc::Node* node, rc::NodeLoader*) override {
        events.push_back("loaded children=" + std::to_string(node->getChildrenCount()));
    }
    // Just "onPlay" resolves; other names give null, which callers must test before calling. The
    // returned function captures this root and must not outlive it.
    Selector onResolveMenuItemSelector(rc::Object*, const std::string& name) override {
        if (name != "onPlay") return nullptr;
        return [this](rc::Object*) { events.push_back("played"); };
    }
    // Returns null for every name, so a "played" event can come only from the menu item route.
    Selector onResolveControlSelector(rc::Object*, const std::string&) override { return nullptr; }

    // Callbacks in the order they came. Tests compare the whole list, so an extra, lost or
    // reordered call fails.
    std::vector<std::string> events;
    std::map<std::string, rc::Node*> members;
};

// Makes the recording root for the custom class of that name and turns selector properties into an
// immediate call, so that resolving a selector leaves a trace in the root's events. Other
// properties go to the layer loader.
class RecordingRootLoader : public rc::LayerLoader {
protected:
    // The properties passed in are not used here; they reach the node one by one through
    // onHandleProperty().
    rc::Node* createNode(rc::Node*, const std::vector<LayoutProperty>&,
                         rc::LayoutReader*) override {
        return RecordingRoot::create();
    }
    // "onPlay" stands for a menu item's selector property.
    bool onHandleProperty(rc::Node* node, const rc::Size& parentSize, const LayoutProperty& p,
                          rc::LayoutReader* reader) override {
        // The selector runs while the properties are still being applied, which is why "played"
        // comes before the member events. True is returned even when nothing resolved, so the
        // property counts as handled either way.
        if (p.type == LayoutProperty::Type::Selector) {
            if (auto selector = reader->resolveSelector(p, false)) selector(node);
            return true;
        }
        return rc::LayerLoader::onHandleProperty(node, parentSize, p, reader);
    }
};

// Accepts every member it is offered and keeps the names. Used as the reader's own assigner, it
// lists what the root did not take.
struct Assigner : rc::MemberVariableAssigner {
    std::vector<std::string> names;
    bool onAssignMember(rc::Object*, const std::string& name, rc::Node*) override {
        names.push_back(name);
        return true;
    }
};

// Compiles JSON source to the binary form the reader takes. A compile error is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value; the caller then goes
// on with whatever the document holds.
std::string compiled(const std::string& source) {
    rc::LayoutDocument document;
    std::string error;
    EXPECT_TRUE(rc::LayoutCompiler::compile(source, &document, &error)) << error;
    return document.encode();
}

// One tree for several rules at once: percent and absolute values, an opacity above 255, a
// property no loader knows, files that do not exist, and members aimed at the root, at the owner
// and at a name the root declines. RefusesMalformedBytes also cuts and alters its compiled bytes,
// so additions here lengthen that test.
const char kTree[] = R"({
  "root": {
    "class": "Layer", "customClass": "RecordingRoot",
    "properties": { "onPlay": {"selector": "onPlay", "target": "root"}, "tag": 7,
                    "contentSize": {"percent": [100, 100]} },
    "children": [
      { "class": "Node", "member": "panel",
        "properties": { "position": {"percent": [50, 25]}, "contentSize": {"percent": [10, 10]},
                        "anchorPoint": [0.5, 0.5], "scale": 2, "rotation": 1.5, "visible": false,
                        "zOrder": 3, "unknownThing": true },
        "children": [
          { "class": "Sprite", "member": "picture",
            "properties": { "file": "missing.png", "position": [1, 2], "color": [10, 20, 30],
                            "opacity": 300, "flipX": true } },
          { "class": "LabelBMFont", "member": "text",
            "properties": { "fontFile": "missing-font.json", "string": "hello", "position": [0, 0] } },
          { "class": "Node", "member": "declined" },
          { "class": "Node", "member": "forOwner", "memberTarget": "owner" }
        ] }
    ] }
})";

class LayoutReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = rc::NodeLoaderLibrary::newDefaultNodeLoaderLibrary();
        library->registerNodeLoader("RecordingRoot", new RecordingRootLoader());
        library->getNodeLoader("RecordingRoot")->release();  // the library keeps it
    }
    // Releases the nodes the test left in the pool, so one test's tree does not live on into the
    // next.
    void TearDown() override { rc::AutoreleasePool::current().drain(); }
    rc::NodeLoaderLibrary* library = nullptr;
};

TEST_F(LayoutReaderTest, BuildsTheTreeInReadingOrder) {
    Assigner own;
    rc::test::LogCapture log;
    rc::LayoutReader reader(library, &own);
    // The null is the owner. The size is the parent size for the root, whose 100 percent content
    // size therefore becomes 400 x 200, the base for the panel's percentages.
    rc::Node* root = reader.readNodeGraphFromData(compiled(kTree), nullptr, rc::Size(400, 200));
    ASSERT_NE(root, nullptr) << reader.lastError();
    // The cast succeeds only if the loader of "customClass" was chosen over the one for "Layer".
    auto* r = dynamic_cast<RecordingRoot*>(root);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getTag(), 7);

    // Members arrive with their properties set and before their children;
    // the root hears it is loaded last, with its child in place.
    EXPECT_EQ(r->events, (std::vector<std::string>{"played", "member panel children=0",
                                                   "member picture children=0",
                                                   "member text children=0", "loaded children=1"}));
    // Declined by the root, then taken by the reader's assigner; the owner is
    // null, so its member goes to the reader's assigner too.
    EXPECT_EQ(own.names, (std::vector<std::string>{"declined", "forOwner"}));

    // operator[] adds a null entry for a name that was never assigned, so the check below catches
    // a missing member.
    rc::Node* panel = r->members["panel"];
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getParent(), r);
    // 50 percent of the root's width 400 is 200, and 25 percent of its height 200 is 50. The size
    // below follows the same way: 10 percent of each gives 40 x 20.
    EXPECT_EQ(panel->getPosition(), rc::Point(200, 50));
    EXPECT_EQ(panel->getContentSize(), rc::Size(40, 20));
    EXPECT_EQ(panel->getAnchorPoint(), rc::Point(0.5f, 0.5f));
    EXPECT_EQ(panel->getScaleX(), 2.0f);
    EXPECT_EQ(panel->getRotation(), 1.5f);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->getZOrder(), 3);
    // All four children count, including the two the root did not take: who accepts a member has
    // no effect on its place in the tree.
    EXPECT_EQ(panel->getChildrenCount(), 4u);
    EXPECT_TRUE(log.contains("no property \"unknownThing\""));

    // Missing picture and font: the nodes exist and draw nothing.
    auto* picture = dynamic_cast<rc::Sprite*>(r->members["picture"]);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->getTexture(), nullptr);
    EXPECT_EQ(picture->getPosition(), rc::Point(1, 2));
    EXPECT_EQ(picture->getColor(), rc::Color3B(10, 20, 30));
    // 300 in the source is clamped; cut down to eight bits it would have been 44.
    EXPECT_EQ(picture->getOpacity(), 255);
    EXPECT_TRUE(picture->isFlipX());
    auto* text = dynamic_cast<rc::LabelBMFont*>(r->members["text"]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), "hello");
    EXPECT_TRUE(text->quads().empty());
}

TEST_F(LayoutReaderTest, ReadFailures) {
    // The first two sources compile, since the compiler does not ask whether a class has a loader;
    // that shows up only at read time. A child without a loader fails the whole read instead of
    // leaving a partial tree.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"class without a loader", compiled(R"({"root": {"class": "Button"}})"),
         "no loader for class Button"},
        {"child class without a loader",
         compiled(R"({"root": {"class": "Node", "children": [{"class": "Slider"}]}})"), "Slider"},
        {"not a layout", "hello", "bad magic"},
        {"empty", "", "truncated"},
    };
    for (const Case& c : cases) {
        // A new reader for each case, so lastError() cannot hold the text of the case before.
        rc::LayoutReader reader(library);
        EXPECT_EQ(reader.readNodeGraphFromData(c.bytes, nullptr, rc::Size(1, 1)), nullptr)
            << c.what;
        EXPECT_NE(reader.lastError().find(c.error), std::string::npos)
            << c.what << ": " << reader.lastError();
    }
}

// An unknown custom class is no error as long as "class" has a loader; compare the first case of
// ReadFailures, where "class" itself has none.
TEST_F(LayoutReaderTest, CustomClassWithoutLoaderUsesItsClass) {
    rc::LayoutReader reader(library);
    rc::Node* root = reader.readNodeGraphFromData(
        compiled(R"({"root": {"class": "Layer", "customClass": "Unregistered"}})"), nullptr,
        rc::Size(1, 1));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(dynamic_cast<rc::Layer*>(root), nullptr);
}

TEST_F(LayoutReaderTest, FilesAreFoundThroughTheSearchPathWithTheExtensionAdded) {
    const std::string dir = makeTempDir("layout");
    // FileUtils is shared by the whole process, so its root and search paths are saved here and
    // put back at the end. The checks between are EXPECTs, which do not return early and skip the
    // restore.
    const std::string savedRoot = rc::FileUtils::shared().resourceRoot();
    const auto savedPaths = rc::FileUtils::shared().searchPaths();
    rc::FileUtils::shared().setResourceRoot(dir);
    rc::FileUtils::shared().setSearchPaths({"res/"});
    writeFile(dir + "res/Screen.rcl", compiled(R"({"root": {"class": "Sprite"}})"));
    rc::LayoutReader reader(library);
    EXPECT_NE(dynamic_cast<rc::Sprite*>(reader.readNodeGraphFromFile("Screen")), nullptr);
    EXPECT_NE(dynamic_cast<rc::Sprite*>(reader.readNodeGraphFromFile("Screen.rcl")), nullptr);
    EXPECT_EQ(reader.readNodeGraphFromFile("Other"), nullptr);
    // The message carries the name with the extension added, not the name that was asked for.
    EXPECT_EQ(reader.lastError(), "layout file Other.rcl not found");
    rc::FileUtils::shared().setResourceRoot(savedRoot);
    rc::FileUtils::shared().setSearchPaths(savedPaths);
    std::filesystem::remove_all(dir);
}

TEST(LayoutDocument, EncodesAndDecodesEveryValueType) {
    rc::LayoutDocument doc;
    doc.root.className = "Node";
    doc.root.customClass = "Custom";
    doc.root.memberName = "self";
    doc.root.memberTarget = LayoutProperty::Target::Owner;
    // Takes the property by value, so p can be reused for the next one. The reset to {} in between
    // keeps values of one type from leaking into another.
    auto add = [&](LayoutProperty p) { doc.root.properties.push_back(p); };
    LayoutProperty p;
    p.name = "b", p.type = LayoutProperty::Type::Bool, p.boolValue = true, add(p);
    p = {}, p.name = "i", p.type = LayoutProperty::Type::Int, p.intValue = -123456, add(p);
    p = {}, p.name = "f", p.type = LayoutProperty::Type::Float, p.floatValue = -0.25f, add(p);
    p = {}, p.name = "xy", p.type = LayoutProperty::Type::Pair, p.x = 3, p.y = -4,
    p.unit = LayoutProperty::Unit::PercentOfParent, add(p);
    p = {}, p.name = "c", p.type = LayoutProperty::Type::Color, p.color = rc::Color3B(1, 2, 3),
    add(p);
    // The explicit length 3 keeps the zero byte; without it the string would end after "a".
    p = {}, p.name = "s", p.type = LayoutProperty::Type::String, p.text = std::string("a\0b", 3),
    add(p);
    p = {}, p.name = "sel", p.type = LayoutProperty::Type::Selector, p.text = "go",
    p.target = LayoutProperty::Target::DocumentRoot, add(p);
    doc.root.children.resize(2);
    doc.root.children[0].className = "Sprite";
    doc.root.children[1].className = "Sprite";

    rc::LayoutDocument back;
    std::string error;
    ASSERT_TRUE(rc::LayoutDocument::decode(doc.encode(), &back, &error)) << error;
    // Equal bytes cover all that encode() writes, but a field lost while encoding would be missing
    // on both sides. The checks on single fields below close that gap.
    EXPECT_EQ(back.encode(), doc.encode());
    // An ASSERT, because the lines below index up to 6.
    ASSERT_EQ(back.root.properties.size(), 7u);
    EXPECT_EQ(back.root.properties[1].intValue, -123456);
    EXPECT_EQ(back.root.properties[3].unit, LayoutProperty::Unit::PercentOfParent);
    EXPECT_EQ(back.root.properties[5].text, std::string("a\0b", 3));
    EXPECT_EQ(back.root.properties[6].target, LayoutProperty::Target::DocumentRoot);
    EXPECT_EQ(back.root.memberTarget, LayoutProperty::Target::Owner);
    EXPECT_EQ(back.root.children.size(), 2u);
}

TEST(LayoutDocument, RefusesMalformedBytes) {
    const std::string good = compiled(kTree);
    rc::LayoutDocument doc;
    std::string error;
    // Every cut of a document is refused, and no byte change crashes.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(rc::LayoutDocument::decode(good.substr(0, n), &doc, &error)) << n;
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The lowest bit, the highest bit (the continuation bit in a varint) and all bits of each
        // byte in turn.
        for (unsigned char flip : {0x01, 0x80, 0xff}) {
            std::string bad = good;
            bad[i] = char(bad[i] ^ flip);
            // The result is ignored because a changed byte may still make a valid document, for
            // example another letter in a string.
            rc::LayoutDocument::decode(bad, &doc, &error);
        }
    }
    // The lengths are given because a literal with a zero byte would otherwise be cut short. In
    // "string index", after the magic and version 1 come a count of 0 strings and the index 5. The
    // huge count is 4294967295 in five varint bytes; the long varint still has its continuation
    // bit set in the fifth byte.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"trailing byte", good + "x", "bytes after the root node"},
        {"version 2", std::string("RCLY\x02", 5), "unsupported layout version 2"},
        {"string index", std::string("RCLY\x01\x00\x05", 7), "string index 5 out of range"},
        {"huge string count", std::string("RCLY\x01\xff\xff\xff\xff\x0f", 10), "too large"},
        {"long varint", std::string("RCLY\x01\xff\xff\xff\xff\xff\x01", 11), "varint"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(rc::LayoutDocument::decode(c.bytes, &doc, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // Nesting deeper than the limit.
    std::string deep = "{\"class\": \"Node\"}";
    // Starting from one node, kMaxDepth wraps give kMaxDepth + 1 levels, the first depth over the
    // limit. The compiler refuses it already, before there are bytes to decode.
    for (int i = 0; i < rc::LayoutDocument::kMaxDepth; ++i)
        deep = "{\"class\": \"Node\", \"children\": [" + deep + "]}";
    EXPECT_FALSE(rc::LayoutCompiler::compile("{\"root\": " + deep + "}", &doc, &error));
    EXPECT_NE(error.find("too deep"), std::string::npos) << error;
}

TEST(LayoutCompiler, RefusesBadSources) {
    // The expected texts are fragments that name the broken rule. The length of an array picks its
    // type: three numbers are a colour, so 300 is out of range, and two are a pair, so "x" is
    // refused. 1e300 is a valid JSON number but does not fit a float.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"not json", "not JSON"},
        {"{}", "\"root\""},
        {R"({"root": {"properties": {}}})", "\"class\""},
        {R"({"root": {"class": "Node", "properties": {"c": [1, 2, 300]}}})", "colour"},
        {R"({"root": {"class": "Node", "properties": {"p": [1, "x"]}}})", "pair"},
        {R"({"root": {"class": "Node", "properties": {"p": null}}})", "null"},
        {R"({"root": {"class": "Node", "properties": {"p": {"other": 1}}}})", "percent"},
        {R"({"root": {"class": "Node", "member": "m", "memberTarget": "elsewhere"}})",
         "memberTarget"},
        {R"({"root": {"class": "Node", "children": {}}})", "children"},
        {R"({"root": {"class": "Node", "properties": {"f": 1e300}}})", "range"},
    };
    for (const Case& c : cases) {
        rc::LayoutDocument doc;
        std::string error;
        EXPECT_FALSE(rc::LayoutCompiler::compile(c.source, &doc, &error)) << c.source;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.source << ": " << error;
    }
}

}  // namespace
}  // namespace rc::test
