/*
 * Compiles, links and drives a GL program, skipping uniform uploads whose bytes have not changed.
 * A build goes through initWithSources, attribute binding, link and updateUniforms in that order:
 * attribute locations take effect only at a link, and uniform locations exist only after it. The
 * create functions run the whole sequence, while other callers run the steps themselves. linked_
 * gates binding, lookups and uploads, so a failed build turns later calls into no-ops, and
 * generation_ records which context the names belong to and so whether they may be deleted.
 */
#include "platform/engine/gl/ShaderProgram.h"

#include <cstring>

#include "platform/engine/files/FileUtils.h"
#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/GLState.h"
#include "platform/engine/gl/MatrixStack.h"
#include "platform/engine/gl/RenderContext.h"
#include "platform/engine/gl/ShaderCache.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {

std::string infoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating NUL in this length, so 1 already means an empty message.
    if (length <= 1) return "";
    std::string text(std::size_t(length), '\0');
    if (isProgram)
        glGetProgramInfoLog(object, length, nullptr, &text[0]);
    else
        glGetShaderInfoLog(object, length, nullptr, &text[0]);
    // For "bad\n" GL reports 5: the resize drops the NUL, the loop below drops the newline, and
    // "bad" is left for a one-line log entry.
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Takes over the reference that came with `new`: it is released when either the init or the link
// failed, and handed to the autorelease pool otherwise. updateUniforms has to wait for the link,
// since lookups before it give -1.
ShaderProgram* buildAutoreleased(ShaderProgram* program, bool initialised) {
    if (initialised) {
        program->bindDefaultAttribLocations();
        initialised = program->link();
    }
    if (!initialised) {
        program->release();
        return nullptr;
    }
    program->updateUniforms();
    program->autorelease();
    return program;
}

}  // namespace

ShaderProgram::ShaderProgram() = default;

ShaderProgram::~ShaderProgram() {
    // Only shared programs have a key. The cache holds no reference of its own, so without this
    // call its entry would outlive the object.
    if (!sharedKey_.empty()) ShaderCache::forgetShared(sharedKey_, this);
    deleteNames();
}

namespace {
// Raised before anything can fail in initWithSources, so failed builds count too.
unsigned long gBuilds = 0;
}

unsigned long ShaderProgram::buildCount() { return gBuilds; }

ShaderProgram* ShaderProgram::createWithSources(const std::string& vertexSource,
                                                const std::string& fragmentSource) {
    auto* program = new ShaderProgram();
    return buildAutoreleased(program, program->initWithSources(vertexSource, fragmentSource));
}

ShaderProgram* ShaderProgram::createWithFiles(const std::string& vertexFile,
                                              const std::string& fragmentFile) {
    auto* program = new ShaderProgram();
    return buildAutoreleased(program, program->initWithFiles(vertexFile, fragmentFile));
}

void ShaderProgram::deleteNames() {
    // Names made in a context that has since been lost belong to no one; in
    // the current context they may have been handed out again.
    if (generation_ == GLContext::generation()) {
        // Shader names are non-zero only between a successful compile and the link, so these two
        // calls matter for builds that stopped in between.
        if (vertShader_) glDeleteShader(vertShader_);
        if (fragShader_) glDeleteShader(fragShader_);
        if (program_) GLState::deleteProgram(program_);
    }
    vertShader_ = fragShader_ = program_ = 0;
    linked_ = false;
}

void ShaderProgram::reset() {
    // Must come before program_ is cleared. A new context may hand out the same number again, and
    // a remembered binding would then be mistaken for the new program's.
    if (program_ != 0 && GLState::currentProgram() == program_) GLState::invalidate();
    vertShader_ = fragShader_ = program_ = 0;
    linked_ = false;
    uPMatrix_ = uMVMatrix_ = uMVPMatrix_ = uTime_ = uSampler_ = -1;
    cache_.clear();
}

// On failure *shader is left 0, which is what makes link() refuse later, and lastError_ holds a
// non-empty reason.
bool ShaderProgram::compile(GLuint* shader, GLenum type, const std::string& source) {
    const char* kind = type == GL_VERTEX_SHADER ? "vertex" : "fragment";
    *shader = glCreateShader(type);
    if (*shader == 0) {
        lastError_ = std::string("glCreateShader(") + kind + ") failed: no GL context?";
        log("ShaderProgram: cannot create %s shader: no current GL context", kind);
        return false;
    }
    const char* text = source.c_str();
    glShaderSource(*shader, 1, &text, nullptr);
    glCompileShader(*shader);
    GLint status = GL_FALSE;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        // The message has to be fetched before the shader is deleted below.
        lastError_ = infoLog(*shader, false);
        if (lastError_.empty()) lastError_ = "(no compiler message)";
        log("ShaderProgram: failed to compile %s shader: %s", kind, lastError_.c_str());
        glDeleteShader(*shader);
        *shader = 0;
        return false;
    }
    return true;
}

