/*
 * Writes the current RIB file's geometry as a big-endian FORM file of type 3DFL, with at most one
 * GRUP chunk per mesh, quadric or patch. openFile writes an 84-byte header whose total size, group
 * count and scene bounds are left as placeholders. writeGroup appends each group and adds its
 * size, count and bounds to running totals. closeFile then seeks back and patches offsets 4 and 40
 * with those totals, so it must run after the last group. Points are placed by the current
 * transform alone. Meshes share vertices between faces, tessellated quadric pieces each get their
 * own vertices with normals and texture coordinates, and bicubic and NURBS patches are sampled on
 * a grid.
 */
#include "convert/fact_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/converter_driver.h"
#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/geometry/matrix.h"
#include "core/geometry/patch_math.h"
#include "core/rib/text_util.h"
#include "core/geometry/quadric_tessellation.h"

namespace vorn {
namespace {

// Big-endian bytes.
class Bytes {
  public:
    // The four characters are written as they are, with no terminator.
    void id(const char* four) {
        for (int i = 0; i < 4; ++i) data_.push_back(static_cast<std::uint8_t>(four[i]));
    }
    void u8(std::uint8_t v) { data_.push_back(v); }
    // Only the low 16 bits of v are written, high byte first.
    void u16(std::uint32_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    // A 10-byte extended-precision number (sign, 15-bit exponent biased by
    // 16383, 64-bit mantissa with its leading 1) and two zero bytes.
    void extended(double v) {
        // Worked example: 1.0 gives frexp 0.5 with exponent 1, so head is 0x3FFF and mantissa is
        // 2^63. Zero, infinities and NaN write twelve zero bytes.
        std::uint16_t head = 0;
        std::uint64_t mantissa = 0;
        if (v != 0 && std::isfinite(v)) {
            if (v < 0) head = 0x8000;
            int exponent = 0;
            const double fraction = std::frexp(std::fabs(v), &exponent);  // [0.5, 1)
            head |= static_cast<std::uint16_t>(exponent - 1 + 16383);
            // Scaling the fraction in [0.5, 1) by 2^64 puts its leading 1 in bit 63.
            mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
        }
        u16(head);
        u32(static_cast<std::uint32_t>(mantissa >> 32));
        u32(static_cast<std::uint32_t>(mantissa));
        u16(0);
    }
    void zeros(std::size_t n) { data_.resize(data_.size() + n, 0); }
    // Overwrites four bytes from `at` in big-endian order; at + 3 must already lie inside the
    // data.
    void patchF32(std::size_t at, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
    }
    std::size_t size() const { return data_.size(); }
    const std::vector<std::uint8_t>& data() const { return data_; }
    void clear() { data_.clear(); }

  private:
    std::vector<std::uint8_t> data_;
};

// The box starts inverted so the first add sets both corners; `empty` tells an unset box from a
// real one.
struct Bounds {
    Vec3 min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
             std::numeric_limits<float>::max()};
    Vec3 max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
             std::numeric_limits<float>::lowest()};
    bool empty = true;
    void add(const Vec3& p) {
        for (std::size_t k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
        empty = false;
    }
    void add(const Bounds& b) {
        // Adding a box's two corners gives the same result as adding all its points.
        if (b.empty) return;
        add(b.min);
        add(b.max);
    }
};

// One group before it is written: vertices, optional normals and texture
// vertices, faces of three or four corners (indices from 0).
struct Group {
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    std::vector<Vec3> textureVertices;
    std::vector<std::array<std::uint32_t, 4>> faces;  // a triangle repeats its third corner
};

class FactWriter final : public FileWriterConsumer {
  public:
    // Polygons are collected without welding, patch handling is tessellated, and texture
    // coordinates are read.
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.collectsPolygons = true;
        p.welds = false;
        p.patches = PatchHandling::Tessellated;
        p.readsTextureCoordinates = true;
        return p;
    }

    FactWriter(BatchContext& ctx, std::string outputName)
        : ctx_(ctx), file_(&ctx.log), outputName_(std::move(outputName)) {}

    bool mesh(BatchContext& ctx, bool, bool) override;
    void quadric(BatchContext&, const Quadric& q) override;
    bool bicubicMesh(BatchContext&, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) override;
    bool nurbsPatch(BatchContext&, const BSplineSurface& surface) override;

