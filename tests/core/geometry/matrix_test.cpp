/*
 * Tests the float matrix and vector routines against double-precision references built here. These
 * are Rodrigues' formula for any axis, rotations about the principal axes, and an S·Rz·Rx·Ry
 * composition that checks decomposeMatrix. Matrices are row-major and act on row vectors (p' =
 * p·M), so a translation lives in elements 12–14 and a transform applied later is multiplied on
 * the right. decomposeMatrix writes its scale to elements 0, 5 and 10, the x, y and z angles to 3,
 * 7 and 11, and the translation to 12–14. Other tests cover matMul, matInvert and matDeterminant
 * on n×n arrays, including singular input, for which matInverse returns the identity.
 */
#include "core/geometry/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Mat3d = std::array<double, 9>;

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Row-major 3×3 product: r[i][j] = sum over k of a[i][k]·b[k][j].
Mat3d mul3d(const Mat3d& a, const Mat3d& b) {
    Mat3d r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
            }
        }
    }
    return r;
}

// Rodrigues' formula for a counter-clockwise rotation about `axis`, written for
// column vectors and returned transposed, i.e. for p' = p . M.
Mat3d rodriguesRowForm(double degrees, const std::array<double, 3>& axis) {
    // The axis is normalised first, so only its direction counts: (0, 0, -5) acts as (0, 0, -1).
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double kx = axis[0] / n, ky = axis[1] / n, kz = axis[2] / n;
    const double c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
    const std::array<double, 3> k{kx, ky, kz};
    // The skew matrix K with K·v = k × v.
    const Mat3d cross{0, -kz, ky, kz, 0, -kx, -ky, kx, 0};
    Mat3d rowForm{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // R = c·I + s·K + (1 − c)·k·kᵀ for column vectors. Storing element (i, j) at (j, i)
            // transposes it into the row-vector form that rotationMatrix uses.
            const double column = (i == j ? c : 0.0) + s * cross[i * 3 + j] + (1 - c) * k[i] * k[j];
            rowForm[j * 3 + i] = column;
        }
    }
    return rowForm;
}

// Row-vector rotations about the principal axes, counter-clockwise.
Mat3d rotXd(double deg) {
    const double c = std::cos(deg * kDegToRad), s = std::sin(deg * kDegToRad);
    // In row form, (0, 1, 0) maps to the middle row (0, c, s). At 90° that is (0, 0, 1): y turns
    // towards z, counter-clockwise about +x.
    return {1, 0, 0, 0, c, s, 0, -s, c};
}
Mat3d rotYd(double deg) {
    const double c = std::cos(deg * kDegToRad), s = std::sin(deg * kDegToRad);
    // (0, 0, 1) maps to the last row (s, 0, c), which at 90° is (1, 0, 0): z turns towards x.
    return {c, 0, -s, 0, 1, 0, s, 0, c};
}
Mat3d rotZd(double deg) {
    const double c = std::cos(deg * kDegToRad), s = std::sin(deg * kDegToRad);
    // (1, 0, 0) maps to (c, s, 0), so at 90° x turns towards y.
    return {c, s, 0, -s, c, 0, 0, 0, 1};
}

// S . Rz . Rx . Ry with translation t in row 3, as a float matrix.
Mat4 composeSRT(const std::array<double, 3>& scale, const std::array<double, 3>& angles,
                const std::array<float, 3>& t) {
    // With row vectors, a point is turned by Rz first, then by Rx, then by Ry.
    const Mat3d rot = mul3d(mul3d(rotZd(angles[2]), rotXd(angles[0])), rotYd(angles[1]));
    Mat4 m = identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Multiplying by a diagonal S on the left scales row i: (S·R)[i][j] =
            // scale[i]·R[i][j].
            m[i * 4 + j] = static_cast<float>(scale[i] * rot[i * 3 + j]);
        }
        m[12 + i] = t[i];
    }
    return m;
}

// Difference of two angles in degrees, folded into [-180, 180].
double angleDifference(double a, double b) {
    // fmod keeps the sign of a − b, so d lies in (−360, 360) before folding. For a = 179 and b =
    // −179, d = 358 becomes −2. For a = 350 and b = −10, fmod gives 0.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// Only the 3×3 rotation-and-scale part is compared. The last column and the translation row are
// not checked.
void expectUpperNear(const Mat4& actual, const Mat4& expected, float tol) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(actual[i * 4 + j], expected[i * 4 + j], tol) << "element " << i << j;
        }
    }
}

