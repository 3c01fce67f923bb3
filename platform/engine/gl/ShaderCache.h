// The engine's default programs by key (GLNames.h):
// - kShaderPositionTextureColor: textured, colour-tinted quads (sprites,
//   labels, progress timers); attributes position, colour, tex coords;
// - kShaderPositionColor: per-vertex colour, no texture;
// - kShaderPositionUColor: flat colour from "u_color" (primitives).
// The program objects keep their identity for the life of the process, so
// nodes may hold them. Building needs a current GL context: a default
// program is built on its first request once a context exists (a node's
// textured program at its first draw when it was made before), or by
// loadDefaultShaders(); reloadDefaultShaders() rebuilds in place, after a
// context loss, those built before. So a start builds only what it draws.
//
// Shared programs: sharedProgram() gives everyone who asks for the same
// vertex text, fragment text and attribute bindings the same program, built
// once in the current GL context. The cache does not keep them alive: each
// holder keeps a reference, and a program leaves the cache when its last
// holder lets go. After a context loss the first request for a text builds
// it again in the new context; later requests get that new program, so N
// holders of K distinct texts cost K builds. Uniforms live in the program:
// holders set theirs before each draw. Main (GL) thread.
#pragma once

#include <GLES2/gl2.h>

#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/engine/base/Object.h"

namespace rc {

class ShaderProgram;

class ShaderCache {
public:
    static ShaderCache& shared();

    // Builds every default program that is not built yet.
    void loadDefaultShaders();
    // Unbuilds every default program and rebuilds, from its texts, those
    // built before (after a context loss); the others wait for first use.
    void reloadDefaultShaders();

    // The program under `key`, building a default one on demand; null when
    // no program has that key. The cache keeps its reference.
    ShaderProgram* programForKey(const std::string& key);
    // Keeps `program` (retained) under `key`, replacing any previous one.
    void addProgram(ShaderProgram* program, const std::string& key);
    // Drops the programs added with addProgram and unbuilds the defaults
    // (tests, between GL contexts).
    void purge();

    // The default textured program's object (kShaderPositionTextureColor),
    // built or not; the same object for the life of the process.
    ShaderProgram* defaultTexturedProgram() const { return textured_; }

    // An attribute bound to a fixed location before a shared program links.
    struct AttributeBinding {
        const char* name;
        GLuint location;
    };
    // The shared program for these texts in the current context (see
    // above), built when there is none: compiled, the attributes bound (the
    // three sprite attributes of GLNames.h when `bindings` is empty),
    // linked, built-ins looked up. Texts that do not build give an unlinked
    // program (logged by the program code), shared the same way. Never null.
    Retained<ShaderProgram> sharedProgram(const std::string& vertexSource,
                                          const std::string& fragmentSource,
                                          std::initializer_list<AttributeBinding> bindings = {});
    // The same with both texts read from files through FileUtils' search
    // path; a missing file is logged and read as an empty text.
    Retained<ShaderProgram> sharedProgramWithFiles(
        const std::string& vertexFile, const std::string& fragmentFile,
        std::initializer_list<AttributeBinding> bindings = {});
    // Shared programs alive now (any context).
    std::size_t sharedProgramCount() const;

    // Shader texts of the default textured program, for programs that pair
    // the engine's sprite vertex shader with a fragment shader of their own.
    static const char* positionTextureColorVertexShader();
    static const char* positionTextureColorFragmentShader();

private:
    ShaderCache();
    struct Entry {
        Retained<ShaderProgram> program;
        const char* vertex = nullptr;  // null for programs added by callers
        const char* fragment = nullptr;
        bool used = false;  // built at least once: rebuilt after a context loss
    };
    bool build(Entry& entry);
    // ShaderProgram's destructor: drops `program` from the shared programs
    // when it is still the one kept under `key`.
    friend class ShaderProgram;
    static void forgetShared(const std::string& key, ShaderProgram* program);
    std::map<std::string, Entry> programs_;
    ShaderProgram* textured_ = nullptr;
};

}  // namespace rc
