// The names every shader of the engine and of the game agrees on, written
// down once. Vertex attributes are bound to fixed locations before linking;
// built-in uniforms are looked up after linking and set by the engine before
// each draw (ShaderProgram::setUniformsForBuiltins). A program that does not
// declare a built-in simply does not get it.
#pragma once

namespace rc {
namespace gl {

// Vertex attributes and their fixed locations.
constexpr const char* kAttributePosition = "a_position";
constexpr const char* kAttributeColor = "a_color";
constexpr const char* kAttributeTexCoord = "a_texCoord";
enum VertexAttrib : unsigned {
    kVertexAttribPosition = 0,
    kVertexAttribColor = 1,
    kVertexAttribTexCoord = 2
};

// Varyings of the default textured, colour-tinted program.
constexpr const char* kVaryingColor = "v_fragmentColor";
constexpr const char* kVaryingTexCoord = "v_texCoord";

// Built-in uniforms.
constexpr const char* kUniformPMatrix = "u_PMatrix";      // mat4: projection
constexpr const char* kUniformMVMatrix = "u_MVMatrix";    // mat4: model-view
constexpr const char* kUniformMVPMatrix = "u_MVPMatrix";  // mat4: projection * model-view
constexpr const char* kUniformTime = "u_time";            // float: seconds the scene runner has run
constexpr const char* kUniformSampler = "u_texture";      // sampler2D: texture unit 0
constexpr const char* kUniformColor = "u_color";  // vec4: flat colour of the primitive program

// Keys of the default programs in ShaderCache.
constexpr const char* kShaderPositionTextureColor = "ShaderPositionTextureColor";
constexpr const char* kShaderPositionColor = "ShaderPositionColor";
constexpr const char* kShaderPositionUColor = "ShaderPositionUColor";

}  // namespace gl
}  // namespace rc
