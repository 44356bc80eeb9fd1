#pragma once

#include <array>
#include <cstdint>

#include "core/attributes.h"
#include "core/geometry/matrix.h"
#include "core/geometry/render_vertex.h"

namespace vorn {

// Where the fur's hairs are drawn.
class HairPainter {
public:
    virtual ~HairPainter() = default;
    // The texture's colour (0 to 255 a channel) at (u, v); false without a
    // texture.
    virtual bool texel(float u, float v, std::array<float, 3>& color) const = 0;
    // One hair: the quadrilateral `quad` at 0.7 of `color`, then the tip
    // triangle quad[1], quad[2], `tip` at `color` (camera space).
    virtual void hair(const Vec3 (&quad)[4], const Vec3& tip, const std::array<float, 3>& color) = 0;
};

// The hairs of "V8PlasticFur" and "V8PaintedPlasticFur": rows and columns of
// hairs over a polygon by its s and t and the fur's densities, each placed
// and bent with the job's own random numbers (the same every run).
class FurGrower {
public:
    static constexpr int kMaxPolygon = 256;

    // Grows the hairs of one polygon (camera space, with s and t; fewer than
    // kMaxPolygon corners) with the fur parameters and colour of `shading`.
    void grow(const RenderVertex* polygon, int count, const ShadingState& shading, HairPainter& painter);

private:
    int random();
    void drawHair(const ShadingState& sh, const Vec3& root, const Vec3& u, const Vec3& v, const Vec3& n, float r3,
                  const std::array<float, 3>& color, HairPainter& painter);

    std::uint32_t randomState_ = 1;
};

}  // namespace vorn
