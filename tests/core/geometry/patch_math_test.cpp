/*
 * Tests the patch math against independent reference evaluators: a Cox-de Boor NURBS evaluator,
 * segment polynomials for uniform cubic meshes and a Bernstein evaluator for Bezier meshes.
 * Surfaces are built from seeded random homogeneous control points, converted with toBezier,
 * optionally raised with elevateToCubic, and compared point by point over samples that include
 * every break. Further tests check evaluateSurface against the definition and its clamping outside
 * the range, exact control points for Bezier-ready knots, a worked elevation, and the inputs
 * checkSurface and uniformBSplineMesh must refuse. Control points are stored row by row with u
 * fastest, at index j * nu + i.
 */
#include "core/geometry/patch_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Vec3d = std::array<double, 3>;

// ---- References, written from the textbook definitions -------------------

// B-spline basis function N_{i,order}(x) by the Cox-de Boor recursion, with
// 0/0 taken as 0. The span holding x decides which degree-0 function is 1, so
// that the upper end of the range belongs to the last non-empty span.
double coxDeBoor(const std::vector<double>& U, int n, int order, int i, double x) {
    // Scans every span from order - 1 to n - 1 and keeps the last one with U[j] <= x and a nonzero
    // length, so x equal to U[n] still lands in the final span instead of none, and zero-length
    // spans from repeated knots are skipped.
    int span = -1;
    for (int j = order - 1; j < n; ++j) {
        if (U[j] <= x && U[j] < U[j + 1]) {
            span = j;
        }
    }
    // Recursion on degree r for basis index k; each level calls itself twice, which is acceptable
    // only because the orders tested stay at 8 or below.
    std::function<double(int, int)> N = [&](int k, int r) -> double {
        if (r == 0) {
            return k == span ? 1.0 : 0.0;
        }
        double value = 0.0;
        const double a = U[k + r] - U[k];
        // A zero-length knot interval makes the matching term vanish; dividing would give 0/0.
        if (a != 0.0) {
            value += (x - U[k]) / a * N(k, r - 1);
        }
        const double b = U[k + r + 1] - U[k + 1];
        if (b != 0.0) {
            value += (U[k + r + 1] - x) / b * N(k + 1, r - 1);
        }
        return value;
    };
    // Degree is order - 1, so order 4 starts the recursion at r = 3.
    return N(i, order - 1);
}

