/*
 * Each stack is a function-local static over a vector that starts with one identity matrix and is
 * never emptied, so the code can use back() without a check.
 */
#include "platform/engine/gl/MatrixStack.h"

namespace rc {

MatrixStack& MatrixStack::modelView() {
    static MatrixStack stack;
    return stack;
}

MatrixStack& MatrixStack::projection() {
    static MatrixStack stack;
    return stack;
}

MatrixStack::MatrixStack() : stack_(1) {}

void MatrixStack::push() { stack_.push_back(stack_.back()); }

void MatrixStack::pop() {
    if (stack_.size() > 1) stack_.pop_back();
}

void MatrixStack::loadIdentity() { stack_.back() = Mat4(); }

void MatrixStack::load(const Mat4& m) { stack_.back() = m; }

// The new matrix acts on points before the old top does.
void MatrixStack::multiply(const Mat4& m) { stack_.back() = stack_.back() * m; }

void MatrixStack::reset() { stack_.assign(1, Mat4()); }

}  // namespace rc
