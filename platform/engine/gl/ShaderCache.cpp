/*
 * Keeps two sets of shader programs. Those under a plain key are held in `programs_`: the
 * defaults, whose sources stand here and which are built on demand, and those given to
 * addProgram(), which this code never builds. Shared programs are found by their sources and
 * attribute bindings in a process-wide map that does not own them. After a context loss
 * reloadDefaultShaders() resets the defaults and rebuilds the ones already used, while
 * sharedProgram() replaces a stale entry when it is next asked for.
 */
#include "platform/engine/gl/ShaderCache.h"

#include "platform/engine/gl/GLContext.h"
#include "platform/engine/gl/GLNames.h"
#include "platform/engine/gl/ShaderProgram.h"
#include "platform/engine/log/Log.h"

namespace rc {

namespace {

// GL_ES is defined by ES compilers; older desktop GLSL rejects precision qualifiers and takes the
// plain branch.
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

// An opaque white vertex leaves the texel as it is; white with alpha 0.5 halves the texel's alpha
// but not its colour.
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

// Shared programs by key, not owned. Never destroyed, so programs released
// during static destruction still find it.
std::unordered_map<std::string, ShaderProgram*>& sharedPrograms() {
    static auto* programs = new std::unordered_map<std::string, ShaderProgram*>();
    return *programs;
}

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
    // Only the sources are stored here; compiling waits for loadDefaultShaders() or
    // programForKey().
    for (const auto& d : defaults) {
        Entry entry;
        entry.program = Retained<ShaderProgram>::adopt(new ShaderProgram());
        entry.vertex = d.vertex;
        entry.fragment = d.fragment;
        programs_.emplace(d.key, std::move(entry));
    }
    // purge() resets default entries in place instead of erasing them, so this pointer outlives
    // it.
    textured_ = programs_.at(gl::kShaderPositionTextureColor).program.get();
}

const char* ShaderCache::positionTextureColorVertexShader() { return kPositionTextureColorVert; }

const char* ShaderCache::positionTextureColorFragmentShader() { return kPositionTextureColorFrag; }

bool ShaderCache::build(Entry& entry) {
    // Set before anything can fail, so that reloadDefaultShaders() also retries a default whose
    // earlier build failed.
    entry.used = true;
    ShaderProgram* program = entry.program.get();
    if (!program->initWithSources(entry.vertex, entry.fragment)) return false;
    // Attribute locations take effect at the next link, so they are bound before it; uniform
    // locations exist only after it.
    program->bindDefaultAttribLocations();
    if (!program->link()) return false;
    program->updateUniforms();
    return true;
}

void ShaderCache::loadDefaultShaders() {
    if (!GLContext::hasCurrent()) return;
    for (auto& [key, entry] : programs_) {
        // `vertex` is set for the defaults alone, so programs from addProgram() are passed over.
        if (entry.vertex && !entry.program->isLinked() && !build(entry))
            log("ShaderCache: default program %s failed to build", key.c_str());
    }
}

void ShaderCache::reloadDefaultShaders() {
    for (auto& [key, entry] : programs_) {
        if (!entry.vertex) continue;
        entry.program->reset();
        // Programs never asked for wait for their first request.
        if (entry.used && GLContext::hasCurrent() && !build(entry))
            log("ShaderCache: default program %s failed to rebuild", key.c_str());
    }
}

// An unknown key gives null. A default that failed to build, or was asked for with no context
// current, is still returned, so callers check isLinked() before drawing. While it stays unlinked,
// each request tries the build again.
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
    // Replaces whatever entry the key had.
    programs_[key] = std::move(entry);
}

Retained<ShaderProgram> ShaderCache::sharedProgram(
    const std::string& vertexSource, const std::string& fragmentSource,
    std::initializer_list<AttributeBinding> bindings) {
    // Bindings of a_position to 0 and a_color to 1 start the key with "a_position=0;a_color=1;".
    // The zero bytes keep the parts apart, so text moved from the end of one source to the start
    // of the other gives a different key. The order of the bindings counts too: the same ones
    // listed differently make a second program.
    std::string key;
    for (const AttributeBinding& b : bindings)
        key.append(b.name).append(1, '=').append(std::to_string(b.location)).append(1, ';');
    key.append(1, '\0').append(vertexSource).append(1, '\0').append(fragmentSource);

    auto& programs = sharedPrograms();
    auto it = programs.find(key);
    // GL names die with their context, so an entry from an older generation counts as a miss and
    // is built anew below.
    if (it != programs.end() && it->second->generation() == GLContext::generation())
        return Retained<ShaderProgram>(it->second);

    Retained<ShaderProgram> program = Retained<ShaderProgram>::adopt(new ShaderProgram());
    program->initWithSources(vertexSource, fragmentSource);
    if (bindings.size() == 0) {
        program->bindDefaultAttribLocations();
    } else {
        for (const AttributeBinding& b : bindings) program->bindAttribLocation(b.name, b.location);
    }
    // The result is not tested: a program that fails to link is still entered in the map and
    // returned, and the caller has to check isLinked().
    program->link();
    program->updateUniforms();
    // A program of a lost context stays with its holders until they build
    // again; it is no longer the one under this key.
    if (it != programs.end()) {
        it->second->sharedKey_.clear();
        it->second = program.get();
    } else {
        it = programs.emplace(key, program.get()).first;
    }
    // The program carries its own copy of the key, which is what forgetShared() needs to find the
    // entry.
    program->sharedKey_ = it->first;
    return program;
}

Retained<ShaderProgram> ShaderCache::sharedProgramWithFiles(
    const std::string& vertexFile, const std::string& fragmentFile,
    std::initializer_list<AttributeBinding> bindings) {
    std::string vertex, fragment;
    ShaderProgram::readSourceFiles(vertexFile, fragmentFile, &vertex, &fragment);
    // The key is made from the text and not from the file names, so two paths with equal contents
    // share one program.
    return sharedProgram(vertex, fragment, bindings);
}

std::size_t ShaderCache::sharedProgramCount() const { return sharedPrograms().size(); }

void ShaderCache::forgetShared(const std::string& key, ShaderProgram* program) {
    auto& programs = sharedPrograms();
    auto it = programs.find(key);
    // After a context loss the key may already belong to a newer program, so the pointer is
    // compared as well; an older program must not take out its successor's entry.
    if (it != programs.end() && it->second == program) programs.erase(it);
}

// Drops the programs given to addProgram() and keeps the defaults, reset, for building on a later
// request. The shared map is left alone.
void ShaderCache::purge() {
    for (auto it = programs_.begin(); it != programs_.end();) {
        if (!it->second.vertex) {
            // erase() invalidates the erased iterator and returns the next one, so only the other
            // branch steps forward.
            it = programs_.erase(it);
        } else {
            it->second.program->reset();
            ++it;
        }
    }
}

}  // namespace rc
