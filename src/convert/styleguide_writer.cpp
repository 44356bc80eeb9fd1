/*
 * Converts RIB into a StyleGuide text design, one file per World block or, once frames are seen,
 * one per frame. openFile() writes the header (the template's kept records, or the built-in
 * inventory, preferences, backdrop and qualities, plus the Gray material when it is not listed)
 * and starts the World level. Each named Attribute block pushes an assembly level; polygon sets,
 * quadrics, patches, NURBS and distant lights are written as records at once and listed as
 * components of the innermost level, whose assembly and shape records follow when its block ends.
 * worldEnd() closes the remaining levels and adds the view, ground, resolution and render
 * settings.
 */
#include "convert/styleguide_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "convert/converter_driver.h"
#include "convert/styleguide_template.h"
#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/geometry/quadric_tessellation.h"
#include "core/rib/text_util.h"
#include "core/statement_args.h"
#include "core/statement_table.h"
#include "core/transforms.h"

namespace vorn {

// The per-job settings, fetched from ctx.parts by their type.
StyleGuideSettings& styleGuideSettings(BatchContext& ctx) { return ctx.parts.get<StyleGuideSettings>(); }

std::string styleGuideOutputName(std::string_view input, int frame) {
    // A negative frame gives ".sg"; frame 7 gives ".007" and frame 1234 ".1234".
    if (frame < 0) return converterOutputName(input, ".sg");
    char extension[24];
    std::snprintf(extension, sizeof extension, ".%03d", frame);
    return converterOutputName(input, extension);
}

// Axis and angle in degrees of a 3 × 3 rotation stored row by row; cos a comes from the trace as
// (trace - 1) / 2, clamped. For a 90° turn about z, r = [0 1 0; -1 0 0; 0 0 1]: c = 0 and v = (0,
// 0, 2), so the axis is (0, 0, 1) and the angle atan2(1, 0) = 90°.
AxisAngle rotationAxisAngle(const std::array<double, 9>& r) {
    constexpr double kDegrees = 180.0 / 3.14159265358979323846;
    const double c = std::clamp((r[0] + r[4] + r[8] - 1) / 2, -1.0, 1.0);
    // For points as row vectors, 2 sin(angle) times the axis.
    const double v[3] = {r[5] - r[7], r[6] - r[2], r[1] - r[3]};
    const double twoSin = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    AxisAngle out;
    // With c > -0.5 the angle is under 120°, where sin a is large enough for v to give the axis; a
    // zero v there leaves out at its default.
    if (c > -0.5 && twoSin > 0) {
        // Away from a half turn the skew part gives the axis accurately.
        out = {v[0] / twoSin, v[1] / twoSin, v[2] / twoSin, std::atan2(twoSin / 2, c) * kDegrees};
    } else if (c <= -0.5) {
        // Near a half turn: the axis from the symmetric part (cos a) I +
        // (1 - cos a) u u^T, its largest diagonal term first, its sign from
        // the skew part.
        const double k = 1 - c;
        // Since each diagonal term is c + k·u_i², the largest diagonal term belongs to the largest
        // axis component, so dividing by it below stays away from zero.
        int big = 0;
        for (int i = 1; i < 3; ++i) {
            if (r[static_cast<std::size_t>(4 * i)] > r[static_cast<std::size_t>(4 * big)]) big = i;
        }
        double u[3];
        // From r_ii = c + k·u_i², u_i = sqrt((r_ii - c) / k); max(0, ...) keeps rounding from
        // asking for a negative root.
        u[big] = std::sqrt(std::max(0.0, (r[static_cast<std::size_t>(4 * big)] - c) / k));
        for (int j = 0; j < 3; ++j) {
            if (j == big) continue;
            const double sym = (r[static_cast<std::size_t>(3 * big + j)] + r[static_cast<std::size_t>(3 * j + big)]) / 2;
            // The symmetric off-diagonal terms are k·u_i·u_j, so dividing by k·u_big gives the
            // other components.
            u[j] = sym / (k * u[big]);
        }
        const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& e : u) e /= n;
        // v is 2 sin a times the axis, so s is sin a; flipping u makes s positive, so atan2 gives
        // an angle between 0° and 180°.
        double s = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / 2;
        if (s < 0) {
            for (double& e : u) e = -e;
            s = -s;
        }
        out = {u[0], u[1], u[2], std::atan2(s, c) * kDegrees};
    }
    // Angles under 0.000005° and a NaN angle both give the default AxisAngle.
    if (!(std::fabs(out.angle) >= 0.000005)) out = AxisAngle{};
    return out;
}

// Scale is the length of each matrix row; the z scale takes the sign of the upper 3 × 3
// determinant, so a mirrored matrix still leaves a proper rotation. Rows divided by their scale
// form r; a zero-length row becomes its identity row.
StyleGuidePlacement decomposeStyleGuidePlacement(const Mat4& m) {
    StyleGuidePlacement p;
    std::array<double, 9> r{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double a = m[4 * i], b = m[4 * i + 1], c = m[4 * i + 2];
        p.scale[i] = std::sqrt(a * a + b * b + c * c);
    }
    if (upperDeterminant(m) < 0) p.scale[2] = -p.scale[2];
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            r[3 * i + j] = p.scale[i] != 0 ? m[4 * i + j] / p.scale[i] : (i == j ? 1.0 : 0.0);
        }
    }
    p.orientation = rotationAxisAngle(r);
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    // When r still has a negative determinant, a non-zero angle is written as 360 minus itself.
    if (det < 0 && std::fabs(p.orientation.angle) >= 0.000005) {
        p.orientation.angle = 360 - p.orientation.angle;
    }
    // The translation row times the inverse of the rotation (its transpose).
    for (std::size_t j = 0; j < 3; ++j) {
        // With r the identity, the translation is m[12], m[13], m[14] unchanged.
        p.translation[j] = m[12] * r[3 * j] + m[13] * r[3 * j + 1] + m[14] * r[3 * j + 2];
    }
    return p;
}

