// The drawings the batched renderer is compared with, made with the engine's
// own parts and no switch inside it:
// - node by node: the batch's vertices and draws, flushed after every node's
//   own draw, so each node is one draw (the unbatched reference; the same
//   pixels as batched by construction);
// - in node space: every node that draws with the engine's default textured
//   program draws with a private program of the same texts instead, which
//   the batch does not take, so it draws alone with its vertices in node
//   space and the model-view matrix as a uniform (the drawing before
//   batching; the GPU's rounding of the matrix product may differ in the
//   last bit).
// For tests and the GL benchmark. Main (GL) thread.
#pragma once

#include <vector>

#include "platform/engine/base/Object.h"

namespace rc {
class Node;
class ShaderProgram;
struct RenderContext;
}  // namespace rc

namespace rc::test {

// Visits `node` and its children as Node::visit does, but flushes the batch
// after every node's own draw.
void visitNodeByNode(rc::Node* node, rc::RenderContext& context);

// One frame of the scene runner's running scene drawn node by node, as the
// runner draws one (cleared, visited with the runner's time, flushed) but
// outside its frame: no tasks, updates or counters of the runner. Answers
// the frame's draw calls.
unsigned long drawNodeByNode();

// While it lives, the nodes of `root`'s tree that held the default textured
// program hold the private one; they get the default back at its end.
class NodeSpaceDrawing {
public:
    explicit NodeSpaceDrawing(rc::Node* root);
    ~NodeSpaceDrawing();
    NodeSpaceDrawing(const NodeSpaceDrawing&) = delete;
    NodeSpaceDrawing& operator=(const NodeSpaceDrawing&) = delete;

private:
    void swap(rc::Node* node);
    rc::Retained<rc::ShaderProgram> program_;
    std::vector<rc::Retained<rc::Node>> swapped_;
};

}  // namespace rc::test
