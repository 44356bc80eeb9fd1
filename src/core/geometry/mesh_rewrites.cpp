// Mesh rewrites over the polygon store: fan triangulation, merging of
// consecutive triangles, consistent orientation, face and vertex normals and
// one Doo-Sabin refinement step.
//
// The orders of faces, corners and new vertices these produce are part of the
// written output, and they are defined by plain scans ("the lowest-numbered
// unvisited face that contains ...", "for every edge, the first two faces
// that use it"). Meshes reach millions of faces, so the scans are answered
// from adjacency built in linear passes over the faces in index order and
// their corners in order: a list of the faces that use an edge, kept in face
// order, yields the same face as scanning all faces would.
//
// Degenerate input: every rewrite first checks that the face counts are
// non-negative and add up to the index list, and the ones that look at
// vertices check every index against the vertex table. A mesh that fails
// the check is left as it is (orientation), gets zero normals (normals) or
// makes the refinement fail with "Broken mesh"; nothing is read out of
// bounds. Faces of one or two corners are processed like any other face.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/geometry/polygon_store.h"

namespace vorn {
namespace {

constexpr const char* kTooManyPoints = "Too many points";
constexpr const char* kTooManyFaces = "Too many faces";
constexpr const char* kTooManyEdges = "Too many edges";
constexpr const char* kBrokenMesh = "Broken mesh";

constexpr std::size_t kMaxIndex = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Start of every face's indices. False when a count is negative, the counts
// do not add up to the index list, or the tables are too large for 32-bit
// indices.
bool faceStarts(const PolygonStore& store, std::vector<std::size_t>& starts) {
    const std::size_t faces = store.faceCounts.size();
    if (faces > kMaxIndex || store.indices.size() > kMaxIndex) return false;
    starts.resize(faces);
    std::size_t next = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        const std::int32_t count = store.faceCounts[f];
        if (count < 0) return false;
        starts[f] = next;
        next += static_cast<std::size_t>(count);
        if (next > store.indices.size()) return false;
    }
    return next == store.indices.size();
}

bool indicesInRange(const PolygonStore& store) {
    const std::size_t vertexCount = store.vertices.size();
    return std::all_of(store.indices.begin(), store.indices.end(), [&](std::int32_t v) {
        return v >= 0 && static_cast<std::size_t>(v) < vertexCount;
    });
}

// Corner positions relative to a face: i - 1 and i + 1, cyclic.
inline std::size_t before(std::size_t i, std::size_t n) { return i == 0 ? n - 1 : i - 1; }
inline std::size_t after(std::size_t i, std::size_t n) { return i + 1 == n ? 0 : i + 1; }

// For every edge, the faces that use it in face order, each once, with the
// first corner i of that face whose edge (i, i+1) is the edge.
struct EdgeUse {
    std::int32_t face;
    std::int32_t corner;
};
struct EdgeFaces {
    std::vector<std::size_t> begin;  // edge e uses uses[begin[e] .. begin[e+1])
    std::vector<EdgeUse> uses;
};

// `cornerEdge` holds, for every position k in the index list, the edge id of
// the edge from corner k to the next corner of its face.
void buildEdgeFaces(const PolygonStore& store, const std::vector<std::size_t>& starts,
                    const std::vector<std::int32_t>& cornerEdge, std::size_t edgeCount,
                    EdgeFaces& out) {
    const std::size_t faces = starts.size();
    std::vector<std::int32_t> lastFace(edgeCount, -1);
    out.begin.assign(edgeCount + 1, 0);
    for (std::size_t f = 0; f < faces; ++f) {
        const auto n = static_cast<std::size_t>(store.faceCounts[f]);
        for (std::size_t i = 0; i < n; ++i) {
            const auto e = static_cast<std::size_t>(cornerEdge[starts[f] + i]);
            if (lastFace[e] == static_cast<std::int32_t>(f)) continue;
            lastFace[e] = static_cast<std::int32_t>(f);
            ++out.begin[e + 1];
        }
    }
    for (std::size_t e = 0; e < edgeCount; ++e) out.begin[e + 1] += out.begin[e];
    out.uses.resize(out.begin[edgeCount]);
    std::vector<std::size_t> fill(out.begin.begin(), out.begin.end() - 1);
    std::fill(lastFace.begin(), lastFace.end(), -1);
    for (std::size_t f = 0; f < faces; ++f) {
        const auto n = static_cast<std::size_t>(store.faceCounts[f]);
        for (std::size_t i = 0; i < n; ++i) {
            const auto e = static_cast<std::size_t>(cornerEdge[starts[f] + i]);
            if (lastFace[e] == static_cast<std::int32_t>(f)) continue;
            lastFace[e] = static_cast<std::int32_t>(f);
            out.uses[fill[e]++] = {static_cast<std::int32_t>(f), static_cast<std::int32_t>(i)};
        }
    }
}

// Numbers the undirected edges of the mesh (in no particular order) without
// touching the store's edge table, whose capacity belongs to the refinement.
// Corners are bucketed by their lower endpoint; within a bucket the higher
// endpoint picks the id. Indices must be in range.
std::size_t numberEdges(const PolygonStore& store, const std::vector<std::size_t>& starts,
                        std::vector<std::int32_t>& cornerEdge) {
    const std::size_t vertexCount = store.vertices.size();
    const std::vector<std::int32_t>& idx = store.indices;
    cornerEdge.assign(idx.size(), -1);
    auto endpoints = [&](std::size_t f, std::size_t i) {
        const auto n = static_cast<std::size_t>(store.faceCounts[f]);
        const std::int32_t a = idx[starts[f] + i];
        const std::int32_t b = idx[starts[f] + after(i, n)];
        return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(std::min(a, b)),
                                                   static_cast<std::size_t>(std::max(a, b)));
    };
    std::vector<std::size_t> bucket(vertexCount + 1, 0);
    for (std::size_t f = 0; f < starts.size(); ++f) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(store.faceCounts[f]); ++i) {
            ++bucket[endpoints(f, i).first + 1];
        }
    }
    for (std::size_t v = 0; v < vertexCount; ++v) bucket[v + 1] += bucket[v];
    std::vector<std::size_t> members(idx.size());
    std::vector<std::size_t> higher(idx.size());
    {
        std::vector<std::size_t> fill(bucket.begin(), bucket.end() - 1);
        for (std::size_t f = 0; f < starts.size(); ++f) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(store.faceCounts[f]); ++i) {
                const auto [lo, hi] = endpoints(f, i);
                members[fill[lo]] = starts[f] + i;
                higher[fill[lo]] = hi;
                ++fill[lo];
            }
        }
    }
    std::vector<std::size_t> stamp(vertexCount, std::numeric_limits<std::size_t>::max());
    std::vector<std::int32_t> idOf(vertexCount, -1);
    std::int32_t next = 0;
    for (std::size_t lo = 0; lo < vertexCount; ++lo) {
        for (std::size_t m = bucket[lo]; m < bucket[lo + 1]; ++m) {
            const std::size_t hi = higher[m];
            if (stamp[hi] != lo) {
                stamp[hi] = lo;
                idOf[hi] = next++;
            }
            cornerEdge[members[m]] = idOf[hi];
        }
    }
    return static_cast<std::size_t>(next);
}