// Hue as a fraction of a full turn, then saturation and value. (1, 0.5, 0) gives h = 60 · 0.5 =
// 30°, so (0.0833, 1, 1); (0, 0, 1) gives 240°, so (0.667, 1, 1); grey and black get hue 0.
std::array<float, 3> styleGuideHsv(float r, float g, float b) {
    const float v = std::max({r, g, b});
    const float low = std::min({r, g, b});
    const float s = v != 0 ? (v - low) / v : 0;
    float h = 0;
    if (s != 0) {
        const float d = v - low;
        if (r == v) {
            h = 60 * ((g - b) / d);
        } else if (g == v) {
            h = 60 * (2 + (b - r) / d);
        } else {
            h = 60 * (4 + (r - g) / d);
        }
        // A red maximum with b above g gives a negative angle, which adding 360 turns into the
        // same hue.
        if (h < 0) h += 360;
    }
    return {h / 360, s, v};
}

namespace {

// Written as the preferences record, one tab-indented line each, when no template is given.
constexpr std::string_view kPreferences[] = {
    "currentMaterial like material [ 1 Gray ]",
    "activeColor = [ 255 0 0 255 ]",
    "liveColor = [ 0 226 0 255 ]",
    "groundPlaneColor = [ 161 161 161 255 ]",
    "dormantGeometryColor = [ 51 51 51 255 ]",
    "dormantGuidesColor = [ 0 239 239 255 ]",
    "dormantLightsColor = [ 255 155 0 255 ]",
    "dormantViewsColor = [ 233 102 220 255 ]",
    "selectedComponentColor = [ 131 9 196 255 ]",
    "editGuidesColor = [ 0 0 255 255 ]",
    "currentUnit = 4",
    "groundPlaneLength = 23.6220472441",
    "groundPlaneWidth = 23.6220472441",
    "planeDivisionsSize = 0.787401574803",
    "majorDivisionsEvery = 5",
    "renderSetup like renderSettings renderSettings-1",
    "showMessages? = 1",
    "modalRefresh? = 1",
    "createCaps? = 1",
    "distanceMeasure = 0.196850389242",
    "angleMeasure = 5",
    "scaleMeasure = 5",
    "useMeasure? = 0",
    "useCMYK? = 0",
    "savePosition? = 1",
    "bevelWidth = 0.5",
    "bevelDepth = 0.5",
    "bevelLength = 1",
    "bevelCircularCorner? = 1",
    "bevelStartEdge? = 1",
    "bevelEndEdge? = 1",
    "bevelHasStartCap? = 1",
    "bevelHasEndCap? = 1",
    "bevelType = 0",
    "renderRegionTop = 0.75",
    "renderRegionLeft = 0.25",
    "renderRegionBottom = 0.25",
    "renderRegionRight = 0.75",
    "defaultWireframeSmoothness = 2",
    "defaultRenderSmoothness = 5",
};

// A built-in quality record: its first line and its body lines, each ending in "\n"; writeHeader()
// adds the closing brace.
struct Quality {
    const char* header;
    const char* lines;
};
constexpr Quality kQualities[] = {
    {"quality [ 1 Faceted ] {\n", "\tmaxRefractionsPerRay = 0\n"},
    {"quality [ 1 Hidden-Line ] {\n",
     "\tmaxRefractionsPerRay = 0\n\tedgeSmoothness = 1\n\tshadingMethod = 0\n"},
    {"quality [ 1 Phong ] {\n", "\tmaxRefractionsPerRay = 0\n\tshadingMethod = 3\n"},
    {"quality [ 1 \"Phong, Anti-alias\" ] {\n",
     "\tmaxRefractionsPerRay = 0\n\tedgeSmoothness = 2\n\tshadingMethod = 3\n"},
    {"quality [ 1 \"Phong, Shadows\" ] {\n",
     "\tmaxRefractionsPerRay = 0\n\tedgeSmoothness = 2\n\tshadingMethod = 3\n\thasShadows? = 1\n"},
    {"quality [ 1 \"Ray Trace\" ] {\n",
     "\tmaxReflectionsPerRay = 1\n\tmaxRefractionsPerRay = 2\n\tshadingMethod = 3\n\trayTracing? = 1\n"},
    {"quality [ 1 \"Ray Trace, Anti-alias\" ] {\n",
     "\tmaxReflectionsPerRay = 1\n\tmaxRefractionsPerRay = 4\n\tedgeSmoothness = 2\n"
     "\tshadingMethod = 3\n\trayTracing? = 1\n"},
    {"quality [ 1 \"Ray Trace, Shadows\" ] {\n",
     "\tmaxReflectionsPerRay = 2\n\tmaxRefractionsPerRay = 6\n\tedgeSmoothness = 3\n"
     "\tshadingMethod = 3\n\thasShadows? = 1\n\trayTracing? = 1\n"},
};

// Model and inventory written when no template is given; it lists the Gray material, the black
// backdrop, the eight qualities of kQualities and the 320x240 resolution, whose records the header
// and worldEnd() write.
constexpr const char* kFixedInventory =
    "model model-1 {\n"
    "\tworld like worldAssembly [ 1 World ]\n"
    "\tinventory = {\n"
    "\t\tmaterials are {\n"
    "\t\t\tmaterial [ 1 Gray ]\n"
    "\t\t}\n"
    "\t\tbackdrops are {\n"
    "\t\t\tcolorBackdrop [ 1 \"Black Backdrop\" ]\n"
    "\t\t}\n"
    "\t\tqualities are {\n"
    "\t\t\tquality [ 1 Faceted ]\n"
    "\t\t\tquality [ 1 Hidden-Line ]\n"
    "\t\t\tquality [ 1 Phong ]\n"
    "\t\t\tquality [ 1 \"Phong, Anti-alias\" ]\n"
    "\t\t\tquality [ 1 \"Phong, Shadows\" ]\n"
    "\t\t\tquality [ 1 \"Ray Trace\" ]\n"
    "\t\t\tquality [ 1 \"Ray Trace, Anti-alias\" ]\n"
    "\t\t\tquality [ 1 \"Ray Trace, Shadows\" ]\n"
    "\t\t}\n"
    "\t\tresolutions are {\n"
    "\t\t\tresolution [ 1 \" 320x240\" ]\n"
    "\t\t}\n"
    "\t}\n"
    "\tgroundPlane like ground [ 1 groundPlane-1 ]\n"
    "}\n";

// Written after the header unless the template lists Gray, so the "[ 1 Gray ]" named by World's
// material and by the preferences has a record.
constexpr const char* kGrayMaterial =
    "material [ 1 Gray ] {\n"
    "\tilluminationModel = 0\n"
    "\tdiffuseness = 0.9\n"
    "\tcosinePower = 16\n"
    "\teccentricity = 0.21\n"
    "\trefractThickness = 0\n"
    "\tcolor = {\n"
    "\t\tvalue = [ 0 0 0.850003814755 ]\n"
    "\t}\n"
    "\tspecularFraction = 0.25\n"
    "}\n";

// A name as it stands between "[ 1 " and " ]": as it is when it is a plain
// word, else in quotes (without quotes and control bytes of its own), so
// that a name with blanks or brackets still reads as one name.
std::string label(std::string_view name) {
    // Control bytes and double quotes are dropped either way. "arm" stays arm, "my part" becomes
    // "\"my part\"", and an empty name becomes "\"\"", since plain starts false for it.
    std::string clean;
    bool plain = !name.empty();
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '"') {
            plain = false;
            continue;
        }
        if (c == ' ' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\') plain = false;
        clean += c;
    }
    return plain ? clean : "\"" + clean + "\"";
}