// Rational surface by definition: sums the homogeneous control points weighted by Nu[i] * Nv[j]
// over all nu * nv points, then divides x, y, z by the summed weight.
Vec3d referencePoint(const BSplineSurface& s, double u, double v) {
    const std::vector<double> U(s.uknots.begin(), s.uknots.end());
    const std::vector<double> V(s.vknots.begin(), s.vknots.end());
    // The u basis values do not depend on j, so they are computed once per call outside the v
    // loop.
    std::vector<double> Nu(static_cast<std::size_t>(s.nu));
    for (int i = 0; i < s.nu; ++i) {
        Nu[i] = coxDeBoor(U, s.nu, s.uorder, i, u);
    }
    std::array<double, 4> h{};
    for (int j = 0; j < s.nv; ++j) {
        const double nv = coxDeBoor(V, s.nv, s.vorder, j, v);
        for (int i = 0; i < s.nu; ++i) {
            for (int e = 0; e < 4; ++e) {
                h[e] += Nu[i] * nv * s.points[j * s.nu + i][e];
            }
        }
    }
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// The uniform cubic B-spline by its segment polynomials, control indices
// taken modulo the count in a periodic direction. Parameter x of a direction
// with `segs` segments runs over [3, 3 + segs].
std::array<double, 4> uniformWeights(double x, int segs, int& first) {
    // The segment index is capped at segs - 1 so the top of the range stays in the last segment
    // with t = 1. Example: segs = 2, x = 5 gives floor 2, capped to 1, t = 1, weights 0, 1/6, 4/6,
    // 1/6.
    const int seg = std::min(static_cast<int>(std::floor(x - 3.0)), segs - 1);
    const double t = x - 3.0 - seg;
    first = seg;
    const double t2 = t * t;
    const double t3 = t2 * t;
    return {(1 - t) * (1 - t) * (1 - t) / 6.0, (3 * t3 - 6 * t2 + 4) / 6.0,
            (-3 * t3 + 3 * t2 + 3 * t + 1) / 6.0, t3 / 6.0};
}

Vec3d uniformPoint(int nu, bool uper, int nv, bool vper, const std::vector<HPoint>& pts, double u,
                   double v) {
    int iu = 0;
    int iv = 0;
    // A periodic direction of n points has n segments, an open one n - 3; the four weights apply
    // to controls first .. first + 3.
    const auto bu = uniformWeights(u, uper ? nu : nu - 3, iu);
    const auto bv = uniformWeights(v, vper ? nv : nv - 3, iv);
    std::array<double, 4> h{};
    for (int b = 0; b < 4; ++b) {
        for (int a = 0; a < 4; ++a) {
            // The modulo wraps the four controls past the end in a periodic direction; in an open
            // one first + 3 is at most n - 1, so it has no effect there.
            const HPoint& p = pts[((iv + b) % nv) * nu + (iu + a) % nu];
            for (int e = 0; e < 4; ++e) {
                h[e] += bu[a] * bv[b] * p[e];
            }
        }
    }
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// The binomial C(n, i) is built by the product of (n - i + k) / k. Example n = 3, i = 2: 1 * 2 / 1
// = 2, then 2 * 3 / 2 = 3.
double bernstein(int n, int i, double t) {
    double c = 1.0;
    for (int k = 1; k <= i; ++k) {
        c = c * (n - i + k) / k;
    }
    return c * std::pow(t, i) * std::pow(1.0 - t, n - i);
}

// Locates x among the breaks: segment index and local parameter.
int segmentOf(const std::vector<float>& breaks, double x, double& local) {
    int i = 0;
    // Advances only while x is strictly past the next break, so x on an interior break belongs to
    // the lower segment with local = 1, and i never passes the last segment, so x beyond the end
    // extrapolates in it.
    while (i + 2 < static_cast<int>(breaks.size()) && x > breaks[i + 1]) {
        ++i;
    }
    local = (x - breaks[i]) / (static_cast<double>(breaks[i + 1]) - breaks[i]);
    return i;
}

Vec3d bezierPoint(const BezierMesh& m, double u, double v) {
    double su = 0.0;
    double sv = 0.0;
    const int pu = segmentOf(m.ubreaks, u, su);
    const int pv = segmentOf(m.vbreaks, v, sv);
    std::array<double, 4> h{};
    for (int b = 0; b <= m.vdegree; ++b) {
        for (int a = 0; a <= m.udegree; ++a) {
            const double w = bernstein(m.udegree, a, su) * bernstein(m.vdegree, b, sv);
            // Neighbouring patches share their boundary row and column, so patch pu starts at
            // column pu * udegree and patch pv at row pv * vdegree.
            const HPoint& p = m.points[(pv * m.vdegree + b) * m.nu + pu * m.udegree + a];
            for (int e = 0; e < 4; ++e) {
                h[e] += w * p[e];
            }
        }
    }
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

double distance(const Vec3d& a, const Vec3d& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Largest absolute Cartesian coordinate of the control points, after dividing by the weight; tests
// multiply their tolerances by it.
double extent(const std::vector<HPoint>& pts) {
    double m = 0.0;
    for (const HPoint& p : pts) {
        for (int e = 0; e < 3; ++e) {
            m = std::max(m, static_cast<double>(std::abs(p[e] / p[3])));
        }
    }
    return m;
}

// Random control points with weights in [wlo, whi], stored homogeneous.
std::vector<HPoint> randomPoints(int count, unsigned seed, float wlo, float whi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
    std::uniform_real_distribution<float> weight(wlo, whi);
    std::vector<HPoint> pts;
    for (int i = 0; i < count; ++i) {
        // With equal bounds the weight distribution is never drawn from, so non-rational surfaces
        // consume only coordinate draws.
        const float w = wlo == whi ? wlo : weight(rng);
        // Coordinates are drawn in [-5, 5) and multiplied by the weight, so the Cartesian points
        // stay in that box whatever the weight.
        pts.push_back({coord(rng) * w, coord(rng) * w, coord(rng) * w, w});
    }
    return pts;
}

BSplineSurface nurbs(int uorder, std::vector<float> uknots, int vorder, std::vector<float> vknots,
                     unsigned seed, bool rational = true) {
    BSplineSurface s;
    s.uorder = uorder;
    s.vorder = vorder;
    // Control point count per direction is knot count minus order; for example 10 knots at order 3
    // give 7.
    s.nu = static_cast<int>(uknots.size()) - uorder;
    s.nv = static_cast<int>(vknots.size()) - vorder;
    s.uknots = std::move(uknots);
    s.vknots = std::move(vknots);
    s.points = randomPoints(s.nu * s.nv, seed, rational ? 0.3f : 1.0f, rational ? 2.5f : 1.0f);
    return s;
}

// Parameters across [lo, hi]: the ends, every break and points in between.
std::vector<double> samples(const std::vector<float>& breaks) {
    std::vector<double> xs;
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        // Four fractions per segment, starting with 0, put a sample on every break but the last,
        // which is added after the loop; b breaks give 4 (b - 1) + 1 samples.
        for (double f : {0.0, 0.13, 0.5, 0.77}) {
            xs.push_back(breaks[i] + f * (static_cast<double>(breaks[i + 1]) - breaks[i]));
        }
    }
    xs.push_back(breaks.back());
    return xs;
}

// The mesh's structure agrees with its degrees and breaks.
void expectWellFormed(const BezierMesh& m) {
    ASSERT_GE(m.ubreaks.size(), 2u);
    ASSERT_GE(m.vbreaks.size(), 2u);
    // Shared boundaries make the grid degree * segments + 1 wide; two cubic segments need 7
    // columns.
    EXPECT_EQ(m.nu, m.udegree * static_cast<int>(m.ubreaks.size() - 1) + 1);
    EXPECT_EQ(m.nv, m.vdegree * static_cast<int>(m.vbreaks.size() - 1) + 1);
    ASSERT_EQ(m.points.size(), static_cast<std::size_t>(m.nu * m.nv));
    EXPECT_TRUE(std::is_sorted(m.ubreaks.begin(), m.ubreaks.end()));
    // No two adjacent breaks are equal, so no segment has zero length.
    EXPECT_TRUE(std::adjacent_find(m.ubreaks.begin(), m.ubreaks.end()) == m.ubreaks.end());
    EXPECT_TRUE(std::adjacent_find(m.vbreaks.begin(), m.vbreaks.end()) == m.vbreaks.end());
}

void expectSameSurface(const BezierMesh& m, const std::function<Vec3d(double, double)>& reference,
                       double scale) {
    for (double u : samples(m.ubreaks)) {
        for (double v : samples(m.vbreaks)) {
            const Vec3d want = reference(u, v);
            const Vec3d got = bezierPoint(m, u, v);
            // ASSERT stops at the first mismatch so one failure does not flood the log; the
            // tolerance is relative to the control-point extent.
            ASSERT_LE(distance(want, got), 1e-5 * scale) << "at u=" << u << " v=" << v;
        }
    }
}

// ---- The Bezier decomposition reproduces the surface ---------------------

struct UniformCase {
    const char* name;
    int nu;
    bool uperiodic;
    int nv;
    bool vperiodic;
    bool rational;
};

TEST(PatchMath, UniformMeshesDecomposeToTheSameSurface) {
    const UniformCase cases[] = {
        {"4x4", 4, false, 4, false, false},
        {"5x7", 5, false, 7, false, false},
        {"periodic u", 6, true, 5, false, false},
        {"periodic both", 5, true, 4, true, false},
        {"periodic u, 3 points", 3, true, 4, false, false},
        {"rational 5x7 periodic v", 5, false, 7, true, true},
    };
    for (const UniformCase& c : cases) {
        // Seeds derive from the counts so each case gets its own fixed points.
        SCOPED_TRACE(c.name);
        const std::vector<HPoint> pts =
            randomPoints(c.nu * c.nv, 7u + static_cast<unsigned>(c.nu * 13 + c.nv),
                         c.rational ? 0.5f : 1.0f, c.rational ? 2.0f : 1.0f);
        const BSplineSurface s = uniformBSplineMesh(c.nu, c.uperiodic, c.nv, c.vperiodic, pts);
        ASSERT_EQ(checkSurface(s), "");
        const BezierMesh m = toBezier(s);
        expectWellFormed(m);
        EXPECT_EQ(m.udegree, 3);
        EXPECT_EQ(m.vdegree, 3);
        // One segment per point of a periodic direction, nu - 3 otherwise,
        // breaks on the integer knots from 3 on.
        const int useg = c.uperiodic ? c.nu : c.nu - 3;
        const int vseg = c.vperiodic ? c.nv : c.nv - 3;
        ASSERT_EQ(m.ubreaks.size(), static_cast<std::size_t>(useg + 1));
        ASSERT_EQ(m.vbreaks.size(), static_cast<std::size_t>(vseg + 1));
        EXPECT_EQ(m.ubreaks.front(), 3.0f);
        EXPECT_EQ(m.ubreaks.back(), 3.0f + useg);
        EXPECT_EQ(m.vbreaks.back(), 3.0f + vseg);
        EXPECT_EQ(m.rational(), c.rational);
        // The reference is evaluated straight from the uniform control points and never sees the
        // B-spline built from them.
        expectSameSurface(
            m,
            [&](double u, double v) {
                return uniformPoint(c.nu, c.uperiodic, c.nv, c.vperiodic, pts, u, v);
            },
            extent(pts));
        // A closed direction wraps back to its start, so the Bezier mesh's first and last columns
        // must agree in homogeneous coordinates.
        if (c.uperiodic) {  // closed: the first and last columns coincide
            for (int r = 0; r < m.nv; ++r) {
                for (int e = 0; e < 4; ++e) {
                    EXPECT_NEAR(m.points[r * m.nu][e], m.points[r * m.nu + m.nu - 1][e], 1e-5);
                }
            }
        }
    }
}

struct NurbsCase {
    const char* name;
    BSplineSurface surface;
};

std::vector<NurbsCase> nurbsCases() {
    return {
        {"order 3 x 4, clamped, repeated interior knots",
         nurbs(3, {0, 0, 0, 1, 2, 2, 3, 4, 4, 4}, 4,
               {0, 0, 0, 0, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 3, 3, 3, 3}, 11)},
        {"order 4 x 3, unclamped, non-uniform",
         nurbs(4, {0, 0.5f, 1.7f, 2, 3, 3, 4.2f, 5, 6, 7}, 3, {-1, 0, 0, 1, 2.5f, 3, 4}, 12)},
        {"order 3, surplus end knots",
         nurbs(3, {0, 0, 0, 0, 1, 2, 2, 2}, 3, {0, 0, 0, 1, 1, 2, 2, 2}, 13)},
        {"order 2 x 3", nurbs(2, {0, 0, 1, 2, 2.5f, 3, 3}, 3, {0, 1, 2, 3, 4, 5, 6}, 14)},
        {"order 4 non-rational",
         nurbs(4, {0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3}, 4, {0, 1, 2, 3, 4, 5, 6, 7}, 15, false)},
        {"order 2 x 5",
         nurbs(2, {0, 0, 1, 2, 2.5f, 3, 3}, 5, {0, 0, 0, 0, 0, 1, 2, 2, 3, 3, 3, 3, 3}, 16)},
        {"order 8 x 2",
         nurbs(8, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3}, 2, {0, 0, 1, 2, 2}, 17)},
    };
}

TEST(PatchMath, NurbsDecomposeToTheSameSurface) {
    for (const NurbsCase& c : nurbsCases()) {
        SCOPED_TRACE(c.name);
        const BSplineSurface& s = c.surface;
        ASSERT_EQ(checkSurface(s), "");
        const BezierMesh m = toBezier(s);
        expectWellFormed(m);
        EXPECT_EQ(m.udegree, s.uorder - 1);
        EXPECT_EQ(m.vdegree, s.vorder - 1);
        EXPECT_EQ(m.ubreaks.front(), s.uknots[s.uorder - 1]);
        // The valid range runs from knot index order - 1 to knot index nu, and the breaks must
        // span exactly that.
        EXPECT_EQ(m.ubreaks.back(), s.uknots[s.nu]);
        EXPECT_EQ(m.vbreaks.front(), s.vknots[s.vorder - 1]);
        EXPECT_EQ(m.vbreaks.back(), s.vknots[s.nv]);
        const auto reference = [&](double u, double v) { return referencePoint(s, u, v); };
        expectSameSurface(m, reference, extent(s.points));

        BezierMesh cubic = m;
        // Orders up to 4 are degrees up to 3, which elevation must accept; any higher degree must
        // be refused.
        if (s.uorder <= 4 && s.vorder <= 4) {
            ASSERT_TRUE(elevateToCubic(cubic));
            EXPECT_EQ(cubic.udegree, 3);
            EXPECT_EQ(cubic.vdegree, 3);
            expectWellFormed(cubic);
            EXPECT_EQ(cubic.ubreaks, m.ubreaks);
            expectSameSurface(cubic, reference, extent(s.points));
        } else {
            EXPECT_FALSE(elevateToCubic(cubic));
            // On refusal the mesh must come back unchanged, points included.
            EXPECT_EQ(cubic.nu, m.nu);
            EXPECT_EQ(cubic.udegree, m.udegree);
            EXPECT_EQ(cubic.vdegree, m.vdegree);
            EXPECT_EQ(cubic.points, m.points);
        }
    }
}

TEST(PatchMath, EvaluateSurfaceFollowsTheDefinition) {
    for (const NurbsCase& c : nurbsCases()) {
        SCOPED_TRACE(c.name);
        const BSplineSurface& s = c.surface;
        const float u0 = s.uknots[s.uorder - 1];
        const float u1 = s.uknots[s.nu];
        const float v0 = s.vknots[s.vorder - 1];
        const float v1 = s.vknots[s.nv];
        for (int i = 0; i <= 10; ++i) {
            for (int j = 0; j <= 10; ++j) {
                // 11 x 11 samples include both ends, computed in float as evaluateSurface takes
                // them.
                const float u = u0 + (u1 - u0) * static_cast<float>(i) / 10.0f;
                const float v = v0 + (v1 - v0) * static_cast<float>(j) / 10.0f;
                const auto got = evaluateSurface(s, u, v);
                const Vec3d want = referencePoint(s, u, v);
                ASSERT_LE(distance(want, {got[0], got[1], got[2]}), 1e-5 * extent(s.points))
                    << "at u=" << u << " v=" << v;
            }
        }
        // Outside the range the surface is held at its edge.
        const auto below = evaluateSurface(s, u0 - 1.0f, v1 + 1.0f);
        const auto edge = evaluateSurface(s, u0, v1);
        // Compared exactly, so clamping must give the very same floats as evaluating at the corner
        // u0, v1.
        EXPECT_EQ(below, edge);
    }
}

TEST(PatchMath, BezierReadyKnotsKeepTheControlPoints) {
    // A clamped cubic whose interior knot already has multiplicity 3 is two
    // Bezier segments with the control points as they are.
    const BSplineSurface s = nurbs(4, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2}, 2, {0, 0, 1, 1}, 21);
    const BezierMesh m = toBezier(s);
    ASSERT_EQ(m.nu, 7);
    ASSERT_EQ(m.nv, 2);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        for (int e = 0; e < 4; ++e) {
            // Relative tolerance plus a small absolute term so coordinates near zero do not demand
            // exact equality.
            EXPECT_NEAR(m.points[i][e], s.points[i][e], 1e-6f * std::abs(s.points[i][e]) + 1e-6f);
        }
    }
    EXPECT_EQ(m.ubreaks, (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(m.vbreaks, (std::vector<float>{0, 1}));
}

TEST(PatchMath, ElevationOfAQuadraticSegment) {
    // Degree 2 -> 3: P0, (P0 + 2 P1) / 3, (2 P1 + P2) / 3, P2 along u;
    // degree 1 -> 3 along v: thirds of the edge.
    BezierMesh m;
    m.udegree = 2;
    m.vdegree = 1;
    m.nu = 3;
    m.nv = 2;
    m.points = {{0, 0, 0, 1}, {3, 3, 0, 1}, {6, 0, 0, 1}, {0, 0, 3, 1}, {3, 3, 3, 1}, {6, 0, 3, 1}};
    m.ubreaks = {0, 1};
    m.vbreaks = {0, 1};
    ASSERT_TRUE(elevateToCubic(m));
    ASSERT_EQ(m.nu, 4);
    ASSERT_EQ(m.nv, 4);
    // Worked along u from x 0, 3, 6: (0 + 2 * 3) / 3 = 2 and (2 * 3 + 6) / 3 = 4; y 0, 3, 0 gives
    // 0, 2, 2, 0. Along v, z from 0 to 3 in thirds equals the row index.
    const std::array<float, 4> xs{0, 2, 4, 6};
    const std::array<float, 4> ys{0, 2, 2, 0};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const HPoint& p = m.points[r * 4 + c];
            EXPECT_NEAR(p[0], xs[c], 1e-6);
            EXPECT_NEAR(p[1], ys[c], 1e-6);
            EXPECT_NEAR(p[2], static_cast<float>(r), 1e-6);
            EXPECT_EQ(p[3], 1.0f);
        }
    }
    EXPECT_FALSE(m.rational());
}