// The face normal: the first edge of non-zero length, crossed with the first
// later edge that is not parallel to it, scaled to unit length. False when no
// such pair exists (or the cross product overflows).
bool faceNormal(const PolygonStore& store, std::size_t start, std::size_t n, Vec3& normal) {
    const std::vector<Vec3>& v = store.vertices;
    auto edge = [&](std::size_t i) {
        return subtract(v[static_cast<std::size_t>(store.indices[start + after(i, n)])],
                        v[static_cast<std::size_t>(store.indices[start + i])]);
    };
    std::size_t a = 0;
    Vec3 ea{};
    for (; a < n; ++a) {
        ea = edge(a);
        if (length(ea) > 0.0f) break;
    }
    for (std::size_t b = a + 1; b < n; ++b) {
        const Vec3 c = cross(ea, edge(b));
        const float len = length(c);
        if (len > 0.0f && std::isfinite(len)) {
            normal = {c[0] / len, c[1] / len, c[2] / len};
            return true;
        }
    }
    return false;
}

}  // namespace

bool triangulateFace(PolygonStore& store, std::size_t face, std::size_t first) {
    if (face >= store.faceCounts.size() || store.faceCounts[face] < 0) return false;
    const auto n = static_cast<std::size_t>(store.faceCounts[face]);
    if (first > store.indices.size() || n > store.indices.size() - first) return false;
    if (n < 4) return true;

    const std::size_t extraFaces = n - 3;
    const std::size_t extraIndices = 2 * n - 6;
    if (store.faceCounts.size() + extraFaces > store.capacities().faces ||
        store.indices.size() + extraIndices > store.indexCapacity()) {
        return false;
    }

    // Room for the fan after the face's own corners (within the reserved
    // capacity, so no reallocation), then the triangles written from the last
    // one back: triangle t fills positions 3t .. 3t+2 and reads corners t+1
    // and t+2, which no later triangle has overwritten yet.
    auto pos = store.indices.begin() + static_cast<std::ptrdiff_t>(first + n);
    store.indices.insert(pos, extraIndices, 0);
    std::int32_t* c = store.indices.data() + first;
    const std::int32_t c0 = c[0];
    for (std::size_t t = n - 2; t-- > 0;) {
        const std::int32_t c1 = c[t + 1];
        const std::int32_t c2 = c[t + 2];
        c[3 * t] = c0;
        c[3 * t + 1] = c1;
        c[3 * t + 2] = c2;
    }
    store.faceCounts[face] = 3;
    store.faceCounts.insert(store.faceCounts.begin() + static_cast<std::ptrdiff_t>(face + 1),
                            extraFaces, 3);
    return true;
}