// Places a 3 × 3 matrix stored row by row in the upper left of an identity Mat4.
Mat4 upperOf(const std::array<double, 9>& r) {
    Mat4 m = identityMatrix();
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[4 * i + j] = static_cast<float>(r[3 * i + j]);
    }
    return m;
}

// One writer per job; settings_ and template_ must outlive it. open_ guards every hook, so
// statements arriving with no file open write nothing.
class StyleGuideWriter final : public FileWriterConsumer {
  public:
    StyleGuideWriter(BatchContext& ctx, const StyleGuideSettings& settings, const StyleGuideTemplate* tmpl)
        : ctx_(ctx), settings_(settings), template_(tmpl), file_(&ctx.log) {}

    // Asks the driver for frame reports, collected polygon sets, patches as written and NURBS
    // surfaces read and kept as NURBS.
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.reportsFrames = true;
        p.collectsPolygons = true;
        p.patches = PatchHandling::AsWritten;
        p.readsNurbs = true;
        p.keepsNurbs = true;
        return p;
    }

    bool stoppedAfterLastFrame() const { return stoppedAfterLastFrame_; }

    // Camera defaults before the RIB sets its own: a 30° field of view, aspect 0.75 and a 4:3
    // screen window from -4/3 to 4/3 by -1 to 1.
    void header(BatchContext& ctx) override {
        CameraValues& c = ctx.camera;
        c.fieldOfView = 30;
        c.frameAspect = 0.75f;
        c.farClipping = 1.0f;
        c.screenLeft = -4.0f / 3;
        c.screenRight = 4.0f / 3;
        c.screenBottom = -1;
        c.screenTop = 1;
    }

    // While a frame below firstFrame is skipped, each statement but FrameEnd has its parameters
    // skipped and true returned; that FrameEnd clears the skip and returns false, as every other
    // statement does. The FrameEnd of lastFrame asks the run to stop and notes it, so
    // ribToStyleGuide() can count that stop as success.
    bool statement(BatchContext& ctx, const StatementEntry& entry) override {
        const bool frameEnd = entry.keyword == "frameend";
        if (skipping_) {
            if (!frameEnd) {
                skipParameters(ctx);
                return true;
            }
            skipping_ = false;
            return false;
        }
        if (frameEnd && framed_ && ctx.frameNumber == settings_.lastFrame) {
            stoppedAfterLastFrame_ = true;
            ctx.stopRequested = true;
        }
        return false;
    }

    // Frames numbered below firstFrame are skipped up to their FrameEnd; framed_ stays set, so
    // later file names carry the frame number.
    void frameBegin(BatchContext& ctx) override {
        framed_ = true;
        if (ctx.frameNumber < settings_.firstFrame) skipping_ = true;
    }

    void objectNamed(BatchContext& ctx) override;
    void blockEnd(BatchContext& ctx, Atom kind) override;
    bool worldEnd(BatchContext& ctx) override;
    void lightSource(BatchContext& ctx, const LightDescription& light) override;
    bool mesh(BatchContext& ctx, bool, bool) override;
    void quadric(BatchContext& ctx, const Quadric& q) override;
    bool nurbsPatch(BatchContext& ctx, const BSplineSurface& s) override;
    bool bicubicMesh(BatchContext& ctx, const BezierMesh& mesh) override;
    bool bilinearMesh(BatchContext& ctx, int nu, int nv, const std::vector<HPoint>& points) override;

  private:
    // kind picks the record word written in the shape's component list.
    struct Component {
        char kind;  // 'a' assembly, 'p' polygonal surface, 's' NURBS surface, 'l' distant light
        std::string name;
    };
    // An assembly still open: frame is the CTM where it was named, and blockDepth the attribute
    // depth then, which blockEnd() compares to close it.
    struct Level {
        std::string name;
        Mat4 frame;      // the assembly's frame in the world
        int blockDepth;  // of the block stack while the object's block is open
        int surfaces = 0;
        std::vector<Component> components;
    };

    bool openFile() override;
    void closeFile() override;

    void text(std::string_view s) { out_.writeText(s); }
    // Bytes of the template, as they are, then a line end.
    void rawLine(std::string_view s) {
        if (!file_.write(s)) failed_ = true;
        out_.writeNewline();
    }
    void writeHeader();
    void writePlacement(const StyleGuidePlacement& p, const char* indent);
    void writeIdentityPlacement() {
        text("\tscale = [ 1 1 1 ]\n\torientation = [ 0 0 1 0 ]\n\ttranslation = [ 0 0 0 ]\n");
    }
    void writeMaterialLines(const Level& level, const std::string* surface);
    void closeLevel();
    // The object space of the current statement relative to the innermost
    // assembly's frame.
    Mat4 toAssembly() const { return matMul(ctx_.transforms.currentMatrix, matInverse(levels_.back().frame)); }
    // Names the next surface of the innermost assembly; false (the job
    // refused) when the component table is full.
    bool nextSurface(std::string& name);
    void append(char kind, std::string name);
    // Logs the message, marks the job as failed and asks the run to stop.
    void refuse(const char* message) {
        ctx_.log.append(message);
        ctx_.errorFlag = true;
        ctx_.stopRequested = true;
    }
    bool writePolygonalSurface(const std::vector<Vec3>& vertices, const std::vector<std::int32_t>& counts,
                               const std::vector<std::int32_t>& indices);
    void writeSurfaceShape(int cu, int cv, const std::vector<Vec3>& points,
                           const std::vector<float>& uknots, const std::vector<float>& vknots);

    BatchContext& ctx_;
    const StyleGuideSettings& settings_;
    const StyleGuideTemplate* template_;
    StreamFile file_;
    RibWriter out_;
    bool open_ = false;
    bool framed_ = false;
    bool skipping_ = false;
    bool stoppedAfterLastFrame_ = false;
    std::vector<Level> levels_;  // World first
    int inFlight_ = 0;           // components of the open levels
    bool ambient_ = false;
    std::array<float, 3> ambientColor_{0.5f, 0.5f, 0.5f};
};

