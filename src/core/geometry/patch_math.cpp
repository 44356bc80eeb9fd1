#include "core/geometry/patch_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Everything is computed in double on homogeneous points and rounded to float
// only when stored, so rational surfaces come out exact up to that rounding.
// Every pass is linear in the number of control points: the Bezier points of
// a span are obtained from that span's own order control points and 2 *
// degree knots, never by shifting whole rows.

namespace vorn {

HPoint transformHomogeneous(const HPoint& p, const Mat4& m) {
    HPoint r;
    for (std::size_t k = 0; k < 3; ++k) {
        r[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + p[3] * m[12 + k];
    }
    r[3] = p[3];
    return r;
}

Vec3 projectPoint(const HPoint& p) {
    const float w = p[3] != 0 ? p[3] : 1;
    return {p[0] / w, p[1] / w, p[2] / w};
}
namespace {

constexpr int kMinOrder = 2;
constexpr int kMaxOrder = 8;

using DPoint = std::array<double, 4>;

// Index of (row, column) in a grid stored row by row.
std::size_t at(int row, int column, int width) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(column);
}

DPoint toDouble(const HPoint& p) {
    return {p[0], p[1], p[2], p[3]};
}

HPoint toFloat(const DPoint& p) {
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
            static_cast<float>(p[3])};
}

DPoint lerp(const DPoint& a, const DPoint& b, double t) {
    const double s = 1.0 - t;
    return {s * a[0] + t * b[0], s * a[1] + t * b[1], s * a[2] + t * b[2], s * a[3] + t * b[3]};
}

std::string checkDirection(char name, std::int64_t n, int order, const std::vector<float>& knots) {
    const std::string dir(1, name);
    if (order < kMinOrder || order > kMaxOrder) {
        return dir + " order " + std::to_string(order) + " is not between 2 and 8";
    }
    if (n < order) {
        return dir + ": " + std::to_string(n) + " control points, fewer than the order " +
               std::to_string(order);
    }
    const std::int64_t expected = n + order;
    if (static_cast<std::int64_t>(knots.size()) != expected) {
        return dir + " knot vector has " + std::to_string(knots.size()) + " values, expected " +
               std::to_string(expected);
    }
    for (std::size_t i = 0; i < knots.size(); ++i) {
        if (!std::isfinite(knots[i])) {
            return dir + " knot " + std::to_string(i) + " is not a finite number";
        }
        if (i > 0 && knots[i] < knots[i - 1]) {
            return dir + " knots decrease at index " + std::to_string(i);
        }
    }
    const float lo = knots[static_cast<std::size_t>(order - 1)];
    const float hi = knots[static_cast<std::size_t>(n)];
    if (!(lo < hi)) {
        return dir + " parameter range is empty";
    }
    // A knot repeated order times inside the range tears the surface apart;
    // the Bezier mesh, whose segments share their end points, cannot hold it.
    std::size_t run = 0;
    for (std::size_t i = 0; i < knots.size(); ++i) {
        run = (i > 0 && knots[i] == knots[i - 1]) ? run + 1 : 1;
        if (knots[i] > lo && knots[i] < hi && run >= static_cast<std::size_t>(order)) {
            return dir + " knot " + std::to_string(i) + " is repeated " + std::to_string(run) +
                   " times inside the parameter range";
        }
    }
    return {};
}

// Indices j of the non-empty spans [U[j], U[j+1]) inside the valid range.
std::vector<int> spansOf(const std::vector<double>& knots, int n, int order) {
    std::vector<int> spans;
    for (int j = order - 1; j < n; ++j) {
        if (knots[static_cast<std::size_t>(j)] < knots[static_cast<std::size_t>(j) + 1]) {
            spans.push_back(j);
        }
    }
    return spans;
}

// The Bezier points of one B-spline curve of n points (order `order`), span
// by span: point m of span j = [a, b] is the blossom f(a, ..., a, b, ..., b)
// with m arguments b, computed by inserting a (degree - m times) and b (m
// times) into that span's local knots, de Boor's scheme. Neighbouring spans
// share their end point, written once. `out` receives degree * spans + 1
// points.
void extractCurve(const DPoint* in, const std::vector<double>& knots, int order,
                  const std::vector<int>& spans, DPoint* out) {
    const int p = order - 1;
    const double* u = knots.data();
    std::array<DPoint, kMaxOrder> d;
    int written = 0;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        const int j = spans[s];
        const double a = u[j];
        const double b = u[j + 1];
        for (int m = (s == 0 ? 0 : 1); m <= p; ++m) {
            for (int i = 0; i <= p; ++i) {
                d[i] = in[j - p + i];
            }
            for (int r = 1; r <= p; ++r) {
                const double x = (r <= p - m) ? a : b;
                for (int i = p; i >= r; --i) {
                    const int g = j - p + i;
                    const double lo = u[g];
                    const double alpha = (x - lo) / (u[g + p + 1 - r] - lo);
                    d[i] = lerp(d[i - 1], d[i], alpha);
                }
            }
            out[written++] = d[p];
        }
    }
}

