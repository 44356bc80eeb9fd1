/*
 * Keeps the polygon store's tables within the capacities fixed in allocate. It also runs two
 * open-addressing hash tables with linear probing: one maps exact coordinates to vertex indices
 * for welding, the other maps ordered vertex pairs to edge indices. Each hash table lists the
 * slots it filled, so clearing costs as much as the entries made, not the table size. Until
 * allocate has sized the weld table, addVertexWelded appends without welding. The edge lookup
 * table is made on the first findEdge.
 */
#include "core/geometry/polygon_store.h"

#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vorn {
namespace {

// At least twice the entries plus 16, rounded up to a power of two so a mask can stand for the
// modulo and probing always meets an empty slot; 8000 entries give 16016, rounded to 16384.
std::size_t tableSizeFor(std::size_t entries) {
    constexpr std::size_t kLargest = std::size_t{1} << 40;  // beyond any memory: refused by assign
    return entries >= kLargest ? kLargest : std::bit_ceil(entries * 2 + 16);
}

// The raw bit pattern is returned, so coordinates that compare equal hash alike.
std::uint32_t bitsOf(float f) {
    if (f == 0) f = 0;  // +0 and -0 are equal coordinates
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::uint32_t hashVertex(float x, float y, float z) {
    std::uint64_t h = bitsOf(x) * 0x9E3779B97F4A7C15ull;
    h ^= bitsOf(y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= bitsOf(z) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Packs the pair into 64 bits and keeps the high half of the product; findEdge puts the lower
// index first, so (5, 2) and (2, 5) hash the same.
std::uint32_t hashEdge(std::int32_t a, std::int32_t b) {
    std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
                      static_cast<std::uint32_t>(b);
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace

// `which` is set before each group of reserves, so after an exception it names the group that
// failed; capacities_ is kept even then.
bool PolygonStore::allocate(const Capacities& capacities, const char*& which) {
    capacities_ = capacities;
    try {
        which = "vertex";
        vertices.reserve(capacities.vertices);
        edges.reserve(capacities.edges);
        // Filled with -1, the mark of an empty slot; the other tables only reserve.
        weldSlots_.assign(tableSizeFor(capacities.vertices), -1);
        weldUsed_.reserve(capacities.vertices);
        edgeUsed_.reserve(capacities.edges);
        which = "polygon";
        normals.reserve(capacities.vertices);
        st.reserve(capacities.vertices);
        faceCounts.reserve(capacities.faces);
        indices.reserve(capacities.faces * 4);
        faceNormals.reserve(capacities.faces);
    } catch (const std::exception&) {
        // bad_alloc, or length_error for a capacity beyond any memory
        return false;
    }
    return true;
}

void PolygonStore::reset() {
    vertices.clear();
    normals.clear();
    st.clear();
    faceCounts.clear();
    indices.clear();
    faceNormals.clear();
    normalsGiven = false;
    stGiven = false;
    statements = 0;
    clearWeldTable();
    resetEdges();
}

void PolygonStore::clearWeldTable() {
    // Only the slots recorded in weldUsed_ are reset, so clearing after a 10-vertex mesh touches
    // 10 slots of a 16384-slot table.
    for (std::uint32_t slot : weldUsed_) weldSlots_[slot] = -1;
    weldUsed_.clear();
}

void PolygonStore::clearEdgeTable() {
    for (std::uint32_t slot : edgeUsed_) edgeSlots_[slot] = -1;
    edgeUsed_.clear();
}

void PolygonStore::resetEdges() {
    edges.clear();
    clearEdgeTable();
}

std::int32_t PolygonStore::addVertex(float x, float y, float z) {
    if (vertices.size() >= capacities_.vertices) return -1;
    vertices.push_back({x, y, z});
    normals.push_back({0, 0, 0});
    st.push_back({0, 0});
    return static_cast<std::int32_t>(vertices.size() - 1);
}

std::int32_t PolygonStore::addVertexWelded(float x, float y, float z) {
    if (weldSlots_.empty()) return addVertex(x, y, z);
    std::size_t mask = weldSlots_.size() - 1;
    std::size_t slot = hashVertex(x, y, z) & mask;
    // Probes from the hashed slot until an equal vertex or an empty slot; the table never holds
    // more than the vertex capacity, under half its size, so an empty slot is always reached.
    while (weldSlots_[slot] >= 0) {
        const Vec3& v = vertices[static_cast<std::size_t>(weldSlots_[slot])];
        if (v[0] == x && v[1] == y && v[2] == z) return weldSlots_[slot];
        slot = (slot + 1) & mask;
    }
    std::int32_t index = addVertex(x, y, z);
    if (index < 0) return -1;
    weldSlots_[slot] = index;
    weldUsed_.push_back(static_cast<std::uint32_t>(slot));
    return index;
}

bool PolygonStore::addFace(std::int32_t count) {
    if (faceCounts.size() >= capacities_.faces) return false;
    faceCounts.push_back(count);
    return true;
}

bool PolygonStore::addIndex(std::int32_t index) {
    if (indices.size() >= indexCapacity()) return false;
    indices.push_back(index);
    return true;
}

std::int32_t PolygonStore::findEdge(std::int32_t a, std::int32_t b) {
    if (a > b) std::swap(a, b);
    if (edgeSlots_.empty()) {
        // Only subdivision needs the edge table: its lookup table is made on
        // first use.
        try {
            edgeSlots_.assign(tableSizeFor(capacities_.edges), -1);
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    std::size_t mask = edgeSlots_.size() - 1;
    std::size_t slot = hashEdge(a, b) & mask;
    while (edgeSlots_[slot] >= 0) {
        const Edge& e = edges[static_cast<std::size_t>(edgeSlots_[slot])];
        if (e.a == a && e.b == b) return edgeSlots_[slot];
        slot = (slot + 1) & mask;
    }
    // The capacity is checked only after the lookup, so edges already entered are still found when
    // the table is full.
    if (edges.size() >= capacities_.edges) return -1;
    edges.push_back({a, b});
    std::int32_t index = static_cast<std::int32_t>(edges.size() - 1);
    edgeSlots_[slot] = index;
    edgeUsed_.push_back(static_cast<std::uint32_t>(slot));
    return index;
}

}  // namespace vorn
