// Shader programs: failures are logged with the compiler's message and
// answered, never fatal; built-ins are found after link.
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "tests/helpers/GlFixture.h"
#include "tests/helpers/LogCapture.h"

namespace rc::test {
namespace {

using ShaderProgramTest = GlTest;

// Shared by all three tests. It writes no varying, which the link test depends on, and gl_Position
// needs the matrix, so u_MVPMatrix stays active and has a location after link.
const char* const kVertex = R"(
attribute vec4 a_position;
uniform mat4 u_MVPMatrix;
void main() { gl_Position = u_MVPMatrix * a_position; }
)";

TEST_F(ShaderProgramTest, CompileFailureIsLoggedWithTheCompilersMessage) {
    rc::test::LogCapture capture;
    rc::Retained<rc::ShaderProgram> program =
        rc::Retained<rc::ShaderProgram>::adopt(new rc::ShaderProgram());
    // The vertex source is valid, so the failure has to come from the fragment stage; the made-up
    // identifier is then looked for in the compiler's own message.
    EXPECT_FALSE(
        program->initWithSources(kVertex, "void main() { gl_FragColor = undefinedThing; }"));
    EXPECT_TRUE(capture.contains("ShaderProgram: failed to compile fragment shader: "))
        << capture.dump();
    EXPECT_NE(program->lastError().find("undefinedThing"), std::string::npos)
        << program->lastError();
    EXPECT_FALSE(program->link());
    EXPECT_FALSE(program->isLinked());
    program->use();  // binds no program; harmless
    // GL gives -1 for a name it does not know and ignores uniform writes to -1, so callers need
    // not check the location first.
    program->setUniformLocationWith1f(program->getUniformLocation("anything"), 1);
    EXPECT_EQ(program->getUniformLocation(rc::gl::kUniformMVPMatrix), -1);

    EXPECT_EQ(rc::ShaderProgram::createWithSources("not glsl", "not glsl either"), nullptr);
    // The capture still holds the lines from the first failure, but that one was in the fragment
    // stage, so a vertex message can only come from this call.
    EXPECT_TRUE(capture.contains("failed to compile vertex shader")) << capture.dump();
}

TEST_F(ShaderProgramTest, LinkFailureAndMissingFilesAreLogged) {
    rc::test::LogCapture capture;
    // The fragment shader reads a varying the vertex shader never writes.
    rc::Retained<rc::ShaderProgram> program =
        rc::Retained<rc::ShaderProgram>::adopt(new rc::ShaderProgram());
    // Each shader compiles on its own, and the mismatch shows only when the two are joined. main
    // has to read v_missing, because a varying that is declared but unused is no link error.
    ASSERT_TRUE(program->initWithSources(kVertex,
                                         "precision mediump float; varying vec2 v_missing; void "
                                         "main() { gl_FragColor = vec4(v_missing, 0, 1); }"));
    EXPECT_FALSE(program->link());
    EXPECT_TRUE(capture.contains("ShaderProgram: failed to link program")) << capture.dump();

    EXPECT_EQ(rc::ShaderProgram::createWithFiles("shaders/nowhere.vsh", "shaders/nowhere.fsh"),
              nullptr);
    EXPECT_TRUE(capture.contains("vertex shader file not found: shaders/nowhere.vsh"))
        << capture.dump();
}

TEST_F(ShaderProgramTest, FilesThroughTheSearchPathAndBuiltinsAfterLink) {
    // writeText creates no folders, so this one has to exist first.
    std::filesystem::create_directories(dir_ + "shaders");
    writeText("shaders/flat.vsh", kVertex);
    // u_time feeds the colour because a linker may drop an unused uniform and report -1. For a
    // time of 0 or more the factor is at least 1, so a green of 1 clamps to 1 and the read-back
    // stays exact.
    writeText("shaders/flat.fsh", R"(
precision mediump float;
uniform float u_time;
uniform vec4 tint;
void main() { gl_FragColor = tint * (1.0 + u_time * 0.0001); }
)");
    rc::ShaderProgram* program =
        rc::ShaderProgram::createWithFiles("shaders/flat.vsh", "shaders/flat.fsh");
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program->builtinMVPMatrix(), -1);
    EXPECT_NE(program->builtinTime(), -1);
    EXPECT_EQ(program->builtinSampler(), -1);
    EXPECT_EQ(program->getAttribLocation(rc::gl::kAttributePosition), 0);
    const GLint tint = program->getUniformLocation("tint");
    // Fatal, since a write to -1 would be ignored and only the pixel check would fail, far from
    // the cause.
    ASSERT_NE(tint, -1);

    // Draw a full-window rectangle with the program: the uniform reaches GL.
    program->use();
    program->setUniformsForBuiltins(rc::MatrixStack::projection().top(),
                                    rc::MatrixStack::modelView().top(), 0);
    program->setUniformLocationWith4f(tint, 0, 1, 0, 1);
    const GLfloat xy[8] = {0, 0, 64, 0, 0, 64, 64, 64};
    rc::GLState::enableVertexAttribs(rc::GLState::kVertexAttribFlagPosition);
    // With no array buffer bound, GL reads xy from client memory at the draw call, so the array
    // must live until then. Index 0 is the position location checked above.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, xy);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    rc::Image image;
    ASSERT_TRUE(context_->readPixels(&image));
    EXPECT_EQ(hex(at(image, 32, 32)), hex(kGreen));
}

}  // namespace
}  // namespace rc::test
