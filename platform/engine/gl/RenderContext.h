// What a frame's drawing is handed: Node::visit and draw take it, and pass
// it on, instead of reaching for the scene runner. The scene runner makes
// one per frame (SceneRunner::mainLoop); code that draws a tree by itself
// (tests, tools) makes its own from the same parts. Main (GL) thread.
#pragma once

namespace rc {

class BatchRenderer;
class MatrixStack;

struct RenderContext {
    // Where default-program quads go, and the draw counter of whatever
    // draws on its own.
    BatchRenderer& batch;
    // Visits push and multiply it; its top is the model-view matrix of the
    // node drawing now.
    MatrixStack& modelView;
    // Loaded for the window by the scene runner.
    const MatrixStack& projection;
    // Seconds of delta time summed over frames: the "u_time" built-in.
    float time = 0;
};

}  // namespace rc
