/*
 * Converts the RIB scene into a binary shape file of big-endian tagged records. ShadeWriter
 * receives parts, polygon sets, quadrics and patch meshes from the converter driver and turns each
 * into nested begin/end blocks of integer, value, float, vector and matrix records. openFile()
 * writes the signature and starts an empty part stack; partBegin() and partEnd() push and pop the
 * CTM of each open part, and every object's matrix is written relative to the innermost one.
 * Begins and ends must pair up, so parts still open when the file closes are ended there.
 */
#include "convert/shade_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert/converter_driver.h"
#include "core/batch_context.h"
#include "core/geometry/matrix.h"
#include "core/geometry/patch_math.h"
#include "core/rib/text_util.h"

namespace vorn {
namespace {

// Record classes.
constexpr std::uint16_t kBegin = 1;
constexpr std::uint16_t kEnd = 2;
constexpr std::uint16_t kInteger = 3;
constexpr std::uint16_t kFloat = 4;
constexpr std::uint16_t kValue = 5;
constexpr std::uint16_t kVector = 7;
constexpr std::uint16_t kMatrix = 8;
// control() writes a record header of this class whose size field carries the caller's word, with
// no payload after it.
constexpr std::uint16_t kControl = 0x11;

// Block identifiers.
constexpr std::uint16_t kPart = 7;
constexpr std::uint16_t kCommon = 0x40;
constexpr std::uint16_t kCurveObject = 0x0C;
constexpr std::uint16_t kSphere = 0x0D;
constexpr std::uint16_t kCylinderOrDisk = 0x0E;
constexpr std::uint16_t kPolygonMesh = 0x3A;
constexpr std::uint16_t kPoints = 0x3B;
constexpr std::uint16_t kEdges = 0x3C;
constexpr std::uint16_t kFaces = 0x44;

constexpr float kTwoPi = 2 * kPi;  // 6.2831855

// One instance per converted input; open_ guards every hook, so callbacks that arrive with no file
// open write nothing.
class ShadeWriter final : public FileWriterConsumer {
  public:
    // Asks the driver for polygon sets collected without welding, grouped by the rule named here,
    // and for split patches; collected sets arrive through mesh().
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.collectsPolygons = true;
        p.welds = false;
        p.grouping = MeshGrouping::EachStatementUnlessFace2Poly;
        p.patches = PatchHandling::Split;
        return p;
    }

    // The stream reports its own errors to ctx.log. The name is fixed for the writer's lifetime,
    // so every reopen writes the same file.
    ShadeWriter(BatchContext& ctx, std::string outputName)
        : ctx_(ctx), file_(&ctx.log), outputName_(std::move(outputName)) {}

    void partBegin(BatchContext&) override;
    void partEnd(BatchContext&) override;
    bool mesh(BatchContext& ctx, bool, bool) override;
    void quadric(BatchContext&, const Quadric& q) override;
    bool bicubicMesh(BatchContext&, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) override;

  private:
    bool openFile() override;
    void closeFile() override;

