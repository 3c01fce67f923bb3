/*
 * Shadows a few pieces of GL state in one function-local static, so that a setter whose value
 * already holds returns before calling GL. Otherwise it records the new value and makes the call.
 * The shadow is right only while this state changes through these functions, or invalidate()
 * follows the change.
 */
#include "platform/engine/gl/GLState.h"

namespace rc {

namespace {

// ~0 marks "unknown": the next call of each setter reaches GL.
constexpr GLuint kUnknown = ~GLuint(0);

struct State {
    GLuint program = kUnknown;
    GLuint texture = kUnknown;
    GLenum blendSrc = kUnknown;
    GLenum blendDst = kUnknown;
    unsigned attribs = 0;
    bool attribsKnown = false;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void GLState::invalidate() { state() = State(); }

void GLState::useProgram(GLuint program) {
    if (state().program == program) return;
    state().program = program;
    glUseProgram(program);
}

void GLState::deleteProgram(GLuint program) {
    if (program == 0) return;
    // GL may hand a deleted name out again; if it were still cached, useProgram() would skip the
    // call for the new program.
    if (state().program == program) state().program = kUnknown;
    glDeleteProgram(program);
}

void GLState::bindTexture2D(GLuint texture) {
    if (state().texture == texture) return;
    state().texture = texture;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
}

void GLState::deleteTexture(GLuint texture) {
    if (texture == 0) return;
    if (state().texture == texture) state().texture = kUnknown;
    glDeleteTextures(1, &texture);
}

void GLState::blendFunc(GLenum src, GLenum dst) {
    if (state().blendSrc == src && state().blendDst == dst) return;
    state().blendSrc = src;
    state().blendDst = dst;
    // GL_ONE, GL_ZERO writes the source unchanged, so blending is switched off instead.
    if (src == GL_ONE && dst == GL_ZERO) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(src, dst);
    }
}

void GLState::enableVertexAttribs(unsigned flags) {
    State& s = state();
    for (GLuint i = 0; i < 3; ++i) {
        const unsigned bit = 1u << i;
        const bool want = (flags & bit) != 0;
        // With attributes 1 cached and flags 5, only location 2 reaches GL.
        if (s.attribsKnown && ((s.attribs & bit) != 0) == want) continue;
        if (want)
            glEnableVertexAttribArray(i);
        else
            glDisableVertexAttribArray(i);
    }
    s.attribs = flags & 7u;
    s.attribsKnown = true;
}

// 0 stands for both no program and unknown.
GLuint GLState::currentProgram() { return state().program == kUnknown ? 0 : state().program; }

GLuint GLState::boundTexture() { return state().texture == kUnknown ? 0 : state().texture; }

}  // namespace rc
