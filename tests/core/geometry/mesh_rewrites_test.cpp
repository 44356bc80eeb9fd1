#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry/matrix.h"
#include "core/geometry/polygon_store.h"

namespace vorn {
namespace {

using Face = std::vector<std::int32_t>;
using Faces = std::vector<Face>;

PolygonStore makeStore(PolygonStore::Capacities caps = {100000, 100000, 100000}) {
    PolygonStore store;
    const char* which = nullptr;
    EXPECT_TRUE(store.allocate(caps, which));
    return store;
}

void addFaces(PolygonStore& store, const Faces& faces) {
    for (const Face& face : faces) {
        for (std::int32_t v : face) ASSERT_TRUE(store.addIndex(v));
        ASSERT_TRUE(store.addFace(static_cast<std::int32_t>(face.size())));
    }
}

void addMesh(PolygonStore& store, const std::vector<Vec3>& points, const Faces& faces) {
    for (const Vec3& p : points) ASSERT_GE(store.addVertex(p[0], p[1], p[2]), 0);
    addFaces(store, faces);
}

Faces facesOf(const PolygonStore& store) {
    Faces faces;
    std::size_t at = 0;
    for (std::int32_t n : store.faceCounts) {
        faces.emplace_back(store.indices.begin() + static_cast<std::ptrdiff_t>(at),
                           store.indices.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(at, store.indices.size());
    return faces;
}

// Unit cube, vertex x + 2y + 4z at (x, y, z), faces counter-clockwise seen
// from outside.
const std::vector<Vec3> kCubePoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
const Faces kCubeFaces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                          {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// A w x h sheet of quads, all counter-clockwise seen from +z.
void addGrid(PolygonStore& store, int w, int h) {
    for (int y = 0; y <= h; ++y) {
        for (int x = 0; x <= w; ++x) store.addVertex(float(x), float(y), 0);
    }
    Faces faces;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::int32_t v = y * (w + 1) + x;
            faces.push_back({v, v + 1, v + w + 2, v + w + 1});
        }
    }
    addFaces(store, faces);
}

// Directed edge -> number of uses.
std::map<std::pair<int, int>, int> directedEdges(const Faces& faces) {
    std::map<std::pair<int, int>, int> uses;
    for (const Face& f : faces) {
        for (std::size_t i = 0; i < f.size(); ++i) ++uses[{f[i], f[(i + 1) % f.size()]}];
    }
    return uses;
}

// Every edge used by two faces is used once in each direction; with
// `closed`, every edge is used by exactly two faces.
::testing::AssertionResult consistentlyOriented(const Faces& faces, bool closed) {
    const auto uses = directedEdges(faces);
    for (const auto& [edge, count] : uses) {
        const auto back = uses.find({edge.second, edge.first});
        const int reverse = back == uses.end() ? 0 : back->second;
        if (count > 1) {
            return ::testing::AssertionFailure()
                   << "edge " << edge.first << "->" << edge.second << " used " << count << " times";
        }
        if (closed && reverse != 1) {
            return ::testing::AssertionFailure()
                   << "edge " << edge.first << "->" << edge.second << " has no opposite use";
        }
    }
    return ::testing::AssertionSuccess();
}

Face reversed(Face f) {
    std::reverse(f.begin(), f.end());
    return f;
}

// Newell's normal (not normalised), in double: independent of the store's
// own normal rule.
std::array<double, 3> newellNormal(const PolygonStore& store, const Face& f) {
    std::array<double, 3> n{0, 0, 0};
    for (std::size_t i = 0; i < f.size(); ++i) {
        const Vec3& a = store.vertices[static_cast<std::size_t>(f[i])];
        const Vec3& b = store.vertices[static_cast<std::size_t>(f[(i + 1) % f.size()])];
        n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    return n;
}

std::array<double, 3> centroid(const PolygonStore& store, const Face& f) {
    std::array<double, 3> c{0, 0, 0};
    for (std::int32_t v : f) {
        for (int k = 0; k < 3; ++k) c[k] += store.vertices[static_cast<std::size_t>(v)][k];
    }
    for (double& x : c) x /= double(f.size());
    return c;
}

// ---------------------------------------------------------------------------
// Triangulation

TEST(Triangulation, SplitsAFaceIntoAFanInPlace) {
    PolygonStore store = makeStore();
    addFaces(store, {{0, 1, 2, 3, 4}});
    ASSERT_TRUE(triangulateFace(store, 0, 0));
    EXPECT_EQ(facesOf(store), (Faces{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));

    // A face in the middle of the list: the fan takes its place, the faces
    // around it stay where they were.
    store.reset();
    addFaces(store, {{9, 8, 7}, {10, 11, 12, 13, 14, 15}, {5, 6, 7, 8}});
    ASSERT_TRUE(triangulateFace(store, 1, 3));
    EXPECT_EQ(facesOf(store), (Faces{{9, 8, 7},
                                     {10, 11, 12},
                                     {10, 12, 13},
                                     {10, 13, 14},
                                     {10, 14, 15},
                                     {5, 6, 7, 8}}));

    // Triangles are left alone.
    ASSERT_TRUE(triangulateFace(store, 0, 0));
    EXPECT_EQ(store.faceCounts.size(), 6u);
}

TEST(Triangulation, RefusesOverflowAndBadArgumentsWithoutChangingTheStore) {
    struct Case {
        const char* what;
        std::size_t faceCapacity;
        Faces faces;
        std::size_t face, first;
    };
    const std::vector<Case> cases = {
        {"face table", 2, {{0, 1, 2, 3, 4}}, 0, 0},
        // 8 faces, 32 indices: an octagon and a 16-gon fit, the octagon's
        // fan (6 faces, 18 indices) overflows only the index list.
        {"index list",
         8,
         {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
         0,
         0},
        {"face out of range", 10, {{0, 1, 2, 3}}, 1, 4},
        {"indices out of range", 10, {{0, 1, 2, 3}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolygonStore store = makeStore({100, c.faceCapacity, 100});
        addFaces(store, c.faces);
        EXPECT_FALSE(triangulateFace(store, c.face, c.first));
        EXPECT_EQ(facesOf(store), c.faces);
    }
}

// ---------------------------------------------------------------------------
// Triangle merging

// Appends the faces one by one, merging after each as collection does.
Faces collectMerging(const Faces& faces) {
    PolygonStore store = makeStore();
    bool candidate = false;
    for (const Face& f : faces) {
        addFaces(store, {f});
        mergeLastTriangles(store, candidate);
    }
    return facesOf(store);
}

TEST(TriangleMerging, JoinsATrianglePairOnAnEdgeUsedInOppositeDirections) {
    struct Case {
        Faces in;
        Faces out;
    };
    const std::vector<Case> cases = {
        {{{0, 1, 2}, {2, 1, 3}}, {{0, 1, 3, 2}}},
        {{{0, 1, 2}, {1, 2, 3}}, {{0, 1, 2}, {1, 2, 3}}},  // same direction
        {{{0, 1, 2}, {3, 4, 5}}, {{0, 1, 2}, {3, 4, 5}}},  // nothing shared
        {{{0, 1, 2}, {1, 0, 3}}, {{0, 3, 1, 2}}},          // on p0p1
        {{{0, 1, 2}, {3, 2, 1}}, {{0, 1, 3, 2}}},          // on p1p2, Q rotated
        {{{0, 1, 2}, {0, 2, 3}}, {{0, 1, 2, 3}}},          // on p2p0
        // Q = P reversed shares all three edges: p0p1 is tried first and
        // matches Q's q1q2 = (1 0), whose third corner is 2.
        {{{0, 1, 2}, {2, 1, 0}}, {{0, 2, 1, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collectMerging(c.in), c.out);
    }
}

TEST(TriangleMerging, ConsidersConsecutiveTrianglesInPairs) {
    // (t1 t2) and (t3 t4) are the pairs: t2 and t3 share an edge in opposite
    // directions but are never compared.
    EXPECT_EQ(collectMerging({{0, 1, 2}, {3, 4, 5}, {5, 4, 6}, {7, 8, 9}}),
              (Faces{{0, 1, 2}, {3, 4, 5}, {5, 4, 6}, {7, 8, 9}}));
    EXPECT_EQ(collectMerging({{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {6, 5, 7}}),
              (Faces{{0, 1, 3, 2}, {4, 5, 7, 6}}));
    // A triangle after a merged pair, or after a non-triangle, starts a new
    // pair; a non-triangle ends a candidacy.
    EXPECT_EQ(collectMerging({{0, 1, 2}, {2, 1, 3}, {3, 1, 4}, {4, 1, 5}}),
              (Faces{{0, 1, 3, 2}, {3, 1, 5, 4}}));
    EXPECT_EQ(collectMerging({{0, 1, 2}, {0, 1, 2, 3}, {2, 1, 3}, {3, 1, 4}}),
              (Faces{{0, 1, 2}, {0, 1, 2, 3}, {2, 1, 4, 3}}));
    EXPECT_EQ(collectMerging({{0, 1, 2}, {5, 6, 7, 8}, {2, 1, 3}}),
              (Faces{{0, 1, 2}, {5, 6, 7, 8}, {2, 1, 3}}));
}

// ---------------------------------------------------------------------------
// Orientation

// Flips a random subset of the faces and tells which.
std::vector<bool> flipRandomly(PolygonStore& store, std::mt19937& rng) {
    Faces faces = facesOf(store);
    std::vector<bool> flipped(faces.size());
    std::bernoulli_distribution coin(0.5);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        flipped[f] = coin(rng);
        if (flipped[f]) std::reverse(faces[f].begin(), faces[f].end());
    }
    store.indices.clear();
    store.faceCounts.clear();
    addFaces(store, faces);
    return flipped;
}

// After aligning: every face is its input or the input mirrored, shared
// edges run in opposite directions, and `keeps` (the first face of each
// connected part) has its input orientation.
void expectAligned(const PolygonStore& store, const Faces& input, bool closed,
                   const std::vector<std::size_t>& keeps) {
    const Faces out = facesOf(store);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t f = 0; f < out.size(); ++f) {
        EXPECT_TRUE(out[f] == input[f] || out[f] == reversed(input[f])) << "face " << f;
    }
    for (std::size_t f : keeps) EXPECT_EQ(out[f], input[f]) << "face " << f;
    EXPECT_TRUE(consistentlyOriented(out, closed));
}

TEST(Orientation, MakesEveryCubeFaceAgreeWithFaceZero) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        PolygonStore store = makeStore();
        addMesh(store, kCubePoints, kCubeFaces);
        const std::vector<bool> flipped = flipRandomly(store, rng);
        const Faces input = facesOf(store);
        alignFaces(store);
        expectAligned(store, input, true, {0});
        // Face 0 sets the orientation: the cube ends up all outward or all
        // inward, whichever face 0 was.
        const Faces out = facesOf(store);
        for (std::size_t f = 0; f < out.size(); ++f) {
            EXPECT_EQ(out[f], flipped[0] ? reversed(kCubeFaces[f]) : kCubeFaces[f]);
        }
    }
}

TEST(Orientation, AlignsAGridAndEachDisconnectedPartOnItsOwn) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        PolygonStore store = makeStore();
        addGrid(store, 12, 9);
        flipRandomly(store, rng);
        const Faces input = facesOf(store);
        alignFaces(store);
        expectAligned(store, input, false, {0});
    }

    // A grid and a cube, faces shuffled together: the lowest face of each
    // part starts its own walk and keeps its orientation.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        PolygonStore parts = makeStore();
        addGrid(parts, 4, 3);
        const auto cubeBase = static_cast<std::int32_t>(parts.vertices.size());
        for (const Vec3& p : kCubePoints) parts.addVertex(p[0] + 10, p[1], p[2]);
        Faces faces = facesOf(parts);
        const std::size_t gridFaces = faces.size();
        for (Face f : kCubeFaces) {
            for (auto& v : f) v += cubeBase;
            faces.push_back(f);
        }
        std::vector<std::size_t> order(faces.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        parts.indices.clear();
        parts.faceCounts.clear();
        std::size_t firstGrid = faces.size(), firstCube = faces.size();
        for (std::size_t i = 0; i < order.size(); ++i) {
            addFaces(parts, {faces[order[i]]});
            std::size_t& first = order[i] < gridFaces ? firstGrid : firstCube;
            first = std::min(first, i);
        }
        flipRandomly(parts, rng);
        const Faces input = facesOf(parts);
        alignFaces(parts);
        expectAligned(parts, input, false, {firstGrid, firstCube});
    }
}

// The walk as a plain scan over all faces, for comparison.
Faces alignByScanning(Faces faces) {
    const std::size_t count = faces.size();
    std::vector<bool> visited(count, false);
    for (std::size_t start = 0; start < count; ++start) {
        if (visited[start]) continue;
        visited[start] = true;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
        while (!stack.empty()) {
            auto [f, k] = stack.back();
            const std::size_t n = faces[f].size();
            if (k >= n) {
                stack.pop_back();
                continue;
            }
            ++stack.back().second;
            const std::int32_t a = faces[f][k], b = faces[f][(k + 1) % n];
            for (std::size_t g = 0; g < count; ++g) {
                if (visited[g]) continue;
                const Face& h = faces[g];
                int found = 0;
                for (std::size_t j = 0; j < h.size() && !found; ++j) {
                    if (h[j] != a) continue;
                    if (h[(j + h.size() - 1) % h.size()] == b) {
                        found = 1;
                    } else if (h[(j + 1) % h.size()] == b) {
                        found = 2;
                    }
                }
                if (!found) continue;
                if (found == 2) std::reverse(faces[g].begin(), faces[g].end());
                visited[g] = true;
                stack.push_back({g, 0});
                break;
            }
        }
    }
    return faces;
}

// Random faces over a few vertices: shared, non-manifold and inconsistent
// edges, repeated faces.
Faces tangle(std::mt19937& rng, int vertexCount, int faceCount) {
    std::uniform_int_distribution<int> corners(3, 5);
    Faces faces;
    for (int f = 0; f < faceCount; ++f) {
        std::vector<std::int32_t> all(static_cast<std::size_t>(vertexCount));
        for (int v = 0; v < vertexCount; ++v) all[static_cast<std::size_t>(v)] = v;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(static_cast<std::size_t>(corners(rng)));
        faces.push_back(all);
    }
    return faces;
}

TEST(Orientation, AgreesWithAPlainScanOnTangledMeshes) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const Faces faces = tangle(rng, 7, 14);
        PolygonStore store = makeStore();
        addMesh(store, std::vector<Vec3>(7, Vec3{0, 0, 0}), faces);
        alignFaces(store);
        EXPECT_EQ(facesOf(store), alignByScanning(faces));
    }
}

// ---------------------------------------------------------------------------
// Normals

void addUvSphere(PolygonStore& store, int rings, int segments) {
    const double pi = std::numbers::pi;
    store.addVertex(0, 0, 1);
    for (int i = 1; i < rings; ++i) {
        const double theta = pi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2 * pi * j / segments;
            store.addVertex(float(std::sin(theta) * std::cos(phi)),
                            float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
        }
    }
    const auto south = store.addVertex(0, 0, -1);
    auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    Faces faces;
    for (int j = 0; j < segments; ++j) faces.push_back({0, ring(1, j), ring(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            faces.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    }
    for (int j = 0; j < segments; ++j) faces.push_back({ring(rings - 1, j), south, ring(rings - 1, j + 1)});
    addFaces(store, faces);
}

TEST(Normals, PointOutwardOnASphere) {
    PolygonStore store = makeStore();
    addUvSphere(store, 16, 24);
    computeNormals(store);
    ASSERT_EQ(store.normals.size(), store.vertices.size());
    ASSERT_EQ(store.faceNormals.size(), store.faceCounts.size());
    const double maxAngle = 1.0 * std::numbers::pi / 180;
    for (std::size_t v = 0; v < store.vertices.size(); ++v) {
        const Vec3& n = store.normals[v];
        const Vec3& p = store.vertices[v];  // on the unit sphere: the true normal
        EXPECT_NEAR(length(n), 1.0f, 1e-5f) << "vertex " << v;
        EXPECT_GT(dot(n, p), std::cos(maxAngle)) << "vertex " << v;
    }
    const Faces faces = facesOf(store);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto c = centroid(store, faces[f]);
        const Vec3& n = store.faceNormals[f];
        EXPECT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0.95 * std::hypot(c[0], c[1], c[2]))
            << "face " << f;
    }
}

TEST(Normals, FacesWithoutANormalAddNothingToTheirVertices) {
    PolygonStore store = makeStore();
    addMesh(store,
            {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},                       // 0-2: a triangle in z = 0
             {0, 0, 0}, {0, 0, 0},                                  // 3-4: on top of vertex 0
             {2, 0, 0}, {3, 0, 0},                                  // 5-6: on the x axis
             {5, 5, 5}, {5, 5, 5}, {6, 5, 5}, {7, 5, 5}, {7, 6, 5}},  // 7-11
            {{0, 1, 2},
             {0, 3, 4},  // every edge of zero length
             {1, 5, 6},  // all edges parallel
             // The first non-zero edge (8 9) crossed with the first later
             // edge not parallel to it (10 11), not with the last one.
             {7, 8, 9, 10, 11}});
    computeNormals(store);
    const Vec3 zero{0, 0, 0};
    EXPECT_EQ(store.faceNormals[1], zero);
    EXPECT_EQ(store.faceNormals[2], zero);
    for (std::size_t f : {0u, 3u}) {
        EXPECT_NEAR(store.faceNormals[f][0], 0, 1e-6);
        EXPECT_NEAR(store.faceNormals[f][1], 0, 1e-6);
        EXPECT_NEAR(store.faceNormals[f][2], 1, 1e-6);
    }
    // Vertices 0 and 1 keep the triangle's normal; vertices used only by
    // faces without one get (0, 0, 0), never NaN.
    for (std::size_t v : {0u, 1u}) EXPECT_NEAR(store.normals[v][2], 1, 1e-6);
    for (std::size_t v : {3u, 4u, 5u, 6u}) EXPECT_EQ(store.normals[v], zero) << v;
}

TEST(Normals, CountAFaceOnceAtAVertexItUsesTwice) {
    PolygonStore store = makeStore();
    // Face 0 passes vertex 0 twice, normal +z; face 1's normal is +x.
    addMesh(store, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 1, 0}, {0, 0, 1}},
            {{0, 1, 2, 0, 3}, {0, 4, 5}});
    computeNormals(store);
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(store.normals[0][0], h, 1e-6);
    EXPECT_NEAR(store.normals[0][1], 0, 1e-6);
    EXPECT_NEAR(store.normals[0][2], h, 1e-6);
}

