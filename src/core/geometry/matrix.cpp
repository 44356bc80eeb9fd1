#include "core/geometry/matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// All arithmetic here is single precision and the order of the operations is
// part of the contract: transforms written back to RIB are printed from these
// floats, so a changed summation order changes the output text.

namespace vorn {
namespace {

// Row-major 3x3 helpers used by the rotation construction and decomposition.
using Mat3 = std::array<float, 9>;

Mat3 mul3(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    matMul(r.data(), a.data(), b.data(), 3, 3, 3);
    return r;
}

Mat3 transpose3(const Mat3& m) {
    return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

float clampUnit(float v) {
    return std::clamp(v, -1.0f, 1.0f);
}

// asin of a sine whose cosine has the sign of `cosine`, as an angle in
// (-pi, pi]: the principal value is mirrored to pi - angle (or -pi - angle for
// a negative angle) when the cosine is negative.
float angleFromSine(float sine, float cosine) {
    float angle = std::asin(clampUnit(sine));
    if (cosine < 0.0f) {
        angle = (angle < 0.0f ? -kPi : kPi) - angle;
    }
    return angle;
}

float toDegrees(float radians) {
    return radians * 180.0f / kPi;
}

float rowLength(const float* row) {
    return std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
}

}  // namespace

Mat4 identityMatrix() {
    return {1.0f, 0.0f, 0.0f, 0.0f,  //
            0.0f, 1.0f, 0.0f, 0.0f,  //
            0.0f, 0.0f, 1.0f, 0.0f,  //
            0.0f, 0.0f, 0.0f, 1.0f};
}

void matMul(float* dst, const float* a, const float* b, int rows, int inner, int cols) {
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < inner; ++k) {
                sum += a[i * inner + k] * b[k * cols + j];
            }
            dst[i * cols + j] = sum;
        }
    }
}

Mat4 matMul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    matMul(r.data(), a.data(), b.data(), 4, 4, 4);
    return r;
}

bool matInvert(float* dst, float* src, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            dst[i * n + j] = i == j ? 1.0f : 0.0f;
        }
    }
    for (int col = 0; col < n; ++col) {
        // Partial pivoting: the largest magnitude at or below the diagonal.
        int pivotRow = col;
        float best = std::fabs(src[col * n + col]);
        for (int r = col + 1; r < n; ++r) {
            const float v = std::fabs(src[r * n + col]);
            if (v > best) {
                best = v;
                pivotRow = r;
            }
        }
        if (best == 0.0f) {
            return false;
        }
        if (pivotRow != col) {
            for (int j = 0; j < n; ++j) {
                std::swap(src[col * n + j], src[pivotRow * n + j]);
                std::swap(dst[col * n + j], dst[pivotRow * n + j]);
            }
        }
        const float pivot = src[col * n + col];
        for (int j = 0; j < n; ++j) {
            src[col * n + j] /= pivot;
            dst[col * n + j] /= pivot;
        }
        for (int r = 0; r < n; ++r) {
            if (r == col) {
                continue;
            }
            const float factor = src[r * n + col];
            if (factor == 0.0f) {
                continue;
            }
            for (int j = 0; j < n; ++j) {
                src[r * n + j] -= factor * src[col * n + j];
                dst[r * n + j] -= factor * dst[col * n + j];
            }
        }
    }
    return true;
}

Mat4 matInverse(const Mat4& m) {
    Mat4 work = m;
    Mat4 inv{};
    if (!matInvert(inv.data(), work.data(), 4)) {
        return identityMatrix();
    }
    return inv;
}

float matDeterminant(const float* m, int n) {
    std::vector<float> work(m, m + static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    float det = 1.0f;
    for (int col = 0; col < n; ++col) {
        int pivotRow = col;
        float best = std::fabs(work[col * n + col]);
        for (int r = col + 1; r < n; ++r) {
            const float v = std::fabs(work[r * n + col]);
            if (v > best) {
                best = v;
                pivotRow = r;
            }
        }
        if (best == 0.0f) {
            return 0.0f;
        }
        if (pivotRow != col) {
            for (int j = col; j < n; ++j) {
                std::swap(work[col * n + j], work[pivotRow * n + j]);
            }
            det = -det;
        }
        const float pivot = work[col * n + col];
        det *= pivot;
        for (int r = col + 1; r < n; ++r) {
            const float factor = work[r * n + col] / pivot;
            for (int j = col + 1; j < n; ++j) {
                work[r * n + j] -= factor * work[col * n + j];
            }
        }
    }
    return det;
}

float upperDeterminant(const Mat4& m) {
    const Mat3 upper{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
    return matDeterminant(upper.data(), 3);
}

void matCopy(float* dst, const float* src, int count) {
    std::copy(src, src + count, dst);
}

void matZero(float* dst, int count) {
    std::fill(dst, dst + count, 0.0f);
}

void vecSub(float* dst, const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        dst[i] = a[i] - b[i];
    }
}

Mat4 rotationMatrix(float angle, float x, float y, float z) {
    const float theta = angle * kPi / 180.0f;

    // Rx turns the axis into the x-z plane, Ry then onto +z (both written
    // for column vectors, so R3 below is the transposed, row-vector form of
    // a rotation by theta).
    Mat3 rx{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    Mat3 ry{};
    const float d = std::sqrt(y * y + z * z);
    if (d == 0.0f) {
        if (x >= 0.0f) {
            ry = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
        } else {
            ry = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f};
        }
    } else {
        rx = {1.0f, 0.0f, 0.0f, 0.0f, z / d, -y / d, 0.0f, y / d, z / d};
        const float len = std::sqrt(x * x + d * d);
        ry = {d / len, 0.0f, -x / len, 0.0f, 1.0f, 0.0f, x / len, 0.0f, d / len};
    }
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const Mat3 rz{c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f};

    // R3 = Rx^-1 . Ry^-1 . Rz . Ry . Rx, multiplied left to right.
    Mat3 r3 = mul3(transpose3(rx), transpose3(ry));
    r3 = mul3(r3, rz);
    r3 = mul3(r3, ry);
    r3 = mul3(r3, rx);

    Mat4 r = identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i * 4 + j] = r3[i * 3 + j];
        }
    }
    return r;
}

