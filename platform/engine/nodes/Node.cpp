#include "platform/engine/nodes/Node.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/GLTypes.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/log/Log.h"
#include "platform/engine/scheduler/Scheduler.h"

namespace rc {

Node* Node::create() {
    return createAutoreleased(new Node(), [&](Node* node) { return node->init(); });
}

Node::Node() = default;

// The scheduled callback captures this, so it has to go first. Children may outlive the parent
// through other references, hence their back pointer is cleared before the release.
Node::~Node() {
    Scheduler::shared().unscheduleUpdate(this);
    for (Node* child : children_) {
        child->parent_ = nullptr;
        child->release();
    }
}

bool Node::init() { return true; }

void Node::setPosition(const Point& position) { position_ = position; }

void Node::setAnchorPoint(const Point& anchor) { anchorPoint_ = anchor; }

// The anchor is a fraction of the content size: (0.5, 0.5) on a 100 x 50 node gives (50, 25).
Point Node::getAnchorPointInPoints() const {
    return Point(anchorPoint_.x * contentSize_.width, anchorPoint_.y * contentSize_.height);
}

void Node::setContentSize(const Size& size) { contentSize_ = size; }

void Node::setScale(float scale) { scaleX_ = scaleY_ = scale; }
void Node::setScaleX(float scale) { scaleX_ = scale; }
void Node::setScaleY(float scale) { scaleY_ = scale; }
void Node::setRotation(float degrees) { rotation_ = degrees; }
void Node::setVisible(bool visible) { visible_ = visible; }
void Node::ignoreAnchorPointForPosition(bool ignore) { ignoreAnchorPoint_ = ignore; }

// Only marks the parent's list as unsorted. The arrival number stays, so among equal z values the
// node keeps its place by order of adding.
void Node::setZOrder(int z) {
    zOrder_ = z;
    if (parent_) parent_->childrenSorted_ = false;
}

void Node::addChild(Node* child) { addChild(child, child ? child->zOrder_ : 0); }

void Node::addChild(Node* child, int zOrder) {
    addChild(child, zOrder, child ? child->tag_ : kInvalidTag);
}

// A refused child is logged and the tree stays unchanged. A child must be removed from its old
// parent before it can be added to another.
void Node::addChild(Node* child, int zOrder, int tag) {
    if (!child) {
        log("Node::addChild: null child");
        return;
    }
    if (child->parent_) {
        log("Node::addChild: child already has a parent");
        return;
    }
    if (child == this) {
        log("Node::addChild: a node cannot be its own child");
        return;
    }
    child->retain();
    child->tag_ = tag;
    insertChild(child, zOrder);
    // Under a parent that is not running, the child waits for the parent's own onEnter().
    if (running_) child->onEnter();
}

void Node::insertChild(Node* child, int zOrder) {
    child->zOrder_ = zOrder;
    child->arrival_ = nextArrival_++;
    child->parent_ = this;
    children_.push_back(child);
    childrenSorted_ = false;
}

// The arrival number breaks ties because std::sort does not keep equal elements in order; without
// it, siblings of equal z could swap places when drawn.
void Node::sortChildren() const {
    if (childrenSorted_) return;
    std::sort(children_.begin(), children_.end(), [](const Node* a, const Node* b) {
        return a->zOrder_ != b->zOrder_ ? a->zOrder_ < b->zOrder_ : a->arrival_ < b->arrival_;
    });
    childrenSorted_ = true;
}

const std::vector<Node*>& Node::getChildren() const {
    sortChildren();
    return children_;
}

// The child hears onExit() and cleanup() while it still has its parent. The release comes last
// because it may destroy the child.
void Node::detachChild(std::size_t index, bool cleanupChild) {
    Node* child = children_[index];
    if (child->running_) child->onExit();
    if (cleanupChild) child->cleanup();
    child->parent_ = nullptr;
    children_.erase(children_.begin() + std::ptrdiff_t(index));
    child->release();
}

void Node::removeChild(Node* child, bool cleanupChild) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    detachChild(std::size_t(it - children_.begin()), cleanupChild);
}

void Node::removeChildByTag(int tag, bool cleanupChild) {
    if (Node* child = getChildByTag(tag)) removeChild(child, cleanupChild);
}

void Node::removeAllChildren(bool cleanupChild) {
    while (!children_.empty()) detachChild(children_.size() - 1, cleanupChild);
}

// The parent may hold the last reference, so this node can be gone when the call returns.
void Node::removeFromParentAndCleanup(bool cleanupChild) {
    if (parent_) parent_->removeChild(this, cleanupChild);
}

// kInvalidTag marks untagged nodes and never matches. With duplicate tags, the first child in
// drawing order is returned.
Node* Node::getChildByTag(int tag) const {
    if (tag == kInvalidTag) return nullptr;
    for (Node* child : getChildren())
        if (child->tag_ == tag) return child;
    return nullptr;
}

void Node::setShaderProgram(ShaderProgram* program) { shaderProgram_.reset(program); }

// Before the node runs, only the wish is recorded, and onEnter() does the registering.
void Node::scheduleUpdate() {
    updateScheduled_ = true;
    if (running_) Scheduler::shared().scheduleUpdate(this, [this](float dt) { update(dt); });
}

void Node::unscheduleUpdate() {
    updateScheduled_ = false;
    Scheduler::shared().unscheduleUpdate(this);
}

void Node::update(float) {}

