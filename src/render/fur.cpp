/*
 * Grows hairs over a polygon. grow() scales s and t by the fur's densities, so one unit is one
 * hair spacing, and splits the polygon into two vertex chains running from its least to its
 * greatest t. At each whole t it samples both chains for a left and right edge point, and at each
 * whole s between them places a randomly jittered hair root. drawHair() then builds the hair's
 * quadrilateral and tip and hands them to the painter. The random state persists across calls, so
 * the hairs depend on the order polygons are grown.
 */
#include "render/fur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorn {
namespace {

float lerp(float a, float b, float f) { return (b - a) * f + a; }

Vec3 scale(const Vec3& v, float f) { return {v[0] * f, v[1] * f, v[2] * f}; }

}  // namespace

// Linear congruential step; the unsigned state wraps modulo 2^32 and bits 16 to 30 give 0 to
// 32767.
int FurGrower::random() {
    randomState_ = randomState_ * 1103515245u + 12345u;
    return static_cast<int>((randomState_ >> 16) & 0x7FFF);
}

void FurGrower::grow(const RenderVertex* polygon, int count, const ShadingState& sh, HairPainter& painter) {
    const float densityS = sh.furDensity[0];
    const float densityT = sh.furDensity[1];
    // Negated tests also reject NaN densities.
    if (!(densityS > 0) || !(densityT > 0)) return;
    // Two chains by t (rows) with s as the column axis.
    RenderVertex local[kMaxPolygon];
    for (int i = 0; i < count; ++i) {
        local[i] = polygon[i];
        local[i].s *= densityS;
        local[i].t *= densityT;
    }
    // On ties the first vertex found is kept.
    int top = 0, bottom = 0;
    for (int i = 1; i < count; ++i) {
        if (local[i].t < local[top].t) top = i;
        if (local[i].t > local[bottom].t) bottom = i;
    }
    std::vector<RenderVertex> a, b;
    // Both chains start at top and end at bottom, a walking forward through the corners and b
    // backward.
    for (int i = top;; i = (i + 1) % count) {
        a.push_back(local[i]);
        if (i == bottom) break;
    }
    for (int i = top;; i = (i + count - 1) % count) {
        b.push_back(local[i]);
        if (i == bottom) break;
    }
    // Sum of s over t along a chain; the swap makes a the chain with smaller s, the left edge.
    auto area = [](const std::vector<RenderVertex>& c) {
        float sum = 0;
        for (std::size_t k = 0; k + 1 < c.size(); ++k) sum += (c[k + 1].t - c[k].t) * (c[k + 1].s + c[k].s);
        return sum;
    };
    if (area(b) < area(a)) std::swap(a, b);
    const float tMin = local[top].t;
    const float tMax = local[bottom].t;
    constexpr float kTolerance = 0.000005f;
    struct Sample {
        Vec3 p, n, dp;
        float s;
    };
    // Uses the first segment whose t range, widened by the tolerance, holds t; nearly flat
    // segments are skipped to avoid dividing by a tiny dt. dp is the change of position per unit
    // t.
    auto sampleChain = [&](const std::vector<RenderVertex>& c, float t, Sample& out) {
        for (std::size_t k = 0; k + 1 < c.size(); ++k) {
            const RenderVertex& p0 = c[k];
            const RenderVertex& p1 = c[k + 1];
            if (t < p0.t - kTolerance || t > p1.t + kTolerance) continue;
            float dt = p1.t - p0.t;
            if (dt <= kTolerance) continue;
            float f = (t - p0.t) / dt;
            out.p = {lerp(p0.x, p1.x, f), lerp(p0.y, p1.y, f), lerp(p0.z, p1.z, f)};
            out.n = {lerp(p0.nx, p1.nx, f), lerp(p0.ny, p1.ny, f), lerp(p0.nz, p1.nz, f)};
            out.dp = scale(Vec3{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, 1.0f / dt);
            out.s = lerp(p0.s, p1.s, f);
            return true;
        }
        return false;
    };
    const std::array<float, 3> baseColor = sh.color;
    // A polygon that would carry more rows or columns of hairs than any
    // picture could show (or a nonsensical density) grows none.
    constexpr float kMostHairsPerSide = 4096;
    // The negated test also stops on NaN.
    if (!(tMax - tMin <= kMostHairsPerSide)) return;
    // floor(tMin) may lie below both chains; that row then finds no sample and is skipped.
    for (float j = std::floor(tMin); j <= tMax; j += 1) {
        Sample l, r;
        if (!sampleChain(a, j, l) || !sampleChain(b, j, r)) continue;
        float span = r.s - l.s;
        // u is the change of position per unit s across the row.
        Vec3 u = span != 0 ? scale(subtract(r.p, l.p), 1.0f / span) : Vec3{0, 0, 0};
        float la = lengthSquared(l.dp), lb = lengthSquared(r.dp);
        // Tangent along t: the two edges' average when their lengths agree, otherwise the shorter
        // one.
        Vec3 v = std::fabs(la - lb) <= kTolerance ? scale(add(l.dp, r.dp), 0.5f) : (la < lb ? l.dp : r.dp);
        if (!(r.s - l.s <= kMostHairsPerSide)) continue;
        // Example: l.s 1.5 and r.s 4.2 give hairs at s 2, 3 and 4.
        for (float i = std::ceil(l.s); i <= r.s; i += 1) {
            float f = span != 0 ? (i - l.s) / span : 0;
            Vec3 p = {lerp(l.p[0], r.p[0], f), lerp(l.p[1], r.p[1], f), lerp(l.p[2], r.p[2], f)};
            Vec3 n = {lerp(l.n[0], r.n[0], f), lerp(l.n[1], r.n[1], f), lerp(l.n[2], r.n[2], f)};
            // Three draws per hair in fixed order, each mapped into [-1, 1].
            float r1 = static_cast<float>(random()) / 32767.0f * 2 - 1;
            float r2 = static_cast<float>(random()) / 32767.0f * 2 - 1;
            float r3 = static_cast<float>(random()) / 32767.0f * 2 - 1;
            // The root moves up to half a spacing along u and along v.
            Vec3 root = add(p, add(scale(u, 0.5f * r1), scale(v, 0.5f * r2)));
            std::array<float, 3> color = baseColor;
            if (sh.model == kModelPaintedPlasticFur) {
                // Looked up at the unscaled s and t; channels are rescaled from 0..255 to 0..1.
                painter.texel(i / densityS, j / densityT, color);
                for (float& ch : color) ch /= 255.0f;
            }
            drawHair(sh, root, u, v, n, r3, color, painter);
        }
    }
}

// furAngle is in degrees: a is half of it in radians, b all of it. The quad reaches half the fur
// length, leaning at a, and the tip reaches the full length varied by up to 10 percent, leaning at
// b. Example: furAngle 90 leans the quad 45 degrees and lays the tip along v.
void FurGrower::drawHair(const ShadingState& sh, const Vec3& root, const Vec3& u, const Vec3& v, const Vec3& n,
                         float r3, const std::array<float, 3>& color, HairPainter& painter) {
    Vec3 uh = normalize(u), vh = normalize(v), nh = normalize(n);
    float h = sh.furWidth * 0.5f;
    float a = sh.furAngle * kPi / 360.0f;
    float b = sh.furAngle * kPi / 180.0f;
    Vec3 offset = add(scale(vh, sh.furLength * 0.5f * std::sin(a)), scale(nh, sh.furLength * 0.5f * std::cos(a)));
    Vec3 c0 = subtract(root, scale(uh, h));
    Vec3 c1 = add(c0, offset);
    Vec3 c3 = add(root, scale(uh, h));
    Vec3 c2 = add(c3, offset);
    float tipLength = (1 + 0.1f * r3) * sh.furLength;
    Vec3 tip = add(root, add(scale(vh, tipLength * std::sin(b)), scale(nh, tipLength * std::cos(b))));
    // quad[1] and quad[2] are the raised corners that the tip triangle shares.
    const Vec3 quad[4] = {c0, c1, c2, c3};
    painter.hair(quad, tip, color);
}

}  // namespace vorn