std::vector<double> knotsAsDouble(const std::vector<float>& knots) {
    return std::vector<double>(knots.begin(), knots.end());
}

std::vector<float> breaksOf(const std::vector<double>& knots, const std::vector<int>& spans) {
    std::vector<float> breaks;
    breaks.reserve(spans.size() + 1);
    for (int j : spans) {
        breaks.push_back(static_cast<float>(knots[static_cast<std::size_t>(j)]));
    }
    breaks.push_back(static_cast<float>(knots[static_cast<std::size_t>(spans.back()) + 1]));
    return breaks;
}

double binomial(int n, int k) {
    double r = 1.0;
    for (int i = 1; i <= k; ++i) {
        r = r * (n - k + i) / i;
    }
    return r;
}

// Degree elevation of one Bezier segment from degree d to 3:
// Q_i = sum_j C(d, j) C(3 - d, i - j) / C(3, i) P_j.
void elevateSegment(const DPoint* in, int d, DPoint* out) {
    for (int i = 0; i <= 3; ++i) {
        DPoint q{0.0, 0.0, 0.0, 0.0};
        const double scale = binomial(3, i);
        for (int j = std::max(0, i - (3 - d)); j <= std::min(d, i); ++j) {
            const double c = binomial(d, j) * binomial(3 - d, i - j) / scale;
            for (int e = 0; e < 4; ++e) {
                q[e] += c * in[j][e];
            }
        }
        out[i] = q;
    }
}

// Elevates a line of `segs` segments of degree d (d * segs + 1 points).
void elevateLine(const DPoint* in, int d, int segs, DPoint* out) {
    for (int s = 0; s < segs; ++s) {
        elevateSegment(in + s * d, d, out + s * 3);
    }
}

// The span holding parameter x (clamped to the valid range): U[j] <= x <
// U[j+1], or the last non-empty span at the upper end.
int findSpan(const std::vector<float>& knots, int n, int order, double& x) {
    const auto first = knots.begin() + (order - 1);
    const auto last = knots.begin() + n + 1;
    const float hi = knots[static_cast<std::size_t>(n)];
    if (!(x > *first)) {
        x = *first;  // also catches NaN
    }
    if (x >= hi) {
        x = hi;
        return static_cast<int>(std::lower_bound(first, last, hi) - knots.begin()) - 1;
    }
    const auto it = std::upper_bound(first, last, x, [](double v, float k) { return v < k; });
    return static_cast<int>(it - knots.begin()) - 1;
}

// The order non-zero basis functions N_{j-p} ... N_j at x in span j, by the
// Cox-de Boor recurrence arranged as a triangle.
void basisFunctions(const std::vector<float>& knots, int span, int order, double x, double* N) {
    const int p = order - 1;
    std::array<double, kMaxOrder> left{};
    std::array<double, kMaxOrder> right{};
    N[0] = 1.0;
    for (int r = 1; r <= p; ++r) {
        left[r] = x - knots[static_cast<std::size_t>(span + 1 - r)];
        right[r] = knots[static_cast<std::size_t>(span + r)] - x;
        double saved = 0.0;
        for (int s = 0; s < r; ++s) {
            const double rs = right[s + 1];
            const double ls = left[r - s];
            const double temp = N[s] / (rs + ls);
            N[s] = saved + rs * temp;
            saved = ls * temp;
        }
        N[r] = saved;
    }
}

}  // namespace

