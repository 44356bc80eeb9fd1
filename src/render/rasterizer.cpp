/*
 * Implements the Rasterizer declared in rasterizer.h. setResolution() and then setView() fix the
 * view extents w1_, h1_, left_ and bottom_, which clip(), project() and view() all read. fill()
 * runs prepare(), which assigns normals, clips against the four side planes and projects into
 * buffer coordinates, and then draw(). draw() either splits a polygon into left and right chains
 * for one depth-tested scan, or, for general polygons, builds even-odd parity over fan triangles
 * and then shades. draw() and scanConvert() touch only the buffer, rows and scratch they are
 * given, so calls on disjoint Rows can share one buffer.
 */
#include "render/rasterizer.h"

#include <algorithm>
#include <cmath>

#include "platform/message_log.h"

namespace vorn {
namespace {

// setView multiplies by this and divides by 180 to turn the field of view from degrees into
// radians.
constexpr float kViewPi = 3.141592f;  // the view and texture constant

float lerp(float a, float b, float f) { return (b - a) * f + a; }

// The eight components of a vertex as an array, for interpolation.
float* fields(RenderVertex& v) { return &v.x; }
// mix walks eight consecutive floats starting at x, so this relies on RenderVertex keeping those
// components contiguous from x onwards.
const float* fields(const RenderVertex& v) { return &v.x; }

// A polygon whose projected corners are not all finite numbers (degenerate
// or overflowing transformations) cannot be drawn.
bool finite(const RenderVertex* v, int count) {
    // Only x, y and z are checked; after project() the z slot holds 1/z.
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].z)) return false;
    }
    return true;
}

// Interpolates all eight components linearly, including normal and texture coordinates: f = 0
// gives a and f = 1 gives b.
RenderVertex mix(const RenderVertex& a, const RenderVertex& b, float f) {
    RenderVertex r;
    const float* pa = fields(a);
    const float* pb = fields(b);
    float* pr = fields(r);
    for (int k = 0; k < 8; ++k) pr[k] = pa[k] * (1 - f) + pb[k] * f;
    return r;
}

}  // namespace

void Rasterizer::setResolution(int width, int height) {
    imageWidth_ = width;
    imageHeight_ = height;
}

void Rasterizer::setView(float fieldOfView) {
    // h1_ is the view height at distance 1; a 90 degree field gives tan(45°) = 1, so h1_ = 2.
    h1_ = 2.0f * std::tan(fieldOfView * 0.5f * kViewPi / 180.0f);
    float aspect = static_cast<float>(imageWidth_) / static_cast<float>(imageHeight_);
    // Reads the resolution, so setResolution() must come first. At 320 x 240 with h1_ = 2 this
    // gives w1_ = 2.667, left_ = -1.333 and bottom_ = -1, a view centred on the axis.
    w1_ = h1_ * static_cast<float>(imageWidth_) / static_cast<float>(imageHeight_);
    left_ = aspect * (-h1_) * 0.5f;
    bottom_ = -h1_ / 2.0f;
}

Rasterizer::View Rasterizer::view() const {
    // Uses the buffer's size, not the picture's, so it matches the coordinates project() produces.
    return {w1_, h1_, left_, bottom_, static_cast<float>(buffer_.width()), static_cast<float>(buffer_.height())};
}

// Inverts project(): the pixel gives x/z and y/z (y flipped because row 0 is the top), and both
// are multiplied by z = 1/w.
Vec3 Rasterizer::View::cameraPoint(float px, float py, float w) const {
    float z = 1.0f / w;
    return {(px / bufferWidth * w1 + left) * z, ((1.0f - py / bufferHeight) * h1 + bottom) * z, z};
}