// ---------------------------------------------------------------------------
// Doo-Sabin refinement

PolygonStore refinedCube(int steps, bool triangulate) {
    PolygonStore store = makeStore();
    addMesh(store, kCubePoints, kCubeFaces);
    for (int i = 0; i < steps; ++i) {
        const char* failure = nullptr;
        EXPECT_TRUE(refineDooSabin(store, triangulate && i + 1 == steps, failure));
        EXPECT_EQ(failure, nullptr);
    }
    return store;
}

TEST(DooSabin, RefinesACubeIntoFaceVertexAndEdgeFaces) {
    const PolygonStore store = refinedCube(1, false);
    ASSERT_EQ(store.vertices.size(), 24u);
    const Faces faces = facesOf(store);
    ASSERT_EQ(faces.size(), 26u);
    EXPECT_TRUE(store.edges.empty());

    // Every new vertex lies on a cube face, a quarter in from its corner.
    std::set<std::array<float, 3>> distinct;
    for (const Vec3& p : store.vertices) {
        int onFace = 0, inside = 0;
        for (float c : p) {
            onFace += c == 0.0f || c == 1.0f;
            inside += c == 0.25f || c == 0.75f;
        }
        EXPECT_EQ(onFace, 1);
        EXPECT_EQ(inside, 2);
        distinct.insert(p);
    }
    EXPECT_EQ(distinct.size(), 24u);

    // Corners of a face near (rounded to) one cube corner, a cube edge, or
    // all on one cube side.
    auto nearest = [&](std::int32_t v) {
        std::array<int, 3> r;
        for (int k = 0; k < 3; ++k) r[k] = store.vertices[static_cast<std::size_t>(v)][k] > 0.5f;
        return r;
    };
    for (std::size_t f = 0; f < 6; ++f) {
        EXPECT_EQ(faces[f].size(), 4u);
        // F-face f sits on cube face f: the four corners share its plane.
        std::set<std::array<int, 3>> corners;
        for (std::int32_t v : faces[f]) corners.insert(nearest(v));
        EXPECT_EQ(corners.size(), 4u);
        std::set<std::array<int, 3>> expected;
        for (std::int32_t v : kCubeFaces[f]) {
            const Vec3& p = kCubePoints[static_cast<std::size_t>(v)];
            expected.insert({int(p[0]), int(p[1]), int(p[2])});
        }
        EXPECT_EQ(corners, expected);
    }
    for (std::size_t f = 6; f < 14; ++f) {
        ASSERT_EQ(faces[f].size(), 3u);
        // V-faces in vertex order: V-face i rounds to cube vertex i.
        const Vec3& corner = kCubePoints[f - 6];
        for (std::int32_t v : faces[f]) {
            EXPECT_EQ(nearest(v), (std::array<int, 3>{int(corner[0]), int(corner[1]), int(corner[2])}));
        }
    }
    for (std::size_t f = 14; f < 26; ++f) {
        ASSERT_EQ(faces[f].size(), 4u);
        std::set<std::array<int, 3>> corners;
        for (std::int32_t v : faces[f]) corners.insert(nearest(v));
        EXPECT_EQ(corners.size(), 2u) << "E-face " << f;
    }

    // Closed, consistently and outwardly oriented.
    EXPECT_TRUE(consistentlyOriented(faces, true));
    for (const Face& f : faces) {
        const auto n = newellNormal(store, f);
        const auto c = centroid(store, f);
        EXPECT_GT(n[0] * (c[0] - 0.5) + n[1] * (c[1] - 0.5) + n[2] * (c[2] - 0.5), 0);
    }
}