void mergeLastTriangles(PolygonStore& store, bool& candidate) {
    std::vector<std::int32_t>& counts = store.faceCounts;
    const std::size_t faces = counts.size();
    const bool lastIsTriangle = faces >= 1 && counts[faces - 1] == 3 && store.indices.size() >= 3;
    // The flag only counts while the face before the last is a triangle; a
    // stale flag (the store was emptied in between) is taken as no candidate.
    const bool previousIsTriangle =
        faces >= 2 && counts[faces - 2] == 3 && store.indices.size() >= 6;
    if (!candidate || !previousIsTriangle) {
        candidate = lastIsTriangle;  // a triangle after a non-candidate
        return;
    }
    candidate = false;  // compared or not, the pair is done
    if (!lastIsTriangle) return;

    std::int32_t* p = store.indices.data() + store.indices.size() - 6;
    const std::int32_t* q = p + 3;
    // P's edges p0p1, p1p2, p2p0; for each, Q's edges q1q2, q0q1, q2q0 (from,
    // to, and the corner left over).
    static constexpr int kPEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    static constexpr int kQEdges[3][3] = {{1, 2, 0}, {0, 1, 2}, {2, 0, 1}};
    for (int pe = 0; pe < 3; ++pe) {
        const std::int32_t from = p[kPEdges[pe][0]];
        const std::int32_t to = p[kPEdges[pe][1]];
        for (const auto& qe : kQEdges) {
            if (q[qe[0]] != to || q[qe[1]] != from) continue;
            // Q's third corner goes between the shared corners of P.
            const std::int32_t third = q[qe[2]];
            std::int32_t quad[4];
            int out = 0;
            for (int i = 0; i < 3; ++i) {
                quad[out++] = p[i];
                if (i == kPEdges[pe][0]) quad[out++] = third;
            }
            std::copy(quad, quad + 4, p);
            store.indices.resize(store.indices.size() - 2);
            counts.pop_back();
            counts.back() = 4;
            return;
        }
    }
}

