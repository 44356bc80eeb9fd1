#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

// The named arrays of one polygon statement.
struct MeshArrays {
    std::vector<float> points;
    std::vector<float> normals;
    std::vector<float> st;
    bool hasPoints = false;
    bool hasNormals = false;
    bool hasSt = false;
};

// Arrays the polygon handlers reuse from statement to statement, so that
// reading a mesh allocates nothing once they have grown.
struct MeshScratch {
    MeshArrays arrays;
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> loops;
};

}  // namespace vorn
