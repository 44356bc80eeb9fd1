#include "convert/tdmf_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "convert/converter_driver.h"
#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/geometry/matrix.h"
#include "core/geometry/patch_math.h"
#include "core/rib/number_format.h"
#include "core/transforms.h"

// Object layouts follow the QuickDraw 3D metafile definition ("3D Metafile
// Reference", Apple Computer, 3DMF version 1.0): file header and table of
// contents ("3DMetafile", "toc "), groups ("bgng"/"dspg"/"endg"),
// containers ("cntr"), attribute sets ("attr", "kdif", "nrml", "sruv"),
// vertex attribute set lists ("vasl": count, packing, index count, then the
// sets), and the geometries Cone, Cylinder, Ellipsoid, Disk (orientation,
// major and minor radius, origin), Polygon, GeneralPolygon ("gpgn": contour
// count, then per contour its vertex count and vertices), Mesh ("mesh":
// vertex count, vertices, face count, contour count, then per face its
// vertex count and indices), MeshCorners ("crnr": corner count, then per
// corner vertex index, face count and face indices, followed in the same
// container by one attribute set per corner), TriGrid ("trig": rows,
// columns, points) and NURBPatch ("nrbp": u order, v order, rows, columns,
// rational points x y z w, u knots (columns + u order), v knots (rows +
// v order)); texture shaders ("txsu", "shdr", "sduv", "txpm", "rfrn").

namespace vorn {
namespace {

constexpr float kPi = 3.1415927f;

// ---- encoders ----------------------------------------------------------

// One object layout, written as text or as binary. Objects hold fields;
// containers hold objects. newline() shapes the text and means nothing in
// binary; words are enumerated values (text: the word, binary: the value).
class TdmfEncoder {
  public:
    virtual ~TdmfEncoder() = default;
    virtual void fileStart() = 0;
    // The group's end and the table of contents of the pixmaps (their
    // reference numbers, in the order they were written).
    virtual void fileEnd(const std::vector<int>& pixmaps) = 0;
    virtual void begin(const char (&type)[5], const char* name) = 0;
    virtual void end() = 0;
    virtual void beginContainer() = 0;
    virtual void endContainer() = 0;
    // The next object can be referred to by reference number `ref`.
    virtual void label(int ref) = 0;
    virtual void u32(std::uint32_t v) = 0;
    virtual void i32(std::int32_t v) = 0;
    virtual void f32(float v) = 0;
    virtual void word(std::uint32_t value, const char* text) = 0;
    // 32-bit pixels (0, red, green, blue), rows from the top.
    virtual void pixels(const TdmfPicture& picture) = 0;
    virtual void newline(bool blankFirst = false) = 0;
    virtual bool failed() const = 0;
    // Finishes the file (the binary form's header offset); false on failure.
    virtual bool finish() = 0;

    void point(const Vec3& p) {
        f32(p[0]);
        f32(p[1]);
        f32(p[2]);
    }
};

// The text form: four blanks per nesting level, CR LF line ends, one blank
// between fields, "%f" numbers.
class TextEncoder final : public TdmfEncoder {
  public:
    explicit TextEncoder(StreamFile& file) { out_.setOutput(&file); }

