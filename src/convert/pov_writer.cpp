#include "convert/pov_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "convert/converter_driver.h"
#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/geometry/matrix.h"
#include "core/rib_interpreter.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"

namespace vorn {
namespace {

constexpr const char* kUnit = "    ";

// RIB's frame to POV-Ray's: z negated.
Mat4 zFlip() {
    Mat4 z = identityMatrix();
    z[10] = -1;
    return z;
}

// (x, y, z, 1) . m, without the division.
Vec3 rowTimes(const float (&p)[4], const Mat4& m) {
    Vec3 r{};
    for (std::size_t k = 0; k < 3; ++k) {
        r[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + p[3] * m[12 + k];
    }
    return r;
}

// A value negated for writing: 0 stays "0.000000", not "-0.000000".
float negated(float v) { return 0.0f - v; }

// POV-Ray reads no "inf" or "nan": objects and lights with a number that is
// not finite are left out.
bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A colour component as POV-Ray can read it: not-a-number as 0, infinities
// as the largest float of their sign.
float writable(float v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

// Identifiers of POV-Ray are letters, digits and underscores, starting with
// a letter, and were limited to 40 characters before POV-Ray 3.6.2.
constexpr std::size_t kMaxIdentifier = 40;

class PovWriter final : public FileWriterConsumer {
  public:
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.reportsFrames = true;
        p.collectsPolygons = true;
        p.patches = PatchHandling::Split;
        return p;
    }

    PovWriter(BatchContext& ctx, std::string sceneName)
        : ctx_(ctx), scene_(&ctx.log), include_(&ctx.log), sceneName_(std::move(sceneName)) {}

    void display(BatchContext& ctx, std::string_view name) override;
    void lightSource(BatchContext&, const LightDescription& light) override;
    void quadric(BatchContext&, const Quadric& q) override;
    bool bicubicMesh(BatchContext&, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) override;
    bool mesh(BatchContext& ctx, bool, bool) override;

  private:
    bool openFile() override;
    void closeFile() override;
    void closeScene();
    void closeInclude();
    std::string declareTexture();
    Mat4 toPov() const { return matMul(ctx_.transforms.currentMatrix, zFlip()); }
    void triangle(const Vec3& a, const Vec3& b, const Vec3& c, const std::string& texture);

    BatchContext& ctx_;
    StreamFile scene_;
    StreamFile include_;
    RibWriter out_;
    RibWriter inc_;
    std::string sceneName_;
    std::string includeName_;
    bool sceneOpen_ = false;
    bool includeOpen_ = false;
    bool includeWritten_ = false;
    int textureCounter_ = 0;
    std::set<std::string> declared_;  // the textures of the include file
    Vec3 eye_{0, 0, 0};
    bool degreeReported_ = false;
};

bool PovWriter::openFile() {
    closeScene();
    scene_.setDirection(StreamFile::Direction::Write);
    if (!scene_.setName(sceneName_) || !scene_.open()) {
        ctx_.log.printf("Cannot open %s", sceneName_.c_str());
        failed_ = true;
        return false;
    }
    sceneOpen_ = true;
    out_.setOutput(&scene_);
    // The job's include file is named after its first scene; later scenes
    // include the same file.
    if (includeName_.empty()) {
        includeName_ = sceneName_.substr(0, sceneName_.size() >= 4 ? sceneName_.size() - 4 : 0) + ".inc";
    }
    const std::string& includeName = includeName_;
    if (!includeWritten_ && !includeOpen_) {
        include_.setDirection(StreamFile::Direction::Write);
        if (!include_.setName(includeName) || !include_.open()) {
            ctx_.log.printf("Cannot open %s", includeName.c_str());
            failed_ = true;
            return false;
        }
        includeOpen_ = true;
        inc_.setOutput(&include_);
    }
    const std::size_t slash = includeName.find_last_of("/\\");
    const std::string includeBase =
        slash == std::string::npos ? includeName : includeName.substr(slash + 1);
    out_.writeText("// POV-Ray 2.0\n#include \"colors.inc\"\n#include \"shapes.inc\"\n");
    out_.writef("#include \"%s\"\n", includeBase.c_str());

    // The camera: the inverse of the z-flipped camera transformation carries
    // the eye and a point in front of it into the scene.
    const Mat4 c = matMul(zFlip(), ctx_.transforms.cameraMatrix);
    const Mat4 inverse = matInverse(c);
    eye_ = rowTimes({0, 0, 0, 1}, inverse);
    Vec3 lookAt = rowTimes({0, 0, 1, 1}, inverse);
    if (!finite(eye_) || !finite(lookAt)) {
        // A camera transformation that overflows: the default camera.
        eye_ = {0, 0, 0};
        lookAt = {0, 0, 1};
    }
    out_.writeText("camera {\n");
    out_.writef("%slocation <%f, %f, %f>\n", kUnit, eye_[0], eye_[1], eye_[2]);
    out_.writef("%sdirection <%f, %f, %f>\n", kUnit, 0.0, 0.0, 1.732);
    out_.writef("%slook_at <%f, %f, %f>\n", kUnit, lookAt[0], lookAt[1], lookAt[2]);
    out_.writeText("}\n");
    textureCounter_ = 0;
    return true;
}

void PovWriter::closeScene() {
    if (!sceneOpen_) return;
    if (out_.failed() || !scene_.close()) failed_ = true;
    out_.setOutput(nullptr);
    sceneOpen_ = false;
}

void PovWriter::closeInclude() {
    if (!includeOpen_) return;
    if (inc_.failed() || !include_.close()) failed_ = true;
    inc_.setOutput(nullptr);
    includeOpen_ = false;
    includeWritten_ = true;
}

void PovWriter::closeFile() {
    closeScene();
    closeInclude();
}

// Display names the scene: a picture extension becomes ".pov".
void PovWriter::display(BatchContext& ctx, std::string_view name) {
    std::string file = ctx.names.outputDir + std::string(name);
    bool replaced = false;
    for (std::string_view ext : {".bmp", ".pict", ".pct", ".pic", ".tif"}) {
        if (endsWithIgnoringCase(file, ext)) {
            file.replace(file.size() - ext.size(), ext.size(), ".pov");
            replaced = true;
            break;
        }
    }
    if (!replaced) file += ".pov";
    sceneName_ = file;
}

void PovWriter::lightSource(BatchContext&, const LightDescription& light) {
    if (!sceneOpen_) return;
    const float r = light.color[0] * light.intensity;
    const float g = light.color[1] * light.intensity;
    const float b = light.color[2] * light.intensity;
    Vec3 at;
    if (light.shader == "\"ambientlight\"") {
        at = eye_;
    } else if (light.shader == "\"distantlight\"") {
        at = transformPoint({light.from[0], light.from[1], light.from[2]}, toPov());
    } else {
        return;
    }
    if (!finite(at) || !finite({r, g, b})) return;
    out_.writef("light_source { <%f, %f, %f> color rgb <%f, %f, %f> }\n", at[0], at[1], at[2], r,
                g, b);
}

// The object's texture: "TX0000_name", the counter keeping every identifier
// of a scene unique whatever the name became; in the name "$" becomes "S"
// and every other character an identifier cannot hold "_", and the whole
// is cut to kMaxIdentifier. Declared with the current colour while the
// job's include file is open, and later in the scene itself when the
// include file has no texture of that name.
std::string PovWriter::declareTexture() {
    std::string object;
    if (ctx_.currentAttributeName != 0) {
        object = withoutQuotes(ctx_.heap->name(ctx_.currentAttributeName));
    }
    char number[24];
    std::snprintf(number, sizeof number, "TX%04d_", textureCounter_);
    std::string name = number;
    for (const char c : object) {
        if (name.size() >= kMaxIdentifier) break;
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (c == '$') {
            name += 'S';
        } else if (word) {
            name += c;
        } else {
            name += '_';
        }
    }
    ++textureCounter_;
    auto declare = [&](RibWriter& w) {
        const auto& colour = ctx_.shading.color;
        w.writef("#declare %s = texture {\n", name.c_str());
        w.writef("%spigment { color rgb <%f, %f, %f> }\n", kUnit, writable(colour[0]),
                 writable(colour[1]), writable(colour[2]));
        w.writeText("}\n");
    };
    if (includeOpen_) {
        declare(inc_);
        declared_.insert(name);
    } else if (!declared_.contains(name)) {
        // A later scene with more objects, or others in their place: the
        // include file does not have this one, so the scene declares it.
        declare(out_);
    }
    return name;
}

// Cone, Cylinder and Sphere with their RIB sizes and, like the renderer's,
// open surfaces over the whole circle (thetamax is not used): written in the
// object's frame with z negated, which the decomposed transformation carries
// into the scene. A partial sphere is clipped by the planes of its z range.
// Disks are not written, nor a quadric POV-Ray would refuse (a cone of
// height 0, a cylinder of no length) or whose sizes are not finite; its
// texture is declared all the same, so that the numbering stays that of
// the other frames.
void PovWriter::quadric(BatchContext&, const Quadric& q) {
    if (!sceneOpen_ || q.kind == QuadricKind::Disk) return;
    const std::string texture = declareTexture();
    const auto& p = q.parameters;
    const int used = q.kind == QuadricKind::Cone ? 2 : 3;
    for (int i = 0; i < used; ++i) {
        if (!std::isfinite(p[static_cast<std::size_t>(i)])) return;
    }
    Mat4 d;
    decomposeMatrix(ctx_.transforms.currentMatrix, d);
    for (const float v : d) {
        if (!std::isfinite(v)) return;
    }
    switch (q.kind) {
        case QuadricKind::Cone: {
            const float height = p[0];
            if (height == 0) return;
            out_.writef("cone {\n%s<0, 0, %f>, 0\n%s<0, 0, 0>, %f\n%sopen\n", kUnit,
                        negated(height), kUnit, std::fabs(p[1]), kUnit);
            break;
        }
        case QuadricKind::Cylinder: {
            if (p[1] == p[2]) return;
            out_.writef("cylinder {\n%s<0, 0, %f>,\n%s<0, 0, %f>,\n%s%f\n%sopen\n", kUnit,
                        negated(p[1]), kUnit, negated(p[2]), kUnit, std::fabs(p[0]), kUnit);
            break;
        }
        default: {
            const float r = std::fabs(p[0]);
            const float zmin = std::clamp(std::min(p[1], p[2]), -r, r);
            const float zmax = std::clamp(std::max(p[1], p[2]), -r, r);
            out_.writef("sphere {\n%s<0, 0, 0>, %f\n", kUnit, r);
            if (zmin > -r || zmax < r) {
                // Negated z: the RIB range [zmin, zmax] is [-zmax, -zmin].
                out_.writef("%sclipped_by {\n", kUnit);
                if (zmin > -r) out_.writef("%s%splane { z, %f }\n", kUnit, kUnit, negated(zmin));
                if (zmax < r) out_.writef("%s%splane { -z, %f }\n", kUnit, kUnit, zmax);
                out_.writef("%s}\n", kUnit);
            }
            break;
        }
    }
    out_.writef("%stexture { %s }\n", kUnit, texture.c_str());
    out_.writef("%sscale <%f, %f, %f>\n", kUnit, d[0], d[5], d[10]);
    out_.writef("%srotate <0, 0, %f>\n", kUnit, -d[11]);
    out_.writef("%srotate <%f, 0, 0>\n", kUnit, -d[3]);
    out_.writef("%srotate <0, %f, 0>\n", kUnit, -d[7]);
    out_.writef("%stranslate <%f, %f, %f>\n", kUnit, d[12], d[13], -d[14]);
    out_.writeText("}\n");
}

bool PovWriter::bicubicMesh(BatchContext&, const BezierMesh& mesh) {
    if (!sceneOpen_) return true;
    if (mesh.udegree != 3 || mesh.vdegree != 3) {
        if (!degreeReported_) {
            ctx_.log.printf("Patches of degree %d x %d are not written to POV", mesh.udegree,
                            mesh.vdegree);
            degreeReported_ = true;
        }
        return true;
    }
    const Mat4 m = toPov();
    for (int j = 0; j + 3 < mesh.nv; j += 3) {
        for (int i = 0; i + 3 < mesh.nu; i += 3) {
            const std::string texture = declareTexture();
            Vec3 p[4][4];
            bool allFinite = true;
            for (int r = 0; r < 4; ++r) {
                for (int k = 0; k < 4; ++k) {
                    const std::size_t at = static_cast<std::size_t>((j + r) * mesh.nu + i + k);
                    p[r][k] = transformPoint(projectPoint(mesh.points[at]), m);
                    allFinite = allFinite && finite(p[r][k]);
                }
            }
            if (!allFinite) continue;
            out_.writef("bicubic_patch {\n%stype 1\n%sflatness 0.01\n%su_steps 4\n%sv_steps 4\n",
                        kUnit, kUnit, kUnit, kUnit);
            for (int r = 0; r < 4; ++r) {
                out_.writeText(kUnit);
                for (int k = 0; k < 4; ++k) {
                    const Vec3& q = p[r][k];
                    const bool last = r == 3 && k == 3;
                    out_.writef("<%f, %f, %f>%s", q[0], q[1], q[2], last ? "" : ", ");
                }
                out_.writeNewline();
            }
            out_.writef("%stexture { %s }\n", kUnit, texture.c_str());
            out_.writeText("}\n");
        }
    }
    return true;
}

void PovWriter::triangle(const Vec3& a, const Vec3& b, const Vec3& c, const std::string& texture) {
    if (!finite(a) || !finite(b) || !finite(c)) return;
    out_.writeText("triangle {\n");
    out_.writef("%s<%f, %f, %f>,\n", kUnit, a[0], a[1], a[2]);
    out_.writef("%s<%f, %f, %f>,\n", kUnit, b[0], b[1], b[2]);
    out_.writef("%s<%f, %f, %f>\n", kUnit, c[0], c[1], c[2]);
    out_.writef("%stexture { %s }\n", kUnit, texture.c_str());
    out_.writeText("}\n");
}

bool PovWriter::bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) {
    if (!sceneOpen_ || nu < 2 || nv < 2 ||
        points.size() != static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv)) {
        return true;
    }
    const Mat4 m = toPov();
    auto at = [&](int j, int i) {
        return transformPoint(projectPoint(points[static_cast<std::size_t>(j * nu + i)]), m);
    };
    for (int j = 0; j + 1 < nv; ++j) {
        for (int i = 0; i + 1 < nu; ++i) {
            triangle(at(j, i), at(j, i + 1), at(j + 1, i + 1), declareTexture());
            triangle(at(j, i), at(j + 1, i + 1), at(j + 1, i), declareTexture());
        }
    }
    return true;
}

bool PovWriter::mesh(BatchContext& ctx, bool, bool) {
    if (!sceneOpen_) return true;
    forEachFanTriangle(ctx.polygons, toPov(), [this](const Vec3& a, const Vec3& b, const Vec3& c) {
        triangle(a, b, c, declareTexture());
    });
    return true;
}

}  // namespace

std::string povOutputName(std::string_view input) {
    return converterOutputName(input, ".pov");
}

bool ribToPov(BatchContext& ctx) {
    const std::string outputName = povOutputName(ctx.names.currentRibName);
    PovWriter writer(ctx, outputName);
    const bool ok = convertRibFile(ctx, OutputMode::Pov, writer, outputName);
    return ok;
}

}  // namespace vorn