// Only the sign of dot(centroid, n) is used, so the centroid is left as an unscaled sum. A
// positive dot means the normal points away from the eye at the origin, so it is flipped. A
// zero-length sum (a degenerate face) gets (0, 0, -1).
void Rasterizer::faceNormal(RenderVertex* v, int count, bool orient, Vec3& n) {
    n = {0, 0, 0};
    Vec3 centroid{0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const RenderVertex& a = v[i];
        const RenderVertex& b = v[(i + 1) % count];
        n[0] += a.y * b.z - a.z * b.y;
        n[1] += a.z * b.x - a.x * b.z;
        n[2] += a.x * b.y - a.y * b.x;
        centroid = add(centroid, {a.x, a.y, a.z});
    }
    float len = length(n);
    n = len > 0 ? Vec3{-n[0] / len, -n[1] / len, -n[2] / len} : Vec3{0, 0, -1};
    if (orient && dot(centroid, n) > 0) n = negate(n);
    for (int i = 0; i < count; ++i) {
        RenderVertex& p = v[i];
        // Only a normal that is exactly zero counts as missing; any other vertex normal is kept,
        // and with orient it is flipped when it opposes the face normal.
        if (p.nx == 0 && p.ny == 0 && p.nz == 0) {
            p.nx = n[0];
            p.ny = n[1];
            p.nz = n[2];
        } else if (orient && p.nx * n[0] + p.ny * n[1] + p.nz * n[2] < 0) {
            p.nx = -p.nx;
            p.ny = -p.ny;
            p.nz = -p.nz;
        }
    }
}

int Rasterizer::clip(RenderVertex* vertices, int count) {
    // Each plane passes through the eye: x - left_ z > 0 means x/z > left_, and the other three
    // bound x/z and y/z by left_ + w1_, bottom_ and bottom_ + h1_. There is no near or far plane.
    const float planes[4][4] = {
        // a x + b y + c z > 0
        {1, 0, -left_, 0},
        {-1, 0, left_ + w1_, 0},
        {0, 1, -bottom_, 0},
        {0, -1, bottom_ + h1_, 0},
    };
    RenderVertex* from = vertices;
    RenderVertex* to = scratch_;
    bool warned = false;
    for (const auto& plane : planes) {
        int out = 0;
        auto value = [&](const RenderVertex& p) { return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z; };
        auto emit = [&](const RenderVertex& p) {
            // Once the output is full, further vertices are dropped and the message is logged once
            // per call.
            if (out >= kMaxVertices - 1) {
                if (!warned) log_.append("Too many points");
                warned = true;
                return;
            }
            to[out++] = p;
        };
        for (int i = 0; i < count; ++i) {
            const RenderVertex& p0 = from[i];
            const RenderVertex& p1 = from[(i + 1) % count];
            float d0 = value(p0);
            float d1 = value(p1);
            bool in0 = d0 > 0;
            bool in1 = d1 > 0;
            if (in0) emit(p0);
            // With d0 = 2 and d1 = -1 the crossing lies at f = 2 / 3 from p0, where the plane
            // value is 0.
            if (in0 != in1) {
                // Interpolated from the inside end.
                if (in0) {
                    emit(mix(p0, p1, d0 / (d0 - d1)));
                } else {
                    emit(mix(p1, p0, d1 / (d1 - d0)));
                }
            }
        }
        count = out;
        // Passes alternate between the caller's array and scratch_, so an even number of passes
        // leaves the result in `vertices`.
        std::swap(from, to);
    }
    // Four passes end where they started.
    return count;
}

void Rasterizer::project(RenderVertex* v, int count) const {
    const float bw = static_cast<float>(buffer_.width());
    const float bh = static_cast<float>(buffer_.height());
    for (int i = 0; i < count; ++i) {
        RenderVertex& p = v[i];
        // Replacing z with w = 1/z and scaling the normal by w makes them vary linearly across the
        // screen, which scanConvert relies on when it interpolates them with lerp.
        float w = 1.0f / p.z;
        p.x = ((p.x / p.z - left_) / w1_) * bw;
        p.y = (1.0f - (p.y / p.z - bottom_) / h1_) * bh;
        p.z = w;
        p.nx *= w;
        p.ny *= w;
        p.nz *= w;
    }
}

void Rasterizer::splitChains(const RenderVertex* v, int count, Scratch& scratch, Chain& left, Chain& right) {
    int top = 0;
    int bottom = 0;
    // On ties the first vertex found is kept as top or bottom.
    for (int i = 1; i < count; ++i) {
        if (v[i].y < v[top].y) top = i;
        if (v[i].y > v[bottom].y) bottom = i;
    }
    int na = 0;
    // Both chains run from top to bottom, one forwards and one backwards, and both contain both
    // end vertices.
    for (int i = top;; i = (i + 1) % count) {
        scratch.left[na++] = v[i];
        if (i == bottom) break;
    }
    int nb = 0;
    for (int i = top;; i = (i + count - 1) % count) {
        scratch.right[nb++] = v[i];
        if (i == bottom) break;
    }
    auto area = [](const RenderVertex* c, int n) {
        float a = 0;
        // This sums x times dy along the chain. Both chains span the same rows, so the one with
        // the smaller sum lies further left.
        for (int k = 0; k + 1 < n; ++k) a += (c[k + 1].y - c[k].y) * (c[k + 1].x + c[k].x);
        return a;
    };
    Chain a{scratch.left, na};
    Chain b{scratch.right, nb};
    if (area(b.v, b.count) < area(a.v, a.count)) std::swap(a, b);
    left = a;
    right = b;
}