void Node::onEnter() {
    // Set before the children are entered, so a child added from within an onEnter() is entered by
    // addChild(); the copied list below does not hold it, so it is not entered twice.
    running_ = true;
    if (updateScheduled_)
        Scheduler::shared().scheduleUpdate(this, [this](float dt) { update(dt); });
    // Copy: a child's onEnter may change the list.
    std::vector<Node*> children = getChildren();
    for (Node* child : children) child->onEnter();
}

// Leaves updateScheduled_ alone, so updates resume at the next onEnter(). cleanup() clears it,
// which ends them for good unless scheduled again.
void Node::onExit() {
    running_ = false;
    Scheduler::shared().unscheduleUpdate(this);
    std::vector<Node*> children = getChildren();
    for (Node* child : children) child->onExit();
}

void Node::cleanup() {
    unscheduleUpdate();
    std::vector<Node*> children = getChildren();
    for (Node* child : children) child->cleanup();
}

Mat4 Node::nodeToParentTransform() const {
    // parent <- node: translate to position, rotate and scale about it, then
    // move the anchor point to the origin. Written out as the product
    // T(position) * R(-rotation) * S(scale) * T(-anchor), since it runs for
    // every node on every frame.
    float c = 1, s = 0;
    // Positive degrees turn clockwise with y up, hence the minus sign: at 90, c is 0 and s is -1,
    // so (1, 0) maps to (0, -1). Unrotated nodes skip the trigonometry.
    if (rotation_ != 0) {
        const float radians = -rotation_ * float(M_PI) / 180.0f;
        c = std::cos(radians);
        s = std::sin(radians);
    }
    const float a = c * scaleX_, b = s * scaleX_;    // first column
    const float cc = -s * scaleY_, d = c * scaleY_;  // second column
    float tx = position_.x, ty = position_.y;
    // Moves the origin so that the anchor lands on the position. For a 100 x 50 node with anchor
    // (0.5, 0.5), scale 2 and position (10, 20), tx is 10 - 100 = -90 and ty is 20 - 50 = -30; the
    // anchor (50, 25) then maps back to (10, 20).
    if (!ignoreAnchorPoint_) {
        const Point anchor = getAnchorPointInPoints();
        tx -= a * anchor.x + cc * anchor.y;
        ty -= b * anchor.x + d * anchor.y;
    }
    Mat4 t;
    t.m[0] = a;
    t.m[1] = b;
    t.m[4] = cc;
    t.m[5] = d;
    t.m[12] = tx;
    t.m[13] = ty;
    return t;
}

Mat4 Node::nodeToWorldTransform() const {
    Mat4 t = nodeToParentTransform();
    // Each ancestor multiplies from the left, so the node's own transform applies first and the
    // root's last.
    for (const Node* p = parent_; p; p = p->parent_) t = p->nodeToParentTransform() * t;
    return t;
}

Point Node::convertToWorldSpace(const Point& nodePoint) const {
    float x = nodePoint.x, y = nodePoint.y, z = 0;
    nodeToWorldTransform().transformPoint(&x, &y, &z);
    return Point(x, y);
}

// The box is in the parent's space. All four corners are transformed because rotation can make any
// of them the extreme: 100 x 50 turned by 90 degrees about its bottom-left corner gives x 0, y
// -100, width 50, height 100.
Rect Node::boundingBox() const {
    const Mat4 t = nodeToParentTransform();
    const float cx[4] = {0, contentSize_.width, 0, contentSize_.width};
    const float cy[4] = {0, 0, contentSize_.height, contentSize_.height};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        float x = cx[i], y = cy[i], z = 0;
        t.transformPoint(&x, &y, &z);
        if (i == 0 || x < minX) minX = x;
        if (i == 0 || x > maxX) maxX = x;
        if (i == 0 || y < minY) minY = y;
        if (i == 0 || y > maxY) maxY = y;
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

void Node::applyGLServerState() {
    const BlendFunc defaults;
    GLState::blendFunc(defaults.src, defaults.dst);
}

namespace {

// The children being visited, for every level of the tree at once: each
// visit appends its children, works on them by index (deeper visits append
// after them) and cuts them off again. The vector only grows to the largest
// depth-first total, so frames allocate nothing.
std::vector<Node*>& visitStack() {
    static std::vector<Node*> stack;
    return stack;
}

}  // namespace

void Node::visit(RenderContext& context) {
    if (!visible_) return;
    // Its children are kept alive while they draw, whatever a draw() does to
    // the tree; this node is kept by its caller (the parent's visit, or the
    // scene runner for its scene), which saves two atomic count updates a
    // node.
    MatrixStack& mv = context.modelView;
    mv.push();
    mv.multiply(nodeToParentTransform());
    sortChildren();
    std::vector<Node*>& stack = visitStack();
    const std::size_t first = stack.size();
    stack.insert(stack.end(), children_.begin(), children_.end());
    const std::size_t last = stack.size();
    for (std::size_t k = first; k < last; ++k) stack[k]->retain();
    std::size_t i = first;
    for (; i < last && stack[i]->zOrder_ < 0; ++i) stack[i]->visit(context);
    draw(context);
    for (; i < last; ++i) stack[i]->visit(context);
    for (std::size_t k = first; k < last; ++k) stack[k]->release();
    stack.resize(first);
    mv.pop();
}

void Node::draw(RenderContext&) {}

void Node::fillWindow() {
    ignoreAnchorPointForPosition(true);
    setAnchorPoint(Point(0.5f, 0.5f));
    setContentSize(displayMetrics().winSize);
}

}  // namespace rc