// ---- Refusals --------------------------------------------------------------

TEST(PatchMath, CheckSurfaceRefusesBadInput) {
    // Order 4 with 9 knots gives 5 u points, order 3 with 6 knots gives 3 v points, 15 in all;
    // each case spoils one copy of it.
    const BSplineSurface good = nurbs(4, {0, 0, 0, 0, 1, 2, 2, 2, 2}, 3, {0, 0, 0, 1, 1, 1}, 31);
    ASSERT_EQ(checkSurface(good), "");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(BSplineSurface&)> spoil;
    };
    const Case cases[] = {
        {"decreasing knots", [](BSplineSurface& s) { s.uknots[4] = 3; }},
        {"knot vector too short", [](BSplineSurface& s) { s.vknots.pop_back(); }},
        {"knot vector too long", [](BSplineSurface& s) { s.uknots.push_back(2); }},
        {"order 0", [](BSplineSurface& s) { s.uorder = 0; }},
        {"order 1",
         [](BSplineSurface& s) {
             // Four knots at order 1 keep the count of 3 consistent, so only the order itself can
             // be refused.
             s.vorder = 1;
             s.vknots.resize(4);
         }},
        {"order 9",
         [](BSplineSurface& s) {
             s.uorder = 9;
             // Padding with 2 keeps 14 - 9 = 5 points and sorted knots, leaving the order as the
             // only fault.
             s.uknots.resize(14, 2);
         }},
        {"negative order", [](BSplineSurface& s) { s.uorder = -4; }},
        {"fewer points than the order",
         [](BSplineSurface& s) {
             // Seven knots at order 4 give the 3 points set here and 3 * 3 = 9 points in all, so
             // only nu < order remains.
             s.nu = 3;
             s.uknots = {0, 0, 0, 0, 1, 1, 1};
             s.points.resize(9);
         }},
        {"zero count", [](BSplineSurface& s) { s.nv = 0; }},
        {"zero weight",
         [](BSplineSurface& s) {
             // All four homogeneous components are zero, weight included.
             s.points[4] = {0, 0, 0, 0};
         }},
        {"negative weight", [](BSplineSurface& s) { s.points[2][3] = -1; }},
        {"NaN weight", [nan](BSplineSurface& s) { s.points[2][3] = nan; }},
        {"infinite coordinate", [inf](BSplineSurface& s) { s.points[7][1] = inf; }},
        {"NaN knot", [nan](BSplineSurface& s) { s.vknots[3] = nan; }},
        {"too few points", [](BSplineSurface& s) { s.points.pop_back(); }},
        {"too many points",
         [](BSplineSurface& s) {
             s.points.push_back({0, 0, 0, 1});
         }},
        {"empty parameter range", [](BSplineSurface& s) { s.vknots = {1, 1, 1, 1, 1, 1}; }},
    };
    for (const Case& c : cases) {
        BSplineSurface s = good;
        c.spoil(s);
        EXPECT_NE(checkSurface(s), "") << c.name;
    }
}