bool Rasterizer::Rows::meets(int begin, int end) const {
    if (stripe == 0) return begin < end;
    // contains() is constant within a run, so one row per run is tested. With stripe 8, r jumps
    // from 3 to 8 and then to 16.
    for (int r = begin; r < end; r = (r / stripe + 1) * stripe) {
        if (contains(r)) return true;
    }
    return false;
}

void Rasterizer::scanConvert(FrameBuffer& buffer_, const Chain& left, const Chain& right, int mode, const Rows& rows,
                             PixelShader& shader) {
    // Rows and columns are counted in int: coordinates far outside the
    // buffer are first brought to its border (the values interpolated stay
    // exact).
    const float rowLimit = static_cast<float>(buffer_.height() + 1);
    // Rows whose centre r + 0.5 lies from yTop up to yBottom are drawn. For example, yTop 2.3
    // gives r0 = 2, and yBottom 5.4 gives rLast = 4, since the centre 5.5 is past the bottom.
    const float columnLimit = static_cast<float>(buffer_.width() + 1);
    const float yTop = std::clamp(left.v[0].y, -1.0f, rowLimit);
    const float yBottom = std::clamp(left.v[left.count - 1].y, -1.0f, rowLimit);
    int r0 = static_cast<int>(std::floor(yTop + 0.5f));
    // No row centre falls inside the polygon.
    if (static_cast<float>(r0) + 0.5f > yBottom) return;
    int rLast = static_cast<int>(std::floor(yBottom + 0.5f)) - 1;
    r0 = std::max(r0, 0);
    rLast = std::min(rLast, buffer_.height() - 1);
    const int width = buffer_.width();
    // Attributes interpolated along the chains: x, w, n.w (3), s, t.
    auto at = [](const Chain& c, int& edge, float yc, float out[7]) {
        while (edge + 2 < c.count && c.v[edge + 1].y < yc) ++edge;
        const RenderVertex& a = c.v[edge];
        const RenderVertex& b = c.v[edge + 1];
        float dy = b.y - a.y;
        float f = dy != 0 ? (yc - a.y) / dy : 0;
        out[0] = lerp(a.x, b.x, f);
        out[1] = lerp(a.z, b.z, f);
        out[2] = lerp(a.nx, b.nx, f);
        out[3] = lerp(a.ny, b.ny, f);
        out[4] = lerp(a.nz, b.nz, f);
        out[5] = lerp(a.s, b.s, f);
        out[6] = lerp(a.t, b.t, f);
    };
    int leftEdge = 0;
    int rightEdge = 0;
    for (int r = r0; r <= rLast; ++r) {
        if (!rows.contains(r)) continue;
        float yc = static_cast<float>(r) + 0.5f;
        float l[7];
        float rr[7];
        at(left, leftEdge, yc, l);
        at(right, rightEdge, yc, rr);
        // Columns use the same centre rule as rows: c0 is the first centre at or right of the left
        // edge, and c1 the last one left of the right edge.
        int c0 = static_cast<int>(std::floor(std::clamp(l[0], -1.0f, columnLimit) + 0.5f));
        int c1 = static_cast<int>(std::floor(std::clamp(rr[0], -1.0f, columnLimit) + 0.5f)) - 1;
        if (c1 < c0) continue;
        float span = rr[0] - l[0];
        float step[6];
        float value[6];
        // Values start at the first column's centre. A zero-width span takes its midpoint.
        // value[0] is w, value[1..3] the normal times w, and value[4] and value[5] are s and t.
        float f0 = span != 0 ? (static_cast<float>(c0) + 0.5f - l[0]) / span : 0.5f;
        for (int k = 0; k < 6; ++k) {
            step[k] = span != 0 ? (rr[k + 1] - l[k + 1]) / span : 0;
            value[k] = l[k + 1] + (rr[k + 1] - l[k + 1]) * f0;
        }
        // Columns left of the buffer are stepped over.
        int first = std::max(c0, 0);
        if (first > c0) {
            for (int k = 0; k < 6; ++k) value[k] += step[k] * static_cast<float>(first - c0);
        }
        int last = std::min(c1, width - 1);
        FramePixel* row = buffer_.row(r);
        for (int c = first; c <= last; ++c) {
            FramePixel& p = row[c];
            if (mode == 1) {
                p.parity ^= 1;
            } else if ((mode == 0 || p.parity != 0) && p.depth < value[0]) {
                shader.shade(p, static_cast<float>(c) + 0.5f, yc, value[0], &value[1], value[4], value[5]);
                p.depth = value[0];
            }
            for (int k = 0; k < 6; ++k) value[k] += step[k];
        }
    }
}

