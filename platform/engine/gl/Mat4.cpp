/*
 * Builds and multiplies column-major matrices: the element at (row, col) is m[col * 4 + row], so a
 * translation sits in m[12] to m[14]. The factories start from identity and overwrite the entries
 * they need. Points are column vectors, so in a * b the right-hand matrix acts first.
 */
#include "platform/engine/gl/Mat4.h"

#include <cmath>

namespace rc {

Mat4::Mat4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

// Maps the given box to -1..1 on each axis. With left 0 and right 800, m[0] is 0.0025 and m[12] is
// -1, so x = 800 lands on 1. Opposite bounds must differ, or a division is by zero.
Mat4 Mat4::orthographic(float left, float right, float bottom, float top, float nearZ, float farZ) {
    Mat4 r;
    r.m[0] = 2 / (right - left);
    r.m[5] = 2 / (top - bottom);
    r.m[10] = -2 / (farZ - nearZ);
    r.m[12] = -(right + left) / (right - left);
    r.m[13] = -(top + bottom) / (top - bottom);
    r.m[14] = -(farZ + nearZ) / (farZ - nearZ);
    return r;
}

Mat4 Mat4::perspective(float fovYDegrees, float aspect, float nearZ, float farZ) {
    // Dividing by 360 turns degrees into half the angle in radians; 90 degrees gives f = 1.
    const float f = 1.0f / std::tan(fovYDegrees * float(M_PI) / 360.0f);
    Mat4 r;
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = (farZ + nearZ) / (nearZ - farZ);
    // Makes w equal to -z, so the later divide shrinks what is farther away.
    r.m[11] = -1;
    r.m[14] = 2 * farZ * nearZ / (nearZ - farZ);
    r.m[15] = 0;
    return r;
}

// Eye and centre must differ and up must not be parallel to the view direction, or a length below
// is zero.
Mat4 Mat4::lookAt(float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy,
                  float uz) {
    float fx = cx - ex, fy = cy - ey, fz = cz - ez;
    float fl = std::sqrt(fx * fx + fy * fy + fz * fz);
    fx /= fl, fy /= fl, fz /= fl;
    // s = f x up, u = s x f
    float sx = fy * uz - fz * uy, sy = fz * ux - fx * uz, sz = fx * uy - fy * ux;
    float sl = std::sqrt(sx * sx + sy * sy + sz * sz);
    sx /= sl, sy /= sl, sz /= sl;
    float vx = sy * fz - sz * fy, vy = sz * fx - sx * fz, vz = sx * fy - sy * fx;
    Mat4 r;
    r.m[0] = sx, r.m[4] = sy, r.m[8] = sz;
    r.m[1] = vx, r.m[5] = vy, r.m[9] = vz;
    r.m[2] = -fx, r.m[6] = -fy, r.m[10] = -fz;
    r.m[12] = -(sx * ex + sy * ey + sz * ez);
    r.m[13] = -(vx * ex + vy * ey + vz * ez);
    r.m[14] = fx * ex + fy * ey + fz * ez;
    return r;
}

Mat4 Mat4::translation(float x, float y, float z) {
    Mat4 r;
    r.m[12] = x, r.m[13] = y, r.m[14] = z;
    return r;
}

Mat4 Mat4::scaling(float x, float y, float z) {
    Mat4 r;
    r.m[0] = x, r.m[5] = y, r.m[10] = z;
    return r;
}

Mat4 Mat4::rotationZ(float radians) {
    const float c = std::cos(radians), s = std::sin(radians);
    Mat4 r;
    r.m[0] = c, r.m[1] = s;
    r.m[4] = -s, r.m[5] = c;
    return r;
}

Mat4 Mat4::operator*(const Mat4& o) const {
    Mat4 r;
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += m[k * 4 + row] * o.m[col * 4 + k];
            r.m[col * 4 + row] = sum;
        }
    }
    return r;
}

void Mat4::transformPoint(float* x, float* y, float* z) const {
    const float px = *x, py = *y, pz = *z;
    *x = m[0] * px + m[4] * py + m[8] * pz + m[12];
    *y = m[1] * px + m[5] * py + m[9] * pz + m[13];
    *z = m[2] * px + m[6] * py + m[10] * pz + m[14];
}

}  // namespace rc