bool BezierMesh::rational() const {
    return std::any_of(points.begin(), points.end(), [](const HPoint& p) { return p[3] != 1.0f; });
}

std::string checkSurface(const BSplineSurface& surface) {
    std::string problem = checkDirection('u', surface.nu, surface.uorder, surface.uknots);
    if (!problem.empty()) {
        return problem;
    }
    problem = checkDirection('v', surface.nv, surface.vorder, surface.vknots);
    if (!problem.empty()) {
        return problem;
    }
    const std::int64_t expected = std::int64_t{surface.nu} * surface.nv;
    if (static_cast<std::int64_t>(surface.points.size()) != expected) {
        return std::to_string(surface.points.size()) + " control points, expected " +
               std::to_string(expected);
    }
    for (std::size_t i = 0; i < surface.points.size(); ++i) {
        const HPoint& p = surface.points[i];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) ||
            !std::isfinite(p[3])) {
            return "control point " + std::to_string(i) + " is not finite";
        }
        if (!(p[3] > 0.0f)) {
            return "control point " + std::to_string(i) + " has a weight that is not positive";
        }
    }
    return {};
}

BezierMesh toBezier(const BSplineSurface& surface) {
    const std::vector<double> uk = knotsAsDouble(surface.uknots);
    const std::vector<double> vk = knotsAsDouble(surface.vknots);
    const std::vector<int> uspans = spansOf(uk, surface.nu, surface.uorder);
    const std::vector<int> vspans = spansOf(vk, surface.nv, surface.vorder);
    const int p = surface.uorder - 1;
    const int q = surface.vorder - 1;
    const int nu = surface.nu;
    const int nv = surface.nv;
    const int bu = p * static_cast<int>(uspans.size()) + 1;
    const int bv = q * static_cast<int>(vspans.size()) + 1;

    // u first: every row of control points becomes a row of Bezier points.
    std::vector<DPoint> row(static_cast<std::size_t>(nu));
    std::vector<DPoint> rows(at(nv, 0, bu));
    for (int r = 0; r < nv; ++r) {
        for (int c = 0; c < nu; ++c) {
            row[c] = toDouble(surface.points[at(r, c, nu)]);
        }
        extractCurve(row.data(), uk, surface.uorder, uspans, rows.data() + at(r, 0, bu));
    }

    // Then v, column by column.
    BezierMesh mesh;
    mesh.nu = bu;
    mesh.nv = bv;
    mesh.udegree = p;
    mesh.vdegree = q;
    mesh.points.resize(at(bv, 0, bu));
    std::vector<DPoint> column(static_cast<std::size_t>(nv));
    std::vector<DPoint> columnOut(static_cast<std::size_t>(bv));
    for (int c = 0; c < bu; ++c) {
        for (int r = 0; r < nv; ++r) {
            column[r] = rows[at(r, c, bu)];
        }
        extractCurve(column.data(), vk, surface.vorder, vspans, columnOut.data());
        for (int r = 0; r < bv; ++r) {
            mesh.points[at(r, c, bu)] = toFloat(columnOut[r]);
        }
    }
    mesh.ubreaks = breaksOf(uk, uspans);
    mesh.vbreaks = breaksOf(vk, vspans);
    return mesh;
}