TEST(MatrixTest, PiIsTheNearestFloat) {
    // The bit pattern is compared exactly, so a value even one unit in the last place away fails.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kPi), 0x40490FDBu);
}

TEST(MatrixTest, MatMulHandlesRectangularShapes) {
    const float a[6] = {1, 2, 3, 4, 5, 6};     // 2x3
    const float b[6] = {7, 8, 9, 10, 11, 12};  // 3x2
    float ab[4];
    // The arguments are the rows of a, the shared size and the columns of b. ab[0] = 1·7 + 2·9 +
    // 3·11 = 58 and ab[3] = 4·8 + 5·10 + 6·12 = 154.
    matMul(ab, a, b, 2, 3, 2);
    EXPECT_EQ(ab[0], 58.0f);
    EXPECT_EQ(ab[1], 64.0f);
    EXPECT_EQ(ab[2], 139.0f);
    EXPECT_EQ(ab[3], 154.0f);

    // A row vector times a 3x1 column: a 1x1 result.
    const float row[3] = {1, -2, 3};
    const float col[3] = {4, 5, 6};
    float scalar = -1.0f;
    matMul(&scalar, row, col, 1, 3, 1);
    // 1·4 − 2·5 + 3·6 = 12. `scalar` starts at −1, so a call that wrote nothing would show.
    EXPECT_EQ(scalar, 12.0f);
}

TEST(MatrixTest, PreMultiplicationScalesALaterTranslation) {
    // Scale 2 2 2 followed by Translate 1 0 0: CTM = T . S.
    const Mat4 ctm = matMul(translationMatrix(1, 0, 0), scaleMatrix(2, 2, 2));
    const Vec3 origin = transformPoint({0, 0, 0}, ctm);
    EXPECT_EQ(origin, (Vec3{2, 0, 0}));
    const Vec3 p = transformPoint({1, 2, 3}, ctm);
    EXPECT_EQ(p, (Vec3{4, 4, 6}));
    // Directions ignore the translation row.
    EXPECT_EQ(transformDirection({1, 2, 3}, ctm), (Vec3{2, 4, 6}));
}

TEST(MatrixTest, RotationMatchesRodriguesForAxisTable) {
    // The axes include unnormalised, negative, mixed-sign and very uneven ones, such as 1e-3
    // against 2e3, so normalisation inside rotationMatrix is tested as well.
    const std::vector<std::array<double, 3>> axes = {
        {0, 0, 1},   {0, 0, -5},     {1, 0, 0},      {2.5, 0, 0},  {-1, 0, 0},
        {-3, 0, 0},  {0, 1, 0},      {0, -2, 0},     {1, 2, 3},    {-1, 0.5, -2},
        {-4, -1, 1}, {0.3, -0.7, 0}, {1e-3, 0, 2e3}, {0, 1e-4, 0},
    };
    // 0 and 360 must both give the identity up to rounding, and 200 checks angles past 180.
    const double angles[] = {0, 30, 90, -45, 135, 200, 360};
    for (const auto& axis : axes) {
        for (double angle : angles) {
            const Mat4 r = rotationMatrix(static_cast<float>(angle), static_cast<float>(axis[0]),
                                          static_cast<float>(axis[1]), static_cast<float>(axis[2]));
            const Mat3d expected = rodriguesRowForm(angle, axis);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // 2e-6 allows for float rounding against the double reference.
                    EXPECT_NEAR(r[i * 4 + j], expected[i * 3 + j], 2e-6)
                        << "axis (" << axis[0] << ", " << axis[1] << ", " << axis[2] << ") angle "
                        << angle << " element " << i << j;
                }
                // The last column and the translation row must be exactly zero, not merely near
                // it.
                EXPECT_EQ(r[i * 4 + 3], 0.0f);
                EXPECT_EQ(r[12 + i], 0.0f);
            }
            EXPECT_EQ(r[15], 1.0f);
        }
    }
}