    void fileStart() override {
        out_.writeText("3DMetafile ( 1 0 Normal tableofcontents0> )\n");
        out_.writeText("BeginGroup ( DisplayGroup ( ) )\n");
        level_ = 1;
    }
    void fileEnd(const std::vector<int>& pixmaps) override {
        level_ = 0;
        out_.writeText("EndGroup ( )\ntableofcontents0:\nTableOfContents (\ntableofcontents1>\n");
        // The entry count stands on a line of its own: written straight
        // after the seed line's "16" it would read as one number.
        out_.writef("%d -1 1 16\n%d\n", static_cast<int>(pixmaps.size()) + 1,
                    static_cast<int>(pixmaps.size()));
        for (const int ref : pixmaps) out_.writef("%d Label%d> PixmapTexture\n", ref, ref);
        out_.writeText(")\n");
    }
    void begin(const char (&)[5], const char* name) override {
        out_.writeIndent(level_);
        out_.writeText(name);
        out_.writeText(" (");
        ++level_;
    }
    void end() override {
        --level_;
        if (out_.atLineStart()) {
            out_.writeIndent(level_);
            out_.writeText(")\n");
        } else {
            out_.writeText(" )\n");
        }
    }
    void beginContainer() override {
        out_.writeIndent(level_);
        out_.writeText("Container (\n");
        ++level_;
    }
    void endContainer() override {
        --level_;
        out_.writeIndent(level_);
        out_.writeText(")\n");
    }
    void label(int ref) override {
        out_.writeIndent(level_);
        out_.writef("Label%d:\n", ref);
    }
    void u32(std::uint32_t v) override { field(v); }
    void i32(std::int32_t v) override { field(v); }
    void f32(float v) override {
        char text[64];
        const std::size_t n = formatFixed6(text, v);
        separate();
        out_.writeText(std::string_view(text, n));
    }
    void word(std::uint32_t, const char* text) override {
        separate();
        out_.writeText(text);
    }
    // Raw data is written as a hexadecimal string after "0x", a row of
    // pixels per line.
    void pixels(const TdmfPicture& picture) override {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string row;
        for (int y = 0; y < picture.height; ++y) {
            row.assign("0x");
            const std::uint8_t* p = picture.rgb.data() + 3 * static_cast<std::size_t>(y) * picture.width;
            for (int x = 0; x < picture.width; ++x, p += 3) {
                row += "00";
                for (int c = 0; c < 3; ++c) {
                    row += kHex[p[c] >> 4];
                    row += kHex[p[c] & 15];
                }
            }
            separate();
            out_.writeText(row);
            out_.writeNewline();
        }
    }
    void newline(bool blankFirst) override {
        if (blankFirst) out_.writeChar(' ');
        out_.writeNewline();
    }
    bool failed() const override { return out_.failed(); }
    bool finish() override { return !out_.failed(); }

  private:
    // A field after one blank, or after the indentation at a line's start.
    void separate() {
        if (out_.atLineStart()) {
            out_.writeIndent(level_);
        } else {
            out_.writeChar(' ');
        }
    }
    template <typename T>
    void field(T v) {
        char text[16];
        auto r = std::to_chars(text, text + sizeof text, v);
        separate();
        out_.writeText(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
    }

    RibWriter out_;
    int level_ = 0;
};

// The binary form: every object a type, a size and its data, big-endian.
// A top-level object is built in memory, its sizes filled in as its objects
// end, and then written; the running count is the number of bytes after
// the 24-byte header.
class BinaryEncoder final : public TdmfEncoder {
  public:
    explicit BinaryEncoder(StreamFile& file) : file_(file) {}

    void fileStart() override {
        // "3DMF", header size 16, version 1.0, flags 0, table-of-contents
        // offset (filled in at the end).
        raw("3DMF");
        put32(16);
        put32(0x00010000u);
        put32(0);
        put32(0);
        put32(0);
        flushBuffer();
        written_ = 0;
        raw("bgng");
        put32(8);
        raw("dspg");
        put32(0);
        flushBuffer();
    }
    void fileEnd(const std::vector<int>& pixmaps) override {
        raw("endg");
        put32(0);
        flushBuffer();
        tocAt_ = written_;
        raw("toc ");
        put32(static_cast<std::uint32_t>(16 * pixmaps.size() + 28));
        put32(0);  // next table of contents, 64 bits
        put32(0);
        put32(static_cast<std::uint32_t>(pixmaps.size()) + 1);  // reference seed
        put32(0xFFFFFFFFu);                                     // type seed -1
        put32(1);                                               // entry type
        put32(16);                                              // entry size
        put32(static_cast<std::uint32_t>(pixmaps.size()));
        for (const int ref : pixmaps) {
            std::uint64_t at = 0;
            for (const auto& [r, offset] : locations_) {
                if (r == ref) at = offset + 24;
            }
            put32(static_cast<std::uint32_t>(ref));
            put32(static_cast<std::uint32_t>(at >> 32));
            put32(static_cast<std::uint32_t>(at));
            raw("txpm");
        }
        flushBuffer();
    }
    bool finish() override {
        if (failed_) return false;
        const std::uint64_t toc = tocAt_ + 24;
        char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(toc >> (56 - 8 * i));
        if (!file_.seek(16, StreamFile::Origin::Start) || !file_.write(bytes, 8)) failed_ = true;
        return !failed_;
    }
    void begin(const char (&type)[5], const char*) override { open(type); }
    void end() override { close(); }
    void beginContainer() override { open("cntr"); }
    void endContainer() override { close(); }
    void label(int ref) override { pendingLabel_ = ref; }
    void u32(std::uint32_t v) override { put32(v); }
    void i32(std::int32_t v) override { put32(static_cast<std::uint32_t>(v)); }
    void f32(float v) override {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(bits);
    }
    void word(std::uint32_t value, const char*) override { put32(value); }
    void pixels(const TdmfPicture& picture) override {
        const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
        const std::size_t at = buffer_.size();
        buffer_.resize(at + 4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            buffer_[at + 4 * i] = 0;
            std::memcpy(&buffer_[at + 4 * i + 1], &picture.rgb[3 * i], 3);
        }
    }
    void newline(bool) override {}
    bool failed() const override { return failed_; }