  private:
    bool openFile() override;
    void closeFile() override;
    void writeGroup(const Group& g);
    // Any failed write marks the whole conversion as failed.
    void put(const Bytes& b) {
        if (!file_.write(reinterpret_cast<const char*>(b.data().data()), b.size())) failed_ = true;
    }
    // Only the current transform is applied, with no axis change.
    Mat4 toWorld() const { return ctx_.transforms.currentMatrix; }

    BatchContext& ctx_;
    StreamFile file_;
    std::string outputName_;
    bool open_ = false;
    // Bytes of all GRUP chunks, each counted with its 8-byte id and size field; closeFile adds
    // them to the header's 76.
    std::uint32_t groupsSize_ = 0;
    std::uint32_t groupCount_ = 0;
    // The union of all groups' bounds, written after the count at close.
    Bounds scene_;
};

bool FactWriter::openFile() {
    // Finishes and patches any file still open; the totals then restart for the new file.
    closeFile();
    file_.setDirection(StreamFile::Direction::Write);
    if (!file_.setName(outputName_) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", outputName_.c_str());
        failed_ = true;
        return false;
    }
    open_ = true;
    groupsSize_ = 0;
    groupCount_ = 0;
    scene_ = Bounds{};
    // Offsets: FORM and size 76 (0-7), 3DFL, an inner FORM of 64 bytes holding FHDR and a 52-byte
    // FINF chunk, then eight zeros. The group count sits at 40, six bound floats at 44-67, and 16
    // more bytes follow. That makes 84 bytes, hence the outer size of 76.
    Bytes h;
    h.id("FORM");
    h.u32(76);
    h.id("3DFL");
    h.id("FORM");
    h.u32(64);
    h.id("FHDR");
    h.id("FINF");
    h.u32(52);
    h.zeros(8);
    h.u32(0);       // group count
    h.zeros(24);    // scene bounds
    h.u32(0);
    h.zeros(12);    // 0.0, 0.0, 0.0
    put(h);
    return true;
}

void FactWriter::closeFile() {
    if (!open_) return;
    Bytes total;
    // Worked example: one group with a body of 2598 bytes adds 2606, so the FORM size becomes 76 +
    // 2606 = 2682.
    total.u32(76 + groupsSize_);
    Bytes tail;
    tail.u32(groupCount_);
    const Bounds& b = scene_;
    for (float v : {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]}) {
        // An empty scene writes zero bounds rather than the inverted float limits.
        tail.f32(b.empty ? 0.0f : v);
    }
    // The 28-byte tail (count and six floats) overwrites offsets 40 to 67, the zeros openFile left
    // there.
    if (!file_.seek(4, StreamFile::Origin::Start)) failed_ = true;
    put(total);
    if (!file_.seek(40, StreamFile::Origin::Start)) failed_ = true;
    put(tail);
    if (!file_.close()) failed_ = true;
    open_ = false;
}

