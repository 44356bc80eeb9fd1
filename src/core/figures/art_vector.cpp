#include "core/figures/art_vector.h"

#include <cmath>

namespace vorn {
namespace {

// The angle in degrees whose sine is `s` and whose cosine has the sign of
// `c`: asin gives (-90, 90); a negative cosine mirrors it to the far side.
float angleOf(float s, float c) {
    if (s > 1.0f) s = 1.0f;
    if (s < -1.0f) s = -1.0f;
    float angle = std::asin(s);
    if (c < 0.0f) angle = angle >= 0.0f ? kPi - angle : -kPi - angle;
    return angle * 180.0f / kPi;
}

}  // namespace

Mat4 localMatrix(const ArtVector& a) {
    Mat4 m = scaleMatrix(a[ArtVector::kScaleX], a[ArtVector::kScaleY], a[ArtVector::kScaleZ]);
    m = matMul(m, rotationMatrix(a[ArtVector::kRotateZ], 0.0f, 0.0f, 1.0f));
    m = matMul(m, rotationMatrix(a[ArtVector::kRotateX], 1.0f, 0.0f, 0.0f));
    m = matMul(m, rotationMatrix(a[ArtVector::kRotateY], 0.0f, 1.0f, 0.0f));
    return matMul(m, translationMatrix(a[ArtVector::kTranslateX], a[ArtVector::kTranslateY],
                                       a[ArtVector::kTranslateZ]));
}

ArtVector decompose(const Mat4& m) {
    ArtVector a;
    a[ArtVector::kTranslateX] = m[12];
    a[ArtVector::kTranslateY] = m[13];
    a[ArtVector::kTranslateZ] = m[14];

    // Row lengths are the scales; R is the rotation left when they are
    // divided out (a row of length 0 stays as it is).
    float r[3][3];
    const std::size_t scaleIndex[3] = {ArtVector::kScaleX, ArtVector::kScaleY, ArtVector::kScaleZ};
    for (int i = 0; i < 3; ++i) {
        const float* row = &m[static_cast<std::size_t>(i * 4)];
        const float len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        a[scaleIndex[i]] = len;
        for (int j = 0; j < 3; ++j) r[i][j] = len > 0.0f ? row[j] / len : row[j];
    }

    // R = Rz . Rx . Ry, whose last row is (cx sy, -sx, cx cy).
    float c = -r[2][1];
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    float cx = 0.0f;
    float sy = 0.0f;
    float cy = 0.0f;
    if (c != 1.0f && c != -1.0f) {
        cx = std::sqrt(1.0f - c * c);
        sy = r[2][0] / cx;
        cy = r[2][2] / cx;
    } else {
        // x at +-90 degrees: only y - z (or y + z) is known; z is taken as 0.
        cy = r[0][0];
        sy = r[0][0] != r[1][2] ? -r[1][0] : r[1][0];
    }

    Mat4 rx = identityMatrix();
    rx[5] = cx;
    rx[6] = c;
    rx[9] = -c;
    rx[10] = cx;
    Mat4 ry = identityMatrix();
    ry[0] = cy;
    ry[2] = -sy;
    ry[8] = sy;
    ry[10] = cy;
    Mat4 rotation = identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) rotation[static_cast<std::size_t>(i * 4 + j)] = r[i][j];
    }
    const Mat4 rz = matMul(rotation, matInverse(matMul(rx, ry)));

    a[ArtVector::kRotateX] = angleOf(c, cx);
    a[ArtVector::kRotateY] = angleOf(sy, cy);
    a[ArtVector::kRotateZ] = angleOf(rz[1], rz[0]);
    return a;
}

ArtVector interpolate(const ArtVector& a, const ArtVector& b, float t) {
    ArtVector out;
    for (std::size_t i = 0; i < out.values.size(); ++i) out[i] = a[i] + t * (b[i] - a[i]);
    return out;
}

}  // namespace vorn
