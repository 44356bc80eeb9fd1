#include "core/geometry/patch_tessellation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// Each Bezier patch is refined once into the control net of its 4 x 4
// sub-patches (de Casteljau halving, twice in each direction, on homogeneous
// points), projected, and the 5 x 5 sub-patch corners are turned into
// vertices. A corner's normal comes from the net next to it, so the
// sub-patches meeting at a corner share one vertex. All buffers belong to the
// tessellator and are sized once per mesh.

namespace vorn {
namespace {

constexpr int kSplits = 4;  // sub-patches along each side of a patch
constexpr int kMaxDegree = 7;

using DPoint = std::array<double, 4>;
using Vec3 = std::array<double, 3>;

std::size_t at(int row, int column, int width) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(column);
}

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 scaled(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 project(const DPoint& p) {
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
}

// Splits a Bezier curve of degree d at its middle.
void halve(const DPoint* in, int d, DPoint* left, DPoint* right) {
    std::array<DPoint, kMaxDegree + 1> w;
    std::copy(in, in + d + 1, w.begin());
    left[0] = w[0];
    right[d] = w[d];
    for (int r = 1; r <= d; ++r) {
        for (int i = 0; i <= d - r; ++i) {
            for (int e = 0; e < 4; ++e) {
                w[i][e] = 0.5 * (w[i][e] + w[i + 1][e]);
            }
        }
        left[r] = w[0];
        right[d - r] = w[d - r];
    }
}

// The control points of the four quarters of a Bezier curve of degree d,
// consecutive quarters sharing their end point: 4 d + 1 points.
void quarter(const DPoint* in, int d, DPoint* out) {
    std::array<DPoint, kMaxDegree + 1> left;
    std::array<DPoint, kMaxDegree + 1> right;
    halve(in, d, left.data(), right.data());
    halve(left.data(), d, out, out + d);
    halve(right.data(), d, out + 2 * d, out + 3 * d);
}

bool shapeFits(const BezierMesh& mesh) {
    return mesh.udegree >= 1 && mesh.udegree <= kMaxDegree && mesh.vdegree >= 1 &&
           mesh.vdegree <= kMaxDegree && mesh.nu > mesh.udegree && mesh.nv > mesh.vdegree &&
           mesh.points.size() == at(mesh.nv, 0, mesh.nu);
}

class PatchTessellator {
  public:
    // `s` and `t` give the texture coordinate at every sub-patch corner
    // column (row) of the whole mesh: kSplits * patches + 1 values.
    PatchTessellator(const BezierMesh& mesh, std::vector<float> s, std::vector<float> t)
        : mesh_(mesh),
          du_(mesh.udegree),
          dv_(mesh.vdegree),
          width_(kSplits * du_ + 1),
          height_(kSplits * dv_ + 1),
          s_(std::move(s)),
          t_(std::move(t)),
          rows_(at(dv_ + 1, 0, width_)),
          column_(static_cast<std::size_t>(dv_ + 1)),
          columnOut_(static_cast<std::size_t>(height_)),
          net_(at(height_, 0, width_)) {}

    void run(const PieceSink& sink) {
        const int upatches = (mesh_.nu - 1) / du_;
        const int vpatches = (mesh_.nv - 1) / dv_;
        for (int pv = 0; pv < vpatches; ++pv) {
            for (int pu = 0; pu < upatches; ++pu) {
                refine(pu * du_, pv * dv_);
                makeCorners(pu, pv);
                emit(sink);
            }
        }
    }

  private:
    // The projected control net of the 4 x 4 sub-patches of the patch whose
    // first control column and row are `col` and `row`.
    void refine(int col, int row) {
        std::array<DPoint, kMaxDegree + 1> line;
        for (int r = 0; r <= dv_; ++r) {
            for (int c = 0; c <= du_; ++c) {
                const HPoint& p = mesh_.points[at(row + r, col + c, mesh_.nu)];
                line[c] = {p[0], p[1], p[2], p[3]};
            }
            quarter(line.data(), du_, rows_.data() + at(r, 0, width_));
        }
        for (int c = 0; c < width_; ++c) {
            for (int r = 0; r <= dv_; ++r) {
                column_[r] = rows_[at(r, c, width_)];
            }
            quarter(column_.data(), dv_, columnOut_.data());
            for (int r = 0; r < height_; ++r) {
                net_[at(r, c, width_)] = project(columnOut_[r]);
            }
        }
        Vec3 lo = net_[0];
        Vec3 hi = net_[0];
        for (const Vec3& p : net_) {
            for (int e = 0; e < 3; ++e) {
                lo[e] = std::min(lo[e], p[e]);
                hi[e] = std::max(hi[e], p[e]);
            }
        }
        const Vec3 extent = sub(hi, lo);
        tiny_ = 1e-20 * dot(extent, extent);
    }

    // The tangent at net point (c, r) along u (or v): the difference to the
    // next net point inwards. Where that vanishes (a collapsed edge) the
    // following points of the sub-patch along the same line are tried, then
    // the same difference one net line further inwards (a pole).
    Vec3 tangent(int c, int r, bool alongU) const {
        const int along = alongU ? c : r;
        const int across = alongU ? r : c;
        const int alongSize = alongU ? width_ : height_;
        const int acrossSize = alongU ? height_ : width_;
        const int alongDegree = alongU ? du_ : dv_;
        const int acrossDegree = alongU ? dv_ : du_;
        auto point = [&](int a, int b) -> const Vec3& {
            return alongU ? net_[at(b, a, width_)] : net_[at(a, b, width_)];
        };
        const int step = along + 1 < alongSize ? 1 : -1;
        for (int m = 1; m <= alongDegree; ++m) {
            const Vec3 d = scaled(sub(point(along + step * m, across), point(along, across)), step);
            if (dot(d, d) > tiny_) {
                return d;
            }
        }
        const int acrossStep = across + 1 < acrossSize ? 1 : -1;
        for (int m = 1; m <= acrossDegree; ++m) {
            const int b = across + acrossStep * m;
            const Vec3 d = scaled(sub(point(along + step, b), point(along, b)), step);
            if (dot(d, d) > tiny_) {
                return d;
            }
        }
        return {0.0, 0.0, 0.0};
    }

    void makeCorners(int pu, int pv) {
        for (int j = 0; j <= kSplits; ++j) {
            for (int k = 0; k <= kSplits; ++k) {
                const int c = k * du_;
                const int r = j * dv_;
                const Vec3& p = net_[at(r, c, width_)];
                // Reversed cross product of the tangents.
                Vec3 n = cross(tangent(c, r, false), tangent(c, r, true));
                const double length = std::sqrt(dot(n, n));
                n = length > 0.0 && std::isfinite(length) ? scaled(n, 1.0 / length)
                                                          : Vec3{0.0, 0.0, 0.0};
                RenderVertex& v = corners_[at(j, k, kSplits + 1)];
                v.x = static_cast<float>(p[0]);
                v.y = static_cast<float>(p[1]);
                v.z = static_cast<float>(p[2]);
                v.nx = static_cast<float>(n[0]);
                v.ny = static_cast<float>(n[1]);
                v.nz = static_cast<float>(n[2]);
                v.s = s_[static_cast<std::size_t>(pu * kSplits + k)];
                v.t = t_[static_cast<std::size_t>(pv * kSplits + j)];
            }
        }
    }

    // Two triangles per sub-patch, split along its (0, 0) - (1, 1) diagonal.
    void emit(const PieceSink& sink) const {
        std::array<RenderVertex, 3> tri;
        for (int j = 0; j < kSplits; ++j) {
            for (int k = 0; k < kSplits; ++k) {
                const RenderVertex& c00 = corners_[at(j, k, kSplits + 1)];
                const RenderVertex& c10 = corners_[at(j, k + 1, kSplits + 1)];
                const RenderVertex& c11 = corners_[at(j + 1, k + 1, kSplits + 1)];
                const RenderVertex& c01 = corners_[at(j + 1, k, kSplits + 1)];
                tri = {c00, c10, c11};
                sink(tri.data(), 3);
                tri = {c00, c11, c01};
                sink(tri.data(), 3);
            }
        }
    }

    const BezierMesh& mesh_;
    int du_;
    int dv_;
    int width_;   // net points per row: kSplits * du_ + 1
    int height_;  // net rows: kSplits * dv_ + 1
    std::vector<float> s_;
    std::vector<float> t_;
    std::vector<DPoint> rows_;  // the patch's rows refined along u
    std::vector<DPoint> column_;
    std::vector<DPoint> columnOut_;
    std::vector<Vec3> net_;
    double tiny_ = 0.0;  // squared length below which a difference counts as zero
    std::array<RenderVertex, (kSplits + 1) * (kSplits + 1)> corners_{};
};

// Texture coordinates in control-point units: patch i of degree d starts at
// control column d * i, its sub-patch corners are d / 4 apart.
std::vector<float> controlPointUnits(int n, int degree) {
    const int patches = (n - 1) / degree;
    std::vector<float> values(static_cast<std::size_t>(patches * kSplits + 1));
    for (int i = 0; i < patches; ++i) {
        for (int k = 0; k <= kSplits; ++k) {
            values[static_cast<std::size_t>(i * kSplits + k)] =
                (static_cast<float>(degree * i) + 0.25f * static_cast<float>(degree * k)) /
                static_cast<float>(n - 1);
        }
    }
    return values;
}

// Texture coordinates over the parameter range given by the segment breaks.
std::vector<float> parameterUnits(const std::vector<float>& breaks) {
    const double lo = breaks.front();
    const double range = static_cast<double>(breaks.back()) - lo;
    const std::size_t segments = breaks.size() - 1;
    std::vector<float> values(segments * kSplits + 1);
    for (std::size_t i = 0; i < segments; ++i) {
        for (int k = 0; k <= kSplits; ++k) {
            const double f = static_cast<double>(k) / kSplits;
            const double x = breaks[i] * (1.0 - f) + breaks[i + 1] * f;
            values[i * kSplits + static_cast<std::size_t>(k)] =
                static_cast<float>((x - lo) / range);
        }
    }
    return values;
}

}  // namespace

void tessellateBicubicMesh(const BezierMesh& mesh, const PieceSink& sink) {
    if (!shapeFits(mesh)) {
        return;
    }
    PatchTessellator tessellator(mesh, controlPointUnits(mesh.nu, mesh.udegree),
                                 controlPointUnits(mesh.nv, mesh.vdegree));
    tessellator.run(sink);
}

void tessellateBilinearMesh(int nu, int nv, const std::vector<HPoint>& points,
                            const PieceSink& sink) {
    if (nu < 2 || nv < 2 || points.size() != at(nv, 0, nu)) {
        return;
    }
    auto vertex = [&](int i, int j) {
        const HPoint& p = points[at(j, i, nu)];
        RenderVertex v{};
        v.x = p[0] / p[3];
        v.y = p[1] / p[3];
        v.z = p[2] / p[3];
        v.s = static_cast<float>(i) / static_cast<float>(nu - 1);
        v.t = static_cast<float>(j) / static_cast<float>(nv - 1);
        return v;
    };
    std::array<RenderVertex, 3> tri;
    for (int j = 0; j + 1 < nv; ++j) {
        for (int i = 0; i + 1 < nu; ++i) {
            const RenderVertex p00 = vertex(i, j);
            const RenderVertex p10 = vertex(i + 1, j);
            const RenderVertex p11 = vertex(i + 1, j + 1);
            const RenderVertex p01 = vertex(i, j + 1);
            tri = {p00, p10, p11};
            sink(tri.data(), 3);
            tri = {p00, p11, p01};
            sink(tri.data(), 3);
        }
    }
}

void tessellateNurbs(const BSplineSurface& surface, const PieceSink& sink) {
    if (!checkSurface(surface).empty()) {
        return;
    }
    const BezierMesh mesh = toBezier(surface);
    PatchTessellator tessellator(mesh, parameterUnits(mesh.ubreaks), parameterUnits(mesh.vbreaks));
    tessellator.run(sink);
}

}  // namespace vorn
