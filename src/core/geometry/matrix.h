#pragma once

#include <array>
#include <cstddef>

namespace vorn {

// 4x4 matrices of 32-bit floats, stored row by row. Points are row vectors
// (p' = p . M), the translation is row 3, and a statement's own matrix T is
// applied by pre-multiplying: CTM' = T . CTM.
using Mat4 = std::array<float, 16>;
using Vec3 = std::array<float, 3>;

// The single-precision float nearest to pi (bit pattern 0x40490FDB), used for
// every degree/radian conversion.
inline constexpr float kPi = 3.1415927f;

Mat4 identityMatrix();

// dst = a . b for row-major matrices of rows x inner and inner x cols.
// dst must not alias a or b.
void matMul(float* dst, const float* a, const float* b, int rows, int inner, int cols);
Mat4 matMul(const Mat4& a, const Mat4& b);

// Inverse of an n x n matrix by Gauss-Jordan elimination with partial
// pivoting. `src` is destroyed; `dst` receives the inverse. Returns false for a
// singular matrix (dst then holds what elimination reached).
bool matInvert(float* dst, float* src, int n);
// Convenience: the inverse of a copy of m (identity when m is singular).
Mat4 matInverse(const Mat4& m);

// Determinant of an n x n matrix by elimination (m is not changed).
float matDeterminant(const float* m, int n);
// Determinant of the upper-left 3x3 of a 4x4 matrix.
float upperDeterminant(const Mat4& m);

void matCopy(float* dst, const float* src, int count);
void matZero(float* dst, int count);
void vecSub(float* dst, const float* a, const float* b, int n);

// The RenderMan rotation by `angle` degrees about the axis (x, y, z) through
// the origin, for the row-vector convention.
Mat4 rotationMatrix(float angle, float x, float y, float z);
Mat4 scaleMatrix(float sx, float sy, float sz);
Mat4 translationMatrix(float tx, float ty, float tz);

// 3-vectors.
float lengthSquared(const Vec3& v);
float length(const Vec3& v);
Vec3 negate(const Vec3& v);
Vec3 normalize(const Vec3& v);  // unchanged if the length is 0
Vec3 scaleToLength(const Vec3& v, float newLength);
Vec3 add(const Vec3& a, const Vec3& b);
Vec3 subtract(const Vec3& a, const Vec3& b);
float dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
Vec3 componentProduct(const Vec3& a, const Vec3& b);
Vec3 lerp(const Vec3& a, const Vec3& b, float t);
float distance(const Vec3& a, const Vec3& b);
// p . M for a point (w = 1) and for a direction (w = 0).
Vec3 transformPoint(const Vec3& p, const Mat4& m);
Vec3 transformDirection(const Vec3& v, const Mat4& m);

// Splits a matrix into scale, rotation angles and translation for exporters:
// `out` starts as the identity and receives the translation in row 3, the
// row lengths sx, sy, sz on the diagonal and the angles in degrees ax, ay, az
// at [0][3], [1][3], [2][3], such that the normalised rotation is Rz . Rx . Ry.
void decomposeMatrix(const Mat4& in, Mat4& out);

}  // namespace vorn