  private:
    void raw(const char* four) { buffer_.insert(buffer_.end(), four, four + 4); }
    void put32(std::uint32_t v) {
        const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        buffer_.insert(buffer_.end(), bytes, bytes + 4);
    }
    void open(const char* type) {
        if (pendingLabel_ != 0) {
            locations_.emplace_back(pendingLabel_, written_ + buffer_.size());
            pendingLabel_ = 0;
        }
        raw(type);
        open_.push_back(buffer_.size());
        put32(0);
    }
    void close() {
        const std::size_t at = open_.back();
        open_.pop_back();
        const std::uint32_t size = static_cast<std::uint32_t>(buffer_.size() - at - 4);
        for (int i = 0; i < 4; ++i) buffer_[at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
        if (open_.empty()) flushBuffer();
    }
    void flushBuffer() {
        if (!buffer_.empty() && !file_.write(buffer_.data(), buffer_.size())) failed_ = true;
        written_ += buffer_.size();
        buffer_.clear();
    }

    StreamFile& file_;
    std::vector<char> buffer_;
    std::vector<std::size_t> open_;  // where the size field of each open object is
    std::vector<std::pair<int, std::uint64_t>> locations_;  // labelled objects
    std::uint64_t written_ = 0;
    std::uint64_t tocAt_ = 0;
    int pendingLabel_ = 0;
    bool failed_ = false;
};

// ---- geometry helpers -----------------------------------------------------

Vec3 direction(const Vec3& v, const Mat4& m) {
    Vec3 r{};
    for (std::size_t k = 0; k < 3; ++k) r[k] = v[0] * m[k] + v[1] * m[4 + k] + v[2] * m[8 + k];
    return r;
}

Vec3 unit(const Vec3& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0)) return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Knots of a piecewise Bezier row of `count` points of `degree`.
std::vector<float> bezierKnotVector(int count, int degree) {
    std::vector<float> knots(static_cast<std::size_t>(degree) + 1, 0.0f);
    const int patches = (count - 1) / degree;
    for (int p = 1; p < patches; ++p) knots.insert(knots.end(), static_cast<std::size_t>(degree), static_cast<float>(p));
    knots.insert(knots.end(), static_cast<std::size_t>(degree) + 1, static_cast<float>(patches));
    return knots;
}

// A point of a TriGrid with its vertex attributes.
struct GridPoint {
    Vec3 p;
    Vec3 n;
    float u, v;
};

// A picture used as a texture: its pixels, where the coordinate system was
// when it was loaded (the planar projection frame), and its reference
// number once its pixmap is in the current file.
struct TextureEntry {
    TdmfPicture picture;
    Vec3 origin{0, 0, 0};
    Vec3 uAxis{1, 0, 0};
    Vec3 vAxis{0, 1, 0};
    int reference = 0;
};

// ---- the consumer ----------------------------------------------------------

class TdmfWriter final : public FileWriterConsumer {
  public:
    TdmfWriter(BatchContext& ctx, const TdmfSettings& settings, std::string outputName)
        : ctx_(ctx), settings_(settings), file_(&ctx.log), outputName_(std::move(outputName)) {}

    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.collectsPolygons = true;
        p.grouping = MeshGrouping::EachStatement;
        p.readsNurbs = true;
        p.keepsNurbs = true;
        p.patches = settings_.patchesToTriGrids  ? PatchHandling::Tessellated
                    : settings_.splitPatchMeshes ? PatchHandling::Split
                                                 : PatchHandling::AsWritten;
        p.readsSurfaces = settings_.convertTextureMaps;
        p.readsTextureCoordinates = settings_.convertTextureMaps;
        return p;
    }

    bool mesh(BatchContext& ctx, bool general, bool) override;
    void quadric(BatchContext&, const Quadric& q) override;
    bool nurbsPatch(BatchContext&, const BSplineSurface& surface) override;
    bool bicubicMesh(BatchContext&, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) override;
    bool loadSurfacePicture(BatchContext& ctx, const std::string& file) override;