void alignFaces(PolygonStore& store) {
    std::vector<std::size_t> starts;
    if (!faceStarts(store, starts) || !indicesInRange(store)) return;
    const std::size_t faces = starts.size();
    if (faces == 0) return;

    std::vector<std::int32_t> cornerEdge;
    const std::size_t edgeCount = numberEdges(store, starts, cornerEdge);
    EdgeFaces edgeFaces;
    buildEdgeFaces(store, starts, cornerEdge, edgeCount, edgeFaces);
    // Per edge, the first use not yet known to be visited. Faces only ever
    // become visited, so the lowest unvisited face of an edge is found by
    // moving this cursor forward, in amortised constant time.
    std::vector<std::size_t> cursor(edgeFaces.begin.begin(), edgeFaces.begin.end() - 1);

    std::vector<std::int32_t>& idx = store.indices;
    std::vector<char> visited(faces, 0);
    struct Level {
        std::size_t face;
        std::size_t edge;  // the next edge of the face to look across
    };
    std::vector<Level> stack;
    std::size_t nextStart = 0;
    for (;;) {
        while (nextStart < faces && visited[nextStart]) ++nextStart;
        if (nextStart == faces) break;
        visited[nextStart] = 1;
        stack.push_back({nextStart, 0});
        while (!stack.empty()) {
            Level& top = stack.back();
            const std::size_t f = top.face;
            const auto n = static_cast<std::size_t>(store.faceCounts[f]);
            if (top.edge >= n) {
                stack.pop_back();
                continue;
            }
            // An edge counts as processed once it has been looked across,
            // whether or not a face was found there.
            const std::size_t k = top.edge++;
            const std::int32_t a = idx[starts[f] + k];
            const std::int32_t b = idx[starts[f] + after(k, n)];
            const auto e = static_cast<std::size_t>(cornerEdge[starts[f] + k]);

            std::size_t& at = cursor[e];
            const std::size_t end = edgeFaces.begin[e + 1];
            while (at < end && visited[static_cast<std::size_t>(edgeFaces.uses[at].face)]) ++at;
            if (at == end) continue;
            const auto g = static_cast<std::size_t>(edgeFaces.uses[at].face);

            // The first corner of g holding a next to b decides: b before a
            // agrees with (a, b); b after a means g runs the other way.
            const std::size_t gs = starts[g];
            const auto gn = static_cast<std::size_t>(store.faceCounts[g]);
            bool reverse = false;
            for (std::size_t j = 0; j < gn; ++j) {
                if (idx[gs + j] != a) continue;
                if (idx[gs + before(j, gn)] == b) break;
                if (idx[gs + after(j, gn)] == b) {
                    reverse = true;
                    break;
                }
            }
            if (reverse) {
                // Mirror the corners. Edge k of the mirrored face is edge
                // n-2-k (cyclic) of the old one: mirroring the first n-1
                // edge ids and keeping the last one keeps them in step.
                const auto from = static_cast<std::ptrdiff_t>(gs);
                const auto count = static_cast<std::ptrdiff_t>(gn);
                std::reverse(idx.begin() + from, idx.begin() + from + count);
                std::reverse(cornerEdge.begin() + from, cornerEdge.begin() + from + count - 1);
            }
            visited[g] = 1;
            stack.push_back({g, 0});  // `top` is not used past this point
        }
    }
}