bool ShaderProgram::initWithSources(const std::string& vertexSource,
                                    const std::string& fragmentSource) {
    // Must run before generation_ is overwritten: it compares the old generation with the current
    // one to tell names it may delete from names of a lost context.
    deleteNames();
    cache_.clear();
    lastError_.clear();
    generation_ = GLContext::generation();
    ++gBuilds;
    program_ = glCreateProgram();
    if (program_ == 0) {
        lastError_ = "glCreateProgram failed: no GL context?";
        log("ShaderProgram: cannot create a program: no current GL context");
        return false;
    }
    // A vertex failure skips the fragment shader, so lastError_ describes the first fault.
    // program_ stays non-zero after either failure; the next init or the destructor disposes of
    // it.
    if (!compile(&vertShader_, GL_VERTEX_SHADER, vertexSource) ||
        !compile(&fragShader_, GL_FRAGMENT_SHADER, fragmentSource)) {
        return false;
    }
    glAttachShader(program_, vertShader_);
    glAttachShader(program_, fragShader_);
    return true;
}

void ShaderProgram::readSourceFiles(const std::string& vertexFile, const std::string& fragmentFile,
                                    std::string* vertex, std::string* fragment) {
    if (!FileUtils::shared().getFileData(vertexFile, vertex)) {
        log("ShaderProgram: vertex shader file not found: %s", vertexFile.c_str());
        vertex->clear();
    }
    if (!FileUtils::shared().getFileData(fragmentFile, fragment)) {
        log("ShaderProgram: fragment shader file not found: %s", fragmentFile.c_str());
        fragment->clear();
    }
}

bool ShaderProgram::initWithFiles(const std::string& vertexFile, const std::string& fragmentFile) {
    std::string vertex, fragment;
    readSourceFiles(vertexFile, fragmentFile, &vertex, &fragment);
    return initWithSources(vertex, fragment);
}

void ShaderProgram::bindAttribLocation(const char* name, GLuint index) {
    if (program_) glBindAttribLocation(program_, index, name);
}

void ShaderProgram::bindDefaultAttribLocations() {
    bindAttribLocation(gl::kAttributePosition, gl::kVertexAttribPosition);
    bindAttribLocation(gl::kAttributeColor, gl::kVertexAttribColor);
    bindAttribLocation(gl::kAttributeTexCoord, gl::kVertexAttribTexCoord);
}

bool ShaderProgram::link() {
    // A successful link sets all the program's uniforms back to zero, so remembered values would
    // wrongly suppress the uploads that follow.
    cache_.clear();
    linked_ = false;
    if (program_ == 0 || vertShader_ == 0 || fragShader_ == 0) {
        // A compile message from the init is kept, as it names the real cause. A second link()
        // without a new init also ends here, because the first one gave up the shaders, and it
        // leaves the program unlinked.
        if (lastError_.empty()) lastError_ = "nothing to link";
        log("ShaderProgram: cannot link program %u: %s", program_, lastError_.c_str());
        return false;
    }
    glLinkProgram(program_);
    // Deleting an attached shader only marks it; GL frees it together with the program.
    glDeleteShader(vertShader_);
    glDeleteShader(fragShader_);
    vertShader_ = fragShader_ = 0;
    GLint status = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        lastError_ = infoLog(program_, true);
        if (lastError_.empty()) lastError_ = "(no linker message)";
        log("ShaderProgram: failed to link program %u: %s", program_, lastError_.c_str());
        return false;
    }
    static unsigned serials = 0;
    linked_ = true;
    // The counter is shared by all programs and the first link gets 1, so 0 means never linked.
    linkSerial_ = ++serials;
    return true;
}

void ShaderProgram::updateUniforms() {
    uPMatrix_ = getUniformLocation(gl::kUniformPMatrix);
    uMVMatrix_ = getUniformLocation(gl::kUniformMVMatrix);
    uMVPMatrix_ = getUniformLocation(gl::kUniformMVPMatrix);
    uTime_ = getUniformLocation(gl::kUniformTime);
    uSampler_ = getUniformLocation(gl::kUniformSampler);
    if (uSampler_ != -1) {
        // glUniform calls act on the bound program, hence use() first. This program stays bound
        // afterwards.
        use();
        setUniformLocationWith1i(uSampler_, 0);
    }
}