TEST(DooSabin, KeepsTheSurfaceClosedOverSeveralSteps) {
    const PolygonStore twice = refinedCube(2, false);
    const Faces faces = facesOf(twice);
    // 24 + 24 + 48 corners become vertices; faces: 26 F, 24 V, 48 E.
    EXPECT_EQ(twice.vertices.size(), 96u);
    EXPECT_EQ(faces.size(), 98u);
    EXPECT_TRUE(consistentlyOriented(faces, true));
    const auto edges = static_cast<long>(directedEdges(faces).size() / 2);
    EXPECT_EQ(static_cast<long>(twice.vertices.size()) - edges + static_cast<long>(faces.size()),
              2);  // a sphere

    const PolygonStore split = refinedCube(2, true);
    const Faces triangles = facesOf(split);
    // F: 18 quads and 8 triangles; V: 24 quads; E: 48 quads.
    EXPECT_EQ(triangles.size(), 18u * 2 + 8 + 24 * 2 + 48 * 2);
    for (const Face& f : triangles) EXPECT_EQ(f.size(), 3u);
    EXPECT_TRUE(consistentlyOriented(triangles, true));
}

TEST(DooSabin, CarriesTextureCoordinatesAcrossASeam) {
    // One quad whose s runs 0.9 -> 0.1 across the seam at s = 1:
    //   edge points (0 1) and (2 3) at s = (0.9 + 0.1 + 1) / 2 = 1,
    //   (1 2) at 0.1, (0 3) at 0.9; t the midpoints.
    //   face point: 0.1 < 0.9 - 0.5 counts as 1.1, s = 4 / 4 = 1, t = 0.5.
    //   corner 0: (0.9 + 0.9 + 1 + 1) / 4 = 0.95, no term off by more than 0.5.
    //   corner 1: (0.1 + 1 + 0.1 + 1) / 4 = 0.55, edge (0 1) and the face
    //   point lie 0.9 above: 0.55 - 0.25 - 0.25 = 0.05. Likewise corners 3, 2.
    PolygonStore store = makeStore();
    addMesh(store, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    store.st = {{0.9f, 0}, {0.1f, 0}, {0.1f, 1}, {0.9f, 1}};
    store.stGiven = true;
    const char* failure = nullptr;
    ASSERT_TRUE(refineDooSabin(store, false, failure));
    // A lone quad has only boundary edges and vertices: its F-face remains.
    EXPECT_EQ(facesOf(store), (Faces{{0, 1, 2, 3}}));
    EXPECT_TRUE(store.stGiven);
    const std::vector<std::array<float, 2>> expected = {
        {0.95f, 0.25f}, {0.05f, 0.25f}, {0.05f, 0.75f}, {0.95f, 0.75f}};
    ASSERT_EQ(store.st.size(), 4u);
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_NEAR(store.st[v][0], expected[v][0], 1e-6) << v;
        EXPECT_NEAR(store.st[v][1], expected[v][1], 1e-6) << v;
    }
    EXPECT_EQ(store.vertices[0], (Vec3{0.25f, 0.25f, 0}));

    // A term more than a half below the corner's s pulls it up by a quarter:
    // corner 0 (s 2.5) has edge point (0 1) at (2.5 + 0 + 1) / 2 = 1.75.
    store.reset();
    addMesh(store, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    store.st = {{2.5f, 0}, {0, 0}, {2.5f, 0}};
    store.stGiven = true;
    ASSERT_TRUE(refineDooSabin(store, false, failure));
    // Edges (0 1) 1.75, (1 2) 1.75, (0 2) 2.5; face point: smax 2.5, the 0
    // counts as 1, (2.5 + 1 + 2.5) / 3 = 2. Corner 0: (2.5 + 2.5 + 1.75 + 2)
    // / 4 = 2.1875, +0.25 for the edge point 0.75 below: 2.4375.
    EXPECT_NEAR(store.st[0][0], 2.4375f, 1e-6);
}

TEST(DooSabin, FailsOnFullTablesAndLeavesTheMeshAsItWas) {
    struct Case {
        PolygonStore::Capacities caps;
        bool triangulate;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {{100, 100, 11}, false, "Too many edges"},  // the cube has 12
        {{23, 100, 100}, false, "Too many points"},  // it needs 24
        {{100, 25, 100}, false, "Too many faces"},   // and 26 faces
        {{100, 43, 100}, true, "Too many faces"},    // or 44 triangles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        PolygonStore store = makeStore(c.caps);
        addMesh(store, kCubePoints, kCubeFaces);
        const char* failure = nullptr;
        EXPECT_FALSE(refineDooSabin(store, c.triangulate, failure));
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(std::string(failure), c.failure);
        EXPECT_EQ(facesOf(store), kCubeFaces);
        EXPECT_EQ(store.vertices, kCubePoints);
        EXPECT_TRUE(store.edges.empty());
    }
    // One more of each fits.
    PolygonStore exact = makeStore({24, 26, 12});
    addMesh(exact, kCubePoints, kCubeFaces);
    const char* failure = nullptr;
    EXPECT_TRUE(refineDooSabin(exact, false, failure));
}

// Doo-Sabin's face lists by plain scans, new vertex k being corner k.
Faces refineByScanning(const Faces& faces, int vertexCount) {
    std::vector<std::size_t> start;
    std::size_t corners = 0;
    for (const Face& f : faces) {
        start.push_back(corners);
        corners += f.size();
    }
    auto next = [](const Face& f, std::size_t i) { return f[(i + 1) % f.size()]; };
    auto prev = [](const Face& f, std::size_t i) { return f[(i + f.size() - 1) % f.size()]; };
    auto undirected = [](std::int32_t a, std::int32_t b) {
        return std::pair<std::int32_t, std::int32_t>(std::min(a, b), std::max(a, b));
    };
    Faces out;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        Face face;
        for (std::size_t i = 0; i < faces[f].size(); ++i) face.push_back(std::int32_t(start[f] + i));
        out.push_back(face);
    }
    for (std::int32_t v = 0; v < vertexCount; ++v) {
        std::size_t f0 = faces.size(), i0 = 0;
        for (std::size_t f = 0; f < faces.size() && f0 == faces.size(); ++f) {
            for (std::size_t i = 0; i < faces[f].size(); ++i) {
                if (faces[f][i] == v) {
                    f0 = f;
                    i0 = i;
                    break;
                }
            }
        }
        if (f0 == faces.size()) continue;
        std::int32_t p = prev(faces[f0], i0);
        const std::int32_t n = next(faces[f0], i0);
        Face face{std::int32_t(start[f0] + i0)};
        std::size_t last = f0;
        bool closed = false;
        for (int step = 0; step < 1000 && !closed; ++step) {
            bool found = false;
            for (std::size_t g = f0 + 1; g < faces.size() && !found; ++g) {
                if (g == last) continue;
                for (std::size_t j = 0; j < faces[g].size(); ++j) {
                    if (faces[g][j] != v) continue;
                    if (prev(faces[g], j) == p) {
                        p = next(faces[g], j);
                    } else if (next(faces[g], j) == p) {
                        p = prev(faces[g], j);
                    } else {
                        continue;
                    }
                    face.push_back(std::int32_t(start[g] + j));
                    last = g;
                    found = true;
                    break;
                }
            }
            if (!found) break;
            closed = p == n;
        }
        if (closed) out.push_back(face);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> edges;
    for (const Face& f : faces) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            const auto e = undirected(f[i], next(f, i));
            if (std::find(edges.begin(), edges.end(), e) == edges.end()) edges.push_back(e);
        }
    }
    for (const auto& e : edges) {
        Face quad;
        for (std::size_t g = 0; g < faces.size() && quad.size() < 4; ++g) {
            for (std::size_t i = 0; i < faces[g].size(); ++i) {
                if (undirected(faces[g][i], next(faces[g], i)) != e) continue;
                quad.push_back(std::int32_t(start[g] + (i + 1) % faces[g].size()));
                quad.push_back(std::int32_t(start[g] + i));
                break;
            }
        }
        if (quad.size() == 4) out.push_back(quad);
    }
    return out;
}

