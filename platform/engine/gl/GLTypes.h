// Small value types shared by the GL code and the nodes: colours, blend
// functions and the sprite vertex layout.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>

namespace rc {

struct Color3B {
    std::uint8_t r = 255, g = 255, b = 255;
    Color3B() = default;
    Color3B(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_) : r(r_), g(g_), b(b_) {}
    bool operator==(const Color3B& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Color4B {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    Color4B() = default;
    Color4B(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_, std::uint8_t a_)
        : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color4B& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct Color4F {
    float r = 1, g = 1, b = 1, a = 1;
    Color4F() = default;
    Color4F(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
};

// Source and destination factors of glBlendFunc.
struct BlendFunc {
    GLenum src = GL_SRC_ALPHA;
    GLenum dst = GL_ONE_MINUS_SRC_ALPHA;
    bool operator==(const BlendFunc& o) const { return src == o.src && dst == o.dst; }
};

struct Vertex3F {
    float x = 0, y = 0, z = 0;
};

struct Tex2F {
    float u = 0, v = 0;
};

// One vertex of a textured, coloured quad: 24 bytes, position at 0 (3 floats),
// colour at 12 (4 unsigned bytes), texture coordinates at 16 (2 floats).
struct V3F_C4B_T2F {
    Vertex3F vertices;
    Color4B colors;
    Tex2F texCoords;
};
static_assert(sizeof(V3F_C4B_T2F) == 24, "sprite vertex must be 24 bytes");

// Four vertices in triangle-strip order: bottom-left, bottom-right, top-left,
// top-right.
struct V3F_C4B_T2F_Quad {
    V3F_C4B_T2F bl;
    V3F_C4B_T2F br;
    V3F_C4B_T2F tl;
    V3F_C4B_T2F tr;
};
static_assert(sizeof(V3F_C4B_T2F_Quad) == 96, "sprite quad must be 4 packed vertices");

}  // namespace rc
