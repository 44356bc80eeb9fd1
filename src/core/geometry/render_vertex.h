#pragma once

namespace vorn {

// The unit in which tessellated primitives reach the renderer and the
// polygon writers: position, normal, texture coordinates.
struct RenderVertex {
    float x, y, z;
    float nx, ny, nz;
    float s, t;
};

}  // namespace vorn