void FactWriter::writeGroup(const Group& g) {
    // Groups without vertices or faces are neither written nor counted.
    if (!open_ || g.vertices.empty() || g.faces.empty()) return;
    const std::uint32_t n = static_cast<std::uint32_t>(g.vertices.size());
    const std::uint32_t m = static_cast<std::uint32_t>(g.faces.size());
    // Indices are stored 1-based, so one byte holds them while there are fewer than 256 vertices
    // (at most 255). Two bytes hold up to 65535.
    const std::uint32_t k = n < 256 ? 1 : 2;
    // Normals and texture vertices are written only when there is exactly one per vertex;
    // otherwise they are left out and their flag bit stays clear.
    const bool normals = g.normals.size() == g.vertices.size();
    const bool textures = g.textureVertices.size() == g.vertices.size();
    // Body size after the group's own 8-byte head. It is 882 bytes for the GRUP id and GHDR form,
    // 12n + 8 for CORD and 8 + (4k + 6)m for ELEM, so 898 fixed. Worked example: 100 vertices and
    // 50 faces with k = 1 give 1200 + 500 + 898 = 2598.
    std::uint32_t size = 12 * n + (4 * k + 6) * m + 898;
    if (normals) size += 12 * n + 8;
    if (textures) size += 12 * n + 8;

    Bounds bounds;
    for (const Vec3& p : g.vertices) bounds.add(p);
    // The group's bounds also widen the scene bounds that closeFile writes.
    scene_.add(bounds);

    Bytes b;
    b.id("FORM");
    b.u32(size);
    b.id("GRUP");
    b.id("FORM");
    // The GHDR form holds the GHDR id and the GINF id and size (12 bytes) plus the 858-byte GINF
    // body.
    b.u32(870);
    b.id("GHDR");
    b.id("GINF");
    // The GINF body: counts and a zero (12), bounds (24), flags (4), the 32-byte name field, a
    // fixed word and two zeros (6), four matrices of 16 twelve-byte numbers (768) and 12 zeros.
    b.u32(858);
    b.u32(n);
    b.u32(m);
    b.u32(0);
    for (float v : {bounds.min[0], bounds.min[1], bounds.min[2], bounds.max[0], bounds.max[1],
                    bounds.max[2]}) {
        b.f32(v);
    }
    // Bit 0x400000 is set exactly when NVRT follows, and 0x800000 exactly when TVRT follows.
    b.u32(2u | (normals ? 0x400000u : 0u) | (textures ? 0x800000u : 0u));
    // The group's name: a length byte and at most 31 characters.
    std::string name;
    if (ctx_.currentAttributeName != 0) name = withoutQuotes(ctx_.heap->name(ctx_.currentAttributeName));
    name.resize(std::min<std::size_t>(name.size(), 31));
    b.u8(static_cast<std::uint8_t>(name.size()));
    for (char c : name) b.u8(static_cast<std::uint8_t>(c));
    b.zeros(31 - name.size());
    b.u32(0xAF522790u);
    b.zeros(2);
    for (int matrix = 0; matrix < 4; ++matrix) {
        // i % 5 == 0 picks entries 0, 5, 10 and 15, the diagonal, so each matrix is the identity.
        for (int i = 0; i < 16; ++i) b.extended(i % 5 == 0 ? 1.0 : 0.0);
    }
    b.zeros(12);
    // Each chunk's size counts 12 bytes per vector, matching the 12n terms in size.
    auto vectors = [&b](const char* id, const std::vector<Vec3>& list) {
        b.id(id);
        b.u32(static_cast<std::uint32_t>(12 * list.size()));
        for (const Vec3& v : list) {
            b.f32(v[0]);
            b.f32(v[1]);
            b.f32(v[2]);
        }
    };
    vectors("CORD", g.vertices);
    if (normals) vectors("NVRT", g.normals);
    if (textures) vectors("TVRT", g.textureVertices);
    b.id("ELEM");
    b.u32((4 * k + 6) * m);
    const auto& colour = ctx_.shading.color;
    // The value is truncated: 0.5 gives 127.5 and so 127; values outside [0, 1] clamp to 0 or 255.
    auto channel = [](float c) {
        const float v = std::clamp(c, 0.0f, 1.0f) * 255;
        return static_cast<std::uint8_t>(v);
    };
    // Each face record is two zeros, 255, the shading colour current at write time, then four
    // k-byte 1-based indices, 4k + 6 bytes in all.
    for (const auto& face : g.faces) {
        b.zeros(2);
        b.u8(255);
        b.u8(channel(colour[0]));
        b.u8(channel(colour[1]));
        b.u8(channel(colour[2]));
        for (std::uint32_t index : face) {
            if (k == 1) {
                b.u8(static_cast<std::uint8_t>(index + 1));
            } else {
                b.u16(index + 1);
            }
        }
    }
    put(b);
    // Adds 8 for the group's FORM id and size field on top of its body.
    groupsSize_ += 8 + size;
    ++groupCount_;
}

// The polygon store as one group: its points in the world, its polygons
// with their first three or four corners.
bool FactWriter::mesh(BatchContext& ctx, bool, bool) {
    const PolygonStore& store = ctx.polygons;
    // The 65535 limit keeps 1-based indices within the two-byte width; past it the call logs and
    // returns false.
    if (store.vertices.size() > 65535) {
        ctx.log.append("Too many points");
        return false;
    }
    Group g;
    const Mat4 m = toWorld();
    for (const Vec3& p : store.vertices) g.vertices.push_back(transformPoint(p, m));
    std::size_t first = 0;
    // Worked example: counts {3, 5} give faces idx[0], idx[1], idx[2], idx[2] and idx[3] to
    // idx[6]. The second face's fifth corner is dropped.
    for (std::int32_t count : store.faceCounts) {
        const std::size_t n = static_cast<std::size_t>(count);
        if (n >= 3) {
            std::array<std::uint32_t, 4> face{};
            for (std::size_t c = 0; c < 4; ++c) {
                face[c] = static_cast<std::uint32_t>(store.indices[first + std::min(c, n - 1)]);
            }
            g.faces.push_back(face);
        }
        // first also advances past skipped faces of fewer than three corners, keeping later faces
        // on their own indices.
        first += n;
    }
    writeGroup(g);
    return true;
}

