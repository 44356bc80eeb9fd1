/*
 * Converts a RIB scene into the plain text OBJ layout through a FileWriterConsumer that
 * convertRibFile drives. The output opens at the first World block and then stays open, so every
 * later world goes into the same file. Each geometry callback writes a "g" line when the object's
 * name changes, then vertices in world space, then faces. The vertices_ count runs across the
 * whole file, which keeps face numbers valid. ribToSeg and ribToAt differ only in output mode,
 * file name, title and scale.
 */
#include "convert/obj_layout_writer.h"

#include <vector>

#include "convert/converter_driver.h"
#include "core/batch_context.h"
#include "core/geometry/patch_tessellation.h"
#include "core/geometry/quadric_tessellation.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"

namespace vorn {
namespace {

class ObjLayoutWriter final : public FileWriterConsumer {
  public:
    // file_ reports its errors to ctx.log, and scale multiplies every written coordinate through
    // toWorld.
    ObjLayoutWriter(BatchContext& ctx, std::string name, std::string title, float scale)
        : ctx_(ctx), file_(&ctx.log), name_(std::move(name)), title_(std::move(title)), scale_(scale) {}

    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.collectsPolygons = true;
        p.patches = PatchHandling::AsWritten;
        p.readsNurbs = true;
        p.keepsNurbs = true;
        return p;
    }

    // One file for every World block of the input.
    bool worldBegin(BatchContext&) override {
        // The file is opened only once. Clearing group_ makes the first mesh of each world repeat
        // its "g" line.
        if (!open_ && !openFile()) return false;
        out_.writef("# World %d\n", ++worlds_);
        group_.clear();
        return true;
    }
    // Reports any open, write or close failure recorded in failed_.
    bool worldEnd(BatchContext&) override { return !failed_; }

    bool mesh(BatchContext& ctx, bool, bool) override {
        // If the output could not be opened, geometry is skipped but true is still returned; the
        // failure shows through failed_.
        if (!open_) return true;
        const PolygonStore& store = ctx.polygons;
        const Mat4 m = toWorld();
        writeGroup();
        // OBJ numbers vertices from 1 across the whole file. With 10 vertices already written,
        // store index 0 is written as 11.
        const std::size_t base = vertices_;
        for (const Vec3& v : store.vertices) vertex(transformPoint(v, m));
        std::size_t first = 0;
        for (std::int32_t count : store.faceCounts) {
            // Faces of fewer than three corners are dropped, but first still advances past their
            // indices. With counts {2, 3}, the triangle reads indices[2..4].
            if (count >= 3) {
                out_.writeText("f");
                for (std::int32_t k = 0; k < count; ++k) {
                    out_.writef(" %zu", base + 1 + static_cast<std::size_t>(store.indices[first + static_cast<std::size_t>(k)]));
                }
                out_.writeNewline();
            }
            first += static_cast<std::size_t>(count);
        }
        return true;
    }
    void quadric(BatchContext&, const Quadric& q) override {
        if (!open_) return;
        writeGroup();
        // The quadric is tessellated with toWorld already applied, so piece gets the identity to
        // avoid transforming the points twice.
        tessellateQuadric(q, toWorld(), [this](const RenderVertex* v, int n) { piece(v, n, identityMatrix()); });
    }
    bool nurbsPatch(BatchContext&, const BSplineSurface& s) override {
        if (!open_) return true;
        writeGroup();
        const Mat4 m = toWorld();
        tessellateNurbs(s, [&](const RenderVertex* v, int n) { piece(v, n, m); });
        return true;
    }
    bool bicubicMesh(BatchContext&, const BezierMesh& mesh) override {
        if (!open_) return true;
        writeGroup();
        const Mat4 m = toWorld();
        tessellateBicubicMesh(mesh, [&](const RenderVertex* v, int n) { piece(v, n, m); });
        return true;
    }
    bool bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) override {
        if (!open_) return true;
        writeGroup();
        const Mat4 m = toWorld();
        tessellateBilinearMesh(nu, nv, points, [&](const RenderVertex* v, int n) { piece(v, n, m); });
        return true;
    }