bool StyleGuideWriter::openFile() {
    closeFile();
    // After a FrameBegin each frame gets a numbered file, before it one ".sg" file. The name is
    // also stored as the job's output name, which writeHeader() reads.
    const std::string name = styleGuideOutputName(ctx_.names.currentRibName, framed_ ? ctx_.frameNumber : -1);
    ctx_.names.outputName = name;
    file_.setDirection(StreamFile::Direction::Write);
    if (!file_.setName(name) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", name.c_str());
        failed_ = true;
        return false;
    }
    open_ = true;
    out_.setOutput(&file_);
    // State from an earlier world or frame is reset before the header is written.
    ambient_ = false;
    ambientColor_ = {0.5f, 0.5f, 0.5f};
    inFlight_ = 0;
    levels_.clear();
    writeHeader();
    // World sits at the bottom with block depth -1; blockEnd() never closes it, only worldEnd()
    // does.
    levels_.push_back({"World", ctx_.transforms.currentMatrix, -1, 0, {}});
    return true;
}

void StyleGuideWriter::closeFile() {
    if (!open_) return;
    // A failure of the formatter or of closing the stream marks the writer as failed.
    if (out_.failed() || !file_.close()) failed_ = true;
    out_.setOutput(nullptr);
    open_ = false;
}

void StyleGuideWriter::writeHeader() {
    text("styleguide {\n\trootType = design\n\tversion = 2.0\n\tdate = \"May 20 1995 00:00:00\"\n"
         "\tlanguageType = USA\n}\n\n");
    // The design is named after the output file without its directory, blanks turned into
    // underscores: "out/my scene.sg" gives "my_scene.sg".
    std::string base = ctx_.names.outputName;
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    std::replace(base.begin(), base.end(), ' ', '_');
    text("design [ 1 " + label(base) + " ] {\n");
    text("\tmodel like model model-1\n\tpreferences like preferences preferences-1\n"
         "\twindows are {\n\t\tsketchWindow sketchWindow-1\n\t}\n}\n");
    if (template_ != nullptr) {
        // Kept records go out line by line through rawLine(), so each "\n" of kept becomes the
        // writer's own line end.
        std::string_view kept = template_->kept;
        while (!kept.empty()) {
            const std::size_t end = kept.find('\n');
            rawLine(kept.substr(0, end));
            kept.remove_prefix(end == std::string_view::npos ? kept.size() : end + 1);
        }
    } else {
        text(kFixedInventory);
        text("preferences preferences-1 {\n");
        for (std::string_view line : kPreferences) {
            text("\t");
            text(line);
            text("\n");
        }
        text("}\n");
        text("colorBackdrop [ 1 \"Black Backdrop\" ] {\n\tcolor = {\n\t\tvalue = [ 0 0 0 ]\n\t}\n}\n");
        for (const Quality& q : kQualities) {
            text(q.header);
            text(q.lines);
            text("}\n");
        }
    }
    if (template_ == nullptr || !template_->listsGray()) text(kGrayMaterial);
}

void StyleGuideWriter::writePlacement(const StyleGuidePlacement& p, const char* indent) {
    out_.writef("%sscale = [ %f %f %f ]\n", indent, p.scale[0], p.scale[1], p.scale[2]);
    out_.writef("%sorientation = [ %f %f %f %f ]\n", indent, p.orientation.x, p.orientation.y,
                p.orientation.z, p.orientation.angle);
    out_.writef("%stranslation = [ %f %f %f ]\n", indent, p.translation[0], p.translation[1],
                p.translation[2]);
}