    // Records, big-endian.
    void raw(std::uint32_t v) {
        const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        if (!file_.write(bytes, 4)) failed_ = true;
    }
    // Every record starts with these 8 bytes: the class in the high half and the id in the low
    // half of the first word, then the payload size in bytes. integer(1, 7) writes 0x00030001, 4,
    // 7.
    void head(std::uint16_t recordClass, std::uint16_t id, std::uint32_t size) {
        raw(static_cast<std::uint32_t>(recordClass) << 16 | id);
        raw(size);
    }
    // Begin and end records carry no payload, so their size is 0.
    void begin(std::uint16_t id) { head(kBegin, id, 0); }
    void end(std::uint16_t id) { head(kEnd, id, 0); }
    void integer(std::uint16_t id, std::uint32_t v) {
        head(kInteger, id, 4);
        raw(v);
    }
    void value(std::uint16_t id, std::uint32_t v) {
        head(kValue, id, 4);
        raw(v);
    }
    // The float's own bit pattern, copied with memcpy rather than a cast so the bytes are read
    // without aliasing the float.
    static std::uint32_t bits(float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    void real(std::uint16_t id, float v) {
        head(kFloat, id, 4);
        raw(bits(v));
    }
    // Three floats under id 1; size 12 = 3 × 4 bytes.
    void vector(const Vec3& v) {
        head(kVector, 1, 12);
        for (float c : v) raw(bits(c));
    }
    // Sixteen floats in Mat4's element order; size 64 = 16 × 4 bytes.
    void matrix(const Mat4& m) {
        head(kMatrix, 1, 64);
        for (float c : m) raw(bits(c));
    }
    void control(std::uint32_t rawBytes) { head(kControl, 0, rawBytes); }
    // Each part and each sphere, cylinder, disk and mesh block starts with this block: two zero
    // integers and the kind value (1 for the cone's part, 0 everywhere else in this file).
    void commonBlock(std::uint32_t kind) {
        begin(kCommon);
        integer(1, 0);
        integer(2, 0);
        value(0, kind);
        end(kCommon);
    }
    // Opens a part and leaves it open: the caller writes its matrix and contents and must
    // end(kPart) itself, unless it pushed the part on parts_, whose parts closeFile() ends.
    void partHeader(std::uint32_t commonKind, std::uint32_t a, std::uint32_t b) {
        begin(kPart);
        commonBlock(commonKind);
        value(0, a);
        integer(1, b);
    }
    // The CTM relative to the enclosing part's (the CTM itself outside any).
    Mat4 relative() const {
        const Mat4& ctm = ctx_.transforms.currentMatrix;
        return parts_.empty() ? ctm : matMul(ctm, matInverse(parts_.back()));
    }
    void curve(std::uint32_t first, std::uint32_t each, const std::vector<Vec3>& points);

    BatchContext& ctx_;
    StreamFile file_;
    std::string outputName_;
    bool open_ = false;
    std::vector<Mat4> parts_;  // the CTM at the start of each open part
};

// Any previous file is closed first, ending its open parts. A file that cannot be opened returns
// false; a failed signature write still returns true, with failed_ set.
bool ShadeWriter::openFile() {
    closeFile();
    file_.setDirection(StreamFile::Direction::Write);
    if (!file_.setName(outputName_) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", outputName_.c_str());
        failed_ = true;
        return false;
    }
    open_ = true;
    parts_.clear();
    static constexpr char kSignature[12] = {0x76, 0x54, 0x32, 0x10, 0x32, 0x10,
                                            0x32, 0x10, 0x76, 0x54, 0x32, 0x10};
    if (!file_.write(kSignature, sizeof kSignature)) failed_ = true;
    return true;
}

void ShadeWriter::closeFile() {
    // Ends each part still open, innermost first, so every part begin in the file has its end.
    if (!open_) return;
    while (!parts_.empty()) {  // parts still open at the end of the world
        parts_.pop_back();
        end(kPart);
    }
    if (!file_.close()) failed_ = true;
    open_ = false;
}

void ShadeWriter::partBegin(BatchContext&) {
    // The matrix is taken before the push, so it is relative to the parent part; pushing first
    // would make relative() the identity.
    if (!open_) return;
    partHeader(0, 2, 0);
    matrix(relative());
    parts_.push_back(ctx_.transforms.currentMatrix);
}

void ShadeWriter::partEnd(BatchContext&) {
    // An end with no open part writes nothing, keeping begins and ends balanced.
    if (!open_ || parts_.empty()) return;
    parts_.pop_back();
    end(kPart);
}

// A polygon set as a part of its own holding a polygon mesh: its points,
// its edges (each once, in the order the faces meet them) and its faces.
bool ShadeWriter::mesh(BatchContext& ctx, bool, bool) {
    // Writes nothing without an open file but still reports success. The part carries the CTM
    // relative to the enclosing part, and the points stay in object space.
    if (!open_) return true;
    const PolygonStore& store = ctx.polygons;
    partHeader(0, 2, 0);
    matrix(relative());
    begin(kPolygonMesh);
    commonBlock(0);
    // Vertex count first; edges and faces refer to points by their 0-based index in this list.
    integer(1, static_cast<std::uint32_t>(store.vertices.size()));
    integer(2, 0);
    integer(3, 0);
    begin(kPoints);
    for (const Vec3& p : store.vertices) vector(p);
    end(kPoints);
    begin(kEdges);
    // Each edge is keyed with its smaller index first, so a-b and b-a are one edge. For faces (0 1
    // 2) and (2 1 3) the edges written are 0-1, 1-2, 0-2, 1-3, 2-3.
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    std::size_t first = 0;
    for (std::int32_t count : store.faceCounts) {
        const std::size_t n = static_cast<std::size_t>(count);
        for (std::size_t k = 0; k < n; ++k) {
            const std::int32_t a = store.indices[first + k];
            // (k + 1) % n closes each face: its last vertex joins its first.
            const std::int32_t b = store.indices[first + (k + 1) % n];
            if (seen.insert({std::min(a, b), std::max(a, b)}).second) {
                integer(1, static_cast<std::uint32_t>(std::min(a, b)));
                integer(1, static_cast<std::uint32_t>(std::max(a, b)));
            }
        }
        // first walks store.indices face by face, so indices must hold at least the sum of
        // faceCounts entries.
        first += n;
    }
    end(kEdges);
    begin(kFaces);
    first = 0;
    for (std::int32_t count : store.faceCounts) {
        // Each face: its vertex count, then its indices in order.
        integer(0, static_cast<std::uint32_t>(count));
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
            integer(0, static_cast<std::uint32_t>(store.indices[first + k]));
        }
        first += static_cast<std::size_t>(count);
    }
    end(kFaces);
    value(0, 0);
    real(1, 90.0f);
    end(kPolygonMesh);
    // Ends the part opened by partHeader above: each polygon set is a part of its own.
    end(kPart);
    return true;
}

// One curve object: the first control record, then each point after its
// own control record.
void ShadeWriter::curve(std::uint32_t first, std::uint32_t each, const std::vector<Vec3>& points) {
    // The first word is written once before all points, then each point follows its own control
    // record.
    begin(kCurveObject);
    control(first);
    for (const Vec3& p : points) {
        control(each);
        vector(p);
    }
    value(0, 0);
    integer(1, 1);
    end(kCurveObject);
}

void ShadeWriter::quadric(BatchContext&, const Quadric& q) {
    // Sphere, Cylinder and Disk are unit objects placed by a scale s composed with the relative
    // CTM; s[0], s[5] and s[10] are the diagonal and s[14] the z translation.
    if (!open_) return;
    const auto& p = q.parameters;
    Mat4 s = identityMatrix();
    switch (q.kind) {
        case QuadricKind::Sphere: {
            // Sphere r: a uniform scale of r on all three axes.
            s[0] = s[5] = s[10] = p[0];
            begin(kSphere);
            commonBlock(0);
            matrix(matMul(s, relative()));
            value(0, 0);
            end(kSphere);
            return;
        }
        case QuadricKind::Cylinder: {
            // Cylinder radius zmin zmax: x and y scaled by the radius, moved to z = zmin, and the
            // nested vector gives the height zmax - zmin. Cylinder 1 -0.5 2 writes scale 1, a move
            // to z = -0.5 and the vector (0, 0, 2.5).
            s[0] = s[5] = p[0];
            s[14] = p[1];
            begin(kCylinderOrDisk);
            commonBlock(0);
            matrix(matMul(s, relative()));
            // The sweep runs from 0 to 2π, a full turn.
            real(1, 0.0f);
            real(2, kTwoPi);
            value(0, 0);
            begin(1);
            begin(2);
            vector({0, 0, p[2] - p[1]});
            end(2);
            end(1);
            end(kCylinderOrDisk);
            return;
        }
        case QuadricKind::Disk: {
            // Disk height radius: the radius scales x and y and the height moves it along z. The
            // value record is 2 where the cylinder's is 0, and no height vector follows.
            s[0] = s[5] = p[1];
            s[14] = p[0];
            begin(kCylinderOrDisk);
            commonBlock(0);
            matrix(matMul(s, relative()));
            real(1, 0.0f);
            real(2, kTwoPi);
            value(0, 2);
            end(kCylinderOrDisk);
            return;
        }
        case QuadricKind::Cone: {
            // A part of two curves: the base circle (eight points) and the
            // apex.
            const float height = p[0];
            const float radius = p[1];
            // A part of common kind 1 holding the cone's CTM relative to the enclosing part.
            partHeader(1, 2, 1);
            matrix(relative());
            std::vector<Vec3> base;
            std::vector<Vec3> apex;
            for (int k = 0; k < 8; ++k) {
                // k·π/4 puts the eight base points 45° apart, from 0° to 315°.
                const float a = static_cast<float>(k) * kPi / 4;
                base.push_back({radius * std::cos(a), radius * std::sin(a), 0});
                // The apex curve holds eight copies of (0, 0, height), one per base point.
                apex.push_back({0, 0, height});
            }
            curve(0x28E00106u, 0x10E00101u, base);
            curve(0x28E00106u, 0x10E00101u, apex);
            end(kPart);
            return;
        }
    }
}

// Patch meshes: a part with one curve per row of control points.
bool ShadeWriter::bicubicMesh(BatchContext&, const BezierMesh& mesh) {
    // A mesh with fewer than two points in either direction, or with a point count other than nu ×
    // nv, is skipped and still reported as success.
    if (!open_ || mesh.nu < 2 || mesh.nv < 2 ||
        mesh.points.size() != static_cast<std::size_t>(mesh.nu) * static_cast<std::size_t>(mesh.nv)) {
        return true;
    }
    partHeader(0, 2, 0);
    matrix(relative());
    // Row j holds points j·nu to j·nu + nu - 1, so a 4 × 4 mesh gives four curves of four points;
    // the v direction shows only in the order of the curves.
    for (int j = 0; j < mesh.nv; ++j) {
        std::vector<Vec3> row;
        for (int i = 0; i < mesh.nu; ++i) {
            row.push_back(projectPoint(mesh.points[static_cast<std::size_t>(j * mesh.nu + i)]));
        }
        curve(0x40000606u, 0x10000101u, row);
    }
    end(kPart);
    return true;
}

bool ShadeWriter::bilinearMesh(BatchContext& ctx, int nu, int nv, const std::vector<HPoint>& points) {
    // The bilinear grid takes the same path as a Bezier mesh of degree one: one curve per row of
    // its points.
    BezierMesh mesh;
    mesh.nu = nu;
    mesh.nv = nv;
    mesh.udegree = 1;
    mesh.vdegree = 1;
    mesh.points = points;
    return bicubicMesh(ctx, mesh);
}

}  // namespace

// ".shd" in place of the input's extension, by converterOutputName().
std::string shadeOutputName(std::string_view input) {
    return converterOutputName(input, ".shd");
}

bool ribToShade(BatchContext& ctx) {
    // The name is fixed before the run, so each reopen for a later World block writes to this same
    // name.
    const std::string outputName = shadeOutputName(ctx.names.currentRibName);
    ShadeWriter writer(ctx, outputName);
    const bool ok = convertRibFile(ctx, OutputMode::Shade, writer, outputName);
    return ok;
}

}  // namespace vorn