// Binding 0 for an unlinked program keeps whatever was bound before from drawing in its place.
void ShaderProgram::use() { GLState::useProgram(linked_ ? program_ : 0); }

void ShaderProgram::setUniformsForBuiltins(const RenderContext& context) {
    setUniformsForBuiltins(context.projection.top(), context.modelView.top(), context.time);
}

// The caller must have called use(). A built-in that the shader does not use has location -1 and
// is skipped, and the matrix product is computed only when the shader wants it.
void ShaderProgram::setUniformsForBuiltins(const Mat4& p, const Mat4& mv, float time) {
    if (!linked_) return;
    if (uPMatrix_ != -1) setUniformLocationWithMatrix4fv(uPMatrix_, p.m, 1);
    if (uMVMatrix_ != -1) setUniformLocationWithMatrix4fv(uMVMatrix_, mv.m, 1);
    if (uMVPMatrix_ != -1) {
        Mat4 mvp = p * mv;
        setUniformLocationWithMatrix4fv(uMVPMatrix_, mvp.m, 1);
    }
    if (uTime_ != -1) setUniformLocationWith1f(uTime_, time);
}

GLint ShaderProgram::getUniformLocation(const char* name) const {
    return linked_ ? glGetUniformLocation(program_, name) : -1;
}

GLint ShaderProgram::getAttribLocation(const char* name) const {
    return linked_ ? glGetAttribLocation(program_, name) : -1;
}

// Tells whether a value must be sent and records it as sent. A location seen for the first time
// has an empty slot, so even a zero goes out; setting 1.0f twice stores 4 bytes and gives true,
// then false. The record is made before the GL call, so using a setter while another program is
// bound would leave the cache claiming a value this program never received.
bool ShaderProgram::updateCache(GLint location, const void* data, std::size_t bytes) {
    if (location < 0 || !linked_) return false;
    auto& slot = cache_[location];
    if (slot.size() == bytes && std::memcmp(slot.data(), data, bytes) == 0) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    slot.assign(p, p + bytes);
    return true;
}

void ShaderProgram::setUniformLocationWith1i(GLint location, GLint v) {
    if (updateCache(location, &v, sizeof v)) glUniform1i(location, v);
}

void ShaderProgram::setUniformLocationWith1f(GLint location, GLfloat v) {
    if (updateCache(location, &v, sizeof v)) glUniform1f(location, v);
}

void ShaderProgram::setUniformLocationWith2f(GLint location, GLfloat v1, GLfloat v2) {
    // Packed into an array so that both components are compared as one 8-byte value; a change in
    // either resends the pair.
    const GLfloat v[2] = {v1, v2};
    if (updateCache(location, v, sizeof v)) glUniform2f(location, v1, v2);
}

void ShaderProgram::setUniformLocationWith3f(GLint location, GLfloat v1, GLfloat v2, GLfloat v3) {
    const GLfloat v[3] = {v1, v2, v3};
    if (updateCache(location, v, sizeof v)) glUniform3f(location, v1, v2, v3);
}

void ShaderProgram::setUniformLocationWith4f(GLint location, GLfloat v1, GLfloat v2, GLfloat v3,
                                             GLfloat v4) {
    const GLfloat v[4] = {v1, v2, v3, v4};
    if (updateCache(location, v, sizeof v)) glUniform4f(location, v1, v2, v3, v4);
}

void ShaderProgram::setUniformLocationWith2fv(GLint location, const GLfloat* values,
                                              GLsizei count) {
    // count is tested first because a negative one would become a huge size. Three vectors make 4
    // * 2 * 3 = 24 bytes, compared as a whole, so one changed element resends the array.
    if (count > 0 && updateCache(location, values, sizeof(GLfloat) * 2 * std::size_t(count)))
        glUniform2fv(location, count, values);
}

void ShaderProgram::setUniformLocationWith4fv(GLint location, const GLfloat* values,
                                              GLsizei count) {
    if (count > 0 && updateCache(location, values, sizeof(GLfloat) * 4 * std::size_t(count)))
        glUniform4fv(location, count, values);
}

void ShaderProgram::setUniformLocationWithMatrix4fv(GLint location, const GLfloat* matrices,
                                                    GLsizei count) {
    // Each matrix is 64 bytes in column-major order; OpenGL ES 2 accepts only GL_FALSE for the
    // transpose argument.
    if (count > 0 && updateCache(location, matrices, sizeof(GLfloat) * 16 * std::size_t(count)))
        glUniformMatrix4fv(location, count, GL_FALSE, matrices);
}

}  // namespace rc
