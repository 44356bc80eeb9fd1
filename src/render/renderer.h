#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/geometry/render_vertex.h"
#include "render/band_raster.h"
#include "render/frame_buffer.h"
#include "render/fur.h"
#include "render/rasterizer.h"
#include "render/picture.h"

namespace vorn {

// Which World blocks of a file a renderer draws, and when its pictures are
// written: renderers that share one file's blocks each get one. The
// statements of the blocks a renderer does not draw still update its state
// (lights, textures, the fur's random numbers, options), so a block comes
// out as it does when every block is drawn.
class FrameSchedule {
public:
    virtual ~FrameSchedule() = default;
    // Whether World block `world` (counted from 0 in the file) is drawn here.
    virtual bool draws(int world) const = 0;
    // Called at the end of every World block. For a drawn one `write` writes
    // its picture; the schedule calls it once, when the picture's turn has
    // come. True to go on reading the file.
    virtual bool worldEnded(int world, bool drawn, const std::function<void()>& write) = 0;
    // A message the job shows only once however many blocks would give it.
    virtual void onceMessage(std::string_view text) = 0;
};

// The z-buffer renderer: the consumer of render mode. Statement handlers
// hand it polygons, quadrics, patches and lights; every World block becomes
// one picture.
class Renderer final : public ModeConsumer, private PixelShader, private HairPainter {
public:
    static constexpr int kMaxVertices = Rasterizer::kMaxVertices;
    static constexpr int kMaxImageSize = 4096;
    // Recorded vertices at which the record is filled before the frame's end
    // (2 MiB: kept small, it stays in the processor's caches).
    static constexpr std::size_t kBandRecordVertices = std::size_t{1} << 16;

    Renderer(BatchContext& ctx, bool bits32);

    // Buffer size = 2 x the image size.
    void setResolution(int width, int height);
    // The view extents from the field of view and the image size.
    void resetView();
    void setOutputName(std::string name) { outputName_ = std::move(name); }
    // Without a schedule every World block is drawn and written at its end.
    void setSchedule(FrameSchedule* schedule) { schedule_ = schedule; }
    // World blocks ended so far.
    int worldsEnded() const { return worldsEnded_; }
    // With more than one band the polygons of a frame are recorded and
    // filled at the frame's end (or when the record grows large) in that
    // many horizontal bands at once; the pictures are the same.
    void setBands(int bands) { bands_ = std::max(1, bands); }
    const std::string& outputName() const { return outputName_; }

    // Draws the `count` vertices of the primary buffer (camera space) as one
    // polygon crossed at most twice by every row after projection.
    void drawPolygon(int count);
    RenderVertex* primary() { return vertices_; }

    // ModeConsumer.
    bool worldBegin(BatchContext& ctx) override;
    bool worldEnd(BatchContext& ctx) override;
    bool mesh(BatchContext& ctx, bool general, bool subdivision) override;
    void quadric(BatchContext& ctx, const Quadric& q) override;
    bool bicubicMesh(BatchContext& ctx, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext& ctx, int nu, int nv, const std::vector<HPoint>& points) override;
    bool nurbsPatch(BatchContext& ctx, const BSplineSurface& surface) override;
    bool loadSurfacePicture(BatchContext& ctx, const std::string& file) override;
    void textureChanged(BatchContext& ctx) override;
    void projectionChanged(BatchContext& ctx) override;
    void display(BatchContext& ctx, std::string_view name) override;
    void format(BatchContext& ctx, int width, int height) override;
    void frameBegin(BatchContext& ctx) override;
    void lightSource(BatchContext& ctx, const LightDescription& light) override;
    ConsumerPolicy policy(const BatchContext& ctx) const override;