bool elevateToCubic(BezierMesh& mesh) {
    const int du = mesh.udegree;
    const int dv = mesh.vdegree;
    if (du < 1 || du > 3 || dv < 1 || dv > 3 || mesh.nu < du + 1 || mesh.nv < dv + 1 ||
        (mesh.nu - 1) % du != 0 || (mesh.nv - 1) % dv != 0 ||
        mesh.points.size() != at(mesh.nv, 0, mesh.nu)) {
        return false;
    }
    if (du == 3 && dv == 3) {
        return true;
    }
    const int useg = (mesh.nu - 1) / du;
    const int vseg = (mesh.nv - 1) / dv;
    const int nu = 3 * useg + 1;
    const int nv = 3 * vseg + 1;

    std::vector<DPoint> line(static_cast<std::size_t>(std::max(mesh.nu, mesh.nv)));
    std::vector<DPoint> lineOut(static_cast<std::size_t>(std::max(nu, nv)));
    std::vector<DPoint> rows(at(mesh.nv, 0, nu));
    for (int r = 0; r < mesh.nv; ++r) {
        DPoint* out = rows.data() + at(r, 0, nu);
        for (int c = 0; c < mesh.nu; ++c) {
            line[c] = toDouble(mesh.points[at(r, c, mesh.nu)]);
        }
        if (du == 3) {
            std::copy(line.begin(), line.begin() + mesh.nu, out);
        } else {
            elevateLine(line.data(), du, useg, out);
        }
    }
    std::vector<HPoint> points(at(nv, 0, nu));
    for (int c = 0; c < nu; ++c) {
        for (int r = 0; r < mesh.nv; ++r) {
            line[r] = rows[at(r, c, nu)];
        }
        if (dv == 3) {
            std::copy(line.begin(), line.begin() + mesh.nv, lineOut.begin());
        } else {
            elevateLine(line.data(), dv, vseg, lineOut.data());
        }
        for (int r = 0; r < nv; ++r) {
            points[at(r, c, nu)] = toFloat(lineOut[r]);
        }
    }
    mesh.points = std::move(points);
    mesh.nu = nu;
    mesh.nv = nv;
    mesh.udegree = 3;
    mesh.vdegree = 3;
    return true;
}

BSplineSurface uniformBSplineMesh(int nu, bool uperiodic, int nv, bool vperiodic,
                                  const std::vector<HPoint>& points) {
    constexpr int kOrder = 4;
    constexpr int kWrap = kOrder - 1;
    BSplineSurface surface;
    surface.uorder = kOrder;
    surface.vorder = kOrder;
    const bool countFits =
        nu > 0 && nv > 0 && static_cast<std::int64_t>(points.size()) == std::int64_t{nu} * nv;
    // A periodic direction needs three distinct points to close; with fewer it
    // stays unwrapped and checkSurface refuses it as shorter than the order.
    const int uwrap = (countFits && uperiodic && nu >= 3) ? kWrap : 0;
    const int vwrap = (countFits && vperiodic && nv >= 3) ? kWrap : 0;
    surface.nu = nu + uwrap;
    surface.nv = nv + vwrap;
    for (int i = 0; i < surface.nu + kOrder; ++i) {
        surface.uknots.push_back(static_cast<float>(i));
    }
    for (int i = 0; i < surface.nv + kOrder; ++i) {
        surface.vknots.push_back(static_cast<float>(i));
    }
    if (!countFits) {
        surface.points = points;
        return surface;
    }
    surface.points.reserve(at(surface.nv, 0, surface.nu));
    for (int r = 0; r < surface.nv; ++r) {
        for (int c = 0; c < surface.nu; ++c) {
            surface.points.push_back(points[at(r % nv, c % nu, nu)]);
        }
    }
    return surface;
}

std::array<float, 3> evaluateSurface(const BSplineSurface& surface, float u, float v) {
    double x = u;
    double y = v;
    const int uspan = findSpan(surface.uknots, surface.nu, surface.uorder, x);
    const int vspan = findSpan(surface.vknots, surface.nv, surface.vorder, y);
    std::array<double, kMaxOrder> Nu{};
    std::array<double, kMaxOrder> Nv{};
    basisFunctions(surface.uknots, uspan, surface.uorder, x, Nu.data());
    basisFunctions(surface.vknots, vspan, surface.vorder, y, Nv.data());
    const int p = surface.uorder - 1;
    const int q = surface.vorder - 1;
    DPoint sum{0.0, 0.0, 0.0, 0.0};
    for (int b = 0; b <= q; ++b) {
        for (int a = 0; a <= p; ++a) {
            const double n = Nu[a] * Nv[b];
            const HPoint& pt = surface.points[at(vspan - q + b, uspan - p + a, surface.nu)];
            for (std::size_t e = 0; e < 4; ++e) {
                sum[e] += n * pt[e];
            }
        }
    }
    return {static_cast<float>(sum[0] / sum[3]), static_cast<float>(sum[1] / sum[3]),
            static_cast<float>(sum[2] / sum[3])};
}

}  // namespace vorn
