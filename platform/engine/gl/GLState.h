// Cache of the GL state the engine changes most: the program in use, the
// texture bound to unit 0, the blend function and the enabled vertex
// attributes. Calls skip GL when the cached value already holds. After a
// context loss (or any GL call made behind the cache's back) call
// invalidate(), so the next call of each reaches GL again. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

namespace rc {

class GLState {
public:
    // Bits for enableVertexAttribs: one per fixed attribute location.
    enum : unsigned {
        kVertexAttribFlagNone = 0,
        kVertexAttribFlagPosition = 1u << 0,
        kVertexAttribFlagColor = 1u << 1,
        kVertexAttribFlagTexCoord = 1u << 2,
        kVertexAttribFlagPosColorTex =
            kVertexAttribFlagPosition | kVertexAttribFlagColor | kVertexAttribFlagTexCoord,
    };

    static void invalidate();
    static void useProgram(GLuint program);
    static void deleteProgram(GLuint program);  // also forgets it as current
    static void bindTexture2D(GLuint texture);  // on texture unit 0
    static void deleteTexture(GLuint texture);  // also forgets it as bound
    static void blendFunc(GLenum src, GLenum dst);
    // Enables exactly the attributes named by `flags` (locations 0 to 2) and
    // disables the other two.
    static void enableVertexAttribs(unsigned flags);

    static GLuint currentProgram();
    static GLuint boundTexture();
};

}  // namespace rc