void computeNormals(PolygonStore& store) {
    // A face without a normal (every edge of zero length or parallel to the
    // first non-zero one, or a vertex index out of range) gets (0, 0, 0) and
    // adds nothing to its vertices, not even to the count they average over.
    // A vertex that no face with a normal uses gets (0, 0, 0); renderers
    // treat that as "no normal" rather than as a wrong direction.
    const std::size_t vertexCount = store.vertices.size();
    const std::size_t faces = store.faceCounts.size();
    store.faceNormals.assign(faces, Vec3{0, 0, 0});
    store.normals.assign(vertexCount, Vec3{0, 0, 0});
    std::vector<std::size_t> starts;
    if (!faceStarts(store, starts)) return;

    std::vector<Vec3> sum(vertexCount, Vec3{0, 0, 0});
    std::vector<std::uint32_t> uses(vertexCount, 0);
    std::vector<std::int32_t> lastFace(vertexCount, -1);
    for (std::size_t f = 0; f < faces; ++f) {
        const std::size_t s = starts[f];
        const auto n = static_cast<std::size_t>(store.faceCounts[f]);
        bool inRange = true;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t v = store.indices[s + i];
            if (v < 0 || static_cast<std::size_t>(v) >= vertexCount) inRange = false;
        }
        Vec3 normal;
        if (!inRange || !faceNormal(store, s, n, normal)) continue;
        store.faceNormals[f] = normal;
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::size_t>(store.indices[s + i]);
            if (lastFace[v] == static_cast<std::int32_t>(f)) continue;  // once per face
            lastFace[v] = static_cast<std::int32_t>(f);
            sum[v] = add(sum[v], normal);
            ++uses[v];
        }
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (uses[v] == 0) continue;
        const auto count = static_cast<float>(uses[v]);
        Vec3 mean{sum[v][0] / count, sum[v][1] / count, sum[v][2] / count};
        const float len = length(mean);
        if (len > 0.0f) mean = {mean[0] / len, mean[1] / len, mean[2] / len};
        store.normals[v] = mean;
    }
}

namespace {

using St = std::array<float, 2>;

// One Doo-Sabin step over a mesh whose faces, indices and edges have been
// checked: the mesh, where each face starts, and for every corner the edge
// that leaves it.
struct DooSabinMesh {
    const PolygonStore& store;
    const std::vector<std::size_t>& starts;
    const std::vector<std::int32_t>& cornerEdge;
    const std::vector<PolygonStore::Edge>& edges;
    const EdgeFaces& edgeFaces;

    std::size_t faces() const { return starts.size(); }
    std::size_t countOf(std::size_t f) const { return static_cast<std::size_t>(store.faceCounts[f]); }
    std::size_t vertexAt(std::size_t k) const { return static_cast<std::size_t>(store.indices[k]); }
};

// The refined mesh: one new vertex per corner of the old one, and the new
// faces as lists of those vertices.
struct DooSabinResult {
    std::vector<Vec3> points;
    std::vector<St> st;
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> indices;
};

// Every face edge into the edge table, in face and corner order (the table
// order is the order in which edges are first met); `cornerEdge` gets the
// edge leaving each corner. False when the edge table is full.
bool collectCornerEdges(PolygonStore& store, const std::vector<std::size_t>& starts,
                        std::vector<std::int32_t>& cornerEdge) {
    store.resetEdges();
    cornerEdge.assign(store.indices.size(), 0);
    for (std::size_t f = 0; f < starts.size(); ++f) {
        const std::size_t s = starts[f];
        const auto n = static_cast<std::size_t>(store.faceCounts[f]);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t e = store.findEdge(store.indices[s + i], store.indices[s + after(i, n)]);
            if (e < 0) {
                store.resetEdges();
                return false;
            }
            cornerEdge[s + i] = e;
        }
    }
    return true;
}

// Edge points: midpoints. Across a seam (s differing by more than a half) s
// is taken as the midpoint on the far side of 1.
void edgePoints(const DooSabinMesh& m, std::vector<Vec3>& points, std::vector<St>& sts) {
    const std::vector<Vec3>& vtx = m.store.vertices;
    const std::vector<St>& st = m.store.st;
    const bool withSt = m.store.stGiven;
    points.resize(m.edges.size());
    sts.resize(withSt ? m.edges.size() : 0);
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        const auto a = static_cast<std::size_t>(m.edges[e].a);
        const auto b = static_cast<std::size_t>(m.edges[e].b);
        for (int c = 0; c < 3; ++c) points[e][c] = (vtx[a][c] + vtx[b][c]) / 2.0f;
        if (withSt) {
            const float d = st[a][0] - st[b][0];
            const float s = (d >= -0.5f && d <= 0.5f) ? (st[a][0] + st[b][0]) / 2.0f
                                                      : (st[a][0] + st[b][0] + 1.0f) / 2.0f;
            sts[e] = {s, (st[a][1] + st[b][1]) / 2.0f};
        }
    }
}