TEST(PatchMath, TornSurfaceIsRefused) {
    // Order 3 with an interior knot of multiplicity 3: two separate pieces.
    const BSplineSurface torn = nurbs(3, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 2, {0, 0, 1, 1}, 41);
    EXPECT_NE(checkSurface(torn), "");
    // Multiplicity 2 (the degree) is sound.
    const BSplineSurface sharp = nurbs(3, {0, 0, 0, 1, 1, 2, 2, 2}, 2, {0, 0, 1, 1}, 42);
    EXPECT_EQ(checkSurface(sharp), "");
}

TEST(PatchMath, UniformMeshCounts) {
    struct Case {
        int nu;
        bool uperiodic;
        int nv;
        bool vperiodic;
        int points;
        bool sound;
    };
    // The cases show the rule: an open direction needs at least 4 points, a periodic one at least
    // 3, and the point count must equal nu * nv; -4 x -4 matches 16 points and is still unsound.
    const Case cases[] = {
        {4, false, 4, false, 16, true},  {3, false, 4, false, 12, false},
        {3, true, 4, false, 12, true},   {2, true, 4, false, 8, false},
        {4, false, 3, true, 12, true},   {4, false, 2, true, 8, false},
        {4, false, 4, false, 15, false}, {4, false, 4, false, 17, false},
        {0, false, 4, false, 0, false},  {-4, false, -4, false, 16, false},
    };
    for (const Case& c : cases) {
        const BSplineSurface s = uniformBSplineMesh(
            c.nu, c.uperiodic, c.nv, c.vperiodic,
            std::vector<HPoint>(static_cast<std::size_t>(c.points), HPoint{1, 2, 3, 1}));
        // checkSurface is called a second time only to print its message when the expectation
        // fails.
        EXPECT_EQ(checkSurface(s).empty(), c.sound)
            << c.nu << (c.uperiodic ? "p" : "") << " x " << c.nv << (c.vperiodic ? "p" : "") << ", "
            << c.points << " points: " << checkSurface(s);
    }
}

}  // namespace
}  // namespace vorn