  private:
    bool openFile() override;
    void closeFile() override;

    const Mat4& ctm() const { return ctx_.transforms.currentMatrix; }
    TextureEntry* currentTexture();
    std::array<float, 2> planarUv(const TextureEntry& t, const Vec3& p) const;
    void attributeSet(TextureEntry* texture);
    void vertexAttributes(const std::vector<GridPoint>& points, bool normals, bool uvs);
    void triGrid(int rows, int columns, const std::vector<GridPoint>& points, bool normals);
    void surface(const BSplineSurface& s);
    void quadricFrame(const char (&type)[5], const char* name, const Quadric& q);

    BatchContext& ctx_;
    const TdmfSettings& settings_;
    StreamFile file_;
    std::string outputName_;
    std::unique_ptr<TdmfEncoder> out_;
    std::map<Atom, TextureEntry> textures_;
    std::vector<int> pixmaps_;  // reference numbers of the current file's pixmaps
    std::vector<GridPoint> grid_;  // scratch
};

bool TdmfWriter::openFile() {
    closeFile();
    file_.setDirection(StreamFile::Direction::Write);
    if (!file_.setName(outputName_) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", outputName_.c_str());
        failed_ = true;
        return false;
    }
    if (settings_.binary) {
        out_ = std::make_unique<BinaryEncoder>(file_);
    } else {
        out_ = std::make_unique<TextEncoder>(file_);
    }
    // A new file refers to none of the pixmaps of the one before.
    for (auto& [atom, t] : textures_) t.reference = 0;
    pixmaps_.clear();
    out_->fileStart();
    return true;
}

void TdmfWriter::closeFile() {
    if (!out_) return;
    out_->fileEnd(pixmaps_);
    if (!out_->finish() || !file_.close()) failed_ = true;
    out_.reset();
}

bool TdmfWriter::loadSurfacePicture(BatchContext& ctx, const std::string& file) {
    const Atom atom = ctx.heap->intern(file);
    auto found = textures_.find(atom);
    if (found == textures_.end()) {
        TextureEntry entry;
        if (settings_.readPicture == nullptr) {
            ctx.log.printf("Cannot load %s: texture pictures are not available in this build", file.c_str());
            return false;
        }
        if (!settings_.readPicture(file, entry.picture, ctx.log)) return false;
        if (entry.picture.width <= 0 || entry.picture.height <= 0 ||
            entry.picture.rgb.size() != 3 * static_cast<std::size_t>(entry.picture.width) * entry.picture.height) {
            ctx.log.printf("Cannot load %s", file.c_str());
            return false;
        }
        found = textures_.emplace(atom, std::move(entry)).first;
    }
    const Mat4& m = ctx.transforms.currentMatrix;
    found->second.origin = {m[12], m[13], m[14]};
    found->second.uAxis = {m[0], m[1], m[2]};
    found->second.vAxis = {m[4], m[5], m[6]};
    return true;
}

// The texture of the current surface, when texture maps are converted and
// the surface is texture-mapped.
TextureEntry* TdmfWriter::currentTexture() {
    const ShadingState& sh = ctx_.shading;
    if (!settings_.convertTextureMaps || sh.model < kModelTexture || sh.model > kModelTexture + 3) return nullptr;
    auto found = textures_.find(sh.texture);
    return found == textures_.end() ? nullptr : &found->second;
}

// Planar projection onto the frame the picture was loaded in.
std::array<float, 2> TdmfWriter::planarUv(const TextureEntry& t, const Vec3& p) const {
    const Vec3 d{p[0] - t.origin[0], p[1] - t.origin[1], p[2] - t.origin[2]};
    auto along = [&](const Vec3& axis) {
        const float len2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
        if (!(len2 > 0)) return 0.0f;
        return (d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]) / len2;
    };
    return {along(t.uAxis), along(t.vAxis)};
}

// The attribute set after a geometry: the diffuse colour and, for a textured
// surface, a texture shader with the pixmap (first use in this file) or a
// reference to it.
void TdmfWriter::attributeSet(TextureEntry* texture) {
    TdmfEncoder& o = *out_;
    o.beginContainer();
    o.begin("attr", "AttributeSet");
    o.end();
    o.begin("kdif", "DiffuseColor");
    o.point({ctx_.shading.color[0], ctx_.shading.color[1], ctx_.shading.color[2]});
    o.end();
    if (texture != nullptr) {
        o.beginContainer();
        o.begin("txsu", "TextureShader");
        o.end();
        o.begin("shdr", "Shader");
        o.u32(ctx_.shading.wrapS == 0 ? 0u : 1u);  // 0 wrap, 1 clamp
        o.u32(ctx_.shading.wrapT == 0 ? 0u : 1u);
        o.end();
        o.begin("sduv", "ShaderUVTransform");
        for (int i = 0; i < 9; ++i) o.f32(i % 4 == 0 ? 1.0f : 0.0f);
        o.end();
        if (texture->reference == 0) {
            texture->reference = static_cast<int>(pixmaps_.size()) + 1;
            pixmaps_.push_back(texture->reference);
            const TdmfPicture& pic = texture->picture;
            o.label(texture->reference);
            o.begin("txpm", "PixmapTexture");
            o.u32(static_cast<std::uint32_t>(pic.width));
            o.u32(static_cast<std::uint32_t>(pic.height));
            o.u32(static_cast<std::uint32_t>(pic.width) * 4);  // row bytes
            o.u32(32);                                         // pixel size
            o.u32(0);                                          // pixel type RGB32
            o.u32(0);                                          // bit order big-endian
            o.u32(0);                                          // byte order big-endian
            o.newline();
            o.pixels(pic);
            o.end();
        } else {
            o.begin("rfrn", "Reference");
            o.u32(static_cast<std::uint32_t>(texture->reference));
            o.end();
        }
        o.endContainer();
    }
    o.endContainer();
}

// A vertex attribute set list: one set per point with its normal and/or
// surface UV, in a container of its own after the geometry.
void TdmfWriter::vertexAttributes(const std::vector<GridPoint>& points, bool normals, bool uvs) {
    if (!normals && !uvs) return;
    TdmfEncoder& o = *out_;
    o.beginContainer();
    o.begin("vasl", "VertexAttributeSetList");
    o.u32(static_cast<std::uint32_t>(points.size()));
    o.word(1, "exclude");
    o.u32(0);
    o.end();
    for (const GridPoint& g : points) {
        o.beginContainer();
        o.begin("attr", "AttributeSet");
        o.end();
        if (normals) {
            o.begin("nrml", "Normal");
            o.point(g.n);
            o.end();
        }
        if (uvs) {
            o.begin("sruv", "SurfaceUV");
            o.f32(g.u);
            o.f32(g.v);
            o.end();
        }
        o.endContainer();
    }
    o.endContainer();
}

void TdmfWriter::triGrid(int rows, int columns, const std::vector<GridPoint>& points, bool normals) {
    TdmfEncoder& o = *out_;
    TextureEntry* texture = currentTexture();
    o.beginContainer();
    o.begin("trig", "TriGrid");
    o.u32(static_cast<std::uint32_t>(rows));
    o.u32(static_cast<std::uint32_t>(columns));
    o.newline();
    for (const GridPoint& g : points) {
        o.point(g.p);
        o.newline();
    }
    o.end();
    vertexAttributes(points, normals, true);
    attributeSet(texture);
    o.endContainer();
}

// ---- polygons ----------------------------------------------------------------

bool TdmfWriter::mesh(BatchContext& ctx, bool general, bool) {
    if (!out_) return true;
    const PolygonStore& s = ctx.polygons;
    if (s.faceCounts.empty()) return true;
    TdmfEncoder& o = *out_;
    TextureEntry* texture = currentTexture();
    const Mat4& m = ctm();
    auto world = [&](std::int32_t index) { return transformPoint(s.vertices[static_cast<std::size_t>(index)], m); };
    for (const Vec3& v : s.vertices) {
        if (!finite(transformPoint(v, m))) return true;
    }
    // Per-vertex attributes: given normals (carried into the world) and, on
    // a textured surface, the given s and t or else the planar projection.
    auto normalOf = [&](std::int32_t index) {
        return unit(direction(s.normals[static_cast<std::size_t>(index)], m));
    };
    auto uvOf = [&](std::int32_t index) -> std::array<float, 2> {
        if (s.stGiven) return s.st[static_cast<std::size_t>(index)];
        return planarUv(*texture, world(index));
    };
    const bool normals = s.normalsGiven;
    const bool uvs = texture != nullptr;

    o.beginContainer();
    if (general) {
        o.begin("gpgn", "GeneralPolygon");
        o.u32(static_cast<std::uint32_t>(s.faceCounts.size()));
        o.newline(true);
        std::size_t at = 0;
        for (const std::int32_t count : s.faceCounts) {
            o.u32(static_cast<std::uint32_t>(count));
            o.newline();
            for (std::int32_t k = 0; k < count; ++k, ++at) {
                o.point(world(s.indices[at]));
                o.newline();
            }
        }
        o.end();
    } else if (s.faceCounts.size() == 1) {
        o.begin("plyg", "Polygon");
        o.u32(static_cast<std::uint32_t>(s.faceCounts[0]));
        o.newline(true);
        for (const std::int32_t index : s.indices) {
            o.point(world(index));
            o.newline();
        }
        o.end();
        if (normals || uvs) {
            grid_.clear();
            for (const std::int32_t index : s.indices) {
                GridPoint g{};
                if (normals) g.n = normalOf(index);
                if (uvs) {
                    const auto uv = uvOf(index);
                    g.u = uv[0];
                    g.v = uv[1];
                }
                grid_.push_back(g);
            }
            vertexAttributes(grid_, normals, uvs);
        }
    } else {
        o.begin("mesh", "Mesh");
        o.u32(static_cast<std::uint32_t>(s.vertices.size()));
        o.newline();
        for (const Vec3& v : s.vertices) {
            o.point(transformPoint(v, m));
            o.newline();
        }
        o.u32(static_cast<std::uint32_t>(s.faceCounts.size()));
        o.u32(0);  // contours
        o.newline();
        std::size_t at = 0;
        for (const std::int32_t count : s.faceCounts) {
            o.i32(count);
            for (std::int32_t k = 0; k < count; ++k) o.u32(static_cast<std::uint32_t>(s.indices[at++]));
            o.newline();
        }
        o.end();
        if (normals || uvs) {
            // One corner per vertex of each face, with that face only.
            o.beginContainer();
            o.begin("crnr", "MeshCorners");
            o.u32(static_cast<std::uint32_t>(s.indices.size()));
            o.newline();
            at = 0;
            for (std::size_t f = 0; f < s.faceCounts.size(); ++f) {
                for (std::int32_t k = 0; k < s.faceCounts[f]; ++k) {
                    o.u32(static_cast<std::uint32_t>(s.indices[at++]));
                    o.u32(1);
                    o.u32(static_cast<std::uint32_t>(f));
                    o.newline();
                }
            }
            o.end();
            for (const std::int32_t index : s.indices) {
                o.beginContainer();
                o.begin("attr", "AttributeSet");
                o.end();
                if (normals) {
                    o.begin("nrml", "Normal");
                    o.point(normalOf(index));
                    o.end();
                }
                if (uvs) {
                    const auto uv = uvOf(index);
                    o.begin("sruv", "SurfaceUV");
                    o.f32(uv[0]);
                    o.f32(uv[1]);
                    o.end();
                }
                o.endContainer();
            }
            o.endContainer();
        }
    }
    attributeSet(texture);
    o.endContainer();
    if (o.failed()) failed_ = true;
    return true;
}

// ---- quadrics --------------------------------------------------------------

// Cone, Cylinder, Ellipsoid: orientation, major radius, minor radius,
// origin; Disk: major radius, minor radius, origin. The frame is carried into
// the world by the CTM.
void TdmfWriter::quadricFrame(const char (&type)[5], const char* name, const Quadric& q) {
    const auto& p = q.parameters;
    Vec3 orientation{0, 0, 0};
    Vec3 origin{0, 0, 0};
    float radius = 0;
    switch (q.kind) {
        case QuadricKind::Cone:
            orientation = {0, 0, p[0]};
            radius = p[1];
            break;
        case QuadricKind::Cylinder:
            radius = p[0];
            orientation = {0, 0, p[2] - p[1]};
            origin = {0, 0, p[1]};
            break;
        case QuadricKind::Sphere:
            radius = p[0];
            orientation = {0, 0, p[0]};
            break;
        case QuadricKind::Disk:
            radius = p[1];
            origin = {0, 0, p[0]};
            break;
    }
    const Mat4& m = ctm();
    const Vec3 o3 = direction(orientation, m);
    const Vec3 major = direction({radius, 0, 0}, m);
    const Vec3 minor = direction({0, radius, 0}, m);
    const Vec3 at = transformPoint(origin, m);
    if (!finite(o3) || !finite(major) || !finite(minor) || !finite(at)) return;
    TdmfEncoder& o = *out_;
    TextureEntry* texture = currentTexture();
    o.beginContainer();
    o.begin(type, name);
    if (q.kind != QuadricKind::Disk) o.point(o3);
    o.point(major);
    o.point(minor);
    o.point(at);
    o.end();
    attributeSet(texture);
    o.endContainer();
}

void TdmfWriter::quadric(BatchContext&, const Quadric& q) {
    if (!out_) return;
    if (!settings_.patchesToTriGrids) {
        switch (q.kind) {
            case QuadricKind::Cone: return quadricFrame("cone", "Cone", q);
            case QuadricKind::Cylinder: return quadricFrame("cyln", "Cylinder", q);
            case QuadricKind::Sphere: return quadricFrame("elpd", "Ellipsoid", q);
            case QuadricKind::Disk: return quadricFrame("disk", "Disk", q);
        }
        return;
    }
    // A grid of 2n + 1 columns around (the first repeated as the last) and
    // rows along: 2 for cone, cylinder and disk, n + 1 from pole to pole for
    // the sphere.
    const int n = q.segments > 0 ? q.segments : 1;
    const int columns = 2 * n + 1;
    const int rows = q.kind == QuadricKind::Sphere ? n + 1 : 2;
    const auto& p = q.parameters;
    const Mat4& m = ctm();
    grid_.clear();
    for (int r = 0; r < rows; ++r) {
        const float v = static_cast<float>(r) / static_cast<float>(rows - 1);
        for (int c = 0; c < columns; ++c) {
            const float u = static_cast<float>(c) / static_cast<float>(columns - 1);
            const float theta = 2 * kPi * u;
            const float cs = std::cos(theta);
            const float sn = std::sin(theta);
            Vec3 point{0, 0, 0};
            Vec3 normal{0, 0, 1};
            switch (q.kind) {
                case QuadricKind::Cone: {
                    const float ring = p[1] * (1 - v);
                    point = {ring * cs, ring * sn, p[0] * v};
                    normal = {p[0] * cs, p[0] * sn, p[1]};
                    break;
                }
                case QuadricKind::Cylinder:
                    point = {p[0] * cs, p[0] * sn, p[1] + (p[2] - p[1]) * v};
                    normal = {cs, sn, 0};
                    break;
                case QuadricKind::Disk: {
                    const float ring = p[1] * (1 - v);
                    point = {ring * cs, ring * sn, p[0]};
                    break;
                }
                case QuadricKind::Sphere: {
                    const float phi = kPi * (v - 0.5f);
                    normal = {std::cos(phi) * cs, std::cos(phi) * sn, std::sin(phi)};
                    point = {p[0] * normal[0], p[0] * normal[1], p[0] * normal[2]};
                    break;
                }
            }
            const Vec3 world = transformPoint(point, m);
            if (!finite(world)) return;
            grid_.push_back({world, unit(direction(normal, m)), u, v});
        }
    }
    triGrid(rows, columns, grid_, true);
}

// ---- patches -----------------------------------------------------------------

// A surface as a NURBPatch, or as a TriGrid sampled over its parameter
// range (segments of the tessellation level per knot span).
void TdmfWriter::surface(const BSplineSurface& s) {
    const Mat4& m = ctm();
    if (settings_.patchesToTriGrids) {
        const int n = ctx_.tessellationLevel == 2 ? 2 : ctx_.tessellationLevel == 1 ? 5 : 10;
        const int columns = (s.nu - s.uorder + 1) * n + 1;
        const int rows = (s.nv - s.vorder + 1) * n + 1;
        const float u0 = s.uknots[static_cast<std::size_t>(s.uorder - 1)];
        const float u1 = s.uknots[static_cast<std::size_t>(s.nu)];
        const float v0 = s.vknots[static_cast<std::size_t>(s.vorder - 1)];
        const float v1 = s.vknots[static_cast<std::size_t>(s.nv)];
        grid_.clear();
        for (int r = 0; r < rows; ++r) {
            const float v = static_cast<float>(r) / static_cast<float>(rows - 1);
            for (int c = 0; c < columns; ++c) {
                const float u = static_cast<float>(c) / static_cast<float>(columns - 1);
                const auto a = evaluateSurface(s, u0 + (u1 - u0) * u, v0 + (v1 - v0) * v);
                const Vec3 world = transformPoint({a[0], a[1], a[2]}, m);
                if (!finite(world)) return;
                grid_.push_back({world, {0, 0, 0}, u, v});
            }
        }
        triGrid(rows, columns, grid_, false);
        return;
    }
    TdmfEncoder& o = *out_;
    TextureEntry* texture = currentTexture();
    std::vector<HPoint> points(s.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = transformHomogeneous(s.points[i], m);
        if (!std::isfinite(points[i][0]) || !std::isfinite(points[i][1]) || !std::isfinite(points[i][2]) ||
            !std::isfinite(points[i][3])) {
            return;
        }
    }
    o.beginContainer();
    o.begin("nrbp", "NURBPatch");
    o.u32(static_cast<std::uint32_t>(s.uorder));
    o.u32(static_cast<std::uint32_t>(s.vorder));
    o.u32(static_cast<std::uint32_t>(s.nv));  // rows
    o.u32(static_cast<std::uint32_t>(s.nu));  // columns
    o.newline();
    for (const HPoint& h : points) {
        for (const float c : h) o.f32(c);
        o.newline();
    }
    for (const float k : s.uknots) o.f32(k);
    o.newline();
    for (const float k : s.vknots) o.f32(k);
    o.newline();
    o.end();
    attributeSet(texture);
    o.endContainer();
}

bool TdmfWriter::nurbsPatch(BatchContext&, const BSplineSurface& s) {
    if (out_) surface(s);
    return true;
}

bool TdmfWriter::bicubicMesh(BatchContext&, const BezierMesh& mesh) {
    if (!out_ || mesh.udegree < 1 || mesh.vdegree < 1 || mesh.nu < mesh.udegree + 1 ||
        mesh.nv < mesh.vdegree + 1 ||
        mesh.points.size() != static_cast<std::size_t>(mesh.nu) * static_cast<std::size_t>(mesh.nv)) {
        return true;
    }
    const int du = mesh.udegree;
    const int dv = mesh.vdegree;
    // Whole patches only; points after the last one are left out.
    const int nu = (mesh.nu - 1) / du * du + 1;
    const int nv = (mesh.nv - 1) / dv * dv + 1;
    auto piece = [&](int i0, int j0, int cu, int cv) {
        BSplineSurface s;
        s.nu = cu;
        s.nv = cv;
        s.uorder = du + 1;
        s.vorder = dv + 1;
        s.uknots = bezierKnotVector(cu, du);
        s.vknots = bezierKnotVector(cv, dv);
        s.points.reserve(static_cast<std::size_t>(cu) * cv);
        for (int j = 0; j < cv; ++j) {
            for (int i = 0; i < cu; ++i) {
                s.points.push_back(mesh.points[static_cast<std::size_t>((j0 + j) * mesh.nu + i0 + i)]);
            }
        }
        surface(s);
    };
    if (settings_.splitPatchMeshes) {
        for (int j = 0; j + dv < nv; j += dv) {
            for (int i = 0; i + du < nu; i += du) piece(i, j, du + 1, dv + 1);
        }
    } else {
        piece(0, 0, nu, nv);
    }
    return true;
}

bool TdmfWriter::bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) {
    if (!out_ || nu < 2 || nv < 2 || points.size() != static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv)) {
        return true;
    }
    auto linearKnots = [](int count) {
        std::vector<float> knots{0};
        for (int i = 0; i < count; ++i) knots.push_back(static_cast<float>(i));
        knots.push_back(static_cast<float>(count - 1));
        return knots;
    };
    BSplineSurface s;
    s.nu = nu;
    s.nv = nv;
    s.uorder = 2;
    s.vorder = 2;
    s.uknots = linearKnots(nu);
    s.vknots = linearKnots(nv);
    s.points = points;
    surface(s);
    return true;
}

}  // namespace

TdmfSettings& tdmfSettings(BatchContext& ctx) { return ctx.parts.get<TdmfSettings>(); }

std::string ribTo3dmfOutputName(std::string_view input, bool binary) {
    return converterOutputName(input, binary ? ".b3D" : ".t3D");
}

bool ribTo3dmf(BatchContext& ctx) {
    TdmfSettings& settings = tdmfSettings(ctx);
    const std::string outputName = ribTo3dmfOutputName(ctx.names.currentRibName, settings.binary);
    bool ok;
    {
        TdmfWriter writer(ctx, settings, outputName);
        ok = convertRibFile(ctx, OutputMode::Tdmf, writer, outputName);
    }
    settings.convertTextureMaps = false;
    settings.patchesToTriGrids = false;
    ctx.tessellationLevel = 0;
    return ok;
}

}  // namespace vorn