// The materialProperties of an assembly or, with `surface`, of a surface of
// it: the template's entry of the surface's own name when there is one,
// else the assembly's.
void StyleGuideWriter::writeMaterialLines(const Level& level, const std::string* surface) {
    // World is the first entry of levels_, so comparing addresses picks it out.
    const bool world = &level == &levels_.front();
    const StyleGuideTemplate::Object* object = nullptr;
    if (template_ != nullptr) {
        // The surface's own entry wins over the assembly's: for surface "_arm-1" of assembly
        // "arm", the template key "arm-1" is tried first, then "arm".
        if (surface != nullptr) object = template_->object(*surface);
        if (object == nullptr) object = template_->object(level.name);
    }
    text("\tmaterialProperties = {\n");
    if (object != nullptr && !object->positioning.empty()) {
        text("\t\tmaterialPositioning = {\n");
        for (const std::string& line : object->positioning) rawLine(line);
        text("\t\t}\n");
    }
    // A material is written only when the template names one, with inherited as the template gave
    // it; otherwise World alone gets Gray with inheritance off, and other levels get an empty
    // block.
    if (object != nullptr && !object->material.empty()) {
        text("\t\tmaterial like material ");
        rawLine(object->material);
        out_.writef("\t\tmaterialInherited? = %ld\n", object->inherited);
    } else if (world) {
        text("\t\tmaterial like material [ 1 Gray ]\n\t\tmaterialInherited? = 0\n");
    }
    text("\t}\n");
}

void StyleGuideWriter::append(char kind, std::string name) {
    // Each component counts towards inFlight_ until its level closes.
    levels_.back().components.push_back({kind, std::move(name)});
    ++inFlight_;
}

bool StyleGuideWriter::nextSurface(std::string& name) {
    // Checked before a name is used, so a refused surface takes no number.
    if (inFlight_ >= kMaxStyleGuideComponents) {
        refuse("More than 100 StyleGuide components in open assemblies");
        return false;
    }
    Level& level = levels_.back();
    // Surfaces are numbered per assembly from 1: the second surface of "arm" is "_arm-2".
    name = "_" + level.name + "-" + std::to_string(++level.surfaces);
    return true;
}

void StyleGuideWriter::objectNamed(BatchContext& ctx) {
    // Only a non-zero attribute name starts an assembly.
    if (!open_ || ctx.currentAttributeName == 0) return;
    // levels_ counts World too, so at most kMaxStyleGuideNesting assemblies can be open below it.
    if (static_cast<int>(levels_.size()) > kMaxStyleGuideNesting) {
        refuse("StyleGuide assemblies nest deeper than 50 levels");
        return;
    }
    if (inFlight_ >= kMaxStyleGuideComponents) {
        refuse("More than 100 StyleGuide components in open assemblies");
        return;
    }
    std::string name(withoutQuotes(ctx.heap->name(ctx.currentAttributeName)));
    // The new assembly is listed in its parent before it is pushed, and counts towards the
    // component limit like a surface.
    append('a', name);
    // The assembly's frame is fixed where it is named: transformations after
    // the Attribute line place its surfaces within it, not the assembly.
    levels_.push_back({std::move(name), ctx.transforms.currentMatrix, ctx.attributes.blockDepth, 0, {}});
}

void StyleGuideWriter::blockEnd(BatchContext& ctx, Atom kind) {
    // The World block's end is left to worldEnd(), and World itself is never closed here.
    if (!open_ || kind == ctx.heap->wellKnown().world || levels_.size() < 2) return;
    // Closes only at the end of the block that named the assembly: named while the depth was 3, it
    // closes at the block end that leaves the depth at 2.
    if (ctx.attributes.blockDepth != levels_.back().blockDepth - 1) return;
    closeLevel();
}

void StyleGuideWriter::closeLevel() {
    // Children close before their parent, so their records already stand above the parent's shape
    // that lists them.
    const Level& level = levels_.back();
    const bool world = levels_.size() == 1;
    const std::string word = world ? "worldAssembly" : "assembly";
    const std::string name = label(level.name);
    const std::string shape = label(level.name + "-Shape");
    text(word + " [ 1 " + name + " ] {\n");
    text("\tshape like " + word + "Shape [ 1 " + shape + " ]\n");
    if (world) {
        text("\tscale = [ 1 1 1 ]\n\torientation = [ 1 0 0 0 ]\n\ttranslation = [ 0 0 0 ]\n");
    } else {
        const Level& parent = levels_[levels_.size() - 2];
        // The placement is the assembly's frame relative to its parent's frame.
        writePlacement(decomposeStyleGuidePlacement(matMul(level.frame, matInverse(parent.frame))), "\t");
    }
    writeMaterialLines(level, nullptr);
    text("}\n");
    text(word + "Shape [ 1 " + shape + " ] {\n\tcomponents are {\n");
    // World's shape lists the ground plane before its own components.
    if (world) text("\t\tground [ 1 groundPlane-1 ]\n");
    for (const Component& c : level.components) {
        const char* kind = c.kind == 'a' ? "assembly" : c.kind == 'p' ? "polygonalSurface"
                           : c.kind == 's' ? "surface" : "distantLight";
        text(std::string("\t\t") + kind + " [ 1 " + label(c.name) + " ]\n");
    }
    text("\t}\n}\n");
    // The closed level's components leave the limit; its own entry in its parent still counts
    // until the parent closes.
    inFlight_ -= static_cast<int>(level.components.size());
    levels_.pop_back();
}