Mat4 scaleMatrix(float sx, float sy, float sz) {
    Mat4 m = identityMatrix();
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    return m;
}

Mat4 translationMatrix(float tx, float ty, float tz) {
    Mat4 m = identityMatrix();
    m[12] = tx;
    m[13] = ty;
    m[14] = tz;
    return m;
}

float lengthSquared(const Vec3& v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

float length(const Vec3& v) {
    return std::sqrt(lengthSquared(v));
}

Vec3 negate(const Vec3& v) {
    return {-v[0], -v[1], -v[2]};
}

Vec3 normalize(const Vec3& v) {
    const float len = length(v);
    if (len == 0.0f) {
        return v;
    }
    return {v[0] / len, v[1] / len, v[2] / len};
}

Vec3 scaleToLength(const Vec3& v, float newLength) {
    const float len = length(v);
    if (len == 0.0f) {
        return v;
    }
    const float f = newLength / len;
    return {v[0] * f, v[1] * f, v[2] * f};
}

Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

Vec3 subtract(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 componentProduct(const Vec3& a, const Vec3& b) {
    return {a[0] * b[0], a[1] * b[1], a[2] * b[2]};
}

Vec3 lerp(const Vec3& a, const Vec3& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

float distance(const Vec3& a, const Vec3& b) {
    return length(subtract(a, b));
}

Vec3 transformPoint(const Vec3& p, const Mat4& m) {
    return {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
            p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
            p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
}

Vec3 transformDirection(const Vec3& v, const Mat4& m) {
    return {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
            v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
}

void decomposeMatrix(const Mat4& in, Mat4& out) {
    out = identityMatrix();
    out[12] = in[12];
    out[13] = in[13];
    out[14] = in[14];

    // Scales are the row lengths; the rotation is the rows made unit length.
    Mat3 rn{};
    float scale[3];
    int zeroRows = 0;
    int zeroRow = -1;
    for (int i = 0; i < 3; ++i) {
        scale[i] = rowLength(&in[i * 4]);
        out[i * 5] = scale[i];
        for (int j = 0; j < 3; ++j) {
            rn[i * 3 + j] = scale[i] == 0.0f ? 0.0f : in[i * 4 + j] / scale[i];
        }
        if (scale[i] == 0.0f) {
            ++zeroRows;
            zeroRow = i;
        }
    }
    if (zeroRows > 1) {
        return;  // no rotation can be recovered from a line or a point
    }
    if (zeroRows == 1) {
        // A flattened axis: complete the frame with the cross product of the
        // other two rows so the rotation of the remaining plane survives.
        const int i1 = (zeroRow + 1) % 3;
        const int i2 = (zeroRow + 2) % 3;
        const Vec3 r1{rn[i1 * 3], rn[i1 * 3 + 1], rn[i1 * 3 + 2]};
        const Vec3 r2{rn[i2 * 3], rn[i2 * 3 + 1], rn[i2 * 3 + 2]};
        const Vec3 r0 = normalize(cross(r1, r2));
        for (int j = 0; j < 3; ++j) {
            rn[zeroRow * 3 + j] = r0[j];
        }
    }

    // Rn = Rz . Rx . Ry: row 2 of Rn is row 2 of Rx . Ry, which gives the x
    // and y angles; Rz is what remains.
    const float zx = rn[6];
    const float zy = rn[7];
    const float zz = rn[8];
    const float a = clampUnit(-zy);
    const float c = std::sqrt(1.0f - a * a);
    const float ax = std::asin(a);

    float sy = 0.0f;
    float cy = 1.0f;
    if (c != 0.0f) {
        sy = zx / c;
        cy = zz / c;
    }
    // Near ax = +-90 degrees c carries little precision and (sy, cy) can drift
    // off the unit circle; pull it back so that Ry stays a rotation. At ax =
    // +-90 exactly the y angle is taken as 0 and z carries the rest.
    const float yLen = std::sqrt(sy * sy + cy * cy);
    if (yLen == 0.0f) {
        sy = 0.0f;
        cy = 1.0f;
    } else if (std::fabs(yLen - 1.0f) > 1e-3f) {
        sy /= yLen;
        cy /= yLen;
    }
    const float ay = angleFromSine(sy, cy);

    const Mat3 rx{1.0f, 0.0f, 0.0f, 0.0f, c, a, 0.0f, -a, c};
    const Mat3 ry{cy, 0.0f, -sy, 0.0f, 1.0f, 0.0f, sy, 0.0f, cy};
    Mat3 rxy = mul3(rx, ry);
    Mat3 rxyInverse{};
    matInvert(rxyInverse.data(), rxy.data(), 3);  // a product of rotations: never singular
    const Mat3 rz = mul3(rn, rxyInverse);
    const float az = angleFromSine(rz[1], rz[0]);

    out[3] = toDegrees(ax);
    out[7] = toDegrees(ay);
    out[11] = toDegrees(az);
}

}  // namespace vorn