TEST(DooSabin, AgreesWithPlainScansOnOpenAndTangledMeshes) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        PolygonStore store = makeStore();
        if (seed % 2) {
            addMesh(store, std::vector<Vec3>(8, Vec3{0, 0, 0}), tangle(rng, 8, 12));
        } else {
            addGrid(store, 5, 4);
            flipRandomly(store, rng);
        }
        const Faces input = facesOf(store);
        const int vertexCount = int(store.vertices.size());
        const char* failure = nullptr;
        ASSERT_TRUE(refineDooSabin(store, false, failure));
        EXPECT_EQ(facesOf(store), refineByScanning(input, vertexCount));
    }
}

// ---------------------------------------------------------------------------
// Broken input and large meshes

TEST(BrokenMesh, IsRefusedWithoutReadingOutOfBounds) {
    PolygonStore store = makeStore();
    addMesh(store, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 7}});
    const Faces input = facesOf(store);
    const char* failure = nullptr;
    EXPECT_FALSE(refineDooSabin(store, false, failure));
    EXPECT_EQ(std::string(failure), "Broken mesh");
    alignFaces(store);
    EXPECT_EQ(facesOf(store), input);
    computeNormals(store);
    EXPECT_NEAR(store.faceNormals[0][2], 1, 1e-6);
    EXPECT_EQ(store.faceNormals[1], (Vec3{0, 0, 0}));

    // Counts that do not add up to the index list.
    store.reset();
    addMesh(store, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    store.addIndex(1);
    EXPECT_FALSE(refineDooSabin(store, false, failure));
    EXPECT_EQ(std::string(failure), "Broken mesh");
    computeNormals(store);
    EXPECT_EQ(store.normals[0], (Vec3{0, 0, 0}));
}