bool StyleGuideWriter::worldEnd(BatchContext& ctx) {
    // With no file open the result is only the failure state.
    if (!open_) return !failed_;
    while (!levels_.empty()) closeLevel();

    // The camera window.
    Mat4 c = ctx.transforms.cameraMatrix;
    // Negates the z column and the x and y translation of the camera matrix before it is
    // decomposed into the view's orientation and translation.
    for (std::size_t i = 0; i < 4; ++i) c[4 * i + 2] = -c[4 * i + 2];
    c[12] = -c[12];
    c[13] = -c[13];
    const StyleGuidePlacement view = decomposeStyleGuidePlacement(c);
    text("sketchWindow sketchWindow-1 {\n\tdefaultView = {\n\t\tshape like viewShape viewShape-2\n");
    out_.writef("\t\torientation = [ %f %f %f %f ]\n", view.orientation.x, view.orientation.y,
                view.orientation.z, view.orientation.angle);
    // 0 - t, so that a translation of 0 is not written as "-0.000000".
    out_.writef("\t\ttranslation = [ %f %f %f ]\n", (0.0 - view.translation[0]) * view.scale[0],
                (0.0 - view.translation[1]) * view.scale[1], (0.0 - view.translation[2]) * view.scale[2]);
    text("\t}\n\trectangle = [ 43 57 475 613 ]\n}\n");
    const CameraValues& cam = ctx.camera;
    double fov = cam.fieldOfView;
    // Unless roundTripFidelity is set, the field of view is widened by the aspect: 30° at 0.75
    // gives 2·atan(tan 15° / 0.75) ≈ 39.3°.
    if (!settings_.roundTripFidelity && cam.frameAspect != 0) {
        constexpr double kRadians = 3.14159265358979323846 / 180;
        fov = 2 * std::atan(std::tan(fov * kRadians / 2) / cam.frameAspect) / kRadians;
    }
    out_.writef("viewShape viewShape-2 {\n\taspectRatio = %f\n\tfieldOfView = %f\n\tfocalDistance = %f\n"
                "\ticonSize = 1\n}\n",
                cam.frameAspect, fov, cam.farClipping);

    text("ground [ 1 groundPlane-1 ] {\n\tshape like groundShape [ 1 groundPlane-1-Shape ]\n"
         "\tscale = [ 11.811023622 11.811023622 1 ]\n}\ngroundShape [ 1 groundPlane-1-Shape ] {\n}\n");
    // With a template, its kept records are the only resolution records written.
    if (template_ == nullptr) text("resolution [ 1 \" 320x240\" ] {\n\twidth = 320\n\theight = 240\n}\n");

    // The ambient colour was weighted by intensity in lightSource(); with no ambient light the
    // default grey 0.5 gives HSV (0, 0, 0.5) and useAmbientLight? is 0.
    const std::array<float, 3> hsv = styleGuideHsv(ambientColor_[0], ambientColor_[1], ambientColor_[2]);
    text("renderSettings renderSettings-1 {\n\tuseSunlight? = 0\n\tsunlightColor = {\n\t\tvalue = [ 0 0 1 ]\n\t}\n");
    out_.writef("\tuseAmbientLight? = %d\n\tambientLightColor = {\n\t\tvalue = [ %f %f %f ]\n\t}\n",
                ambient_ ? 1 : 0, hsv[0], hsv[1], hsv[2]);
    text("\tambientDirection = [ 0 0 0 ]\n\tquality like quality ");
    // The template's quality and resolution names are written as raw lines; without them the
    // built-in "Ray Trace, Shadows" and 320x240 are named.
    if (template_ != nullptr && !template_->qualityName.empty()) {
        rawLine(template_->qualityName);
    } else {
        text("[ 1 \"Ray Trace, Shadows\" ]\n");
    }
    text("\tresolution like resolution ");
    if (template_ != nullptr && !template_->resolutionName.empty()) {
        rawLine(template_->resolutionName);
    } else {
        text("[ 1 \" 320x240\" ]\n");
    }
    text("}\n");
    closeFile();
    return !failed_;
}

void StyleGuideWriter::lightSource(BatchContext& ctx, const LightDescription& light) {
    if (!open_) return;
    // Shader names are compared with their quotes. Only the last ambient light counts; lights
    // other than ambient and distant are ignored.
    if (light.shader == "\"ambientlight\"") {
        ambient_ = true;
        ambientColor_ = {light.color[0] * light.intensity, light.color[1] * light.intensity,
                         light.color[2] * light.intensity};
        return;
    }
    if (light.shader != "\"distantlight\"") return;
    std::string name;
    // A distant light takes a surface name and counts as a component, so it falls under the same
    // limit.
    if (!nextSurface(name)) return;
    const double dx = light.to[0] - light.from[0];
    const double dy = light.to[1] - light.from[1];
    const double dz = light.to[2] - light.from[2];
    Mat4 l = identityMatrix();
    // A light along the y axis needs no turn: pointing down it keeps the identity, pointing up it
    // turns half round by negating x and y. From (0, 5, 0) to the origin, dy = -5, so identity.
    if (dx == 0 && dz == 0) {
        if (dy > 0) l = scaleMatrix(-1, -1, 1);
    } else {
        // Otherwise the turn is the angle between -y and d about their cross product (-dz, 0, dx).
        // From the origin to (1, -1, 0) it is atan2(1, 1) = 45° about (0, 0, 1).
        double angle = std::atan2(std::sqrt(dx * dx + dz * dz), -dy) * 180 / 3.14159265358979323846;
        if (angle < 0) angle += 180;
        l = rotationMatrix(static_cast<float>(angle), static_cast<float>(-dz), 0, static_cast<float>(dx));
    }
    l[12] = light.from[0];
    l[13] = light.from[1];
    l[14] = light.from[2];
    // s maps a row vector (x, y, z) to (x, -z, y); the light matrix is conjugated by it, taken
    // through the CTM and made relative to the innermost assembly.
    const Mat4 s = upperOf({1, 0, 0, 0, 0, 1, 0, -1, 0});
    const Mat4 m = matMul(matMul(matMul(matInverse(s), l), s), ctx.transforms.currentMatrix);
    const StyleGuidePlacement p = decomposeStyleGuidePlacement(matMul(m, matInverse(levels_.back().frame)));
    text("distantLight [ 1 " + label(name) + " ] {\n");
    text("\tshape like distantLightShape [ 1 " + label(name + "-Shape") + " ]\n");
    writePlacement(p, "\t");
    text("}\n");
    const std::array<float, 3> hsv = styleGuideHsv(light.color[0], light.color[1], light.color[2]);
    text("distantLightShape [ 1 " + label(name + "-Shape") + " ] {\n\tcolor = {\n");
    out_.writef("\t\tvalue = [ %f %f %f ]\n\t}\n\tintensity = %f\n}\n", hsv[0], hsv[1], hsv[2],
                light.intensity);
    // Listed only after its records are written.
    append('l', std::move(name));
}

