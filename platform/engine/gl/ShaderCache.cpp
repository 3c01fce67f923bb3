#include "platform/engine/gl/ShaderCache.h"

#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {

const char* const kPositionTextureColorVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texCoord;
uniform mat4 u_MVPMatrix;
#ifdef GL_ES
varying lowp vec4 v_fragmentColor;
varying mediump vec2 v_texCoord;
#else
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
#endif
void main() {
    gl_Position = u_MVPMatrix * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

const char* const kPositionTextureColorFrag = R"(
#ifdef GL_ES
precision lowp float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
void main() {
    gl_FragColor = v_fragmentColor * texture2D(u_texture, v_texCoord);
}
)";

const char* const kPositionColorVert = R"(
attribute vec4 a_position;
attribute vec4 a_color;
uniform mat4 u_MVPMatrix;
#ifdef GL_ES
varying lowp vec4 v_fragmentColor;
#else
varying vec4 v_fragmentColor;
#endif
void main() {
    gl_Position = u_MVPMatrix * a_position;
    v_fragmentColor = a_color;
}
)";

const char* const kPositionColorFrag = R"(
#ifdef GL_ES
precision lowp float;
#endif
varying vec4 v_fragmentColor;
void main() {
    gl_FragColor = v_fragmentColor;
}
)";

const char* const kPositionUColorVert = R"(
attribute vec4 a_position;
uniform mat4 u_MVPMatrix;
void main() {
    gl_Position = u_MVPMatrix * a_position;
}
)";

const char* const kPositionUColorFrag = R"(
#ifdef GL_ES
precision lowp float;
#endif
uniform vec4 u_color;
void main() {
    gl_FragColor = u_color;
}
)";

}  // namespace

ShaderCache& ShaderCache::shared() {
    static ShaderCache cache;
    return cache;
}

ShaderCache::ShaderCache() {
    const struct {
        const char* key;
        const char* vertex;
        const char* fragment;
    } defaults[] = {
        {gl::kShaderPositionTextureColor, kPositionTextureColorVert, kPositionTextureColorFrag},
        {gl::kShaderPositionColor, kPositionColorVert, kPositionColorFrag},
        {gl::kShaderPositionUColor, kPositionUColorVert, kPositionUColorFrag},
    };
    for (const auto& d : defaults) {
        Entry entry;
        entry.program = Retained<ShaderProgram>::adopt(new ShaderProgram());
        entry.vertex = d.vertex;
        entry.fragment = d.fragment;
        programs_.emplace(d.key, std::move(entry));
    }
}

const char* ShaderCache::positionTextureColorVertexShader() { return kPositionTextureColorVert; }

const char* ShaderCache::positionTextureColorFragmentShader() { return kPositionTextureColorFrag; }

bool ShaderCache::build(Entry& entry) {
    ShaderProgram* program = entry.program.get();
    if (!program->initWithSources(entry.vertex, entry.fragment)) return false;
    program->bindDefaultAttribLocations();
    if (!program->link()) return false;
    program->updateUniforms();
    return true;
}

void ShaderCache::loadDefaultShaders() {
    if (!GLContext::hasCurrent()) return;
    for (auto& [key, entry] : programs_) {
        if (entry.vertex && !entry.program->isLinked() && !build(entry))
            log("ShaderCache: default program %s failed to build", key.c_str());
    }
}

void ShaderCache::reloadDefaultShaders() {
    for (auto& [key, entry] : programs_) {
        if (!entry.vertex) continue;
        entry.program->reset();
        if (GLContext::hasCurrent() && !build(entry))
            log("ShaderCache: default program %s failed to rebuild", key.c_str());
    }
}

ShaderProgram* ShaderCache::programForKey(const std::string& key) {
    auto it = programs_.find(key);
    if (it == programs_.end()) return nullptr;
    Entry& entry = it->second;
    if (entry.vertex && !entry.program->isLinked() && GLContext::hasCurrent() && !build(entry))
        log("ShaderCache: default program %s failed to build", key.c_str());
    return entry.program.get();
}

void ShaderCache::addProgram(ShaderProgram* program, const std::string& key) {
    if (!program) return;
    Entry entry;
    entry.program = Retained<ShaderProgram>(program);
    programs_[key] = std::move(entry);
}

void ShaderCache::purge() {
    for (auto it = programs_.begin(); it != programs_.end();) {
        if (!it->second.vertex) {
            it = programs_.erase(it);
        } else {
            it->second.program->reset();
            ++it;
        }
    }
}

}  // namespace rc
