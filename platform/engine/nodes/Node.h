// Scene node: position, anchor point, content size, scale, rotation,
// visibility, a program slot, and children ordered by z-order (then by the
// order they were added). Parents retain their children.
//
// Transform: a node's space has its origin at the bottom-left corner of its
// content; the node is placed so that its anchor point (a fraction of the
// content size) sits at `position` in the parent's space, then scaled and
// rotated (degrees, clockwise) about that point. Layers and scenes ignore the
// anchor point for positioning.
//
// Drawing: visit(context) skips invisible nodes (and their children), pushes
// the context's model-view matrix, multiplies by the node's transform, visits
// children with z < 0, draw()s itself, visits the rest, and pops. The caller
// keeps the node alive while it draws; the children are retained during the
// visit. What draws is handed the frame's render context (RenderContext.h).
//
// Updates: scheduleUpdate() asks for update(dt) once per frame through the
// Scheduler while the node is running, i.e. part of the running scene
// (between onEnter and onExit). Removing a child with cleanup (the default)
// also cancels its scheduled update.
//
// Main (GL) thread.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/base/Object.h"
#include "platform/engine/gl/Mat4.h"

namespace rc {

struct RenderContext;
class ShaderProgram;

class Node : public Object {
public:
    static constexpr int kInvalidTag = -1;

    // A new autoreleased node; null when init() fails.
    static Node* create();
    Node();
    ~Node() override;
    virtual bool init();

    virtual void setPosition(const Point& position);
    void setPosition(float x, float y) { setPosition(Point(x, y)); }
    const Point& getPosition() const { return position_; }
    virtual void setAnchorPoint(const Point& anchor);
    const Point& getAnchorPoint() const { return anchorPoint_; }
    Point getAnchorPointInPoints() const;
    virtual void setContentSize(const Size& size);
    const Size& getContentSize() const { return contentSize_; }
    void setScale(float scale);
    void setScaleX(float scale);
    void setScaleY(float scale);
    float getScale() const { return scaleX_; }
    float getScaleX() const { return scaleX_; }
    float getScaleY() const { return scaleY_; }
    void setRotation(float degrees);
    float getRotation() const { return rotation_; }
    virtual void setVisible(bool visible);
    bool isVisible() const { return visible_; }
    void ignoreAnchorPointForPosition(bool ignore);
    // Fills the window: content size = the window's size now (DisplayMetrics),
    // positioned by the bottom-left corner (what layers and scenes are).
    void fillWindow();
    bool isIgnoreAnchorPointForPosition() const { return ignoreAnchorPoint_; }

    int getTag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    int getZOrder() const { return zOrder_; }
    // Changes the z-order; a node with a parent is re-sorted among its siblings.
    void setZOrder(int z);

    // Adds a child (retained). A child that already has a parent is refused
    // (logged). The child enters at once when this node is running.
    virtual void addChild(Node* child);
    virtual void addChild(Node* child, int zOrder);
    virtual void addChild(Node* child, int zOrder, int tag);
    // Removes and releases the child; with cleanup its scheduled update is
    // cancelled (its own and its descendants').
    virtual void removeChild(Node* child, bool cleanup = true);
    void removeChildByTag(int tag, bool cleanup = true);
    void removeAllChildren(bool cleanup = true);
    void removeFromParent() { removeFromParentAndCleanup(true); }
    void removeFromParentAndCleanup(bool cleanup);
    Node* getChildByTag(int tag) const;
    // Children in drawing order (z-order, then order of addition).
    const std::vector<Node*>& getChildren() const;
    std::size_t getChildrenCount() const { return children_.size(); }
    Node* getParent() const { return parent_; }

    // The program slot (retained). Null means the node draws nothing of its own.
    ShaderProgram* shaderProgram() const { return shaderProgram_.get(); }
    void setShaderProgram(ShaderProgram* program);

    void scheduleUpdate();
    void unscheduleUpdate();
    bool isUpdateScheduled() const { return updateScheduled_; }
    virtual void update(float dt);

    bool isRunning() const { return running_; }
    // Called when the node (and recursively its children) joins / leaves the
    // running scene.
    virtual void onEnter();
    virtual void onExit();
    // Cancels scheduled work of this node and its descendants.
    virtual void cleanup();

    virtual void visit(RenderContext& context);
    virtual void draw(RenderContext& context);
    // Enables blending with the default state every node draws with.
    void applyGLServerState();

    // Parent space <- node space, and world (scene) space <- node space.
    Mat4 nodeToParentTransform() const;
    Mat4 nodeToWorldTransform() const;
    Point convertToWorldSpace(const Point& nodePoint) const;
    // Bounding box in the parent's space.
    Rect boundingBox() const;

private:
    void insertChild(Node* child, int zOrder);
    void sortChildren() const;
    void detachChild(std::size_t index, bool cleanup);

    Point position_;
    Point anchorPoint_;
    Size contentSize_;
    float scaleX_ = 1, scaleY_ = 1;
    float rotation_ = 0;
    bool visible_ = true;
    bool ignoreAnchorPoint_ = false;
    bool running_ = false;
    bool updateScheduled_ = false;
    int tag_ = kInvalidTag;
    int zOrder_ = 0;
    unsigned arrival_ = 0;
    unsigned nextArrival_ = 0;
    Node* parent_ = nullptr;
    mutable bool childrenSorted_ = true;
    mutable std::vector<Node*> children_;
    Retained<ShaderProgram> shaderProgram_;
};

}  // namespace rc