bool StyleGuideWriter::writePolygonalSurface(const std::vector<Vec3>& vertices,
                                             const std::vector<std::int32_t>& counts,
                                             const std::vector<std::int32_t>& indices) {
    std::string name;
    if (!nextSurface(name)) return false;
    // Vertices are written in the assembly's frame, so the surface's own placement is the
    // identity.
    const Mat4 m = toAssembly();
    text("polygonalSurface [ 1 " + label(name) + " ] {\n");
    text("\tshape like polygonalSurfaceShape [ 1 " + label(name + "-Shape") + " ]\n");
    writeIdentityPlacement();
    writeMaterialLines(levels_.back(), &name);
    text("}\n");
    text("polygonalSurfaceShape [ 1 " + label(name + "-Shape") + " ] {\n");
    // indices must hold the sum of counts entries, each a 0-based index into vertices.
    out_.writef("\tnumberOfFaces = %zu\n\tnumberOfVertices = %zu\n", counts.size(), vertices.size());
    std::size_t first = 0;
    for (std::int32_t count : counts) {
        text("\tface = {\n\t\tvertices are {\n");
        for (std::int32_t k = 0; k < count; ++k) out_.writef("\t\t\t%d\n", indices[first + static_cast<std::size_t>(k)]);
        first += static_cast<std::size_t>(count);
        text("\t\t}\n\t}\n");
    }
    text("\tvertices are {\n");
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vec3 p = transformPoint(vertices[i], m);
        // Each vertex is its index, then a homogeneous point with weight 1.
        out_.writef("\t\t%zu\n\t\t[ %f %f %f 1 ]\n", i, p[0], p[1], p[2]);
    }
    text("\t}\n\tsmoothRender? = 1\n}\n");
    append('p', std::move(name));
    return true;
}

bool StyleGuideWriter::mesh(BatchContext& ctx, bool, bool) {
    if (!open_) return true;
    return writePolygonalSurface(ctx.polygons.vertices, ctx.polygons.faceCounts, ctx.polygons.indices);
}

void StyleGuideWriter::quadric(BatchContext&, const Quadric& q) {
    if (!open_) return;
    std::vector<Vec3> vertices;
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> indices;
    // Tessellated in object space with the identity matrix; each polygon gets fresh vertices, so
    // none are shared, and writePolygonalSurface() places them like any polygon set.
    tessellateQuadric(q, identityMatrix(), [&](const RenderVertex* v, int count) {
        counts.push_back(count);
        for (int i = 0; i < count; ++i) {
            indices.push_back(static_cast<std::int32_t>(vertices.size()));
            vertices.push_back({v[i].x, v[i].y, v[i].z});
        }
    });
    // A quadric that yields no polygons writes nothing and takes no surface name.
    if (!counts.empty()) writePolygonalSurface(vertices, counts, indices);
}

bool StyleGuideWriter::bilinearMesh(BatchContext&, int nu, int nv, const std::vector<HPoint>& points) {
    // A grid under 2 × 2 points or with a point count other than nu × nv is skipped, still
    // reporting success.
    if (!open_ || nu < 2 || nv < 2 ||
        points.size() != static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv)) {
        return true;
    }
    std::vector<Vec3> vertices;
    vertices.reserve(points.size());
    for (const HPoint& p : points) vertices.push_back(projectPoint(p));
    std::vector<std::int32_t> counts;
    std::vector<std::int32_t> indices;
    // Each cell of the grid becomes a quad around its corners: nu = 3, nv = 2 gives (0 1 4 3) and
    // (1 2 5 4).
    for (int j = 0; j + 1 < nv; ++j) {
        for (int i = 0; i + 1 < nu; ++i) {
            counts.push_back(4);
            for (int k : {j * nu + i, j * nu + i + 1, (j + 1) * nu + i + 1, (j + 1) * nu + i}) indices.push_back(k);
        }
    }
    return writePolygonalSurface(vertices, counts, indices);
}

void StyleGuideWriter::writeSurfaceShape(int cu, int cv, const std::vector<Vec3>& points,
                                         const std::vector<float>& uknots, const std::vector<float>& vknots) {
    // The callers pass points already reduced by projectPoint(); they are moved into the
    // assembly's frame and written with weight 1.
    out_.writef("\tnumControlVerticesInU = %d\n\tnumControlVerticesInV = %d\n", cu, cv);
    out_.writef("\tnumberOfUKnots = %zu\n\tnumberOfVKnots = %zu\n", uknots.size(), vknots.size());
    text("\tuvOrder = 1\n\tvForm = 1\n\tcontrolVertices are {\n");
    const Mat4 m = toAssembly();
    for (const Vec3& p : points) {
        const Vec3 q = transformPoint(p, m);
        out_.writef("\t\t[ %f %f %f 1 ]\n", q[0], q[1], q[2]);
    }
    text("\t}\n\tuKnots are {\n");
    for (float k : uknots) out_.writef("\t\t%f\n", k);
    text("\t}\n\tvKnots are {\n");
    for (float k : vknots) out_.writef("\t\t%f\n", k);
    text("\t}\n}\n");
}

