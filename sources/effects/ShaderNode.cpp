/*
 * Draws a fixed square whose pixels come from a fragment shader, fed by three values kept on the
 * node. Initialisation subscribes to the context-restore event, loads the program and starts
 * updates; from then on update() advances the time, setPosition() refreshes the centre, and draw()
 * uploads both with the resolution. A restore runs the loading step again from the stored file
 * names, so uniform locations change together with the program they belong to.
 */
#include "sources/effects/ShaderNode.h"

#include "platform/engine/event/EventCenter.h"
#include "platform/engine/gl/BatchRenderer.h"
#include "platform/engine/gl/DisplayMetrics.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "sources/effects/ShaderSpriteSupport.h"

namespace reel {

namespace {

constexpr float kSide = 256.0f;
constexpr const char* kAttributeVertex = "aVertex";

}  // namespace

ShaderNode* ShaderNode::shaderNodeWithVertex(const std::string& vertexFile,
                                             const std::string& fragmentFile) {
    auto* node = new ShaderNode();
    node->initWithVertex(vertexFile, fragmentFile);
    node->autorelease();
    return node;
}

ShaderNode::ShaderNode() = default;

ShaderNode::~ShaderNode() {
    // The observer added in initWithVertex captures a raw this, so it must be gone before the node
    // is.
    rc::EventCenter::shared().removeObserver(this, effects::kEventComeToForeground);
}

bool ShaderNode::initWithVertex(const std::string& vertexFile, const std::string& fragmentFile) {
    rc::EventCenter::shared().addObserver(
        this, effects::kEventComeToForeground,
        [this](rc::Object* sender) { listenBackToForeground(sender); });
    loadShaderVertex(vertexFile, fragmentFile);
    time_ = 0;
    resolution_ = rc::Size(kSide, kSide);
    scheduleUpdate();
    setContentSize(rc::Size(kSide, kSide));
    setAnchorPoint(rc::Point(0.5f, 0.5f));
    vertFileName_ = vertexFile;
    fragFileName_ = fragmentFile;
    return true;
}

void ShaderNode::loadShaderVertex(const std::string& vertexFile, const std::string& fragmentFile) {
    // Nodes of the same two files share one program per GL context; each
    // sets its own uniforms before it draws.
    rc::Retained<rc::ShaderProgram> program = rc::ShaderCache::shared().sharedProgramWithFiles(
        vertexFile, fragmentFile, {{kAttributeVertex, rc::gl::kVertexAttribPosition}});
    // Locations hold only for the program they were read from. GL gives -1 for a name the linked
    // program does not use and ignores values set there.
    uniformCenter_ = program->getUniformLocation("center");
    uniformResolution_ = program->getUniformLocation("resolution");
    uniformTime_ = program->getUniformLocation("time");
    setShaderProgram(program.get());
}

void ShaderNode::listenBackToForeground(rc::Object*) {
    setShaderProgram(nullptr);
    loadShaderVertex(vertFileName_, fragFileName_);
}

void ShaderNode::update(float dt) { time_ += dt; }

void ShaderNode::setPosition(const rc::Point& position) {
    rc::Node::setPosition(position);
    // Reads the position back from the base class, then scales it: (100, 50) at a factor of 2
    // gives a centre of (200, 100). A later change of the factor shows only after another call.
    const rc::Point& placed = getPosition();
    const float scale = rc::displayMetrics().contentScaleFactor;
    center_ = rc::Point(placed.x * scale, placed.y * scale);
}

void ShaderNode::draw(rc::RenderContext& context) {
    rc::ShaderProgram* program = shaderProgram();
    // Files that were missing or did not build leave an unlinked program:
    // nothing to draw with.
    if (!program || !program->isLinked()) return;
    // The batch's pending quads were drawn before this node.
    context.batch.flush();
    applyGLServerState();
    // Must precede the uniform calls, since glUniform writes to the program in use.
    program->use();
    program->setUniformsForBuiltins(context);

    // Two triangles split along the diagonal from (0, 0) to (256, 256). They wind in opposite
    // directions, so face culling would drop one half.
    const GLfloat vertices[12] = {0, 0, kSide, 0, kSide, kSide, 0, 0, 0, kSide, kSide, kSide};

    program->setUniformLocationWith2f(uniformCenter_, center_.x, center_.y);
    program->setUniformLocationWith2f(uniformResolution_, resolution_.width, resolution_.height);
    program->setUniformLocationWith1f(uniformTime_, time_);

    rc::GLState::enableVertexAttribs(rc::GLState::kVertexAttribFlagPosition);
    // With no buffer bound, GL takes the pointer below as client memory; the local array need only
    // last until glDrawArrays returns.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(rc::gl::kVertexAttribPosition, 2, GL_FLOAT, GL_FALSE, 0, vertices);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    context.batch.countDraws(1);
}

}  // namespace reel
