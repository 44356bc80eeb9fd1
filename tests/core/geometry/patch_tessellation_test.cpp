/*
 * Tests that the patch tessellator turns bicubic Bezier meshes, bilinear meshes and B-spline
 * surfaces into triangles handed to a sink. Each test gathers the emitted pieces in a Collected
 * and checks triangle counts, texture coordinates, normals and positions. Positions are compared
 * against reference evaluators written here in doubles: Bernstein sums for Bezier meshes and the
 * Cox-de Boor recursion for B-splines. expectWatertight finds cracks by grouping vertices on
 * identical (s, t), and expectSphere checks an exact rational sphere. Input the library rejects
 * must produce no pieces at all.
 */
#include "core/geometry/patch_tessellation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "core/geometry/patch_math.h"
#include "core/geometry/render_vertex.h"

namespace vorn {
namespace {

using Vec3d = std::array<double, 3>;
using Triangle = std::array<RenderVertex, 3>;

// Gathers what the tessellator passes to a PieceSink: three-vertex pieces are kept as triangles,
// and any other count is only tallied so tests can assert that none appear. The lambda captures
// this, so the Collected must outlive every call through the sink.
struct Collected {
    std::vector<Triangle> triangles;
    int otherPieces = 0;
    PieceSink sink() {
        return [this](const RenderVertex* v, int count) {
            if (count == 3) {
                triangles.push_back({v[0], v[1], v[2]});
            } else {
                ++otherPieces;
            }
        };
    }
};

// ---- References ------------------------------------------------------------

double bernstein(int n, int i, double t) {
    // Builds the binomial coefficient C(n, i) incrementally, multiplying before dividing so each
    // step stays an exact integer; for n=3, i=2: c=1*2/1=2, then 2*3/2=3.
    double c = 1.0;
    for (int k = 1; k <= i; ++k) {
        c = c * (n - i + k) / k;
    }
    // std::pow(0, 0) is 1, so at t=0 only i=0 is nonzero and at t=1 only i=n is.
    return c * std::pow(t, i) * std::pow(1.0 - t, n - i);
}

// A point of a Bezier patch mesh of degree d both ways, at (u, v) measured in
// patches: patch floor(u), local parameter u - floor(u).
Vec3d bezierMeshPoint(int nu, int nv, int d, const std::vector<HPoint>& pts, double u, double v) {
    // A mesh has (nu-1)/d patches per direction; the clamp sends u at the far end into the last
    // patch with local parameter 1. For nu=7, d=3 there are 2 patches, and u=2.0 maps to patch 1
    // at local 1.0.
    const int pu = std::min(static_cast<int>(u), (nu - 1) / d - 1);
    const int pv = std::min(static_cast<int>(v), (nv - 1) / d - 1);
    std::array<double, 4> h{};
    for (int b = 0; b <= d; ++b) {
        for (int a = 0; a <= d; ++a) {
            const double w = bernstein(d, a, u - pu) * bernstein(d, b, v - pv);
            for (int e = 0; e < 4; ++e) {
                // Neighbouring patches share their edge row and column, so patch pu starts at
                // column pu*d; points are stored row-major with nu per row.
                h[e] += w * pts[(pv * d + b) * nu + pu * d + a][e];
            }
        }
    }
    // Control points hold weight-premultiplied coordinates, so the blended sum is divided by the
    // blended weight.
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// B-spline basis by the Cox-de Boor recursion (0/0 = 0); the upper end of
// the range belongs to the last non-empty span.
double coxDeBoor(const std::vector<float>& U, int n, int order, int i, int r, double x) {
    if (r == 0) {
        // The loop keeps the last span satisfying U[j] <= x among non-empty spans from order-1 to
        // n-1. At the top end x == U[n], this is the last non-empty span rather than no span at
        // all.
        int span = -1;
        for (int j = order - 1; j < n; ++j) {
            if (U[j] <= x && U[j] < U[j + 1]) {
                span = j;
            }
        }
        return i == span ? 1.0 : 0.0;
    }
    double value = 0.0;
    // A zero-length knot interval drops its term, which is the 0/0 = 0 rule.
    if (U[i + r] != U[i]) {
        value += (x - U[i]) / (U[i + r] - U[i]) * coxDeBoor(U, n, order, i, r - 1, x);
    }
    if (U[i + r + 1] != U[i + 1]) {
        value += (U[i + r + 1] - x) / (U[i + r + 1] - U[i + 1]) *
                 coxDeBoor(U, n, order, i + 1, r - 1, x);
    }
    return value;
}

// Sums every control point weighted by the tensor product of the two bases, each of degree
// order-1. Points are row-major with u varying fastest, and rows whose v basis is zero are
// skipped.
Vec3d nurbsPoint(const BSplineSurface& s, double u, double v) {
    std::array<double, 4> h{};
    for (int j = 0; j < s.nv; ++j) {
        const double bv = coxDeBoor(s.vknots, s.nv, s.vorder, j, s.vorder - 1, v);
        if (bv == 0.0) {
            continue;
        }
        for (int i = 0; i < s.nu; ++i) {
            const double bu = coxDeBoor(s.uknots, s.nu, s.uorder, i, s.uorder - 1, u);
            for (int e = 0; e < 4; ++e) {
                h[e] += bu * bv * s.points[j * s.nu + i][e];
            }
        }
    }
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

Vec3d position(const RenderVertex& v) {
    return {v.x, v.y, v.z};
}

Vec3d normal(const RenderVertex& v) {
    return {v.nx, v.ny, v.nz};
}

double length(const Vec3d& a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

double distance(const Vec3d& a, const Vec3d& b) {
    return length({a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

// A fixed seed makes the points repeatable. Coordinates are premultiplied by the weight, so
// dividing by w recovers a point in [-5, 5]; without rational, w is 1.
std::vector<HPoint> randomPoints(int count, unsigned seed, bool rational) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
    std::uniform_real_distribution<float> weight(0.4f, 2.0f);
    std::vector<HPoint> pts;
    for (int i = 0; i < count; ++i) {
        const float w = rational ? weight(rng) : 1.0f;
        // A braced list evaluates its elements left to right, so the three coord draws land in x,
        // y, z order on every compiler.
        pts.push_back({coord(rng) * w, coord(rng) * w, coord(rng) * w, w});
    }
    return pts;
}

BezierMesh bicubicMesh(int nu, int nv, std::vector<HPoint> pts) {
    BezierMesh m;
    m.nu = nu;
    m.nv = nv;
    m.points = std::move(pts);
    return m;
}

// Vertices with the same texture coordinates are the same point wherever
// sub-patches and patches meet: no cracks. On a smooth surface they also
// carry the same normal.
void expectWatertight(const std::vector<Triangle>& tris, bool smooth) {
    // Keys are exact floats, so shared corners must get bit-identical texture coordinates as well
    // as bit-identical positions.
    std::map<std::pair<float, float>, RenderVertex> seen;
    for (const Triangle& tri : tris) {
        for (const RenderVertex& v : tri) {
            const auto [it, fresh] = seen.emplace(std::make_pair(v.s, v.t), v);
            if (!fresh) {
                ASSERT_EQ(position(it->second), position(v)) << "s=" << v.s << " t=" << v.t;
                if (smooth) {
                    ASSERT_LE(distance(normal(it->second), normal(v)), 1e-6)
                        << "s=" << v.s << " t=" << v.t;
                }
            }
        }
    }
}

// ---- Bicubic meshes --------------------------------------------------------

TEST(PatchTessellation, OneBicubicPatchIsThirtyTwoTriangles) {
    Collected out;
    tessellateBicubicMesh(bicubicMesh(4, 4, randomPoints(16, 1, false)), out.sink());
    // Sub-patch corners fall every 0.75 control units, so a 3-unit patch has 4x4 cells of two
    // triangles each: 32.
    EXPECT_EQ(out.triangles.size(), 32u);
    EXPECT_EQ(out.otherPieces, 0);
    expectWatertight(out.triangles, true);
}

TEST(PatchTessellation, BicubicVerticesLieOnTheSurface) {
    struct Case {
        int nu;
        int nv;
        bool rational;
    };
    for (const Case c :
         {Case{4, 4, false}, Case{7, 4, false}, Case{7, 10, true}, Case{10, 7, true}}) {
        SCOPED_TRACE(testing::Message() << c.nu << "x" << c.nv << (c.rational ? " rational" : ""));
        const std::vector<HPoint> pts =
            randomPoints(c.nu * c.nv, 2u + static_cast<unsigned>(c.nu), c.rational);
        Collected out;
        tessellateBicubicMesh(bicubicMesh(c.nu, c.nv, pts), out.sink());
        // For a 7x10 mesh this gives 2*3 = 6 patches, so 192 triangles.
        const std::size_t patches = static_cast<std::size_t>((c.nu - 1) / 3 * ((c.nv - 1) / 3));
        ASSERT_EQ(out.triangles.size(), 32u * patches);
        // Random control points are not tangent-continuous across patch edges, so normals are
        // compared only when there is a single patch.
        expectWatertight(out.triangles, patches == 1);
        for (const Triangle& tri : out.triangles) {
            for (const RenderVertex& v : tri) {
                // s, t in control-point units: s * (nu - 1) / 3 counts patches.
                const double u = v.s * (c.nu - 1) / 3.0;
                const double w = v.t * (c.nv - 1) / 3.0;
                const Vec3d want = bezierMeshPoint(c.nu, c.nv, 3, pts, u, w);
                // The tolerance is scaled by the coordinate range of 5, since float output is
                // compared with a double reference.
                ASSERT_LE(distance(want, position(v)), 1e-5 * 5.0) << "s=" << v.s << " t=" << v.t;
            }
        }
    }
}

TEST(PatchTessellation, TextureCoordinatesRunOverTheWholeMesh) {
    const int nu = 7;
    const int nv = 10;
    const std::vector<HPoint> pts = randomPoints(nu * nv, 3, false);
    Collected out;
    tessellateBicubicMesh(bicubicMesh(nu, nv, pts), out.sink());
    std::vector<float> ss;
    std::vector<float> ts;
    for (const Triangle& tri : out.triangles) {
        for (const RenderVertex& v : tri) {
            ss.push_back(v.s);
            ts.push_back(v.t);
            // The mesh's corner control points are its corner vertices.
            for (const auto& [s, t, index] :
                 {std::tuple{0.0f, 0.0f, 0}, std::tuple{1.0f, 0.0f, nu - 1},
                  std::tuple{0.0f, 1.0f, (nv - 1) * nu}, std::tuple{1.0f, 1.0f, nv * nu - 1}}) {
                // Exact float comparison is sound here because the corner texture coordinates are
                // asserted below to be exactly 0 and 1.
                if (v.s == s && v.t == t) {
                    EXPECT_NEAR(v.x, pts[index][0], 1e-5);
                    EXPECT_NEAR(v.y, pts[index][1], 1e-5);
                    EXPECT_NEAR(v.z, pts[index][2], 1e-5);
                }
            }
        }
    }
    std::sort(ss.begin(), ss.end());
    ss.erase(std::unique(ss.begin(), ss.end()), ss.end());
    std::sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    // Sub-patch corners every 0.75 control points: 9 columns over 6 units,
    // 13 rows over 9 units, from exactly 0 to exactly 1.
    ASSERT_EQ(ss.size(), 9u);
    ASSERT_EQ(ts.size(), 13u);
    EXPECT_EQ(ss.front(), 0.0f);
    EXPECT_EQ(ss.back(), 1.0f);
    EXPECT_EQ(ts.front(), 0.0f);
    EXPECT_EQ(ts.back(), 1.0f);
    EXPECT_FLOAT_EQ(ss[1], 0.75f / 6.0f);
    EXPECT_FLOAT_EQ(ts[1], 0.75f / 9.0f);
}

// With x = i and y = j, position equals the parameter scaled by 3, so a 0.25 sub-patch step
// becomes 0.75 in x and y.
TEST(PatchTessellation, NormalsOfAFlatPatchAreTheReversedTangentCross) {
    // u along x, v along y: du x dv is +z, so the normals are -z; the
    // triangles share the diagonal from sub-patch corner (0,0) to (1,1).
    std::vector<HPoint> pts;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            pts.push_back({static_cast<float>(i), static_cast<float>(j), 0.0f, 1.0f});
        }
    }
    Collected out;
    tessellateBicubicMesh(bicubicMesh(4, 4, pts), out.sink());
    ASSERT_EQ(out.triangles.size(), 32u);
    for (std::size_t i = 0; i < out.triangles.size(); ++i) {
        const Triangle& tri = out.triangles[i];
        for (const RenderVertex& v : tri) {
            EXPECT_EQ(normal(v), (Vec3d{0.0, 0.0, -1.0}));
        }
        // Both triangles of a cell start at its (0,0) corner; the first
        // goes on to (1,0) then (1,1), the second to (1,1) then (0,1).
        const RenderVertex& a = tri[0];
        const float step = 0.75f;
        // Triangles come in pairs per cell, so even indices are the first triangle of a cell and
        // odd indices the second.
        if (i % 2 == 0) {
            EXPECT_FLOAT_EQ(tri[1].x - a.x, step);
            EXPECT_FLOAT_EQ(tri[1].y - a.y, 0.0f);
            EXPECT_FLOAT_EQ(tri[2].x - a.x, step);
            EXPECT_FLOAT_EQ(tri[2].y - a.y, step);
        } else {
            EXPECT_FLOAT_EQ(tri[1].x - a.x, step);
            EXPECT_FLOAT_EQ(tri[1].y - a.y, step);
            EXPECT_FLOAT_EQ(tri[2].x - a.x, 0.0f);
            EXPECT_FLOAT_EQ(tri[2].y - a.y, step);
        }
    }
}

// The exact rational sphere of radius 1: quadratic quarter circles around z
// (9 points) times a quadratic half circle from the south to the north pole
// (5 points), whose end rows collapse to the poles.
BSplineSurface unitSphere() {
    // h is cos 45°, the weight of the middle control point of each quadratic 90° arc.
    const double h = std::sqrt(0.5);
    const double circle[9][3] = {{1, 0, 1},   {1, 1, h},  {0, 1, 1},  {-1, 1, h}, {-1, 0, 1},
                                 {-1, -1, h}, {0, -1, 1}, {1, -1, h}, {1, 0, 1}};
    const double profile[5][3] = {{0, -1, 1}, {1, -1, h}, {1, 0, 1}, {1, 1, h}, {0, 1, 1}};
    BSplineSurface s;
    s.nu = 9;
    s.uorder = 3;
    // Doubled interior knots split u into 4 quadratic quarter-circle pieces over [0, 4], and v
    // into 2 pieces over [0, 2]. That makes 8 patches, which is where the 4*2*32 triangle count
    // below comes from.
    s.uknots = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    s.nv = 5;
    s.vorder = 3;
    s.vknots = {0, 0, 0, 1, 1, 2, 2, 2};
    for (const auto& p : profile) {
        for (const auto& c : circle) {
            // The weights multiply, and coordinates are premultiplied by w. x and y are the circle
            // point scaled by the profile radius p[0], and z is the profile height p[1].
            const double w = c[2] * p[2];
            s.points.push_back({static_cast<float>(c[0] * p[0] * w),
                                static_cast<float>(c[1] * p[0] * w), static_cast<float>(p[1] * w),
                                static_cast<float>(w)});
        }
    }
    return s;
}

// Every vertex on the unit sphere, every normal radial, all on the same side.
void expectSphere(const std::vector<Triangle>& tris) {
    int outward = 0;
    int inward = 0;
    for (const Triangle& tri : tris) {
        for (const RenderVertex& v : tri) {
            const Vec3d p = position(v);
            const Vec3d n = normal(v);
            ASSERT_NEAR(length(p), 1.0, 1e-5);
            ASSERT_NEAR(length(n), 1.0, 1e-5) << "at " << p[0] << " " << p[1] << " " << p[2];
            const double c = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
            // For unit vectors, |n·p| > 0.999 keeps each normal within about 2.6° of radial. The
            // sign is tallied to require one orientation everywhere, including at the collapsed
            // pole rows.
            ASSERT_GT(std::abs(c), 0.999) << "at " << p[0] << " " << p[1] << " " << p[2];
            (c > 0 ? outward : inward) += 1;
        }
    }
    EXPECT_TRUE(outward == 0 || inward == 0) << outward << " outward, " << inward << " inward";
}

TEST(PatchTessellation, SphereNormalsAreConsistent) {
    const BSplineSurface sphere = unitSphere();
    // An empty string from checkSurface is what marks the surface as accepted.
    ASSERT_EQ(checkSurface(sphere), "");
    Collected nurbs;
    tessellateNurbs(sphere, nurbs.sink());
    ASSERT_EQ(nurbs.triangles.size(), 4u * 2u * 32u);
    expectSphere(nurbs.triangles);
    expectWatertight(nurbs.triangles, true);

    // The same sphere raised to a rational bicubic mesh.
    BezierMesh cubic = toBezier(sphere);
    // elevateToCubic works in place and reports success; the quadratic mesh from toBezier must
    // become cubic before the bicubic tessellator can take it.
    ASSERT_TRUE(elevateToCubic(cubic));
    Collected bicubic;
    tessellateBicubicMesh(cubic, bicubic.sink());
    ASSERT_EQ(bicubic.triangles.size(), 4u * 2u * 32u);
    expectSphere(bicubic.triangles);
}

// ---- NURBS -----------------------------------------------------------------

TEST(PatchTessellation, NurbsVerticesLieOnTheSurface) {
    struct Case {
        const char* name;
        int uorder;
        std::vector<float> uknots;
        int vorder;
        std::vector<float> vknots;
        std::size_t patches;
    };
    // Each patch count is the number of non-empty knot spans inside the domain. For example, the
    // first u vector has domain knots 2..4.2 with spans [2,3) and [3,4.2), because 3 is doubled;
    // its v vector has spans [0,1) and [1,2.5).
    const Case cases[] = {
        {"order 4 x 3, unclamped",
         4,
         {0, 0.5f, 1.7f, 2, 3, 3, 4.2f, 5, 6, 7},
         3,
         {-1, 0, 0, 1, 2.5f, 3, 4},
         2 * 2},
        {"order 5 x 2", 5, {0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2}, 2, {0, 0, 1, 2, 2}, 2 * 2},
        {"order 2 x 2", 2, {0, 0, 1, 3, 3}, 2, {0, 0, 5, 5}, 2 * 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BSplineSurface s;
        s.uorder = c.uorder;
        s.uknots = c.uknots;
        // The control point count is the knot count minus the order.
        s.nu = static_cast<int>(c.uknots.size()) - c.uorder;
        s.vorder = c.vorder;
        s.vknots = c.vknots;
        s.nv = static_cast<int>(c.vknots.size()) - c.vorder;
        s.points = randomPoints(s.nu * s.nv, 9, true);
        ASSERT_EQ(checkSurface(s), "");
        Collected out;
        tessellateNurbs(s, out.sink());
        ASSERT_EQ(out.triangles.size(), 32u * c.patches);
        // Random rational points give no smoothness, so only positions are compared at shared
        // corners.
        expectWatertight(out.triangles, false);
        // The valid domain runs from knot order-1 to knot n, and s and t map linearly across it
        // from 0 to 1.
        const double u0 = s.uknots[s.uorder - 1];
        const double u1 = s.uknots[s.nu];
        const double v0 = s.vknots[s.vorder - 1];
        const double v1 = s.vknots[s.nv];
        float smin = 1.0f;
        float smax = 0.0f;
        for (const Triangle& tri : out.triangles) {
            for (const RenderVertex& v : tri) {
                smin = std::min({smin, v.s, v.t});
                smax = std::max({smax, v.s, v.t});
                const Vec3d want = nurbsPoint(s, u0 + v.s * (u1 - u0), v0 + v.t * (v1 - v0));
                ASSERT_LE(distance(want, position(v)), 5e-5) << "s=" << v.s << " t=" << v.t;
            }
        }
        EXPECT_EQ(smin, 0.0f);
        EXPECT_EQ(smax, 1.0f);
    }
}

TEST(PatchTessellation, UnsoundInputGivesNoPieces) {
    Collected out;
    // A 3-wide mesh is not 3k+1 points wide, and the next mesh has only 15 points for 4x4. The
    // first bilinear mesh is a single column with no cell, and the second has 3 points for a 2x2
    // grid. Nothing may reach the sink for any of them, including the sphere with a decreasing
    // knot.
    tessellateBicubicMesh(bicubicMesh(3, 4, randomPoints(12, 4, false)), out.sink());
    tessellateBicubicMesh(bicubicMesh(4, 4, randomPoints(15, 4, false)), out.sink());
    tessellateBilinearMesh(1, 4, randomPoints(4, 4, false), out.sink());
    tessellateBilinearMesh(2, 2, randomPoints(3, 4, false), out.sink());
    BSplineSurface bad = unitSphere();
    bad.uknots[5] = 0.5f;  // decreasing
    tessellateNurbs(bad, out.sink());
    EXPECT_TRUE(out.triangles.empty());
    EXPECT_EQ(out.otherPieces, 0);
}

// ---- Bilinear meshes -------------------------------------------------------

TEST(PatchTessellation, BilinearCellsAreTwoTriangles) {
    // P11 is (4, 4, 2) with w=2, so after division it is (2, 2, 1).
    const std::vector<HPoint> pts = {{0, 0, 0, 1}, {2, 0, 0, 1}, {0, 2, 1, 1}, {4, 4, 2, 2}};
    Collected out;
    tessellateBilinearMesh(2, 2, pts, out.sink());
    ASSERT_EQ(out.triangles.size(), 2u);
    // (P00, P10, P11) and (P00, P11, P01); P11 given with w = 2.
    const std::array<std::array<float, 5>, 6> want = {{{0, 0, 0, 0, 0},
                                                       {2, 0, 0, 1, 0},
                                                       {2, 2, 1, 1, 1},
                                                       {0, 0, 0, 0, 0},
                                                       {2, 2, 1, 1, 1},
                                                       {0, 2, 1, 0, 1}}};
    for (int i = 0; i < 6; ++i) {
        // i / 3 selects the triangle and i % 3 the vertex within it.
        const RenderVertex& v = out.triangles[i / 3][i % 3];
        EXPECT_EQ((std::array<float, 5>{v.x, v.y, v.z, v.s, v.t}), want[i]) << i;
        // Bilinear pieces carry zero normals.
        EXPECT_EQ(normal(v), (Vec3d{0, 0, 0}));
    }
}

TEST(PatchTessellation, BilinearTextureCoordinates) {
    const int nu = 3;
    const int nv = 5;
    Collected out;
    tessellateBilinearMesh(nu, nv, randomPoints(nu * nv, 5, false), out.sink());
    // 2 cells across times 4 cells down, with two triangles each.
    ASSERT_EQ(out.triangles.size(), 2u * 2u * 4u);
    for (const Triangle& tri : out.triangles) {
        for (const RenderVertex& v : tri) {
            // s in halves, t in quarters.
            EXPECT_EQ(v.s * 2.0f, std::round(v.s * 2.0f));
            EXPECT_EQ(v.t * 4.0f, std::round(v.t * 4.0f));
        }
    }
    expectWatertight(out.triangles, true);
    // The last cell's second triangle is (P00, P11, P01), so its middle vertex is the mesh's far
    // corner.
    EXPECT_EQ(out.triangles.back()[1].s, 1.0f);
    EXPECT_EQ(out.triangles.back()[1].t, 1.0f);
}

}  // namespace
}  // namespace vorn