// Face points: centroids. Corners whose s lies more than a half below the
// face's largest s (at least 0) count as s + 1.
void facePoints(const DooSabinMesh& m, std::vector<Vec3>& points, std::vector<St>& sts) {
    const std::vector<Vec3>& vtx = m.store.vertices;
    const std::vector<St>& st = m.store.st;
    const bool withSt = m.store.stGiven;
    points.resize(m.faces());
    sts.resize(withSt ? m.faces() : 0);
    for (std::size_t f = 0; f < m.faces(); ++f) {
        const std::size_t s = m.starts[f];
        const std::size_t n = m.countOf(f);
        const auto nf = static_cast<float>(n);
        Vec3 sum{0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) sum = add(sum, vtx[m.vertexAt(s + i)]);
        points[f] = {sum[0] / nf, sum[1] / nf, sum[2] / nf};
        if (withSt) {
            float smax = 0.0f;
            for (std::size_t i = 0; i < n; ++i) smax = std::max(smax, st[m.vertexAt(s + i)][0]);
            float ss = 0.0f;
            float ts = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                const St& c = st[m.vertexAt(s + i)];
                ss += c[0] < smax - 0.5f ? c[0] + 1.0f : c[0];
                ts += c[1];
            }
            sts[f] = {ss / nf, ts / nf};
        }
    }
}

// One new vertex per corner, in face and corner order: the new vertex of the
// corner at index-list position k is vertex k of the refined mesh, the mean
// of the corner, its two edge points and its face point.
void cornerPoints(const DooSabinMesh& m, DooSabinResult& out) {
    std::vector<Vec3> edgePoint;
    std::vector<St> edgeSt;
    edgePoints(m, edgePoint, edgeSt);
    std::vector<Vec3> facePoint;
    std::vector<St> faceSt;
    facePoints(m, facePoint, faceSt);
    const std::vector<Vec3>& vtx = m.store.vertices;
    const std::vector<St>& st = m.store.st;
    const bool withSt = m.store.stGiven;
    const std::size_t corners = m.store.indices.size();
    out.points.resize(corners);
    out.st.resize(withSt ? corners : 0);
    for (std::size_t f = 0; f < m.faces(); ++f) {
        const std::size_t s = m.starts[f];
        const std::size_t n = m.countOf(f);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = s + i;
            const Vec3& v = vtx[m.vertexAt(k)];
            const auto ein = static_cast<std::size_t>(m.cornerEdge[s + before(i, n)]);
            const auto eout = static_cast<std::size_t>(m.cornerEdge[k]);
            const Vec3& e1 = edgePoint[ein];
            const Vec3& e2 = edgePoint[eout];
            const Vec3& fp = facePoint[f];
            for (int c = 0; c < 3; ++c) out.points[k][c] = (v[c] + e1[c] + e2[c] + fp[c]) / 4.0f;
            if (withSt) {
                const St& sv = st[m.vertexAt(k)];
                const St* terms[3] = {&edgeSt[ein], &edgeSt[eout], &faceSt[f]};
                float s4 = (sv[0] + (*terms[0])[0] + (*terms[1])[0] + (*terms[2])[0]) / 4.0f;
                for (const auto* term : terms) {
                    const float d = (*term)[0] - sv[0];
                    if (d < -0.5f) {
                        s4 += 0.25f;
                    } else if (d > 0.5f) {
                        s4 -= 0.25f;
                    }
                }
                out.st[k] = {s4, (sv[1] + (*terms[0])[1] + (*terms[1])[1] + (*terms[2])[1]) / 4.0f};
            }
        }
    }
}

// F-faces: each face shrunk towards its centre.
void faceFaces(const DooSabinMesh& m, DooSabinResult& out) {
    for (std::size_t f = 0; f < m.faces(); ++f) {
        out.counts.push_back(m.store.faceCounts[f]);
        for (std::size_t i = 0; i < m.countOf(f); ++i) {
            out.indices.push_back(static_cast<std::int32_t>(m.starts[f] + i));
        }
    }
}

