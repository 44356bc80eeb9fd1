#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/geometry/render_vertex.h"
#include "render/frame_buffer.h"
#include "render/rasterizer.h"

namespace vorn {

// A shader for drawing recorded polygons: told the shading state of each
// polygon before its pixels.
class RecordedShader : public PixelShader {
  public:
    virtual void use(std::uint32_t state) = 0;
};

// A frame's polygons, clipped and projected, with the number of the shading
// state each is drawn with, in the order they were given. draw() fills them
// into the buffer on several threads, each owning a set of the buffer's rows
// (horizontal bands of kStripeRows rows dealt out in turn, so that a scene
// crowded into part of the picture still shares the work): every row sees
// its polygons in the recorded order with the same depth test and shader
// arithmetic, so the pixels come out as drawing them one by one gives them.
class BandedFrame {
  public:
    static constexpr int kStripeRows = 16;

    // Adds the `count` projected vertices of a polygon (Rasterizer::prepare).
    // `buffer` gives the rows a polygon can touch.
    void add(const FrameBuffer& buffer, const RenderVertex* projected, int count, bool general,
             std::uint32_t state);
    bool empty() const { return polygons_.empty(); }
    std::size_t vertexCount() const { return vertices_.size(); }
    // Draws the polygons on `threads` threads, the first the calling thread,
    // and forgets them. `makeShader` gives one shader per thread, called on
    // the calling thread.
    void draw(FrameBuffer& buffer, int threads,
              const std::function<std::unique_ptr<RecordedShader>()>& makeShader);
    void clear();

  private:
    struct Polygon {
        std::uint32_t first;
        std::uint32_t state;
        std::int32_t rowBegin;  // the rows it can touch, [rowBegin, rowEnd)
        std::int32_t rowEnd;
        std::uint16_t count;
        bool general;
    };
    void drawRows(FrameBuffer& buffer, const Rasterizer::Rows& rows, RecordedShader& shader) const;

    std::vector<RenderVertex> vertices_;
    std::vector<Polygon> polygons_;
};

}  // namespace vorn
