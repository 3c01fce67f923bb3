// The engine's two matrix stacks: projection and model-view. Node::visit
// pushes and multiplies the model-view stack; the scene runner loads the
// projection. ShaderProgram::setUniformsForBuiltins reads both tops through
// the frame's RenderContext.
// Main (GL) thread.
#pragma once

#include <vector>

#include "platform/engine/gl/Mat4.h"

namespace rc {

class MatrixStack {
public:
    static MatrixStack& modelView();
    static MatrixStack& projection();

    void push();  // duplicates the top
    void pop();   // never pops the last entry
    void loadIdentity();
    void load(const Mat4& m);
    void multiply(const Mat4& m);  // top = top * m
    const Mat4& top() const { return stack_.back(); }
    std::size_t depth() const { return stack_.size(); }
    void reset();  // one identity entry

private:
    MatrixStack();
    std::vector<Mat4> stack_;
};

}  // namespace rc
