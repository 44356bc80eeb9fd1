#pragma once

#include "core/geometry/matrix.h"
#include "core/geometry/render_vertex.h"
#include "render/frame_buffer.h"

namespace vorn {

class MessageLog;

// Shades one pixel a polygon covers (the renderer's lights, textures and
// fog): `px`, `py` the pixel's centre in the buffer, `w` its 1/z, `nw` the
// interpolated normal times w, `s` and `t` its texture coordinates.
class PixelShader {
public:
    virtual ~PixelShader() = default;
    virtual void shade(FramePixel& pixel, float px, float py, float w, const float* nw, float s, float t) = 0;
};

// The scan converter: clips polygons given in camera space to the view,
// projects them into the supersampled frame buffer and fills them with the
// depth test (or, for general polygons, the even-odd rule), handing every
// pixel it draws to a shader.
class Rasterizer {
public:
    static constexpr int kMaxVertices = 256;

    explicit Rasterizer(MessageLog& log) : log_(log) {}

    // The picture's size; the buffer is twice as large each way.
    void setResolution(int width, int height);
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }
    // The view's extents from the field of view and the picture's size then.
    void setView(float fieldOfView);

    FrameBuffer& buffer() { return buffer_; }
    const FrameBuffer& buffer() const { return buffer_; }

    // The view's extents and the buffer's size, for finding camera-space
    // points of pixels away from the rasterizer.
    struct View {
        float w1 = 0, h1 = 0, left = 0, bottom = 0, bufferWidth = 0, bufferHeight = 0;
        // The camera-space point of the pixel centre (px, py) at depth 1/w.
        Vec3 cameraPoint(float px, float py, float w) const;
    };
    View view() const;
    Vec3 cameraPoint(float px, float py, float w) const { return view().cameraPoint(px, py, w); }

    enum class Fill { Drawn, TooManyPoints };
    // Clips, projects and fills the `count` vertices of `v` (camera space,
    // room for kMaxVertices), which it overwrites. TooManyPoints when the
    // clipped polygon does not fit.
    Fill fill(RenderVertex* v, int count, bool general, PixelShader& shader);

    // A set of buffer rows: runs of `stripe` rows dealt out in turn to
    // `share` sharers, the runs of sharer `index`; stripe 0: every row.
    struct Rows {
        int stripe = 0;
        int share = 1;
        int index = 0;
        bool contains(int row) const { return stripe == 0 || (row / stripe) % share == index; }
        // Whether one of the rows [begin, end) is in the set.
        bool meets(int begin, int end) const;
    };
    // fill() in two steps. prepare() clips and projects into `projected`
    // (room for kMaxVertices), setting `projectedCount` (0: nothing to draw);
    // draw() scan-converts the result into the `rows` of `buffer` only.
    // Pixels are drawn as fill() draws them whatever the rows, so draws of
    // disjoint row sets can run at once on one buffer.
    Fill prepare(RenderVertex* v, int count, RenderVertex* projected, int& projectedCount);
    struct Scratch {
        RenderVertex left[kMaxVertices];
        RenderVertex right[kMaxVertices];
    };
    static void draw(FrameBuffer& buffer, const RenderVertex* projected, int count, bool general, const Rows& rows,
                     Scratch& scratch, PixelShader& shader);

    // The face's normal (Newell's method); vertices without a normal get it,
    // and with `orient` the normals are turned towards the eye.
    static void faceNormal(RenderVertex* v, int count, bool orient, Vec3& n);

private:
    struct Chain {
        RenderVertex* v;
        int count;
    };

    int clip(RenderVertex* vertices, int count);
    void project(RenderVertex* v, int count) const;
    static void splitChains(const RenderVertex* v, int count, Scratch& scratch, Chain& left, Chain& right);
    // Scan-converts the rows of `rows`; `mode` 0 shades with the depth test,
    // 1 only inverts parity, 2 shades only where the parity byte is set.
    static void scanConvert(FrameBuffer& buffer, const Chain& left, const Chain& right, int mode, const Rows& rows,
                            PixelShader& shader);

    MessageLog& log_;
    FrameBuffer buffer_;
    int imageWidth_ = 320;
    int imageHeight_ = 240;
    float h1_ = 0, w1_ = 0, left_ = 0, bottom_ = 0;
    RenderVertex scratch_[kMaxVertices];
    RenderVertex projected_[kMaxVertices];
    Scratch chains_;
};

}  // namespace vorn
