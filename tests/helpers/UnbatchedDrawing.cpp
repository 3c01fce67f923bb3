/*
 * Draws the running scene without merging nodes, in two ways. The free functions walk the tree
 * themselves with the shared batch and matrix stacks and flush after each node's own draw.
 * NodeSpaceDrawing leaves the walk alone: it exchanges the shader program of the nodes it finds
 * and gives the default one back in its destructor.
 */
#include "tests/helpers/UnbatchedDrawing.h"

#include <GLES2/gl2.h>

#include "platform/engine/app/SceneRunner.h"
#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/nodes/Scene.h"

namespace rc::test {

void visitNodeByNode(rc::Node* node, rc::RenderContext& context) {
    // An invisible node hides its whole subtree.
    if (!node->isVisible()) return;
    context.modelView.push();
    context.modelView.multiply(node->nodeToParentTransform());
    const std::vector<rc::Node*>& children = node->getChildren();
    std::size_t i = 0;
    // Relies on the children being sorted by z order: with -2, -1, 0, 3 the first two are drawn
    // before the node itself and the others after it.
    for (; i < children.size() && children[i]->getZOrder() < 0; ++i)
        visitNodeByNode(children[i], context);
    node->draw(context);
    context.batch.flush();
    for (; i < children.size(); ++i) visitNodeByNode(children[i], context);
    context.modelView.pop();
}

unsigned long drawNodeByNode() {
    rc::SceneRunner& runner = rc::SceneRunner::shared();
    rc::RenderContext context{rc::BatchRenderer::shared(), rc::MatrixStack::modelView(),
                              rc::MatrixStack::projection(), runner.totalTime()};
    // The batch's counter is not reset here, so the frame's own count is a difference.
    const unsigned long before = context.batch.drawCalls();
    glClear(glIsEnabled(GL_DEPTH_TEST) ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT
                                       : GL_COLOR_BUFFER_BIT);
    if (rc::Scene* scene = runner.runningScene()) {
        context.modelView.push();
        visitNodeByNode(scene, context);
        context.modelView.pop();
    }
    context.batch.flush();
    return context.batch.drawCalls() - before;
}

NodeSpaceDrawing::NodeSpaceDrawing(rc::Node* root)
    : program_(rc::ShaderCache::shared().sharedProgram(
          rc::ShaderCache::positionTextureColorVertexShader(),
          rc::ShaderCache::positionTextureColorFragmentShader())) {
    if (root) swap(root);
}

NodeSpaceDrawing::~NodeSpaceDrawing() {
    rc::ShaderProgram* textured = rc::ShaderCache::shared().defaultTexturedProgram();
    // Each node in the list held the default program when it was swapped, so that one program
    // restores them all. Retained has kept alive any node that left the tree meanwhile.
    for (rc::Retained<rc::Node>& node : swapped_) node->setShaderProgram(textured);
}

void NodeSpaceDrawing::swap(rc::Node* node) {
    // The first test keeps a node without a program from matching a null default. Children are
    // visited either way, but nodes added to the tree later are not swapped.
    if (node->shaderProgram() &&
        node->shaderProgram() == rc::ShaderCache::shared().defaultTexturedProgram()) {
        node->setShaderProgram(program_.get());
        swapped_.emplace_back(node);
    }
    for (rc::Node* child : node->getChildren()) swap(child);
}

}  // namespace rc::test
