/*
 * Cuts a quadric into pieces along 2n angular steps of pi/n, a full turn, handing each piece to
 * the sink as soon as it is built. Cones and disks give a triangle per step, cylinders a quad, and
 * spheres a column of n quads per step. Positions go through m as points and normals as
 * directions; s is the angle over 2 pi, and t runs along the surface.
 */
#include "core/geometry/quadric_tessellation.h"

#include <algorithm>
#include <cmath>

namespace vorn {
namespace {

float lerp(float a, float b, float f) { return (b - a) * f + a; }

Vec3 scale(const Vec3& v, float f) { return {v[0] * f, v[1] * f, v[2] * f}; }

Vec3 direction(const Vec3& v, const Mat4& m) { return transformDirection(v, m); }

}  // namespace

void tessellateQuadric(const Quadric& q, const Mat4& m, const QuadricSink& sink) {
    const int n = q.segments;
    const float step = kPi / static_cast<float>(n);
    RenderVertex piece[4];
    // Fills slot k of the single piece array that every step reuses, so the sink sees those
    // vertices only until the next piece overwrites them.
    auto put = [&](int k, Vec3 p, Vec3 normal, float s, float t) {
        Vec3 c = transformPoint(p, m);
        Vec3 d = direction(normal, m);
        piece[k] = {c[0], c[1], c[2], d[0], d[1], d[2], s, t};
    };
    const auto& p = q.parameters;
    for (int i = 0; i < 2 * n; ++i) {
        float t0 = static_cast<float>(i) * step;
        float t1 = static_cast<float>(i + 1) * step;
        float c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
        float u0 = t0 / (2 * kPi), u1 = t1 / (2 * kPi);
        switch (q.kind) {
            case QuadricKind::Cone: {
                float h = p[0], r = p[1];
                // (h cos, h sin, r) is perpendicular to the slope from a rim point (r cos, r sin,
                // 0) to the apex (0, 0, h). The apex takes the mean of the two edge normals and
                // the mean s, so with n = 4 the first piece has s 0 and 0.125 at the rim and
                // 0.0625 at the apex.
                Vec3 n0{h * c0, h * s0, r}, n1{h * c1, h * s1, r};
                put(0, {r * c0, r * s0, 0}, n0, u0, 0);
                put(1, {r * c1, r * s1, 0}, n1, u1, 0);
                put(2, {0, 0, h}, scale(add(n0, n1), 0.5f), (t0 + t1) / (4 * kPi), 1);
                sink(piece, 3);
                break;
            }
            case QuadricKind::Cylinder: {
                float r = p[0], z0 = p[1], z1 = p[2];
                put(0, {r * c0, r * s0, z0}, {c0, s0, 0}, u0, 0);
                put(1, {r * c1, r * s1, z0}, {c1, s1, 0}, u1, 0);
                put(2, {r * c1, r * s1, z1}, {c1, s1, 0}, u1, 1);
                put(3, {r * c0, r * s0, z1}, {c0, s0, 0}, u0, 1);
                sink(piece, 4);
                break;
            }
            case QuadricKind::Disk: {
                float h = p[0], r = p[1];
                put(0, {0, 0, h}, {0, 0, 1}, (u0 + u1) / 2, 0);
                put(1, {r * c0, r * s0, h}, {0, 0, 1}, u0, 1);
                put(2, {r * c1, r * s1, h}, {0, 0, 1}, u1, 1);
                sink(piece, 3);
                break;
            }
            case QuadricKind::Sphere: {
                float r = p[0];
                // A zero radius returns before any piece, since zmin and zmax are divided by it.
                if (r == 0) return;
                // The bands between zmin and zmax.
                float zmin = std::clamp(std::min(p[1], p[2]) / r, -1.0f, 1.0f);
                float zmax = std::clamp(std::max(p[1], p[2]) / r, -1.0f, 1.0f);
                // Polar angle from the bottom pole: z = -1 gives 0 and z = 1 gives pi, so zmin =
                // -r and zmax = r cover the whole sphere; the clamps keep acos defined.
                float phiMin = std::acos(-zmin);
                float phiMax = std::acos(-zmax);
                for (int j = 0; j < n; ++j) {
                    float f0 = lerp(phiMin, phiMax, static_cast<float>(j) / static_cast<float>(n));
                    float f1 = lerp(phiMin, phiMax, static_cast<float>(j + 1) / static_cast<float>(n));
                    float z0 = -std::cos(f0), z1 = -std::cos(f1), r0 = std::sin(f0), r1 = std::sin(f1);
                    // t runs from 0 to 1 over the bands whatever zmin and zmax are.
                    float v0 = static_cast<float>(j) / static_cast<float>(n);
                    float v1 = static_cast<float>(j + 1) / static_cast<float>(n);
                    // Unit-sphere points serve as normals and, scaled by r, as positions.
                    Vec3 a{r0 * c0, r0 * s0, z0}, b{r0 * c1, r0 * s1, z0}, c{r1 * c1, r1 * s1, z1},
                        d{r1 * c0, r1 * s0, z1};
                    put(0, scale(a, r), a, u0, v0);
                    put(1, scale(b, r), b, u1, v0);
                    put(2, scale(c, r), c, u1, v1);
                    put(3, scale(d, r), d, u0, v1);
                    sink(piece, 4);
                }
                break;
            }
        }
    }
}

}  // namespace vorn
