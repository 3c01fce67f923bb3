// The engine's default programs by key (GLNames.h):
// - kShaderPositionTextureColor: textured, colour-tinted quads (sprites,
//   labels, progress timers); attributes position, colour, tex coords;
// - kShaderPositionColor: per-vertex colour, no texture;
// - kShaderPositionUColor: flat colour from "u_color" (primitives).
// The program objects keep their identity for the life of the process, so
// nodes may hold them; reloadDefaultShaders() rebuilds each one in place
// after a context loss. Building needs a current GL context: programs are
// built by loadDefaultShaders() or on first request once a context exists.
// Main (GL) thread.
#pragma once

#include <map>
#include <string>

#include "platform/engine/base/Object.h"

namespace rc {

class ShaderProgram;

class ShaderCache {
public:
    static ShaderCache& shared();

    // Builds every default program that is not built yet.
    void loadDefaultShaders();
    // Rebuilds every default program from its texts (after a context loss).
    void reloadDefaultShaders();

    // The program under `key`, building a default one on demand; null when
    // no program has that key. The cache keeps its reference.
    ShaderProgram* programForKey(const std::string& key);
    // Keeps `program` (retained) under `key`, replacing any previous one.
    void addProgram(ShaderProgram* program, const std::string& key);
    // Drops the programs added with addProgram and unbuilds the defaults
    // (tests, between GL contexts).
    void purge();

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
    };
    bool build(Entry& entry);
    std::map<std::string, Entry> programs_;
};

}  // namespace rc