// V-faces: around every vertex, from the lowest face that uses it, walk from
// face to face across the edge to the current P until the edge to N is
// reached. Each step depends only on P and the face used last, so a walk that
// has taken more steps than there are such pairs repeats itself forever; it
// is given up like a boundary vertex.
void vertexFaces(const DooSabinMesh& m, DooSabinResult& out) {
    const std::vector<std::int32_t>& idx = m.store.indices;
    const std::size_t faces = m.faces();
    const std::size_t vertexCount = m.store.vertices.size();
    std::vector<std::int32_t> firstFace(vertexCount, -1);
    std::vector<std::int32_t> firstCorner(vertexCount, -1);
    std::vector<std::size_t> cornerUses(vertexCount, 0);
    for (std::size_t f = 0; f < faces; ++f) {
        for (std::size_t i = 0; i < m.countOf(f); ++i) {
            const std::size_t v = m.vertexAt(m.starts[f] + i);
            ++cornerUses[v];
            if (firstFace[v] < 0) {
                firstFace[v] = static_cast<std::int32_t>(f);
                firstCorner[v] = static_cast<std::int32_t>(i);
            }
        }
    }
    for (std::size_t vi = 0; vi < vertexCount; ++vi) {
        if (firstFace[vi] < 0) continue;
        const auto v = static_cast<std::int32_t>(vi);
        const auto f0 = static_cast<std::size_t>(firstFace[vi]);
        const std::size_t s0 = m.starts[f0];
        const std::size_t n0 = m.countOf(f0);
        const auto i0 = static_cast<std::size_t>(firstCorner[vi]);
        std::int32_t p = idx[s0 + before(i0, n0)];
        const std::int32_t nextVertex = idx[s0 + after(i0, n0)];
        std::size_t edge = static_cast<std::size_t>(m.cornerEdge[s0 + before(i0, n0)]);  // (P, V)
        const std::size_t mark = out.indices.size();
        out.indices.push_back(static_cast<std::int32_t>(s0 + i0));
        std::size_t last = f0;
        bool closed = false;
        const std::size_t maxSteps = 2 * cornerUses[vi] + 2;
        for (std::size_t step = 0; step < maxSteps && !closed; ++step) {
            // The lowest face other than the first and the last one used
            // that holds V next to P: the faces using edge (V, P), in order.
            std::size_t g = faces;
            for (std::size_t u = m.edgeFaces.begin[edge]; u < m.edgeFaces.begin[edge + 1]; ++u) {
                const auto candidate = static_cast<std::size_t>(m.edgeFaces.uses[u].face);
                if (candidate != f0 && candidate != last) {
                    g = candidate;
                    break;
                }
            }
            if (g == faces) break;
            const std::size_t gs = m.starts[g];
            const std::size_t gn = m.countOf(g);
            std::size_t j = 0;
            for (; j < gn; ++j) {
                if (idx[gs + j] != v) continue;
                if (idx[gs + before(j, gn)] == p || idx[gs + after(j, gn)] == p) break;
            }
            if (j == gn) break;  // cannot happen: g uses edge (V, P)
            if (idx[gs + before(j, gn)] == p) {
                p = idx[gs + after(j, gn)];
                edge = static_cast<std::size_t>(m.cornerEdge[gs + j]);
            } else {
                p = idx[gs + before(j, gn)];
                edge = static_cast<std::size_t>(m.cornerEdge[gs + before(j, gn)]);
            }
            out.indices.push_back(static_cast<std::int32_t>(gs + j));
            last = g;
            closed = p == nextVertex;
        }
        if (closed) {
            out.counts.push_back(static_cast<std::int32_t>(out.indices.size() - mark));
        } else {
            out.indices.resize(mark);
        }
    }
}