TEST(LargeMeshes, AreRewrittenInTimeLinearInTheirSize) {
    // A closed fan of 100000 triangles around one vertex, every other one
    // flipped: a plain scan per edge or per vertex would take ~10^10 steps.
    constexpr std::int32_t kRim = 100000;
    PolygonStore store = makeStore({4 * kRim, 5 * kRim, 3 * kRim});
    store.addVertex(0, 0, 0);
    Faces faces;
    for (std::int32_t i = 0; i < kRim; ++i) {
        const double a = 2 * std::numbers::pi * i / kRim;
        store.addVertex(float(std::cos(a)), float(std::sin(a)), 0);
        const std::int32_t b = 1 + i, c = 1 + (i + 1) % kRim;
        faces.push_back(i % 2 ? Face{0, c, b} : Face{0, b, c});
    }
    addFaces(store, faces);
    alignFaces(store);
    EXPECT_TRUE(consistentlyOriented(facesOf(store), false));
    computeNormals(store);
    EXPECT_NEAR(store.normals[0][2], 1, 1e-5);
    const char* failure = nullptr;
    ASSERT_TRUE(refineDooSabin(store, false, failure));
    // 3 * kRim F-vertices; faces: kRim F, one V-face (the centre; the rim
    // vertices are on the boundary), kRim E-faces (the spokes).
    EXPECT_EQ(store.vertices.size(), std::size_t(3 * kRim));
    ASSERT_EQ(store.faceCounts.size(), std::size_t(2 * kRim + 1));
    EXPECT_EQ(store.faceCounts[kRim], kRim);
}

}  // namespace
}  // namespace vorn