// Tessellated pieces as a group of their own corners, with normals and
// texture vertices.
class PieceGroup {
  public:
    // Pieces share no vertices: each adds its own three or four corners, each with a normal and
    // (s, t, 0).
    void add(const RenderVertex* v, int count) {
        if (count < 3) return;
        std::array<std::uint32_t, 4> face{};
        for (int c = 0; c < 4; ++c) {
            // A piece with more than four corners keeps its first four.
            const RenderVertex& r = v[std::min(c, count - 1)];
            if (c < count) {
                g.vertices.push_back({r.x, r.y, r.z});
                g.normals.push_back({r.nx, r.ny, r.nz});
                g.textureVertices.push_back({r.s, r.t, 0});
            }
            // The corner just added; a triangle's fourth repeats its third.
            face[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(g.vertices.size() - 1);
        }
        g.faces.push_back(face);
    }
    Group g;
};

void FactWriter::quadric(BatchContext&, const Quadric& q) {
    PieceGroup pieces;
    // The tessellator gets the world matrix, and one group holds the whole quadric.
    tessellateQuadric(q, toWorld(), [&](const RenderVertex* v, int count) { pieces.add(v, count); });
    writeGroup(pieces.g);
}

// A bicubic Bezier mesh as a grid with four steps per span: the vertices,
// their normals and their (s, t) as texture vertices.
bool FactWriter::bicubicMesh(BatchContext&, const BezierMesh& input) {
    BezierMesh mesh = input;
    // A degree other than 3 is raised to cubic. If that fails, the patch is logged and skipped,
    // and the call still returns true.
    if ((mesh.udegree != 3 || mesh.vdegree != 3) && !elevateToCubic(mesh)) {
        ctx_.log.printf("Patches of degree %d x %d are not written to FACT", mesh.udegree,
                        mesh.vdegree);
        return true;
    }
    // Meshes that are not whole cubic spans, or whose point count is not nu times nv, are skipped
    // without a message.
    if (mesh.nu < 4 || mesh.nv < 4 || (mesh.nu - 1) % 3 != 0 || (mesh.nv - 1) % 3 != 0 ||
        mesh.points.size() != static_cast<std::size_t>(mesh.nu) * mesh.nv) {
        return true;
    }
    // Four steps per span, with span edges shared: nu = 7 is two spans, so columns = 9; nv = 4
    // gives rows = 5, for 45 vertices.
    const int columns = (mesh.nu - 1) / 3 * 4 + 1;
    const int rows = (mesh.nv - 1) / 3 * 4 + 1;
    if (static_cast<long>(columns) * rows > 65535) {
        ctx_.log.append("Too many points");
        return false;
    }
    const Mat4 m = toWorld();
    Group g;
    // Cubic Bernstein weights and their derivatives with respect to t.
    auto bernstein = [](float t, float (&b)[4], float (&d)[4]) {
        const float s = 1 - t;
        b[0] = s * s * s;
        b[1] = 3 * t * s * s;
        b[2] = 3 * t * t * s;
        b[3] = t * t * t;
        d[0] = -3 * s * s;
        d[1] = 3 * s * s - 6 * t * s;
        d[2] = 6 * t * s - 3 * t * t;
        d[3] = 3 * t * t;
    };
    for (int row = 0; row < rows; ++row) {
        // The last row maps to the last span at v = 1, not to a span past the end. With two spans,
        // row 4 is span 1 at v = 0 and row 8 is span 1 at v = 1.
        const int vSpan = std::min(row / 4, (mesh.nv - 1) / 3 - 1);
        const float v = static_cast<float>(row - 4 * vSpan) / 4;
        for (int column = 0; column < columns; ++column) {
            const int uSpan = std::min(column / 4, (mesh.nu - 1) / 3 - 1);
            const float u = static_cast<float>(column - 4 * uSpan) / 4;
            float bu[4], du[4], bv[4], dv[4];
            bernstein(u, bu, du);
            bernstein(v, bv, dv);
            // Homogeneous sums of the point and its two derivatives.
            std::array<double, 4> p{}, pu{}, pv{};
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const HPoint& c = mesh.points[static_cast<std::size_t>((3 * vSpan + j) * mesh.nu +
                                                                           3 * uSpan + i)];
                    for (std::size_t a = 0; a < 4; ++a) {
                        p[a] += bu[i] * bv[j] * c[a];
                        pu[a] += du[i] * bv[j] * c[a];
                        pv[a] += bu[i] * dv[j] * c[a];
                    }
                }
            }
            // A zero weight falls back to 1 so the division stays finite.
            const double w = p[3] != 0 ? p[3] : 1;
            Vec3 point{static_cast<float>(p[0] / w), static_cast<float>(p[1] / w),
                       static_cast<float>(p[2] / w)};
            // Derivatives of the projected point (quotient rule).
            Vec3 tu{}, tv{};
            for (std::size_t a = 0; a < 3; ++a) {
                tu[a] = static_cast<float>((pu[a] * w - p[a] * pu[3]) / (w * w));
                tv[a] = static_cast<float>((pv[a] * w - p[a] * pv[3]) / (w * w));
            }
            // Tangents are mapped into the world before the cross product, so the normal follows
            // the placed surface; a zero-length normal stays zero.
            const Vec3 wu = transformDirection(tu, m);
            const Vec3 wv = transformDirection(tv, m);
            Vec3 normal{wu[1] * wv[2] - wu[2] * wv[1], wu[2] * wv[0] - wu[0] * wv[2],
                        wu[0] * wv[1] - wu[1] * wv[0]};
            const float len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] +
                                        normal[2] * normal[2]);
            if (len > 0) normal = {normal[0] / len, normal[1] / len, normal[2] / len};
            g.vertices.push_back(transformPoint(point, m));
            g.normals.push_back(normal);
            // Texture coordinates run from 0 to 1 over the whole mesh, not over each span.
            g.textureVertices.push_back({static_cast<float>(column) / static_cast<float>(columns - 1),
                                         static_cast<float>(row) / static_cast<float>(rows - 1), 0});
        }
    }
    for (int row = 0; row + 1 < rows; ++row) {
        for (int column = 0; column + 1 < columns; ++column) {
            const std::uint32_t a = static_cast<std::uint32_t>(row * columns + column);
            const std::uint32_t c = static_cast<std::uint32_t>(columns);
            // Quad corners: this point, the next in the row, the one below that, and the one below
            // this.
            g.faces.push_back({a, a + 1, a + c + 1, a + c});
        }
    }
    writeGroup(g);
    return true;
}

