// A 4x4 single-precision matrix in column-major order (the layout
// glUniformMatrix4fv takes with transpose false).
#pragma once

namespace rc {

struct Mat4 {
    float m[16];

    Mat4();  // identity
    static Mat4 identity() { return Mat4(); }
    static Mat4 orthographic(float left, float right, float bottom, float top, float nearZ,
                             float farZ);
    static Mat4 perspective(float fovYDegrees, float aspect, float nearZ, float farZ);
    static Mat4 lookAt(float eyeX, float eyeY, float eyeZ, float centerX, float centerY,
                       float centerZ, float upX, float upY, float upZ);
    static Mat4 translation(float x, float y, float z);
    static Mat4 scaling(float x, float y, float z);
    static Mat4 rotationZ(float radians);

    Mat4 operator*(const Mat4& o) const;
    // Transforms the point (x, y, z, 1) and writes back x, y, z (no divide by w).
    void transformPoint(float* x, float* y, float* z) const;
};

}  // namespace rc
