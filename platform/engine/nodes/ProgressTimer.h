// Progress timer: shows part of a sprite's picture according to a percentage
// (0 to 100). Bar type: a rectangle of the picture that grows from the
// midpoint; the bar change rate says how much each axis takes part ((1, 0):
// the width follows the percentage, the full height is always shown); with
// midpoint (0, 0) the bar grows from the left/bottom edge. Radial type: a
// clockwise sweep around the midpoint, starting at 12 o'clock.
// The timer draws the sprite itself (the sprite is retained, not a child) in
// its own space, through the renderer's batch (a bar as one quad, a sweep as
// pairs of its fan's triangles); its content size is the sprite's.
// Main (GL) thread.
#pragma once

#include <vector>

#include "platform/engine/gl/GLTypes.h"
#include "platform/engine/nodes/Node.h"

namespace rc {

class Sprite;

class ProgressTimer : public Node {
public:
    enum class Type { Radial = 0, Bar = 1 };

    // A new autoreleased timer showing `sprite`; null when sprite is null.
    static ProgressTimer* create(Sprite* sprite);
    ProgressTimer();
    ~ProgressTimer() override;
    bool initWithSprite(Sprite* sprite);

    Sprite* getSprite() const { return sprite_.get(); }
    void setSprite(Sprite* sprite);
    Type getType() const { return type_; }
    void setType(Type type);
    const Point& getMidpoint() const { return midpoint_; }
    void setMidpoint(const Point& midpoint);  // each coordinate clamped to 0..1
    const Point& getBarChangeRate() const { return barChangeRate_; }
    void setBarChangeRate(const Point& rate);  // each coordinate clamped to 0..1
    float getPercentage() const { return percentage_; }
    void setPercentage(float percentage);  // clamped to 0..100
    void setReverseDirection(bool reverse);
    bool isReverseDirection() const { return reverse_; }

    // The vertices drawn for the current state, in node space (a triangle
    // strip for the bar, a fan for the radial type); empty when nothing shows.
    const std::vector<V3F_C4B_T2F>& vertices() const { return vertices_; }

    void draw(RenderContext& context) override;

private:
    void updateVertices();
    V3F_C4B_T2F vertexAt(float fx, float fy) const;

    Retained<Sprite> sprite_;
    Type type_ = Type::Radial;
    Point midpoint_{0.5f, 0.5f};
    Point barChangeRate_{1, 1};
    float percentage_ = 0;
    bool reverse_ = false;
    std::vector<V3F_C4B_T2F> vertices_;
};

}  // namespace rc