bool FactWriter::bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) {
    // Wrong sizes are skipped without failing; more than 65535 points fail.
    if (nu < 2 || nv < 2 || points.size() != static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv)) {
        return true;
    }
    if (points.size() > 65535) {
        ctx_.log.append("Too many points");
        return false;
    }
    const Mat4 m = toWorld();
    Group g;
    // Homogeneous points are projected before the world transform. No normals or texture vertices
    // are made, so their flag bits stay clear.
    for (const HPoint& h : points) g.vertices.push_back(transformPoint(projectPoint(h), m));
    for (int j = 0; j + 1 < nv; ++j) {
        for (int i = 0; i + 1 < nu; ++i) {
            const std::uint32_t a = static_cast<std::uint32_t>(j * nu + i);
            const std::uint32_t c = static_cast<std::uint32_t>(nu);
            g.faces.push_back({a, a + 1, a + c + 1, a + c});
        }
    }
    writeGroup(g);
    return true;
}

bool FactWriter::nurbsPatch(BatchContext& ctx, const BSplineSurface& surface) {
    // A surface that checkSurface reports on is skipped without failing. Others become Bezier
    // meshes handled by bicubicMesh, which raises their degree when needed.
    if (!checkSurface(surface).empty()) return true;
    return bicubicMesh(ctx, toBezier(surface));
}

}  // namespace

std::string factOutputName(std::string_view input) {
    return converterOutputName(input, ".fct");
}

bool ribToFact(BatchContext& ctx) {
    const std::string outputName = factOutputName(ctx.names.currentRibName);
    FactWriter writer(ctx, outputName);
    const bool ok = convertRibFile(ctx, OutputMode::Fact, writer, outputName);
    // Reset after the conversion whether it succeeded or not.
    ctx.tessellationLevel = 0;
    return ok;
}

}  // namespace vorn