TEST(MatrixTest, RotationMovesPointsCounterClockwise) {
    struct Case {
        float angle;
        Vec3 axis;
        Vec3 point;
        Vec3 expected;
    };
    // Each row checks the sign convention on one point. A 120° turn about (1, 1, 1) is a cyclic
    // permutation of the axes. 180° about (1, 1, 0) swaps x and y.
    const Case cases[] = {
        {90, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {90, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {90, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {90, {4, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {90, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {90, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
        {-90, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
        {120, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}},  // cycles the axes x -> y -> z
        {180, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const Vec3 p =
            transformPoint(c.point, rotationMatrix(c.angle, c.axis[0], c.axis[1], c.axis[2]));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p[k], c.expected[k], 1e-6)
                << "angle " << c.angle << " axis (" << c.axis[0] << ", " << c.axis[1] << ", "
                << c.axis[2] << ") component " << k;
        }
    }
}

TEST(MatrixTest, RotationAboutZIsExactlyCosineAndSineOfTheFloatAngle) {
    for (float angle : {90.0f, 33.0f, -127.5f}) {
        // Exact equality holds only if rotationMatrix computes theta in float with kPi in this
        // same way.
        const float theta = angle * kPi / 180.0f;
        const Mat4 r = rotationMatrix(angle, 0, 0, 1);
        EXPECT_EQ(r[0], std::cos(theta));
        EXPECT_EQ(r[1], std::sin(theta));
        EXPECT_EQ(r[4], -std::sin(theta));
        EXPECT_EQ(r[5], std::cos(theta));
        EXPECT_EQ(r[10], 1.0f);
    }
}

TEST(MatrixTest, InvertTimesOriginalIsIdentityForRandom4x4) {
    // A fixed seed makes the twenty trials the same on every run.
    std::mt19937 rng(20240601);
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        // A dominant permuted diagonal keeps the matrix well conditioned while
        // putting the largest entries off the diagonal, so pivoting is needed.
        std::array<int, 4> perm{0, 1, 2, 3};
        std::shuffle(perm.begin(), perm.end(), rng);
        Mat4 m{};
        for (float& v : m) v = entry(rng);
        // Entries lie in [−1, 1], so the ±4 added at (i, perm[i]) makes that entry the largest in
        // its row, mostly off the diagonal. Half the trials use −4 to cover negative pivots.
        for (int i = 0; i < 4; ++i) m[i * 4 + perm[i]] += (trial % 2 == 0 ? 4.0f : -4.0f);

        // matInvert is given a copy, so m stays intact for the products below.
        Mat4 work = m;
        Mat4 inv{};
        ASSERT_TRUE(matInvert(inv.data(), work.data(), 4)) << "trial " << trial;
        const Mat4 left = matMul(inv, m);
        const Mat4 right = matMul(m, inv);
        const Mat4 id = identityMatrix();
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(left[k], id[k], 1e-5) << "trial " << trial << " element " << k;
            EXPECT_NEAR(right[k], id[k], 1e-5) << "trial " << trial << " element " << k;
        }
        // matInverse must return exactly the matrix matInvert produced, not just a nearby one.
        EXPECT_EQ(matInverse(m), inv);
    }
}

TEST(MatrixTest, InvertAffineTransformUndoesIt) {
    // S·R·T applies, in order, a mirroring non-uniform scale, a rotation about a skewed axis and a
    // translation. The inverse must undo all three.
    const Mat4 m = matMul(matMul(scaleMatrix(2, -3, 0.5f), rotationMatrix(40, 1, -2, 0.5f)),
                          translationMatrix(5, -7, 11));
    const Vec3 p{0.25f, -8, 3};
    const Vec3 back = transformPoint(transformPoint(p, m), matInverse(m));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-5);
}

TEST(MatrixTest, Invert3x3AgainstHandComputedInverse) {
    // det = 1, so the inverse is the integer adjugate.
    std::array<float, 9> src{1, 2, 3, 0, 1, 4, 5, 6, 0};
    // The inverse is the adjugate because the determinant is 1.
    const std::array<float, 9> expected{-24, 18, 5, 20, -15, -4, -5, 4, 1};
    std::array<float, 9> inv{};
    ASSERT_TRUE(matInvert(inv.data(), src.data(), 3));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(inv[k], expected[k], 1e-4) << "element " << k;

    // Zero leading pivot: a permutation is its own transpose's inverse.
    std::array<float, 9> perm{0, 0, 2, 3, 0, 0, 0, 4, 0};
    const std::array<float, 9> permInv{0, 1.0f / 3, 0, 0, 0, 0.25f, 0.5f, 0, 0};
    ASSERT_TRUE(matInvert(inv.data(), perm.data(), 3));
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(inv[k], permInv[k]) << "element " << k;
}

TEST(MatrixTest, InvertReportsSingularMatrices) {
    std::array<float, 4> twoByTwo{1, 2, 2, 4};
    std::array<float, 4> out{};
    // The second row is twice the first, so the determinant is 0.
    EXPECT_FALSE(matInvert(out.data(), twoByTwo.data(), 2));

    Mat4 flat = scaleMatrix(1, 0, 1);
    Mat4 work = flat;
    Mat4 inv{};
    EXPECT_FALSE(matInvert(inv.data(), work.data(), 4));
    // When matInvert fails, matInverse returns the identity.
    EXPECT_EQ(matInverse(flat), identityMatrix());
}

TEST(MatrixTest, DeterminantAgainstHandComputedValues) {
    struct Case {
        std::vector<float> m;
        int n;
        float expected;
    };
    // For example, 2·(0·5 + 4) + 3·(2·5 + 1) + 1·(2·4) = 8 + 33 + 8 = 49. In the last 4×4 case,
    // row 3 is twice row 1, so the determinant is 0.
    const std::vector<Case> cases = {
        {{7}, 1, 7},
        {{0, 1, 1, 0}, 2, -1},
        {{1, 2, 2, 4}, 2, 0},
        {{2, 0, 0, 0, 3, 0, 0, 0, 4}, 3, 24},
        {{1, 2, 3, 0, 1, 4, 5, 6, 0}, 3, 1},
        {{2, -3, 1, 2, 0, -1, 1, 4, 5}, 3, 49},
        {{0, 0, 2, 3, 0, 0, 0, 4, 0}, 3, 24},  // an even permutation
        {{1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0}, 4, 30},
        {{1, 2, 3, 4, 5, 6, 7, 8, 2, 4, 6, 8, 0, 1, 0, 1}, 4, 0},
    };
    for (const Case& c : cases) {
        const std::vector<float> before = c.m;
        EXPECT_NEAR(matDeterminant(c.m.data(), c.n), c.expected, 1e-4)
            << "n " << c.n << " expected " << c.expected;
        // matDeterminant must leave its input unchanged.
        EXPECT_EQ(c.m, before);
    }
}

TEST(MatrixTest, UpperDeterminantGivesHandedness) {
    EXPECT_FLOAT_EQ(upperDeterminant(identityMatrix()), 1.0f);
    EXPECT_FLOAT_EQ(upperDeterminant(scaleMatrix(1, 1, -1)), -1.0f);
    // The translation row and the last column do not take part.
    Mat4 m = matMul(scaleMatrix(2, 3, 4), rotationMatrix(70, 1, 1, 0));
    m[3] = 9;
    m[12] = -5;
    EXPECT_NEAR(upperDeterminant(m), 24.0f, 1e-4);
}

TEST(MatrixTest, VectorOperationsAgainstHandValues) {
    EXPECT_EQ(cross({1, 0, 0}, {0, 1, 0}), (Vec3{0, 0, 1}));
    EXPECT_EQ(cross({0, 1, 0}, {1, 0, 0}), (Vec3{0, 0, -1}));
    // (2·6 − 3·5, 3·4 − 1·6, 1·5 − 2·4) = (−3, 6, −3).
    EXPECT_EQ(cross({1, 2, 3}, {4, 5, 6}), (Vec3{-3, 6, -3}));

    EXPECT_EQ(lengthSquared({1, 2, -2}), 9.0f);
    EXPECT_EQ(length({1, 2, -2}), 3.0f);
    EXPECT_EQ(dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_EQ(distance({1, 2, 3}, {4, 6, 3}), 5.0f);
    EXPECT_EQ(negate({1, -2, 0}), (Vec3{-1, 2, -0.0f}));
    EXPECT_EQ(add({1, 2, 3}, {4, 5, 6}), (Vec3{5, 7, 9}));
    EXPECT_EQ(subtract({1, 2, 3}, {4, 5, 6}), (Vec3{-3, -3, -3}));
    EXPECT_EQ(componentProduct({1, 2, 3}, {4, -5, 6}), (Vec3{4, -10, 18}));
    // a + t·(b − a): 0 + 0.25·8 = 2, 10 + 0.25·10 = 12.5 and −4 + 0.25·8 = −2.
    EXPECT_EQ(lerp({0, 10, -4}, {8, 20, 4}, 0.25f), (Vec3{2, 12.5f, -2}));
    EXPECT_EQ(lerp({0, 10, -4}, {8, 20, 4}, 1.0f), (Vec3{8, 20, 4}));

    const Vec3 n = normalize({3, 0, -4});
    EXPECT_FLOAT_EQ(n[0], 0.6f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_FLOAT_EQ(n[2], -0.8f);
    // A zero vector comes back as zero rather than NaN, and scaleToLength below does the same.
    EXPECT_EQ(normalize({0, 0, 0}), (Vec3{0, 0, 0}));

    const Vec3 s = scaleToLength({3, 0, -4}, 10);
    EXPECT_FLOAT_EQ(s[0], 6.0f);
    EXPECT_FLOAT_EQ(s[2], -8.0f);
    EXPECT_EQ(scaleToLength({0, 0, 0}, 10), (Vec3{0, 0, 0}));
}

TEST(MatrixTest, DecomposeRoundTripsScaleAnglesAndTranslation) {
    struct Case {
        std::array<double, 3> scale;
        std::array<double, 3> angles;  // ax, ay, az in degrees
        std::array<float, 3> translation;
    };
    // Every x angle lies within ±90, so the triple is unique away from gimbal lock, and y and z
    // can be checked modulo 360 even beyond ±90.
    const Case cases[] = {
        {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {{2, 3, 4}, {30, 0, 0}, {1, 2, 3}},
        {{1, 1, 1}, {0, 45, 0}, {0, 0, 0}},
        {{1, 1, 1}, {0, 0, 60}, {0, 0, 0}},
        {{0.5, 2, 1.5}, {20, 40, 60}, {-3, 0.25f, 7}},
        {{1, 1, 1}, {-70, 120, -30}, {0, 0, 0}},     // ay beyond 90
        {{3, 1, 2}, {45, -150, 100}, {10, -10, 5}},  // ay below -90, az beyond 90
        {{1, 2, 1}, {-10, 95, -170}, {0, 0, 0}},
        {{1, 1, 1}, {85, -100, 135}, {0, 0, 0}},
        {{0.01, 100, 1}, {-80, 10, -95}, {1e3f, -2e3f, 0.5f}},
        {{1, 1, 1}, {0, 179, -179}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Mat4 in = composeSRT(c.scale, c.angles, c.translation);
        Mat4 out{};
        decomposeMatrix(in, out);
        const std::string label = "angles (" + std::to_string(c.angles[0]) + ", " +
                                  std::to_string(c.angles[1]) + ", " + std::to_string(c.angles[2]) +
                                  ")";
        for (int i = 0; i < 3; ++i) {
            // A relative tolerance, so 0.01 and 100 are checked to the same number of digits.
            EXPECT_NEAR(out[i * 5], c.scale[i], 1e-5 * c.scale[i]) << label << " scale " << i;
            // The translation is copied through exactly.
            EXPECT_EQ(out[12 + i], c.translation[i]) << label;
            // Compared through angleDifference, so 180 and −180 count as equal.
            EXPECT_NEAR(angleDifference(out[i * 4 + 3], c.angles[i]), 0.0, 2e-3)
                << label << " angle " << i;
        }
        // Everything else keeps its identity value.
        for (int k : {1, 2, 4, 6, 8, 9}) EXPECT_EQ(out[k], 0.0f) << label << " element " << k;
        EXPECT_EQ(out[15], 1.0f) << label;
        // The x angle is the principal one, the others lie in (-180, 180].
        EXPECT_LE(std::fabs(out[3]), 90.0f) << label;
        EXPECT_LE(std::fabs(out[7]), 180.0f) << label;
        EXPECT_LE(std::fabs(out[11]), 180.0f) << label;
    }
}

TEST(MatrixTest, DecomposeRebuildsGimbalLockedMatrices) {
    // At ax = +-90 degrees y and z turn about the same line; the split between
    // them is free but the rebuilt rotation must match.
    const std::array<double, 3> cases[] = {
        {90, 30, 20},     {-90, -45, 120},    {90, 170, -10},      {89.99, 40, -30},
        {89.98, 40, -30}, {-89.97, -130, 60}, {-89.999, -130, 60},
    };
    for (const auto& angles : cases) {
        const Mat4 in = composeSRT({1, 2, 3}, angles, {0, 0, 0});
        Mat4 out{};
        decomposeMatrix(in, out);
        // Near ax = ±90 only the sum or difference of y and z is fixed. So after checking the
        // angles are finite, the test compares the rebuilt rotation, not the y and z angles one by
        // one.
        for (int k : {3, 7, 11}) ASSERT_FALSE(std::isnan(out[k])) << "ax " << angles[0];
        // 0.05° allows for the cases that are only near ±90.
        EXPECT_NEAR(out[3], angles[0], 0.05);
        const Mat4 rebuilt =
            composeSRT({out[0], out[5], out[10]}, {out[3], out[7], out[11]}, {0, 0, 0});
        expectUpperNear(rebuilt, in, 1e-3f);
    }
}

TEST(MatrixTest, DecomposeOfRotateStatementsRecoversTheirAngles) {
    struct Case {
        float angle;
        int axis;  // 0 = x, 1 = y, 2 = z
    };
    const Case cases[] = {{30, 0},  {-60, 0},  {90, 0},  {-90, 0},  {-70, 1},
                          {150, 1}, {-135, 1}, {120, 2}, {-170, 2}, {45, 2}};
    for (const Case& c : cases) {
        const Mat4 r = rotationMatrix(c.angle, c.axis == 0 ? 1.0f : 0.0f, c.axis == 1 ? 1.0f : 0.0f,
                                      c.axis == 2 ? 1.0f : 0.0f);
        Mat4 out{};
        decomposeMatrix(r, out);
        for (int i = 0; i < 3; ++i) {
            // Only the slot of the rotated axis is non-zero. For y, −135 and 150 lie beyond 90 and
            // must still come back whole.
            const double expected = i == c.axis ? c.angle : 0.0;
            EXPECT_NEAR(angleDifference(out[i * 4 + 3], expected), 0.0, 1e-3)
                << "Rotate " << c.angle << " about axis " << c.axis << ", angle slot " << i;
        }
    }

    // Translate, Rotate y, Rotate x, Rotate z, Scale, each pre-multiplied.
    Mat4 ctm = identityMatrix();
    ctm = matMul(translationMatrix(4, 5, 6), ctm);
    ctm = matMul(rotationMatrix(-110, 0, 1, 0), ctm);
    ctm = matMul(rotationMatrix(25, 1, 0, 0), ctm);
    ctm = matMul(rotationMatrix(140, 0, 0, 1), ctm);
    ctm = matMul(scaleMatrix(2, 3, 4), ctm);
    Mat4 out{};
    decomposeMatrix(ctm, out);
    EXPECT_NEAR(out[3], 25.0f, 1e-3);
    EXPECT_NEAR(out[7], -110.0f, 1e-3);
    EXPECT_NEAR(out[11], 140.0f, 1e-3);
    EXPECT_NEAR(out[0], 2.0f, 1e-5);
    EXPECT_NEAR(out[5], 3.0f, 1e-5);
    EXPECT_NEAR(out[10], 4.0f, 1e-5);
}

TEST(MatrixTest, DecomposeDegenerateScalesGiveFiniteAngles) {
    // One flattened axis keeps the rotation of the remaining plane, including
    // the part only the missing row would have shown.
    Mat4 out{};
    // The zero z row removes the third row of Rx. The 50° must come from the y row, (0, cos 50,
    // sin 50), alone.
    decomposeMatrix(matMul(scaleMatrix(1, 1, 0), rotationMatrix(50, 1, 0, 0)), out);
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_NEAR(out[3], 50.0f, 1e-3);
    EXPECT_NEAR(out[7], 0.0f, 1e-3);
    EXPECT_NEAR(out[11], 0.0f, 1e-3);

    // With the x row zeroed, the 30° about z is read from the y row, (−sin 30, cos 30, 0).
    decomposeMatrix(matMul(scaleMatrix(0, 2, 1), rotationMatrix(30, 0, 0, 1)), out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[3], 0.0f, 1e-3);
    EXPECT_NEAR(out[7], 0.0f, 1e-3);
    EXPECT_NEAR(out[11], 30.0f, 1e-3);

    // Nothing left to orient: angles stay 0, translation still comes through.
    Mat4 zero{};
    zero[12] = 1;
    zero[13] = 2;
    zero[14] = 3;
    zero[15] = 1;
    decomposeMatrix(zero, out);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[7], 0.0f);
    EXPECT_EQ(out[11], 0.0f);
    EXPECT_EQ(out[12], 1.0f);
    EXPECT_EQ(out[14], 3.0f);
}

}  // namespace
}  // namespace vorn