// Uses the members projected_ and chains_, so calls to fill() cannot run at once on one
// Rasterizer; Rows{} means every row.
Rasterizer::Fill Rasterizer::fill(RenderVertex* v, int count, bool general, PixelShader& shader) {
    int n = 0;
    Fill result = prepare(v, count, projected_, n);
    if (n > 0) draw(buffer_, projected_, n, general, Rows{}, chains_, shader);
    return result;
}

Rasterizer::Fill Rasterizer::prepare(RenderVertex* v, int count, RenderVertex* projected, int& projectedCount) {
    projectedCount = 0;
    Vec3 n;
    // Normals are assigned before clipping so that clipped vertices interpolate them.
    faceNormal(v, count, true, n);
    count = clip(v, count);
    // A polygon clipped away, or one that does not project to finite numbers, reports Drawn with
    // projectedCount 0.
    if (count < 3) return Fill::Drawn;
    if (count >= kMaxVertices) return Fill::TooManyPoints;
    std::copy(v, v + count, projected);
    project(projected, count);
    if (!finite(projected, count)) return Fill::Drawn;
    projectedCount = count;
    return Fill::Drawn;
}

void Rasterizer::draw(FrameBuffer& buffer_, const RenderVertex* projected, int count, bool general, const Rows& rows,
                      Scratch& scratch, PixelShader& shader) {
    // A single span per row is only correct when every row crosses the polygon once.
    if (!general) {
        Chain left, right;
        splitChains(projected, count, scratch, left, right);
        scanConvert(buffer_, left, right, 0, rows, shader);
        return;
    }
    // Even-odd fill: parity first over every fan triangle, then shading
    // where the parity is set.
    float minX = projected[0].x, maxX = minX, minY = projected[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min(minX, projected[i].x);
        maxX = std::max(maxX, projected[i].x);
        minY = std::min(minY, projected[i].y);
        maxY = std::max(maxY, projected[i].y);
    }
    // The bounds, brought into the buffer before they are counted in int.
    auto column = [&](float x) {
        return static_cast<int>(std::clamp(x, 0.0f, static_cast<float>(buffer_.width() - 1)));
    };
    auto row = [&](float y) {
        return static_cast<int>(std::clamp(y, 0.0f, static_cast<float>(buffer_.height() - 1)));
    };
    // The box is widened by a pixel before clamping, and parity is cleared only in the rows of
    // `rows`, so draws on other rows are not disturbed.
    int x0 = column(std::floor(minX) - 1);
    int x1 = column(std::ceil(maxX) + 1);
    int y0 = row(std::floor(minY) - 1);
    int y1 = row(std::ceil(maxY) + 1);
    for (int y = y0; y <= y1; ++y) {
        if (!rows.contains(y)) continue;
        FramePixel* row = buffer_.row(y);
        for (int x = x0; x <= x1; ++x) row[x].parity = 0;
    }
    // Pass 1 toggles parity over each fan triangle from vertex 0, so a pixel covered an odd number
    // of times is inside. Pass 2 shades those pixels with the depth test.
    for (int pass = 1; pass <= 2; ++pass) {
        for (int i = 1; i + 1 < count; ++i) {
            RenderVertex tri[3] = {projected[0], projected[i], projected[i + 1]};
            Chain left, right;
            splitChains(tri, 3, scratch, left, right);
            scanConvert(buffer_, left, right, pass, rows, shader);
        }
    }
}

}  // namespace vorn
