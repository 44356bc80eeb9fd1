/*
 * Records a frame's projected polygons and later scan-converts them on several threads. add()
 * appends each polygon's vertices to one shared array and keeps its first vertex index, count,
 * shading state and the buffer rows it can touch. draw() runs drawRows() once per thread, each
 * with its own shader and share of rows, joins the threads and then clears the record, so add()
 * and draw() alternate frame by frame.
 */
#include "render/band_raster.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vorn {

void BandedFrame::add(const FrameBuffer& buffer, const RenderVertex* projected, int count,
                      bool general, std::uint32_t state) {
    float minY = projected[0].y;
    float maxY = minY;
    for (int i = 1; i < count; ++i) {
        minY = std::min(minY, projected[i].y);
        maxY = std::max(maxY, projected[i].y);
    }
    // A row or two more each way than the scan converter and the parity
    // clearing can reach; the coordinates are finite.
    const float limit = static_cast<float>(buffer.height());
    // Example: y from 10.3 to 20.6 gives rows [8, 24), clamped to [0, height].
    const int rowBegin = static_cast<int>(std::clamp(std::floor(minY) - 2.0f, 0.0f, limit));
    const int rowEnd = static_cast<int>(std::clamp(std::ceil(maxY) + 3.0f, 0.0f, limit));
    // first is the vertex index before this polygon's vertices are appended.
    Polygon p{static_cast<std::uint32_t>(vertices_.size()),
              state,
              rowBegin,
              rowEnd,
              static_cast<std::uint16_t>(count),
              general};
    vertices_.insert(vertices_.end(), projected, projected + count);
    polygons_.push_back(p);
}

void BandedFrame::drawRows(FrameBuffer& buffer, const Rasterizer::Rows& rows,
                           RecordedShader& shader) const {
    // Each call, and so each thread, gets its own scratch space.
    auto scratch = std::make_unique<Rasterizer::Scratch>();
    for (const Polygon& p : polygons_) {
        // Polygons whose rows miss this thread's rows are skipped without touching the shader.
        if (!rows.meets(p.rowBegin, p.rowEnd)) continue;
        shader.use(p.state);
        Rasterizer::draw(buffer, vertices_.data() + p.first, p.count, p.general, rows, *scratch,
                         shader);
    }
}

void BandedFrame::draw(FrameBuffer& buffer, int threads,
                       const std::function<std::unique_ptr<RecordedShader>()>& makeShader) {
    const int stripes = (buffer.height() + kStripeRows - 1) / kStripeRows;
    // Example: a buffer 480 rows high has 30 stripes, so at most 30 threads are used; more would
    // get no rows.
    threads = std::clamp(threads, 1, std::max(1, stripes));
    std::vector<std::unique_ptr<RecordedShader>> shaders;
    // All shaders are made before any thread starts, so the vector never grows while threads index
    // it.
    for (int t = 0; t < threads; ++t) shaders.push_back(makeShader());
    auto rowsOf = [&](int t) {
        return Rasterizer::Rows{threads > 1 ? kStripeRows : 0, threads, t};
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(
            [&, t] { drawRows(buffer, rowsOf(t), *shaders[static_cast<std::size_t>(t)]); });
    }
    drawRows(buffer, rowsOf(0), *shaders[0]);
    for (std::thread& th : pool) th.join();
    // Only after every thread has joined, since they all read the vertex and polygon arrays.
    clear();
}

void BandedFrame::clear() {
    vertices_.clear();
    polygons_.clear();
}

}  // namespace vorn
