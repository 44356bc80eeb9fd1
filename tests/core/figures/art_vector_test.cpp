#include "core/figures/art_vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

ArtVector pose(std::array<float, 3> scale, std::array<float, 3> angles, std::array<float, 3> t) {
    ArtVector a;
    a[ArtVector::kScaleX] = scale[0];
    a[ArtVector::kScaleY] = scale[1];
    a[ArtVector::kScaleZ] = scale[2];
    a[ArtVector::kRotateX] = angles[0];
    a[ArtVector::kRotateY] = angles[1];
    a[ArtVector::kRotateZ] = angles[2];
    a[ArtVector::kTranslateX] = t[0];
    a[ArtVector::kTranslateY] = t[1];
    a[ArtVector::kTranslateZ] = t[2];
    return a;
}

void expectNear(const Mat4& actual, const Mat4& expected, float tolerance,
                const std::string& what) {
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

TEST(ArtVector, RestPoseIsScaleOneAndTheLastEntry) {
    const ArtVector a;
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(a[i], (i == 0 || i == 5 || i == 10 || i == 15) ? 1.0f : 0.0f) << i;
    }
    expectNear(localMatrix(a), identityMatrix(), 0.0f, "rest");
}

// Worked by hand for row vectors: Rz(90) takes x to y, Rx(90) y to z,
// Ry(90) z to x, so S . Rz . Rx . Ry maps x to 2x, y to 3z, z to -4y.
TEST(ArtVector, LocalMatrixIsScaleThenRotateZXYThenTranslate) {
    const Mat4 expected{2, 0,  0, 0,  //
                        0, 0,  3, 0,  //
                        0, -4, 0, 0,  //
                        5, 6,  7, 1};
    expectNear(localMatrix(pose({2, 3, 4}, {90, 90, 90}, {5, 6, 7})), expected, 1e-6f,
               "S Rz Rx Ry T");
    // One rotation alone: 30 degrees about z takes x to (cos, sin, 0).
    const Mat4 rz = localMatrix(pose({1, 1, 1}, {0, 0, 30}, {0, 0, 0}));
    EXPECT_NEAR(rz[0], 0.8660254f, 1e-6f);
    EXPECT_NEAR(rz[1], 0.5f, 1e-6f);
    EXPECT_NEAR(rz[4], -0.5f, 1e-6f);
}

TEST(ArtVector, DecomposeGivesBackThePose) {
    const std::vector<ArtVector> poses = {
        ArtVector{},
        pose({2, 3, 4}, {30, -45, 60}, {1, -2, 3}),
        pose({0.5f, 1, 1.5f}, {-60, 150, -120}, {0, 0, -7}),  // y and z with negative cosines
        pose({1, 1, 1}, {89, -170, 179}, {0.25f, 0, 0}),
        pose({1, 2, 1}, {90, 30, 0}, {0, 1, 0}),    // x at +90: z is 0
        pose({1, 1, 3}, {-90, -75, 0}, {0, 0, 1}),  // x at -90
    };
    for (const ArtVector& a : poses) {
        const ArtVector back = decompose(localMatrix(a));
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_NEAR(back[i], a[i], 2e-3f)
                << "entry " << i << " of pose with angles " << a[3] << " " << a[7] << " " << a[11];
        }
    }
}

// With x at +-90 degrees only y - z (x = 90) or y + z (x = -90) shows in the
// matrix; the decomposition puts it all into y and gives the same matrix.
TEST(ArtVector, GimbalLockPutsTheTurnIntoY) {
    struct Case {
        float x, y, z, expectedY;
    };
    for (const Case& c : {Case{90, 10, 40, -30}, Case{-90, 10, 40, 50}}) {
        const Mat4 m = localMatrix(pose({1, 1, 1}, {c.x, c.y, c.z}, {0, 0, 0}));
        const ArtVector back = decompose(m);
        EXPECT_NEAR(back[ArtVector::kRotateX], c.x, 1e-3f);
        EXPECT_NEAR(back[ArtVector::kRotateY], c.expectedY, 1e-3f) << "x " << c.x;
        EXPECT_NEAR(back[ArtVector::kRotateZ], 0.0f, 1e-3f) << "x " << c.x;
        expectNear(localMatrix(back), m, 1e-5f, "gimbal");
    }
}

TEST(ArtVector, InterpolationIsLinearWithoutWrappingAngles) {
    const ArtVector a = pose({1, 1, 1}, {0, 0, 170}, {0, 0, 0});
    const ArtVector b = pose({3, 1, 1}, {10, 0, -170}, {4, 0, 0});
    const ArtVector mid = interpolate(a, b, 0.5f);
    EXPECT_FLOAT_EQ(mid[ArtVector::kRotateZ], 0.0f);  // not 180
    EXPECT_FLOAT_EQ(mid[ArtVector::kRotateX], 5.0f);
    EXPECT_FLOAT_EQ(mid[ArtVector::kScaleX], 2.0f);
    EXPECT_FLOAT_EQ(mid[ArtVector::kTranslateX], 2.0f);
    EXPECT_FLOAT_EQ(interpolate(a, b, 0.25f)[ArtVector::kRotateZ], 85.0f);
    EXPECT_EQ(interpolate(a, b, 0.0f), a);
    EXPECT_EQ(interpolate(a, b, 1.0f), b);
}

}  // namespace
}  // namespace vorn
