// A GL program built from a vertex and a fragment shader text (or from two
// files found through FileUtils). Use: init, bind attribute locations, link,
// updateUniforms (looks up the built-in uniforms of GLNames.h), then per
// draw use() + setUniformsForBuiltins(context) + the program's own uniforms.
// Compile and link failures are logged with the compiler's message and
// answered as false; a failed program stays usable as an object (use() then
// binds program 0 and draws nothing).
// After a context loss call reset() and build again (ShaderCache does that
// for the default programs). Programs that many objects build from the same
// texts come from ShaderCache::sharedProgram, one per context. Main (GL)
// thread.
#pragma once

#include <GLES2/gl2.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/base/Object.h"

namespace rc {

struct Mat4;
struct RenderContext;

class ShaderProgram : public Object {
public:
    ShaderProgram();
    ~ShaderProgram() override;

    // New autoreleased programs, already linked with the default attribute
    // locations and their built-ins looked up; null when building fails.
    static ShaderProgram* createWithSources(const std::string& vertexSource,
                                            const std::string& fragmentSource);
    static ShaderProgram* createWithFiles(const std::string& vertexFile,
                                          const std::string& fragmentFile);

    // Compiles both shaders and attaches them to a new program. False (and a
    // log line naming the shader kind and the compiler's message) on failure.
    bool initWithSources(const std::string& vertexSource, const std::string& fragmentSource);
    // Reads both files through FileUtils' search path; a missing file is
    // logged and compiled as an empty text (which fails).
    bool initWithFiles(const std::string& vertexFile, const std::string& fragmentFile);

    // Reads both shader files through the search path; a file not found is
    // logged and its text left empty (the build then fails and says so).
    static void readSourceFiles(const std::string& vertexFile, const std::string& fragmentFile,
                                std::string* vertex, std::string* fragment);

    void bindAttribLocation(const char* name, GLuint index);
    // Binds "a_position", "a_color", "a_texCoord" to 0, 1, 2.
    void bindDefaultAttribLocations();
    // Links; false (and a log line with the linker's message) on failure.
    // Drops the shader objects and clears the uniform cache.
    bool link();
    // Looks up the built-in uniforms' locations (-1 when absent) and points
    // the sampler at texture unit 0.
    void updateUniforms();

    void use();
    // Sets the built-ins: projection, model-view and their product from the
    // tops of the context's matrix stacks, time from the context.
    void setUniformsForBuiltins(const RenderContext& context);
    // The same from the values themselves (the batch draws vertices already
    // in scene space with the identity as model-view).
    void setUniformsForBuiltins(const Mat4& projection, const Mat4& modelView, float time);

    GLint getUniformLocation(const char* name) const;
    GLint getAttribLocation(const char* name) const;

    // Setters by location. The program must be in use. Location -1 is
    // ignored; a value equal to the one last set at that location is not
    // sent again.
    void setUniformLocationWith1i(GLint location, GLint v);
    void setUniformLocationWith1f(GLint location, GLfloat v);
    void setUniformLocationWith2f(GLint location, GLfloat v1, GLfloat v2);
    void setUniformLocationWith3f(GLint location, GLfloat v1, GLfloat v2, GLfloat v3);
    void setUniformLocationWith4f(GLint location, GLfloat v1, GLfloat v2, GLfloat v3, GLfloat v4);
    void setUniformLocationWith2fv(GLint location, const GLfloat* values, GLsizei count);
    void setUniformLocationWith4fv(GLint location, const GLfloat* values, GLsizei count);
    void setUniformLocationWithMatrix4fv(GLint location, const GLfloat* matrices, GLsizei count);

    // Forgets every GL name without deleting it (after a context loss they
    // belong to no one) and clears the cache; the program is then unbuilt.
    void reset();

    GLuint program() const { return program_; }
    bool isLinked() const { return linked_; }
    // Changes with every successful link (process-wide counter), so code that
    // caches uniform locations can tell that the program was rebuilt.
    unsigned linkSerial() const { return linkSerial_; }
    // The compiler's or linker's message of the last failure, empty if none.
    const std::string& lastError() const { return lastError_; }
    // The GL context generation (GLContext::generation) of the last build.
    unsigned generation() const { return generation_; }

    // Builds (initWithSources calls: two shaders compiled, one program) made
    // in this process so far.
    static unsigned long buildCount();

    GLint builtinPMatrix() const { return uPMatrix_; }
    GLint builtinMVMatrix() const { return uMVMatrix_; }
    GLint builtinMVPMatrix() const { return uMVPMatrix_; }
    GLint builtinTime() const { return uTime_; }
    GLint builtinSampler() const { return uSampler_; }

private:
    friend class ShaderCache;  // keeps shared programs by their texts
    bool compile(GLuint* shader, GLenum type, const std::string& source);
    bool updateCache(GLint location, const void* data, std::size_t bytes);
    void deleteNames();

    GLuint program_ = 0;
    GLuint vertShader_ = 0;
    GLuint fragShader_ = 0;
    unsigned generation_ = 0;
    bool linked_ = false;
    unsigned linkSerial_ = 0;
    std::string lastError_;
    GLint uPMatrix_ = -1, uMVMatrix_ = -1, uMVPMatrix_ = -1, uTime_ = -1, uSampler_ = -1;
    std::unordered_map<GLint, std::vector<unsigned char>> cache_;
    std::string sharedKey_;  // key in ShaderCache's shared programs; empty if not there
};

}  // namespace rc