bool StyleGuideWriter::nurbsPatch(BatchContext&, const BSplineSurface& s) {
    if (!open_) return true;
    std::string name;
    if (!nextSurface(name)) return false;
    text("surface [ 1 " + label(name) + " ] {\n");
    text("\tshape like surfaceShape [ 1 " + label(name + "-Shape") + " ]\n");
    writeIdentityPlacement();
    writeMaterialLines(levels_.back(), &name);
    text("}\n");
    text("surfaceShape [ 1 " + label(name + "-Shape") + " ] {\n\tsmoothness = 1\n\trenderSmoothness = 15\n");
    std::vector<Vec3> points;
    points.reserve(s.points.size());
    for (const HPoint& p : s.points) points.push_back(projectPoint(p));
    // The first and last knots are dropped: 8 knots are written as 6.
    auto inner = [](const std::vector<float>& k) {
        return k.size() < 2 ? std::vector<float>{} : std::vector<float>(k.begin() + 1, k.end() - 1);
    };
    writeSurfaceShape(s.nu, s.nv, points, inner(s.uknots), inner(s.vknots));
    append('s', std::move(name));
    return true;
}

bool StyleGuideWriter::bicubicMesh(BatchContext& ctx, const BezierMesh& mesh) {
    if (!open_) return true;
    // Only bicubic meshes of whole Bezier pieces (nu and nv of the form 3k + 1, k ≥ 1) with nu ×
    // nv points are written; others are logged and skipped with success.
    if (mesh.udegree != 3 || mesh.vdegree != 3 || mesh.nu < 4 || mesh.nv < 4 || (mesh.nu - 1) % 3 != 0 ||
        (mesh.nv - 1) % 3 != 0 ||
        mesh.points.size() != static_cast<std::size_t>(mesh.nu) * static_cast<std::size_t>(mesh.nv)) {
        ctx.log.printf("Patches of degree %d x %d are not written to StyleGuide", mesh.udegree, mesh.vdegree);
        return true;
    }
    std::string name;
    if (!nextSurface(name)) return false;
    text("surface [ 1 " + label(name) + " ] {\n");
    text("\tshape like surfaceShape [ 1 " + label(name + "-Shape") + " ]\n");
    writeIdentityPlacement();
    writeMaterialLines(levels_.back(), &name);
    text("}\n");
    text("surfaceShape [ 1 " + label(name + "-Shape") + " ] {\n\tsmoothness = 1\n\trenderSmoothness = 15\n");
    // Inner joints of the Bezier pieces are written twice, which makes the
    // cubic B-spline of the knots below pass through them.
    auto doubled = [](int i, int n) { return i > 0 && i % 3 == 0 && i < n - 1; };
    std::vector<Vec3> points;
    for (int j = 0; j < mesh.nv; ++j) {
        std::vector<Vec3> row;
        for (int i = 0; i < mesh.nu; ++i) {
            const Vec3 p = projectPoint(mesh.points[static_cast<std::size_t>(j * mesh.nu + i)]);
            row.push_back(p);
            if (doubled(i, mesh.nu)) row.push_back(p);
        }
        points.insert(points.end(), row.begin(), row.end());
        if (doubled(j, mesh.nv)) points.insert(points.end(), row.begin(), row.end());
    }
    // Triple end knots and a quadruple knot at each inner joint, the outermost knot at each end
    // left off as in nurbsPatch(): 7 points, two pieces, give 0 0 0 1 1 1 1 2 2 2.
    auto knots = [](int n) {
        const int pieces = (n - 1) / 3;
        std::vector<float> k(3, 0.0f);
        for (int v = 1; v < pieces; ++v) k.insert(k.end(), 4, static_cast<float>(v));
        k.insert(k.end(), 3, static_cast<float>(pieces));
        return k;
    };
    // Doubling each inner joint turns n points into (n - 1)·4/3 control vertices: a 7-point row
    // becomes 8, matching the 10 knots above.
    writeSurfaceShape((mesh.nu - 1) * 4 / 3, (mesh.nv - 1) * 4 / 3, points, knots(mesh.nu), knots(mesh.nv));
    append('s', std::move(name));
    return true;
}

}  // namespace

bool ribToStyleGuide(BatchContext& ctx) {
    const StyleGuideSettings& settings = styleGuideSettings(ctx);
    // The template is read before the run; one that cannot be read or is refused ends the job with
    // false.
    std::unique_ptr<StyleGuideTemplate> tmpl;
    if (!settings.templateName.empty()) {
        tmpl = std::make_unique<StyleGuideTemplate>();
        if (!readStyleGuideTemplate(settings.templateName, *tmpl, ctx.log)) return false;
    }
    StyleGuideWriter writer(ctx, settings, tmpl.get());
    // The driver gets the unnumbered name; openFile() picks the per-frame names itself.
    const std::string outputName = styleGuideOutputName(ctx.names.currentRibName, -1);
    bool ok = runRibConverter(ctx, OutputMode::StyleGuide, writer, outputName);
    // Stopping after lastFrame ends the run early; that stop counts as success unless an error was
    // flagged.
    if (!ok && writer.stoppedAfterLastFrame() && !ctx.errorFlag) ok = true;
    writer.finish();
    // A write failure recorded by the writer fails the job even after a successful run.
    return ok && !writer.failed();
}

}  // namespace vorn