    const FrameBuffer& buffer() const { return rasterizer_.buffer(); }

private:
    struct LightSlot {
        std::array<float, 3> color{0, 0, 0};
        int kind = 0;  // 0 empty; ambient: 1; distant: 1 job-wide, 2 this frame
        Vec3 to{0, 0, 0};
        Vec3 from{0, 0, 0};
    };
    // A texture picture with the frame it was placed in.
    struct Texture {
        Picture picture;
        Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
    };
    // Everything the shader reads for one polygon.
    struct ShadeState {
        int type = 0;
        std::array<float, 3> color{0, 0, 0};
        float ka = 0, kd = 0, ks = 0;
        int wrapS = 0, wrapT = 0;
        float intensity = 1;
        const Texture* texture = nullptr;
        std::array<LightSlot, 4> lights{};
        FogState fog;
        Rasterizer::View view;
    };
    // The same values bit for bit (0 and -0 differ, NaN equals itself).
    static bool sameBits(const ShadeState& a, const ShadeState& b);
    class BandShader;
    ShadeState currentShadeState() const;
    // Shades one pixel; false (and the pixel untouched) for a shading type
    // that is not defined.
    static bool shadeWith(const ShadeState& state, FramePixel& pixel, float px, float py, float w, const float* nw,
                          float s, float t);
    static bool textureColor(const ShadeState& state, float u, float v, std::array<float, 3>& color);
    static bool definedType(int type);
    // Fills the recorded polygons into the buffer.
    void flushBands();
    Mat4 objectToCamera() const;
    // Whether the World block being read (or the next one, between blocks)
    // is drawn here.
    bool drawing() const { return schedule_ == nullptr || schedule_->draws(worldsEnded_); }
    // PixelShader: the lights, the texture and the fog of the current
    // shading state.
    void shade(FramePixel& pixel, float px, float py, float w, const float* nw, float s, float t) override;
    void drawPrepared(int count, bool primitive, bool general);
    // The fur of a polygon, drawn through the HairPainter hooks.
    void growFur(const RenderVertex* polygon, int count);
    bool texel(float u, float v, std::array<float, 3>& color) const override;
    void hair(const Vec3 (&quad)[4], const Vec3& tip, const std::array<float, 3>& color) override;
    void drawPieces(const RenderVertex* pieces, int count);

    BatchContext& ctx_;
    bool bits32_;
    Rasterizer rasterizer_;
    std::array<LightSlot, 4> lights_{};
    bool frameSeen_ = false;
    std::string outputName_;
    std::map<Atom, Texture> textures_;
    const Texture* texture_ = nullptr;
    float intensity_ = 1.0f;
    int shadingType_ = -1;  // -1: the shading state's model
    bool inHair_ = false;
    bool undefinedReported_ = false;
    std::vector<std::string> ignoredLights_;  // light shaders reported as not drawn
    FurGrower fur_;
    FrameSchedule* schedule_ = nullptr;
    int worldsEnded_ = 0;
    ShadeState shadeState_;  // the polygon being filled directly
    int bands_ = 1;
    BandedFrame banded_;
    std::vector<ShadeState> bandStates_;
    RenderVertex projected_[kMaxVertices];

    RenderVertex primaryBuffer_[kMaxVertices];
    RenderVertex hairBuffer_[kMaxVertices];
    RenderVertex* vertices_ = primaryBuffer_;
};

// Renders ctx.names.currentRibName to BMP pictures (one per World block).
// The background picture comes from a "#$" comment of the file; with
// `keepBackground` one named before (by a command file) stays in force.
bool renderRibFile(BatchContext& ctx, bool bits32, bool keepBackground = false);
// The same with the blocks and the order of writing given by `schedule`
// (none: all). `worldsEnded`, when given, receives the World blocks read.
// With `bands` over 1 every frame is filled in that many bands at once.
bool renderRibFile(BatchContext& ctx, bool bits32, bool keepBackground, FrameSchedule* schedule,
                   int* worldsEnded, int bands = 1);

// The picture name rendering writes by default: ".rib", ".ri1" ... ".ri4"
// replaced by ".bmp", else ".bmp" appended.
std::string renderOutputName(std::string_view input);

}  // namespace vorn