// E-faces: for every edge in table order, the first two faces that use it,
// each with the new vertices of the edge's far and near corner.
void edgeFacesOf(const DooSabinMesh& m, DooSabinResult& out) {
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        const std::size_t u = m.edgeFaces.begin[e];
        if (m.edgeFaces.begin[e + 1] - u < 2) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            const EdgeUse& use = m.edgeFaces.uses[u + side];
            const auto f = static_cast<std::size_t>(use.face);
            const auto i = static_cast<std::size_t>(use.corner);
            out.indices.push_back(static_cast<std::int32_t>(m.starts[f] + after(i, m.countOf(f))));
            out.indices.push_back(static_cast<std::int32_t>(m.starts[f] + i));
        }
        out.counts.push_back(4);
    }
}

// The capacities the refined mesh needs, checked before the store is touched
// so that a failing step leaves the mesh as it was. Triangulation never
// lowers the face or index count, so checking the final figures reports the
// same overflow as adding and splitting face by face would.
const char* refinedCapacityFailure(const PolygonStore& store, const DooSabinResult& r, bool triangulate) {
    if (r.points.size() > store.capacities().vertices) return kTooManyPoints;
    std::size_t finalFaces = 0;
    std::size_t finalIndices = 0;
    for (std::int32_t n : r.counts) {
        const auto un = static_cast<std::size_t>(n);
        const bool split = triangulate && un >= 4;
        finalFaces += split ? un - 2 : 1;
        finalIndices += split ? 3 * (un - 2) : un;
    }
    if (finalFaces > store.capacities().faces || finalIndices > store.indexCapacity()) return kTooManyFaces;
    return nullptr;
}

// Replaces the store's mesh by the refined one, faces of four and more
// corners split into fans when `triangulate` asks.
void storeRefined(PolygonStore& store, const DooSabinResult& r, bool withSt, bool triangulate) {
    const int statements = store.statements;
    store.reset();
    store.statements = statements;
    store.stGiven = withSt;
    for (std::size_t k = 0; k < r.points.size(); ++k) {
        store.addVertex(r.points[k][0], r.points[k][1], r.points[k][2]);
        if (withSt) store.st[k] = r.st[k];
    }
    std::size_t at = 0;
    for (std::int32_t n : r.counts) {
        const auto un = static_cast<std::size_t>(n);
        const std::int32_t* c = r.indices.data() + at;
        if (triangulate && un >= 4) {
            for (std::size_t t = 1; t + 1 < un; ++t) {
                store.addIndex(c[0]);
                store.addIndex(c[t]);
                store.addIndex(c[t + 1]);
                store.addFace(3);
            }
        } else {
            for (std::size_t i = 0; i < un; ++i) store.addIndex(c[i]);
            store.addFace(n);
        }
        at += un;
    }
}

}  // namespace

bool refineDooSabin(PolygonStore& store, bool triangulate, const char*& failure) {
    failure = nullptr;
    std::vector<std::size_t> starts;
    if (!faceStarts(store, starts) || !indicesInRange(store) ||
        (store.stGiven && store.st.size() < store.vertices.size())) {
        failure = kBrokenMesh;
        return false;
    }
    std::vector<std::int32_t> cornerEdge;
    if (!collectCornerEdges(store, starts, cornerEdge)) {
        failure = kTooManyEdges;
        return false;
    }
    const std::vector<PolygonStore::Edge> edges = store.edges;
    store.resetEdges();
    EdgeFaces edgeFaces;
    buildEdgeFaces(store, starts, cornerEdge, edges.size(), edgeFaces);
    const DooSabinMesh mesh{store, starts, cornerEdge, edges, edgeFaces};

    DooSabinResult refined;
    cornerPoints(mesh, refined);
    refined.counts.reserve(mesh.faces());
    refined.indices.reserve(store.indices.size());
    faceFaces(mesh, refined);
    vertexFaces(mesh, refined);
    edgeFacesOf(mesh, refined);

    failure = refinedCapacityFailure(store, refined, triangulate);
    if (failure != nullptr) return false;
    storeRefined(store, refined, store.stGiven, triangulate);
    return true;
}

}  // namespace vorn