  private:
    bool openFile() override {
        file_.setDirection(StreamFile::Direction::Write);
        if (!file_.setName(name_) || !file_.open()) {
            ctx_.log.printf("Cannot open %s", name_.c_str());
            failed_ = true;
            return false;
        }
        open_ = true;
        out_.setOutput(&file_);
        out_.writeText("# " + title_ + " written by Vorn Eight in the Wavefront OBJ 3.0 layout\n");
        out_.writef("# scale %f\n", scale_);
        return true;
    }
    void closeFile() override {
        if (!open_) return;
        // A failed write or close marks the whole conversion as failed.
        if (out_.failed() || !file_.close()) failed_ = true;
        out_.setOutput(nullptr);
        open_ = false;
    }

    // The current transformation combined with a uniform scale of scale_.
    Mat4 toWorld() const { return matMul(ctx_.transforms.currentMatrix, scaleMatrix(scale_, scale_, scale_)); }

    // The object's name as an OBJ group name: one word.
    void writeGroup() {
        std::string group = "World";
        // Spaces, control characters and DEL become '_', so "my obj" is written as "g my_obj". A
        // name with no characters becomes "_".
        if (ctx_.currentAttributeName != 0) group = withoutQuotes(ctx_.heap->name(ctx_.currentAttributeName));
        for (char& c : group) {
            if (static_cast<unsigned char>(c) <= ' ' || c == 127) c = '_';
        }
        if (group.empty()) group = "_";
        // Consecutive meshes of the same object share one "g" line.
        if (group == group_) return;
        group_ = group;
        out_.writeText("g " + group + "\n");
    }
    void vertex(const Vec3& p) {
        out_.writef("v %f %f %f\n", p[0], p[1], p[2]);
        ++vertices_;
    }
    // Each tessellated piece writes its own n new vertices and one face over them, so pieces share
    // no vertices.
    void piece(const RenderVertex* v, int n, const Mat4& m) {
        const std::size_t base = vertices_;
        for (int i = 0; i < n; ++i) vertex(transformPoint({v[i].x, v[i].y, v[i].z}, m));
        out_.writeText("f");
        for (int i = 0; i < n; ++i) out_.writef(" %zu", base + 1 + static_cast<std::size_t>(i));
        out_.writeNewline();
    }

    BatchContext& ctx_;
    StreamFile file_;
    RibWriter out_;
    std::string name_;
    std::string title_;
    float scale_;
    bool open_ = false;
    int worlds_ = 0;
    std::size_t vertices_ = 0;
    std::string group_;
};

bool runObjLayout(BatchContext& ctx, OutputMode mode, const std::string& name, const char* title, float scale) {
    ObjLayoutWriter writer(ctx, name, title, scale);
    return convertRibFile(ctx, mode, writer, name);
}

}  // namespace

// The job's SegSettings part, which holds the SEG magnitude.
SegSettings& segSettings(BatchContext& ctx) { return ctx.parts.get<SegSettings>(); }

std::string segOutputName(std::string_view input) { return converterOutputName(input, ".seg"); }

std::string atOutputName(const BatchContext& ctx) {
    // A name set by atlfile overrides the one derived from the input.
    if (!ctx.names.atlName.empty()) return ctx.names.atlName;
    return converterOutputName(ctx.names.currentRibName, ".at");
}

bool ribToSeg(BatchContext& ctx) {
    // SEG coordinates are multiplied by the job's magnitude, which defaults to 150.
    return runObjLayout(ctx, OutputMode::Seg, segOutputName(ctx.names.currentRibName), "A:M SEG",
                        segSettings(ctx).magnitude);
}

bool ribToAt(BatchContext& ctx) { return runObjLayout(ctx, OutputMode::Atl, atOutputName(ctx), ".at output", 1); }

}  // namespace vorn
