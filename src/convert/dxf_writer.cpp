/*
 * Turns the current RIB file into a DXF file of 3DFACE entities, through a consumer that
 * convertRibFile feeds with geometry. openFile writes the ENTITIES section head and closeFile
 * writes its end. Because openFile calls closeFile first, each reopening finishes the previous
 * file before starting a new one under the same name. Every geometry callback maps points through
 * conversion(), which is the current transform followed by the axis change. Each then hands
 * triangles or quads to face(), which writes nothing unless a file is open. Polygons arrive as fan
 * triangles, and quadrics and patches are tessellated into pieces of three or four corners.
 */
#include "convert/dxf_writer.h"

#include <array>
#include <string>

#include "convert/converter_driver.h"
#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/geometry/matrix.h"
#include "core/geometry/patch_tessellation.h"
#include "core/rib_interpreter.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"
#include "core/geometry/quadric_tessellation.h"

namespace vorn {
namespace {

// The axis change: (x, y, z) to (x, -z, y) for row vectors.
Mat4 axisChange() {
    // Row-major indices: a[5], a[6], a[9] and a[10] are m11, m12, m21 and m22. With row vectors,
    // (1, 2, 3) times this matrix gives (1, -3, 2), because y' takes -z from m21 and z' takes y
    // from m12.
    Mat4 a = identityMatrix();
    a[5] = 0;   // m11
    a[6] = 1;   // m12
    a[9] = -1;  // m21
    a[10] = 0;  // m22
    return a;
}

// The mode-17 consumer: the DXF file of the current world.
class DxfWriter final : public FileWriterConsumer {
  public:
    // The driver is asked to collect polygons into the store that mesh() reads, and to hand
    // patches over for tessellation.
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.collectsPolygons = true;
        p.patches = PatchHandling::Tessellated;
        return p;
    }

    explicit DxfWriter(BatchContext& ctx, std::string outputName)
        : ctx_(ctx), file_(&ctx.log), outputName_(std::move(outputName)) {}

    bool mesh(BatchContext& ctx, bool, bool) override;
    void quadric(BatchContext&, const Quadric& q) override;
    bool bicubicMesh(BatchContext&, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) override;
    bool nurbsPatch(BatchContext&, const BSplineSurface& surface) override;

  private:
    bool openFile() override;
    void closeFile() override;
    // The current transform comes first and the axis change second, for row vectors, so object
    // points land in the world and then in DXF's z-up axes.
    Mat4 conversion() const { return matMul(ctx_.transforms.currentMatrix, axisChange()); }
    void face(const std::array<Vec3, 4>& corners);
    void pieces(const RenderVertex* v, int count);

    BatchContext& ctx_;
    StreamFile file_;
    RibWriter writer_;
    std::string outputName_;
    bool open_ = false;
};

bool DxfWriter::openFile() {
    // Closing first writes the trailer of a file still open, so a later world starts afresh under
    // the same name.
    closeFile();
    file_.setDirection(StreamFile::Direction::Write);
    if (!file_.setName(outputName_) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", outputName_.c_str());
        // failed_ is inherited from FileWriterConsumer and marks the whole conversion as failed.
        failed_ = true;
        return false;
    }
    open_ = true;
    writer_.setOutput(&file_);
    writer_.writeText("  0\nSECTION\n  2\nENTITIES\n");
    return true;
}

void DxfWriter::closeFile() {
    if (!open_) return;
    // This ends the section and the file; the writer is then detached so nothing more reaches the
    // closed file.
    writer_.writeText("  0\nENDSEC\n  0\nEOF\n");
    if (writer_.failed() || !file_.close()) failed_ = true;
    writer_.setOutput(nullptr);
    open_ = false;
}

// One 3DFACE on the layer of the current object; a triangle repeats its
// first corner as the fourth.
void DxfWriter::face(const std::array<Vec3, 4>& corners) {
    if (!open_) return;
    std::string_view layer;
    // A zero attribute name leaves the layer line after code 8 empty.
    if (ctx_.currentAttributeName != 0) layer = withoutQuotes(ctx_.heap->name(ctx_.currentAttributeName));
    writer_.writeText("  0\n3DFACE\n  8\n");
    writer_.writeText(layer);
    writer_.writeNewline();
    for (int k = 0; k < 4; ++k) {
        const Vec3& p = corners[static_cast<std::size_t>(k)];
        // Group codes 10+k, 20+k and 30+k carry corner k's x, y and z. The format "% 3d" adds a
        // leading blank, so 10 prints as " 10".
        writer_.writef("% 3d\n%f\n% 3d\n%f\n% 3d\n%f\n", 10 + k, p[0], 20 + k, p[1], 30 + k, p[2]);
    }
}

bool DxfWriter::mesh(BatchContext& ctx, bool, bool) {
    // Each fan triangle (a, b, c) becomes a 3DFACE whose fourth corner repeats a.
    forEachFanTriangle(ctx.polygons, conversion(),
                       [this](const Vec3& a, const Vec3& b, const Vec3& c) { face({a, b, c, a}); });
    return true;
}

void DxfWriter::pieces(const RenderVertex* v, int count) {
    auto at = [v](int k) { return Vec3{v[k].x, v[k].y, v[k].z}; };
    // Pieces with any other corner count are dropped.
    if (count == 4) {
        face({at(0), at(1), at(2), at(3)});
    } else if (count == 3) {
        face({at(0), at(1), at(2), at(0)});
    }
}

void DxfWriter::quadric(BatchContext&, const Quadric& q) {
    tessellateQuadric(q, conversion(), [this](const RenderVertex* v, int count) { pieces(v, count); });
}

bool DxfWriter::bicubicMesh(BatchContext&, const BezierMesh& mesh) {
    const Mat4 m = conversion();
    // The control points are transformed before tessellation, so the pieces come out already in
    // DXF axes and pieces() writes them as they are.
    BezierMesh world = mesh;
    for (HPoint& p : world.points) p = transformHomogeneous(p, m);
    tessellateBicubicMesh(world, [this](const RenderVertex* v, int count) { pieces(v, count); });
    return true;
}

bool DxfWriter::bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) {
    const Mat4 m = conversion();
    std::vector<HPoint> world(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) world[i] = transformHomogeneous(points[i], m);
    tessellateBilinearMesh(nu, nv, world, [this](const RenderVertex* v, int count) { pieces(v, count); });
    return true;
}

bool DxfWriter::nurbsPatch(BatchContext&, const BSplineSurface& surface) {
    const Mat4 m = conversion();
    BSplineSurface world = surface;
    for (HPoint& p : world.points) p = transformHomogeneous(p, m);
    tessellateNurbs(world, [this](const RenderVertex* v, int count) { pieces(v, count); });
    return true;
}

}  // namespace

std::string dxfOutputFileName(std::string_view input) {
    return converterOutputName(input, ".dxf");
}

bool ribToDxf(BatchContext& ctx) {
    const std::string outputName = dxfOutputFileName(ctx.names.currentRibName);
    DxfWriter writer(ctx, outputName);
    // convertRibFile runs the RIB statements with this consumer in DXF output mode.
    const bool ok = convertRibFile(ctx, OutputMode::Dxf, writer, outputName);
    return ok;
}

}  // namespace vorn
