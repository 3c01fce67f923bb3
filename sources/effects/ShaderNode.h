// A node that draws nothing but a fragment shader: a 256 x 256 square,
// centred on the node's position, filled by a program built from a vertex
// and a fragment shader file (found through FileUtils' search path).
//
// The two files must agree on this interface:
//   attribute "aVertex" (location 0): the square's corner in node space, vec2;
//   uniform vec2 "center":     the node's position in pixels, as last set
//                              through setPosition (a moving parent does not
//                              change it);
//   uniform vec2 "resolution": (256, 256);
//   uniform float "time":      seconds of updates since creation;
//   plus the engine's built-ins (GLNames.h), set before each draw.
//
// When the GL context is made again ("event_come_to_foreground") the program
// is rebuilt from the same two files; "time" keeps counting. Files that are
// missing or do not build are logged by the program code: the node stays in
// the tree and draws nothing. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include <string>

#include "platform/engine/base/Geometry.h"
#include "platform/engine/nodes/Node.h"

namespace reel {

class ShaderNode : public rc::Node {
public:
    // A new autoreleased node (initialisation always succeeds).
    static ShaderNode* shaderNodeWithVertex(const std::string& vertexFile,
                                            const std::string& fragmentFile);

    ShaderNode();
    ~ShaderNode() override;

    // Subscribes to the GL restore, builds the program, schedules the update,
    // sizes the node 256 x 256 with anchor (0.5, 0.5), keeps the file names.
    // Answers true.
    bool initWithVertex(const std::string& vertexFile, const std::string& fragmentFile);
    // Builds the program from the two files and makes it the node's program;
    // stores the locations of "center", "resolution" and "time".
    void loadShaderVertex(const std::string& vertexFile, const std::string& fragmentFile);
    // The GL-restore handler: drops the program and builds it again.
    void listenBackToForeground(rc::Object* sender);

    void update(float dt) override;
    void draw(rc::RenderContext& context) override;
    // Sets the position, then "center" to it times the content scale factor.
    void setPosition(const rc::Point& position) override;
    using rc::Node::setPosition;

    const rc::Point& center() const { return center_; }
    const rc::Size& resolution() const { return resolution_; }
    float time() const { return time_; }
    GLint centerLocation() const { return uniformCenter_; }
    GLint resolutionLocation() const { return uniformResolution_; }
    GLint timeLocation() const { return uniformTime_; }

private:
    rc::Point center_;
    rc::Size resolution_{256.0f, 256.0f};
    float time_ = 0;
    GLint uniformCenter_ = -1;
    GLint uniformResolution_ = -1;
    GLint uniformTime_ = -1;
    std::string vertFileName_;
    std::string fragFileName_;
};

}  // namespace reel
