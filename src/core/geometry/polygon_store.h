#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry/matrix.h"

namespace vorn {

// The shared store a polygon statement (or a run of them) is collected into
// before the current mode's consumer receives it as one mesh: a vertex table
// with optional welding, face vertex counts, vertex indices, per-vertex
// normals and texture coordinates, per-face normals, and the edge table of
// the subdivision step. Capacities are fixed when the store is allocated.
class PolygonStore {
public:
    struct Capacities {
        std::size_t vertices = 8000;
        std::size_t faces = 8000;  // the index capacity is four times this
        std::size_t edges = 8000;
    };
    struct Edge {
        std::int32_t a;  // lower vertex index
        std::int32_t b;  // higher vertex index
    };

    // Reserves every table. Returns false when memory cannot be had; `which`
    // then tells "vertex" (vertex and edge tables) or "polygon" (the rest).
    bool allocate(const Capacities& capacities, const char*& which);
    const Capacities& capacities() const { return capacities_; }
    std::size_t indexCapacity() const { return capacities_.faces * 4; }

    // Empties the store (vertices, faces, indices, statements, edges).
    void reset();

    // Index of an existing vertex with exactly these coordinates, else of a
    // new one; -1 when the vertex table is full.
    std::int32_t addVertexWelded(float x, float y, float z);
    // Appends without looking for an equal vertex; -1 when full.
    std::int32_t addVertex(float x, float y, float z);
    // Appends a face of `count` vertices whose indices were pushed with
    // addIndex(); false when the face table is full.
    bool addFace(std::int32_t count);
    // False when the index list is full.
    bool addIndex(std::int32_t index);

    // Index of the edge between vertices a and b, entered if it is new; -1
    // when the edge table is full.
    std::int32_t findEdge(std::int32_t a, std::int32_t b);
    void resetEdges();

    // The tables. Vertex attributes have one entry per vertex.
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<std::array<float, 2>> st;
    std::vector<std::int32_t> faceCounts;
    std::vector<std::int32_t> indices;
    std::vector<Vec3> faceNormals;
    std::vector<Edge> edges;  // in the order they were entered

    bool normalsGiven = false;
    bool stGiven = false;
    int statements = 0;  // statements merged into the current mesh

private:
    void clearWeldTable();
    void clearEdgeTable();

    Capacities capacities_;
    // Open-addressing tables (power-of-two sizes) of vertex and edge indices,
    // -1 for an empty slot: the same indices in the same order as searching
    // the tables, in constant time.
    std::vector<std::int32_t> weldSlots_;
    std::vector<std::int32_t> edgeSlots_;
    std::vector<std::uint32_t> weldUsed_;  // slots to clear on reset
    std::vector<std::uint32_t> edgeUsed_;
};

// Mesh rewrites over the store.

// Splits face `face` (whose indices start at `first`) with n >= 4 corners
// into the fan (c0 c1 c2) (c0 c2 c3) ... in place. False when the face table
// or the index list would overflow, or when `face` and `first` do not name
// a face inside the tables; the store is then unchanged.
bool triangulateFace(PolygonStore& store, std::size_t face, std::size_t first);

// Merges the last face into the one before it when both are triangles and
// the last contains an edge of the other in the opposite direction.
// `candidate` carries the pairing state between calls: true when the face
// before the last is a triangle that may still merge.
void mergeLastTriangles(PolygonStore& store, bool& candidate);

// Orients all faces consistently by a depth-first walk from face 0.
void alignFaces(PolygonStore& store);

// Computes face normals and, from them, averaged vertex normals.
void computeNormals(PolygonStore& store);

// One Doo-Sabin refinement step over the store; `triangulate` splits every
// new face into a fan. False on "Too many edges" / "Too many faces" /
// "Too many points", or "Broken mesh" when the face counts do not add up to
// the index list or an index is not a vertex (named through `failure`); the
// mesh is then unchanged and the edge table empty.
bool refineDooSabin(PolygonStore& store, bool triangulate, const char*& failure);

}  // namespace vorn
