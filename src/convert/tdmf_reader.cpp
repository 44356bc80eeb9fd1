// 3DMF to RIB. The object layouts follow Apple's "3D Metafile Reference"
// (QuickDraw 3D, 1995/1999), chapter "Geometric Objects" for the geometry,
// "Transforms" for the transforms and "Attributes" for DiffuseColor; the
// binary records are a four-character type and a big-endian size
// ("File Format", "Binary Metafile Objects").
#include "convert/tdmf_reader.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/rib/number_format.h"
#include "core/rib/number_scan.h"
#include "core/rib/text_util.h"
#include "core/statement_args.h"

namespace vorn {
namespace {

// Containers and groups open at once; the RIB attribute-block stack holds
// 100 blocks, the World block among them.
constexpr std::size_t kMaxDepth = 90;
// Points, indices or knots of one object; more is refused.
constexpr std::uint64_t kMaxElements = 1u << 24;
// A leaf record's size when the file's size is not known.
constexpr std::uint32_t kMaxRecordOfUnknownFile = 0x40000;
// Messages of one job; the rest are counted.
constexpr int kMaxMessages = 20;
// The blanks the camera distance is written over.
constexpr std::size_t kPlaceholder = 20;

// A single-precision point or direction, because both forms store coordinates as 32-bit floats;
// Fields::vec fills it as three reals in x, y, z order.
struct Vec {
    float x = 0;
    float y = 0;
    float z = 0;
};

// Row-major, points as row vectors (p' = p * M), translation in row 3.
using Mat = std::array<double, 16>;

// The transform before any transform object is read. Each Translate, Scale and Rotate matrix
// starts from it and changes only the elements it needs.
constexpr Mat kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a * b
Mat multiply(const Mat& a, const Mat& b) {
    // This is the plain 4x4 product r[i][j] = sum over k of a[i][k]*b[k][j], done in double. With
    // row vectors, multiply(m, ctm) applies m to a point first and the transform already in force
    // after it.
    Mat r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    }
    return r;
}

// Every float read from either form goes through this check before it reaches the RIB text or the
// bounding box. A NaN or an infinity gets the object reported as broken and dropped.
bool finite(float v) { return std::isfinite(v); }

// What the first object of a container makes of it: the object the
// container attaches its attributes to (geometry, a group, transforms), an
// attribute set for the level around it, or something this reader does not
// draw (vertex attribute lists, cap attributes, shaders, lights, cameras,
// names), whose contents are skipped.
enum class Role : std::uint8_t { Undecided, Geometry, Attributes, Ignored };

// What an object is, for the container it is the first object of.
enum class Kind : std::uint8_t { Geometry, AttributeSet, Colour, Transform, Structure, Other };

// One open container or group on the scene's stack. A group writes its AttributeBegin at once. A
// container holds its RIB in `text` until it closes, so that its colour, which can arrive after
// geometry, is written ahead of the contents.
struct Scope {
    bool container = false;  // else a group
    // Groups keep Geometry. openContainer sets Undecided, and the container's first object then
    // decides the role through noteObject.
    Role role = Role::Geometry;
    // openContainer copies this from the parent, so everything nested under an ignored container
    // stays ignored without walking the stack.
    bool ignored = false;  // inside an ignored container
    bool colourSet = false;
    float colour[3] = {1, 1, 1};
    // The text form passes -1 here. The binary reader compares this offset with its read position
    // to close containers whose contents are used up.
    std::int64_t end = -1;  // binary containers: offset where the contents end
    // Restored into ctm_ when the scope closes. Transforms read inside the scope therefore stop
    // counting for the bounding box after it, just as the RIB block ends them.
    Mat ctm = kIdentity;    // the transform when the scope opened
    // Written out only if the role ends up Geometry and the text is not empty.
    std::string text;       // containers: the RIB of their contents
};

// The RIB scene, shared by both forms: the scope stack, the transform and
// bounding box, and the text of each container held until the container's
// colour is known.
class Scene {
  public:
    // The context supplies the log, the RIB writer and the output file, which head and finish seek
    // in.
    Scene(BatchContext& ctx) : ctx_(ctx) {}

    // A note that does not fail the job. It counts toward kMaxMessages like broken().
    void message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A broken object or record: reported, and the job fails.
    void broken(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

    // The first object inside a container decides its role.
    void noteObject(Kind kind);
    // Only the innermost scope needs checking. openContainer inherits the flag, and openGroup
    // pushes nothing while ignoring, so the top scope always carries it.
    bool ignoring() const { return !scopes_.empty() && scopes_.back().ignored; }
    // True while reading a container whose first object was an attribute set. diffuseColour then
    // colours the level around that container rather than the set itself.
    bool attributeSet() const { return !scopes_.empty() && scopes_.back().container &&
                                       scopes_.back().role == Role::Attributes; }

    bool openContainer(std::int64_t end);
    void closeContainer();
    bool openGroup();
    void closeGroup();
    // Closes the groups opened inside the innermost container, then it;
    // false when no container is open.
    bool closeInnermostContainer();
    // finish calls this, so input that leaves groups or containers open still yields balanced
    // AttributeBegin/AttributeEnd blocks.
    void closeAll();
    // Where the innermost binary container's contents end; -1 without one.
    std::int64_t containerEnd() const {
        // Groups are skipped. A group opened inside a binary container therefore reports that
        // container's end, and the record loop keeps bounding reads by it.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            if (it->container) return it->end;
        }
        return -1;
    }
    std::size_t depth() const { return scopes_.size(); }

    void diffuseColour(const float rgb[3]);
    void translate(float x, float y, float z);
    void scale(float x, float y, float z);
    void matrix(const float m[16]);
    void rotate(float degrees, float ax, float ay, float az);

    // Geometry. Faces are counts and indices into `points`.
    void mesh(const char* what, const std::vector<Vec>& points, const std::vector<std::uint32_t>& counts,
              const std::vector<std::uint32_t>& indices);
    void generalPolygon(const std::vector<Vec>& points, const std::vector<std::uint32_t>& counts);
    // The unit quadric `statement` placed in the frame whose rows are
    // major, minor, orientation and origin; `zMin` and `zMax` bound the
    // unit shape along the orientation.
    void quadric(const char* what, const char* statement, Vec major, Vec minor, Vec orientation, Vec origin,
                 float zMin, float zMax);
    void box(Vec orientation, Vec major, Vec minor, Vec origin);
    void triGrid(std::uint32_t rows, std::uint32_t columns, const std::vector<Vec>& points);
    void nurbPatch(std::uint32_t uOrder, std::uint32_t vOrder, std::uint32_t rows, std::uint32_t columns,
                   const std::vector<float>& points, const std::vector<float>& uKnots,
                   const std::vector<float>& vKnots);
    // An object this reader does not draw, by its name.
    void notDrawn(std::string_view name);

    void head();
    // Ends the world and writes the camera distance; false when nothing was
    // drawn or the output failed.
    bool finish(const std::string& inputName);

  private:
    void report(const char* format, va_list args);
    std::string& sink();
    void flushTop(bool always);
    void indent(std::string& s, std::size_t level) { s.append(4 * level, ' '); }
    void line(std::string_view text);
    void number(std::string& s, double v);
    void grow(double x, double y, double z);
    void growLocal(const Vec& p);
    // The points one a line, one level deeper than `level`, then the closing
    // bracket; each point grows the bounding box.
    void pointRows(std::string& s, std::size_t level, const std::vector<Vec>& points);
    bool allFinite(const char* what, const std::vector<Vec>& points);
    void transformStatement(const Mat& m, std::string_view text);

    BatchContext& ctx_;
    std::vector<Scope> scopes_;
    std::string top_;  // text outside every container, written in chunks
    // The transform in force, tracked only to grow the bounding box. The RIB itself carries the
    // transforms as statements.
    Mat ctm_ = kIdentity;
    // The bounding box of all drawn points after transformation. Its values mean something only
    // once any_ is true.
    double min_[3] = {0, 0, 0};
    double max_[3] = {0, 0, 0};
    bool any_ = false;
    // Numbers the group identifiers o1, o2, … in the order their groups open across the whole
    // file.
    int groups_ = 0;
    // The count of geometry statements written. finish fails the job when it is zero.
    long drawn_ = 0;
    // Counts every report, including those past kMaxMessages that are not logged, so finish can
    // say how many were held back.
    int messages_ = 0;
    bool failed_ = false;
    // Makes the nesting error get logged once, even when many opens past the limit follow.
    bool depthReported_ = false;
    // The output offset of the blanks written after "Translate 0 0 " in head. It stays -1 until
    // head runs, and finish leaves the blanks alone while it is negative.
    std::int64_t placeholderAt_ = -1;
    // Distinct names of objects that were not drawn, at most eight. They feed only finish's log
    // lines.
    std::vector<std::string> notDrawn_;
};

void Scene::message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(format, args);
    va_end(args);
}

void Scene::broken(const char* format, ...) {
    // failed_ is set before the report, so a broken object fails the job even when its message
    // falls past the logging limit.
    failed_ = true;
    va_list args;
    va_start(args, format);
    report(format, args);
    va_end(args);
}

void Scene::report(const char* format, va_list args) {
    // The counter goes up on every call. From the 21st report on, messages are only counted.
    // vsnprintf cuts anything longer than 511 characters.
    if (++messages_ > kMaxMessages) return;
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    ctx_.log.append(buffer);
}

std::string& Scene::sink() {
    // Text goes to the innermost container's buffer even when groups are open inside it, so a
    // group's lines land in that container's text. With no container open, it goes to top_.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        if (it->container) return it->text;
    }
    return top_;
}

void Scene::flushTop(bool always) {
    // top_ is written once it reaches 64 KiB, or at any size when `always` is set, which bounds
    // memory for files without containers. Container text is never flushed here because it must
    // wait for its colour.
    if (top_.empty() || (!always && top_.size() < 64 * 1024)) return;
    ctx_.writer.writeText(top_);
    top_.clear();
}

// A line at the current level (one deeper than the innermost scope).
void Scene::line(std::string_view text) {
    std::string& s = sink();
    // The indent is one level deeper than the number of open scopes, so the world's contents sit
    // one step in from WorldBegin.
    indent(s, scopes_.size() + 1);
    s.append(text);
    s.push_back('\n');
    flushTop(false);
}

void Scene::number(std::string& s, double v) {
    char buffer[64];
    // Narrowing to float first makes the printed digits match the single-precision input.
    // formatFixed6 returns the length it wrote into the buffer.
    const float f = static_cast<float>(v);
    s.append(buffer, formatFixed6(buffer, f));
}

void Scene::pointRows(std::string& s, std::size_t level, const std::vector<Vec>& points) {
    for (const Vec& p : points) {
        indent(s, level + 1);
        number(s, p.x);
        s += ' ';
        number(s, p.y);
        s += ' ';
        number(s, p.z);
        s += '\n';
        // The box grows by the point under ctm_ as it stands now, which is the transform in force
        // for the object being written.
        growLocal(p);
    }
    indent(s, level);
    s += "]\n";
}

void Scene::noteObject(Kind kind) {
    // Only the first object of a container counts: once the role is no longer Undecided, later
    // calls do nothing. Colours, transforms, geometry and structure all make it Geometry. An
    // unknown first object makes it Ignored and marks the scope, so its contents are dropped.
    if (scopes_.empty()) return;
    Scope& s = scopes_.back();
    if (!s.container || s.role != Role::Undecided) return;
    switch (kind) {
        case Kind::AttributeSet: s.role = Role::Attributes; break;
        case Kind::Other: s.role = Role::Ignored; s.ignored = true; break;
        default: s.role = Role::Geometry; break;
    }
}

bool Scene::openContainer(std::int64_t end) {
    // Groups and containers count together against kMaxDepth, which stays under the RIB
    // attribute-block stack. On false the binary reader stops and the text reader skips the
    // container's body.
    if (scopes_.size() >= kMaxDepth) {
        if (!depthReported_) broken("3DMF nesting deeper than %zu levels", kMaxDepth);
        depthReported_ = true;
        failed_ = true;
        return false;
    }
    Scope s;
    s.container = true;
    s.role = Role::Undecided;
    // Inherited, so a container opened inside an ignored one is ignored regardless of its own
    // first object.
    s.ignored = ignoring();
    s.end = end;
    // Saved so closeContainer can restore the parent's transform.
    s.ctm = ctm_;
    scopes_.push_back(std::move(s));
    return true;
}

void Scene::closeContainer() {
    // Moved out before the pop so the buffered text survives. ctm_ goes back to its value at the
    // open before anything else uses it.
    Scope s = std::move(scopes_.back());
    scopes_.pop_back();
    ctm_ = s.ctm;
    // Nothing drawn inside (a torus, a name): no block.
    if (s.ignored || s.role != Role::Geometry || s.text.empty()) return;
    // After the pop the sink is the parent container's buffer or top_, so this block nests into
    // the parent's held text.
    std::string& out = sink();
    // The level is the depth after the pop plus one, the same level as the parent's own lines.
    const std::size_t level = scopes_.size() + 1;
    indent(out, level);
    out += "AttributeBegin\n";
    // Color comes first so it covers everything in the block. Without a DiffuseColor the block
    // keeps the colour around it.
    if (s.colourSet) {
        indent(out, level + 1);
        out += "Color";
        for (float c : s.colour) {
            out += ' ';
            number(out, c);
        }
        out += '\n';
    }
    out += s.text;
    indent(out, level);
    out += "AttributeEnd\n";
    flushTop(false);
}

bool Scene::openGroup() {
    // Inside an ignored container nothing is pushed. The matching EndGroup then finds the
    // container on top and closeGroup drops it.
    if (ignoring()) return true;
    if (scopes_.size() >= kMaxDepth) {
        if (!depthReported_) broken("3DMF nesting deeper than %zu levels", kMaxDepth);
        depthReported_ = true;
        failed_ = true;
        return false;
    }
    char name[64];
    // The counter grows only for groups that are actually opened, so the identifiers are dense.
    std::snprintf(name, sizeof name, "Attribute \"identifier\" \"name\" \"o%d\"", ++groups_);
    // Written before the push so AttributeBegin sits at the parent's level. The identifier line,
    // written after the push, falls one level in.
    line("AttributeBegin");
    Scope s;
    s.ctm = ctm_;
    scopes_.push_back(std::move(s));
    line(name);
    return true;
}

void Scene::closeGroup() {
    // An EndGroup without its BeginGroup in the same container is dropped.
    if (scopes_.empty() || scopes_.back().container) return;
    // The group's saved transform goes back, so transforms read inside the group stop with it.
    ctm_ = scopes_.back().ctm;
    scopes_.pop_back();
    // Written after the pop so AttributeEnd lines up with its AttributeBegin.
    line("AttributeEnd");
}

bool Scene::closeInnermostContainer() {
    bool any = false;
    // The stack is checked for a container first, so the loop below always stops at one and never
    // runs on an empty stack.
    for (const Scope& s : scopes_) any = any || s.container;
    if (!any) return false;
    while (!scopes_.back().container) closeGroup();
    closeContainer();
    return true;
}

void Scene::closeAll() {
    while (!scopes_.empty()) {
        if (scopes_.back().container) {
            closeContainer();
        } else {
            closeGroup();
        }
    }
}

// A DiffuseColor: in an attribute set it colours the level around the set;
// elsewhere the level it is read in. A container's colour is written before
// its contents; a group's or the world's applies from here on.
void Scene::diffuseColour(const float rgb[3]) {
    // Nothing is read into the output while ignoring, not even a colour for an outer level.
    if (ignoring()) return;
    for (int c = 0; c < 3; ++c) {
        if (!finite(rgb[c])) {
            broken("3DMF DiffuseColor with a value that is not a number dropped");
            return;
        }
    }
    // `at` is the number of scopes up to the one the colour belongs to. With [container A,
    // attribute-set container B], at is 1, so A gets the colour. With [group, attribute-set
    // container], scopes_[0] is a group and the colour falls through to the check below.
    std::size_t at = scopes_.size();
    if (attributeSet()) --at;
    // A container's colour is stored, the last one winning, and closeContainer writes it as the
    // block's first line.
    if (at > 0 && scopes_[at - 1].container) {
        Scope& s = scopes_[at - 1];
        s.colourSet = true;
        std::memcpy(s.colour, rgb, sizeof s.colour);
        return;
    }
    if (attributeSet()) return;  // an attribute set at a group's level: below
    // At a group's or the world's level a Color statement is written in place. It covers what
    // follows until that block ends.
    std::string text = "Color";
    for (int c = 0; c < 3; ++c) {
        text += ' ';
        number(text, rgb[c]);
    }
    line(text);
}

void Scene::transformStatement(const Mat& m, std::string_view text) {
    if (ignoring()) return;
    // The new matrix goes on the left, so with row vectors it acts on points before the transform
    // already in force, the way RIB concatenates statements.
    ctm_ = multiply(m, ctm_);
    line(text);
}

void Scene::translate(float x, float y, float z) {
    // Non-finite values are reported and dropped. No statement is written and ctm_ stays as it
    // was.
    if (!finite(x) || !finite(y) || !finite(z)) return broken("3DMF Translate that is not a number dropped");
    Mat m = kIdentity;
    // With row vectors the translation sits in row 3, elements 12 to 14.
    m[12] = x;
    m[13] = y;
    m[14] = z;
    std::string t = "Translate ";
    number(t, x);
    t += ' ';
    number(t, y);
    t += ' ';
    number(t, z);
    transformStatement(m, t);
}

void Scene::scale(float x, float y, float z) {
    if (!finite(x) || !finite(y) || !finite(z)) return broken("3DMF Scale that is not a number dropped");
    Mat m = kIdentity;
    // The scale factors go on the diagonal: elements 0, 5 and 10.
    m[0] = x;
    m[5] = y;
    m[10] = z;
    std::string t = "Scale ";
    number(t, x);
    t += ' ';
    number(t, y);
    t += ' ';
    number(t, z);
    transformStatement(m, t);
}

void Scene::matrix(const float v[16]) {
    Mat m{};
    for (int i = 0; i < 16; ++i) {
        // Each value is checked while being copied. A non-finite one ends the call with nothing
        // written and the transform unchanged.
        if (!finite(v[i])) return broken("3DMF Matrix that is not a number dropped");
        m[i] = v[i];
    }
    if (ignoring()) return;
    // The 16 values are written in the same order the tracked matrix uses, translation in the last
    // row, so ConcatTransform and ctm_ agree.
    ctm_ = multiply(m, ctm_);
    std::string& s = sink();
    indent(s, scopes_.size() + 1);
    s += "ConcatTransform [\n";
    for (int r = 0; r < 4; ++r) {
        indent(s, scopes_.size() + 2);
        for (int c = 0; c < 4; ++c) {
            if (c > 0) s += ' ';
            number(s, v[r * 4 + c]);
        }
        s += '\n';
    }
    indent(s, scopes_.size() + 1);
    s += "]\n";
    flushTop(false);
}

// A rotation by `degrees` about the axis (ax, ay, az), as RIB's Rotate
// turns points (counter-clockwise looking down the axis).
void Scene::rotate(float degrees, float ax, float ay, float az) {
    if (!finite(degrees) || !finite(ax) || !finite(ay) || !finite(az)) {
        return broken("3DMF Rotate that is not a number dropped");
    }
    const double len = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
    // A zero-length axis writes nothing and is not reported as broken.
    if (len == 0) return;
    // Normalised only for the tracked matrix. The Rotate statement below keeps the axis as read.
    const double x = ax / len, y = ay / len, z = az / len;
    // Degrees to radians for cos and sin, because both forms' readers pass degrees.
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    // Row-vector form: the transpose of the column-vector rotation.
    Mat m{t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
          t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
          t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
          0,                 0,                 0,                 1};
    std::string text = "Rotate ";
    number(text, degrees);
    for (float v : {ax, ay, az}) {
        text += ' ';
        number(text, v);
    }
    transformStatement(m, text);
}

void Scene::grow(double x, double y, double z) {
    const double p[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        // A point with any non-finite coordinate, for instance after a very large transform, is
        // passed over so the box and the camera distance stay finite.
        if (!std::isfinite(p[a])) return;
    }
    for (int a = 0; a < 3; ++a) {
        // The first point sets both ends of each axis. any_ tells finish whether a box exists at
        // all.
        if (!any_ || p[a] < min_[a]) min_[a] = p[a];
        if (!any_ || p[a] > max_[a]) max_[a] = p[a];
    }
    any_ = true;
}

void Scene::growLocal(const Vec& p) {
    const Mat& m = ctm_;
    // The row-vector product: x' = x*m0 + y*m4 + z*m8 + m12, and likewise for y and z. The fourth
    // column is not used, so there is no projective divide.
    grow(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
         p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
}

bool Scene::allFinite(const char* what, const std::vector<Vec>& points) {
    for (const Vec& p : points) {
        // One bad coordinate drops the whole object and fails the job.
        if (!finite(p.x) || !finite(p.y) || !finite(p.z)) {
            broken("3DMF %s with a coordinate that is not a number dropped", what);
            return false;
        }
    }
    return true;
}

void Scene::mesh(const char* what, const std::vector<Vec>& points, const std::vector<std::uint32_t>& counts,
                 const std::vector<std::uint32_t>& indices) {
    // An empty face list writes nothing and does not count as drawn.
    if (ignoring() || counts.empty() || !allFinite(what, points)) return;
    std::string& s = sink();
    const std::size_t level = scopes_.size() + 1;
    indent(s, level);
    s += "PointsPolygons [\n";
    // Face counts are written ten to a line. Then each face's indices get a line of their own.
    for (std::size_t f = 0; f < counts.size(); f += 10) {
        indent(s, level + 1);
        for (std::size_t k = f; k < counts.size() && k < f + 10; ++k) {
            s += std::to_string(counts[k]);
            s += ' ';
        }
        s += '\n';
    }
    indent(s, level);
    s += "] [\n";
    // `first` walks the index list face by face. It relies on indices holding the sum of counts,
    // each index below points.size(), which every caller builds or checks.
    std::size_t first = 0;
    for (std::uint32_t count : counts) {
        indent(s, level + 1);
        for (std::uint32_t k = 0; k < count; ++k) {
            s += std::to_string(indices[first + k]);
            s += ' ';
        }
        s += '\n';
        first += count;
    }
    indent(s, level);
    s += "] \"P\" [\n";
    // Every point is written and grows the box, including points that no face uses.
    pointRows(s, level, points);
    ++drawn_;
    flushTop(false);
}

void Scene::generalPolygon(const std::vector<Vec>& points, const std::vector<std::uint32_t>& counts) {
    // The contour counts go in one bracket, then all contours' points one after another. RIB's
    // GeneralPolygon takes the first loop as the outline and the rest as holes.
    if (ignoring() || points.empty() || !allFinite("GeneralPolygon", points)) return;
    std::string& s = sink();
    const std::size_t level = scopes_.size() + 1;
    indent(s, level);
    s += "GeneralPolygon [\n";
    indent(s, level + 1);
    for (std::uint32_t n : counts) {
        s += std::to_string(n);
        s += ' ';
    }
    s += '\n';
    indent(s, level);
    s += "] \"P\" [\n";
    pointRows(s, level, points);
    ++drawn_;
    flushTop(false);
}

void Scene::quadric(const char* what, const char* statement, Vec major, Vec minor, Vec orientation, Vec origin,
                    float zMin, float zMax) {
    // Only the four frame rows are checked. The shape itself is fixed text.
    if (ignoring() || !allFinite(what, {major, minor, orientation, origin})) return;
    // These rows with 0 0 0 1 as the last column form a matrix that maps the unit shape's x to
    // major, y to minor and z to orientation, and places it at origin.
    const Vec rows[4] = {major, minor, orientation, origin};
    std::string& s = sink();
    const std::size_t level = scopes_.size() + 1;
    indent(s, level);
    // TransformBegin/End keeps this frame from touching later objects, and ctm_ is not changed by
    // it.
    s += "TransformBegin\n";
    indent(s, level + 1);
    s += "ConcatTransform [\n";
    for (int r = 0; r < 4; ++r) {
        indent(s, level + 2);
        number(s, rows[r].x);
        s += ' ';
        number(s, rows[r].y);
        s += ' ';
        number(s, rows[r].z);
        s += r == 3 ? " 1.000000\n" : " 0.000000\n";
    }
    indent(s, level + 1);
    s += "]\n";
    indent(s, level + 1);
    s += statement;
    s += '\n';
    indent(s, level);
    s += "TransformEnd\n";
    // The box around the unit shape, in the frame.
    for (int corner = 0; corner < 8; ++corner) {
        // Corners take x and y at ±1 and z at zMin or zMax. Corner 5 (bits 101) is u = 1, v = -1,
        // w = zMax. For a disk, zMin = zMax = 0 leaves four distinct corners.
        const double u = corner & 1 ? 1 : -1;
        const double v = corner & 2 ? 1 : -1;
        const double w = corner & 4 ? zMax : zMin;
        growLocal({static_cast<float>(u * major.x + v * minor.x + w * orientation.x + origin.x),
                   static_cast<float>(u * major.y + v * minor.y + w * orientation.y + origin.y),
                   static_cast<float>(u * major.z + v * minor.z + w * orientation.z + origin.z)});
    }
    ++drawn_;
    flushTop(false);
}

// A box: the parallelepiped at `origin` spanned by the three axes, as six
// quadrilaterals over its eight corners.
void Scene::box(Vec orientation, Vec major, Vec minor, Vec origin) {
    // Bit 0 of the corner number steps along minor, bit 1 along major and bit 2 along orientation,
    // all from origin.
    std::vector<Vec> corners;
    for (int c = 0; c < 8; ++c) {
        const float a = c & 1 ? 1.0f : 0.0f;  // along minor
        const float b = c & 2 ? 1.0f : 0.0f;  // along major
        const float o = c & 4 ? 1.0f : 0.0f;  // along orientation
        corners.push_back({origin.x + a * minor.x + b * major.x + o * orientation.x,
                           origin.y + a * minor.y + b * major.y + o * orientation.y,
                           origin.z + a * minor.z + b * major.z + o * orientation.z});
    }
    // Six quadrilaterals over that numbering. Faces 0 2 3 1 and 4 5 7 6 are the two at orientation
    // 0 and 1, and the others pair the remaining sides the same way.
    static const std::vector<std::uint32_t> kCounts{4, 4, 4, 4, 4, 4};
    static const std::vector<std::uint32_t> kFaces{0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4,
                                                   2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    // Going through mesh applies its ignoring check, its finiteness check and the drawn count to
    // the box as well.
    mesh("Box", corners, kCounts, kFaces);
}

void Scene::triGrid(std::uint32_t rows, std::uint32_t columns, const std::vector<Vec>& points) {
    if (ignoring() || !allFinite("TriGrid", points)) return;
    std::string& s = sink();
    const std::size_t level = scopes_.size() + 1;
    indent(s, level);
    // Written as a bilinear, nonperiodic patch mesh with columns as the u count and rows as the v
    // count. RIB reads the points with u varying fastest.
    s += "PatchMesh \"bilinear\" " + std::to_string(columns) + " \"nonperiodic\" " + std::to_string(rows) +
         " \"nonperiodic\" \"P\" [\n";
    pointRows(s, level, points);
    ++drawn_;
    flushTop(false);
}

void Scene::nurbPatch(std::uint32_t uOrder, std::uint32_t vOrder, std::uint32_t rows, std::uint32_t columns,
                      const std::vector<float>& points, const std::vector<float>& uKnots,
                      const std::vector<float>& vKnots) {
    if (ignoring()) return;
    for (const std::vector<float>* list : {&points, &uKnots, &vKnots}) {
        for (float v : *list) {
            // Any non-finite point or knot drops the patch, whether it was read as data or as a
            // knot.
            if (!finite(v)) return broken("3DMF NURBPatch with a value that is not a number dropped");
        }
    }
    // The knots must not fall, and the patch needs a parameter range.
    for (const std::vector<float>* list : {&uKnots, &vKnots}) {
        for (std::size_t i = 1; i < list->size(); ++i) {
            if ((*list)[i] < (*list)[i - 1]) return broken("3DMF NURBPatch with falling knots dropped");
        }
    }
    // The range runs from knot uOrder-1 to knot `columns`. For order 4 and 4 columns, the 8 knots
    // 0 0 0 0 1 1 1 1 give uMin = knot[3] = 0 and uMax = knot[4] = 1.
    const float uMin = uKnots[uOrder - 1], uMax = uKnots[columns];
    const float vMin = vKnots[vOrder - 1], vMax = vKnots[rows];
    // A range of zero width, for example all knots equal, leaves nothing to draw, and the patch is
    // dropped as broken.
    if (!(uMin < uMax) || !(vMin < vMax)) return broken("3DMF NURBPatch with an empty parameter range dropped");
    std::string& s = sink();
    const std::size_t level = scopes_.size() + 1;
    auto knots = [&](const std::vector<float>& k) {
        s += "[ ";
        for (float v : k) {
            number(s, v);
            s += ' ';
        }
        s += "] ";
    };
    indent(s, level);
    // The statement takes, for each direction, the point count, the order, the knots and the
    // range, u first and then v.
    s += "NuPatch " + std::to_string(columns) + ' ' + std::to_string(uOrder) + ' ';
    knots(uKnots);
    number(s, uMin);
    s += ' ';
    number(s, uMax);
    s += ' ' + std::to_string(rows) + ' ' + std::to_string(vOrder) + ' ';
    knots(vKnots);
    number(s, vMin);
    s += ' ';
    number(s, vMax);
    s += " \"Pw\" [\n";
    // Points are homogeneous x y z w, written as Pw, four values to a line.
    for (std::size_t i = 0; i + 3 < points.size(); i += 4) {
        indent(s, level + 1);
        for (int k = 0; k < 4; ++k) {
            if (k > 0) s += ' ';
            number(s, points[i + k]);
        }
        s += '\n';
        const float w = points[i + 3];
        // The box grows by the projected point x/w, y/w, z/w. A point with weight 0 has no
        // projection and is passed over.
        if (w != 0) growLocal({points[i] / w, points[i + 1] / w, points[i + 2] / w});
    }
    indent(s, level);
    s += "]\n";
    ++drawn_;
    flushTop(false);
}

void Scene::notDrawn(std::string_view name) {
    if (ignoring()) return;
    // Duplicate names are dropped, and so is every new name after the eighth. The list only feeds
    // finish's log lines.
    for (const std::string& n : notDrawn_) {
        if (n == name) return;
    }
    if (notDrawn_.size() < 8) notDrawn_.emplace_back(name);
}

void Scene::head() {
    RibWriter& w = ctx_.writer;
    // The fixed camera ends with a Z translation whose number is not known yet. finish writes it
    // over the blanks once every point has grown the box.
    w.writeText("version 3.03\nProjection \"perspective\" \"fov\" [ 30 ]\nScale 1 1 -1\nTranslate 0 0 ");
    // tell() here is where the blanks start, so finish can later overwrite them in place.
    placeholderAt_ = ctx_.output.tell();
    w.writeText(std::string(kPlaceholder, ' '));
    // A fixed ambient light and distant light open the world. The 3DMF lights are not read.
    w.writeText("\nWorldBegin\n"
                "    LightSource \"ambientlight\" 1 \"intensity\" [ 0.3 ]\n"
                "    LightSource \"distantlight\" 2 \"intensity\" [ 0.7 ] \"from\" [ 10 10 10 ] \"to\" [ 0 0 0 ]\n");
}

bool Scene::finish(const std::string& inputName) {
    // All scopes close first so buffered container text reaches top_. Then top_ reaches the output
    // ahead of WorldEnd.
    closeAll();
    flushTop(true);
    RibWriter& w = ctx_.writer;
    w.writeText("WorldEnd\n");
    // The camera stands back six times the model's largest extent from the
    // origin along any axis.
    double d = 0;
    if (any_) {
        // d is the largest coordinate magnitude over the box. For a box from (-3, 0, 0) to (2, 5,
        // 1), d = max(3, 2, 0, 5, 0, 1) = 5, so the camera translate becomes -30.000000. With
        // nothing in the box, d is 0.
        for (int a = 0; a < 3; ++a) d = std::max(d, std::max(-min_[a], max_[a]));
    }
    char number[64];
    int n = std::snprintf(number, sizeof number, "%f", -6.0 * d);
    // For a very large extent %f runs past the 20 blanks, and the exponent form is tried instead.
    if (n < 0 || static_cast<std::size_t>(n) > kPlaceholder) {
        n = std::snprintf(number, sizeof number, "%.6e", -6.0 * d);
    }
    StreamFile& out = ctx_.output;
    // The output seeks back over the blanks, writes the number, and seeks to the end again. A
    // shorter number leaves trailing blanks on the line. If nothing fits, or the seek fails, the
    // blanks stay as written.
    if (placeholderAt_ >= 0 && n > 0 && static_cast<std::size_t>(n) <= kPlaceholder &&
        out.seek(placeholderAt_, StreamFile::Origin::Start)) {
        out.write(number, static_cast<std::size_t>(n));
        out.seek(0, StreamFile::Origin::End);
    }
    std::string skipped;
    for (const std::string& s : notDrawn_) skipped += (skipped.empty() ? "" : ", ") + s;
    // With no geometry written the job fails. The log names the kinds that were skipped, or says
    // there was no geometry.
    if (drawn_ == 0) {
        ctx_.log.printf("%s: nothing to draw (%s)", inputName.c_str(),
                        skipped.empty() ? "no geometry" : ("not drawn: " + skipped).c_str());
        return false;
    }
    if (!skipped.empty()) ctx_.log.printf("3DMF objects not drawn: %s", skipped.c_str());
    if (messages_ > kMaxMessages) ctx_.log.printf("%d more 3DMF messages", messages_ - kMaxMessages);
    // Success needs no broken object and a writer that saw no error. The caller still checks that
    // the output closes.
    return !failed_ && !w.failed();
}

// --- geometry from fields, shared by both forms -----------------------------

// The fields of one object: numbers from the text form's tokens or the
// binary form's big-endian words. `room` is how many bytes are left (the
// text form: unknown), so that a count is checked before anything is sized
// by it.
class Fields {
  public:
    virtual ~Fields() = default;
    virtual bool real(float& v) = 0;
    virtual bool count(std::uint32_t& v) = 0;
    // An index stored in `width` bytes (the binary form packs them).
    virtual bool index(std::uint32_t& v, unsigned width) = 0;
    // Whether `n` elements of `bytes` bytes each can still be there.
    virtual bool room(std::uint64_t n, std::uint64_t bytes) const = 0;

    // The fields are read in x, y, z order and reading stops at the first failure.
    bool vec(Vec& v) { return real(v.x) && real(v.y) && real(v.z); }
    bool points(std::uint64_t n, std::vector<Vec>& out) {
        // The count is checked against kMaxElements and against the bytes left, 12 per point,
        // before anything is read. A huge count in a small record is refused without growing
        // `out`.
        if (n > kMaxElements || !room(n, 12)) return false;
        out.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            Vec v;
            if (!vec(v)) return false;
            out.push_back(v);
        }
        return true;
    }
    bool reals(std::uint64_t n, std::vector<float>& out) {
        // The same checks as points(), at 4 bytes per value.
        if (n > kMaxElements || !room(n, 4)) return false;
        out.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            float v;
            if (!real(v)) return false;
            out.push_back(v);
        }
        return true;
    }
};

// Index width of the binary form for a table of `n` entries.
unsigned widthFor(std::uint64_t n) { return n <= 0xFE ? 1 : n <= 0xFFFE ? 2 : 4; }

void readTriangle(Scene& scene, Fields& f) {
    std::vector<Vec> p;
    if (!f.points(3, p)) return scene.broken("Broken 3DMF Triangle");
    // One face of three corners over the three points just read.
    scene.mesh("Triangle", p, {3}, {0, 1, 2});
}

void readPolygon(Scene& scene, Fields& f) {
    std::uint32_t n = 0;
    std::vector<Vec> p;
    // The count comes before the points, and fewer than three corners is broken.
    if (!f.count(n) || n < 3 || !f.points(n, p)) return scene.broken("Broken 3DMF Polygon");
    std::vector<std::uint32_t> indices(p.size());
    // The corners go in reading order, 0 to n-1.
    for (std::uint32_t i = 0; i < n; ++i) indices[i] = i;
    scene.mesh("Polygon", p, {n}, indices);
}

void readGeneralPolygon(Scene& scene, Fields& f) {
    std::uint32_t contours = 0;
    // Each contour takes at least its 4-byte count, so the contour number is bounded by the bytes
    // left before the loop runs.
    if (!f.count(contours) || contours == 0 || contours > kMaxElements || !f.room(contours, 4)) {
        return scene.broken("Broken 3DMF GeneralPolygon");
    }
    std::vector<Vec> all, p;
    std::vector<std::uint32_t> counts;
    for (std::uint32_t c = 0; c < contours; ++c) {
        std::uint32_t n = 0;
        // The running point total is kept under kMaxElements across all contours, and each contour
        // needs at least three points.
        if (!f.count(n) || n < 3 || all.size() + n > kMaxElements || !f.points(n, p)) {
            return scene.broken("Broken 3DMF GeneralPolygon");
        }
        counts.push_back(n);
        // The contours' points are concatenated. `counts` tells generalPolygon where each loop
        // starts.
        all.insert(all.end(), p.begin(), p.end());
    }
    scene.generalPolygon(all, counts);
}

void readBox(Scene& scene, Fields& f) {
    Vec orientation, major, minor, origin;
    // The order on file is orientation, major, minor, origin. Scene::box takes them in the same
    // order.
    if (!f.vec(orientation) || !f.vec(major) || !f.vec(minor) || !f.vec(origin)) {
        return scene.broken("Broken 3DMF Box");
    }
    scene.box(orientation, major, minor, origin);
}

// The quadrics: orientation, major and minor radius, origin (a disk has no
// orientation).
void readQuadric(Scene& scene, Fields& f, std::string_view type) {
    // `type` is the binary four-character code. The text reader maps names to these codes first,
    // so both forms arrive here alike.
    const bool disk = type == "disk";
    // Any code that is not elpd, cyln or disk is taken as a cone.
    const char* name = type == "elpd" ? "Ellipsoid" : type == "cyln" ? "Cylinder" : disk ? "Disk" : "Cone";
    Vec orientation, major, minor, origin;
    if ((!disk && !f.vec(orientation)) || !f.vec(major) || !f.vec(minor) || !f.vec(origin)) {
        return scene.broken("Broken 3DMF %s", name);
    }
    if (disk) {
        // The disk's third row only turns its normals: the axes' cross product.
        orientation = {major.y * minor.z - major.z * minor.y, major.z * minor.x - major.x * minor.z,
                       major.x * minor.y - major.y * minor.x};
        const float len = std::sqrt(orientation.x * orientation.x + orientation.y * orientation.y +
                                    orientation.z * orientation.z);
        // Parallel or zero axes give a zero or non-finite length. The z axis is used instead.
        if (len > 0 && std::isfinite(len)) {
            orientation = {orientation.x / len, orientation.y / len, orientation.z / len};
        } else {
            orientation = {0, 0, 1};
        }
        // zMin = zMax = 0 because the disk is flat in its frame.
        return scene.quadric(name, "Disk 0 1 360", major, minor, orientation, origin, 0, 0);
    }
    // The unit sphere spans z from -1 to 1. The cylinder and the cone span 0 to 1 along the
    // orientation, which sets the box corners in quadric().
    if (type == "elpd") return scene.quadric(name, "Sphere 1 -1 1 360", major, minor, orientation, origin, -1, 1);
    if (type == "cyln") return scene.quadric(name, "Cylinder 1 0 1 360", major, minor, orientation, origin, 0, 1);
    scene.quadric(name, "Cone 1 1 360", major, minor, orientation, origin, 0, 1);
}

void readTriGrid(Scene& scene, Fields& f) {
    std::uint32_t rows = 0, columns = 0;
    std::vector<Vec> p;
    // A grid needs at least 2 by 2 points. The 64-bit product is checked against kMaxElements
    // before points() sizes anything by it.
    if (!f.count(rows) || !f.count(columns) || rows < 2 || columns < 2 ||
        std::uint64_t(rows) * columns > kMaxElements || !f.points(std::uint64_t(rows) * columns, p)) {
        return scene.broken("Broken 3DMF TriGrid");
    }
    scene.triGrid(rows, columns, p);
}

void readNurbPatch(Scene& scene, Fields& f) {
    std::uint32_t uOrder = 0, vOrder = 0, rows = 0, columns = 0;
    std::vector<float> points, uKnots, vKnots;
    // Orders run from 2 to 16, with at least as many points as the order in each direction. Four
    // floats per point hence kMaxElements / 4, then columns+uOrder and rows+vOrder knots. A 4 by 4
    // patch of order 4 reads 64 point values and 8 knots each way.
    if (!f.count(uOrder) || !f.count(vOrder) || !f.count(rows) || !f.count(columns) || uOrder < 2 ||
        vOrder < 2 || uOrder > 16 || vOrder > 16 || columns < uOrder || rows < vOrder ||
        std::uint64_t(rows) * columns > kMaxElements / 4 || !f.reals(std::uint64_t(rows) * columns * 4, points) ||
        !f.reals(columns + uOrder, uKnots) || !f.reals(rows + vOrder, vKnots)) {
        return scene.broken("Broken 3DMF NURBPatch");
    }
    scene.nurbPatch(uOrder, vOrder, rows, columns, points, uKnots, vKnots);
}

// Mesh: vertices, then the face count, the contour count and the faces,
// each a vertex count and its indices; a negative count is a contour (a
// hole) of the face before it.
void readMesh(Scene& scene, Fields& f) {
    std::uint32_t nVertices = 0, nFaces = 0, nContours = 0;
    std::vector<Vec> p;
    // The face and contour counts follow the points. Their total is limited, and each entry takes
    // at least a 4-byte count.
    if (!f.count(nVertices) || !f.points(nVertices, p) || !f.count(nFaces) || !f.count(nContours) ||
        std::uint64_t(nFaces) + nContours > kMaxElements || !f.room(std::uint64_t(nFaces) + nContours, 4)) {
        return scene.broken("Broken 3DMF Mesh");
    }
    std::vector<std::uint32_t> counts, indices, face;
    std::uint64_t total = 0;
    bool holes = false, badIndex = false;
    bool lastKept = false;
    for (std::uint64_t k = 0; k < std::uint64_t(nFaces) + nContours; ++k) {
        std::uint32_t raw = 0;
        if (!f.count(raw)) return scene.broken("Broken 3DMF Mesh");
        // Each count is read as a signed 32-bit value. A negative one marks a contour, and its
        // magnitude is the number of indices. The smallest value negates through 64 bits to
        // 2147483648, which the total check below refuses.
        const std::int32_t signedCount = static_cast<std::int32_t>(raw);
        const std::uint32_t n = signedCount < 0 ? static_cast<std::uint32_t>(-std::int64_t(signedCount)) : raw;
        total += n;
        // `total` sums every face's and contour's size, so the sum of all indices stays under
        // kMaxElements.
        if (total > kMaxElements || !f.room(n, 4)) return scene.broken("Broken 3DMF Mesh");
        face.clear();
        // A face with fewer than three corners is invalid, but its indices are still read so the
        // fields that follow stay aligned.
        bool valid = n >= 3;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t v = 0;
            if (!f.index(v, 4)) return scene.broken("Broken 3DMF Mesh");
            if (v >= nVertices) valid = false;
            face.push_back(v);
        }
        if (signedCount < 0) {
            // A hole: the face it belongs to is taken out again.
            holes = true;
            // Only the face kept just before the hole is taken out, once. Further contours of the
            // same face find lastKept false.
            if (lastKept) {
                indices.resize(indices.size() - counts.back());
                counts.pop_back();
                lastKept = false;
            }
            continue;
        }
        // Holes never set badIndex. Only faces that were not kept do.
        badIndex = badIndex || !valid;
        lastKept = valid;
        if (valid) {
            counts.push_back(n);
            indices.insert(indices.end(), face.begin(), face.end());
        }
    }
    // A face with holes is logged and named as not drawn. Its other faces and the rest of the mesh
    // are kept.
    if (holes) {
        scene.message("Holes are not supported");
        scene.notDrawn("Mesh faces with holes");
    }
    // Reported as broken, which fails the job, while the valid faces are still written.
    if (badIndex) scene.broken("3DMF Mesh: faces with fewer than three corners or a corner beyond its vertices dropped");
    scene.mesh("Mesh", p, counts, indices);
}

// TriMesh: six counts (triangles, triangle attribute types, edges, edge
// attribute types, points, point attribute types), the triangles, the
// edges (two point and two triangle indices), the points and the bounding
// box. The attribute arrays follow as objects of their own.
void readTriMesh(Scene& scene, Fields& f, unsigned pointWidth, unsigned triangleWidth) {
    // c[1], c[3] and c[5] are the attribute-type counts. They are read to keep the fields aligned
    // and not used.
    std::uint32_t c[6] = {};
    for (std::uint32_t& v : c) {
        if (!f.count(v)) return scene.broken("Broken 3DMF TriMesh");
    }
    const std::uint32_t nTriangles = c[0], nEdges = c[2], nPoints = c[4];
    // The room checks use the given widths: three point indices per triangle, and two point plus
    // two triangle indices per edge.
    if (std::uint64_t(nTriangles) * 3 > kMaxElements || std::uint64_t(nEdges) * 4 > kMaxElements ||
        !f.room(std::uint64_t(nTriangles) * 3, pointWidth) ||
        !f.room(std::uint64_t(nEdges) * 2, pointWidth + triangleWidth)) {
        return scene.broken("Broken 3DMF TriMesh: %u triangles and %u edges are more than it holds", nTriangles,
                            nEdges);
    }
    std::vector<std::uint32_t> counts, indices;
    bool bad = false;
    for (std::uint32_t t = 0; t < nTriangles; ++t) {
        std::uint32_t v[3];
        for (std::uint32_t& i : v) {
            if (!f.index(i, pointWidth)) return scene.broken("Broken 3DMF TriMesh");
        }
        // A triangle with an index beyond the points is skipped, and reading goes on so the later
        // fields stay aligned.
        if (v[0] >= nPoints || v[1] >= nPoints || v[2] >= nPoints) {
            bad = true;
            continue;
        }
        counts.push_back(3);
        indices.insert(indices.end(), v, v + 3);
    }
    // The edges are read only to reach the points that follow them.
    for (std::uint32_t e = 0; e < nEdges; ++e) {
        std::uint32_t ignored = 0;
        if (!f.index(ignored, pointWidth) || !f.index(ignored, pointWidth) || !f.index(ignored, triangleWidth) ||
            !f.index(ignored, triangleWidth)) {
            return scene.broken("Broken 3DMF TriMesh");
        }
    }
    std::vector<Vec> p;
    // The points come last among the fields used. The bounding box after them is left unread.
    if (!f.points(nPoints, p)) return scene.broken("Broken 3DMF TriMesh: %u points are more than it holds", nPoints);
    if (bad) scene.broken("3DMF TriMesh: triangles with a point index beyond its points dropped");
    scene.mesh("TriMesh", p, counts, indices);
}

// --- the binary form ---------------------------------------------------------

std::uint32_t be32(const unsigned char* p) {
    // Four bytes, most significant first, as every binary 3DMF word is stored.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

class BinaryFields : public Fields {
  public:
    // Holds a reference to the record body and reads it from the start, so the body must outlive
    // this object.
    BinaryFields(const std::vector<unsigned char>& data) : data_(data) {}
    bool real(float& v) override {
        std::uint32_t bits = 0;
        if (!count(bits)) return false;
        // The word's bits are taken as the float's bits, so the host float must be IEEE single
        // precision.
        std::memcpy(&v, &bits, 4);
        return true;
    }
    bool count(std::uint32_t& v) override { return index(v, 4); }
    bool index(std::uint32_t& v, unsigned width) override {
        // at_ only ever grows up to the body's size, so the subtraction cannot wrap.
        if (data_.size() - at_ < width) return false;
        const unsigned char* p = data_.data() + at_;
        // Widths of 1, 2 or 4 bytes, all read big-endian.
        v = width == 1 ? p[0] : width == 2 ? std::uint32_t(p[0]) << 8 | p[1] : be32(p);
        at_ += width;
        return true;
    }
    bool room(std::uint64_t n, std::uint64_t bytes) const override {
        // With 25 bytes left and 12 per point, 2 points fit. A size of 0 is treated as 1 so the
        // division always works.
        return n <= (data_.size() - at_) / (bytes == 0 ? 1 : bytes);
    }
    std::size_t left() const { return data_.size() - at_; }

  private:
    const std::vector<unsigned char>& data_;
    std::size_t at_ = 0;
};

class BinaryReader {
  public:
    BinaryReader(BatchContext& ctx, Scene& scene) : scene_(scene), in_(ctx.input) {}
    void run();

  private:
    bool read(unsigned char* dest, std::size_t n);
    bool skip(std::uint64_t n);
    void leaf(std::string_view type, const std::vector<unsigned char>& body);
    static std::string printable(const unsigned char* type);

    Scene& scene_;
    StreamFile& in_;
    // The offset in the file, advanced by read and skip. It is compared with container ends and
    // with the file size.
    std::int64_t pos_ = 0;
    // -1 when the input is not a regular file. Records are then bounded only by their container
    // and kMaxRecordOfUnknownFile.
    std::int64_t size_ = -1;
    // Reused for every record body read into memory.
    std::vector<unsigned char> body_;
};

bool BinaryReader::read(unsigned char* dest, std::size_t n) {
    // One peek can hold fewer bytes than needed, so reading loops over windows. At the end of the
    // input it returns false with `dest` partly filled.
    while (n > 0) {
        std::string_view avail = in_.peek();
        if (avail.empty()) return false;
        const std::size_t take = std::min(n, avail.size());
        std::memcpy(dest, avail.data(), take);
        in_.consume(take);
        dest += take;
        n -= take;
        pos_ += static_cast<std::int64_t>(take);
    }
    return true;
}

bool BinaryReader::skip(std::uint64_t n) {
    while (n > 0) {
        std::string_view avail = in_.peek();
        if (avail.empty()) return false;
        // Consumes without copying, in chunks, so large unread records cost no memory.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, avail.size()));
        in_.consume(take);
        n -= take;
        pos_ += static_cast<std::int64_t>(take);
    }
    return true;
}

std::string BinaryReader::printable(const unsigned char* type) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = type[i];
        // Printable ASCII is kept and other bytes become \xNN, so types can go into log lines.
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

void BinaryReader::leaf(std::string_view type, const std::vector<unsigned char>& body) {
    BinaryFields f(body);
    if (type == "attr") {
        // This only marks the container. The attributes are separate records that follow within
        // it.
        scene_.noteObject(Kind::AttributeSet);
        return;
    }
    if (type == "kdif") {
        // The role is decided before the fields are read, so even a broken colour makes its
        // container Geometry.
        scene_.noteObject(Kind::Colour);
        float rgb[3];
        if (!f.real(rgb[0]) || !f.real(rgb[1]) || !f.real(rgb[2])) return scene_.broken("Broken 3DMF DiffuseColor");
        return scene_.diffuseColour(rgb);
    }
    if (type == "trns" || type == "scal" || type == "mtrx" || type == "rott" || type == "rtaa") {
        // Every transform record gives its container the Geometry role, so the transforms and the
        // geometry after them stay in one block.
        scene_.noteObject(Kind::Transform);
        if (type == "trns" || type == "scal") {
            Vec v;
            if (!f.vec(v)) return scene_.broken("Broken 3DMF transform");
            return type == "trns" ? scene_.translate(v.x, v.y, v.z) : scene_.scale(v.x, v.y, v.z);
        }
        if (type == "mtrx") {
            float m[16];
            for (float& v : m) {
                if (!f.real(v)) return scene_.broken("Broken 3DMF Matrix");
            }
            return scene_.matrix(m);
        }
        if (type == "rott") {
            std::uint32_t axis = 0;
            float radians = 0;
            if (!f.count(axis) || !f.real(radians) || axis > 2) return scene_.broken("Broken 3DMF Rotate");
            // The axis 0, 1 or 2 becomes the unit x, y or z axis, passed as booleans converted to
            // 0 or 1. Radians are turned into the degrees that Rotate writes.
            return scene_.rotate(radians * 180.0f / 3.1415927f, axis == 0, axis == 1, axis == 2);
        }
        // RotateAboutAxis: origin, axis, angle (an older layout has no origin).
        Vec origin, axis;
        float radians = 0;
        // A body of 28 bytes or more holds the origin. With a shorter body the origin stays 0 and
        // the two translations change nothing.
        if (body.size() >= 28 && !f.vec(origin)) return;
        if (!f.vec(axis) || !f.real(radians)) return scene_.broken("Broken 3DMF RotateAboutAxis");
        // RIB applies the last of these statements to points first. A point is moved by -origin,
        // rotated, then moved back, which gives a rotation about `origin`.
        scene_.translate(origin.x, origin.y, origin.z);
        scene_.rotate(radians * 180.0f / 3.1415927f, axis.x, axis.y, axis.z);
        scene_.translate(-origin.x, -origin.y, -origin.z);
        return;
    }
    const bool geometry = type == "trng" || type == "plyg" || type == "gpgn" || type == "box " ||
                          type == "trig" || type == "mesh" || type == "tmsh" || type == "nrbp" ||
                          type == "elpd" || type == "cyln" || type == "disk" || type == "cone";
    if (!geometry) {
        // Known geometry that is not converted. It still gives the container the Geometry role and
        // is named in finish's log.
        static constexpr std::string_view kUndrawn[][2] = {
            {"tors", "Torus"},       {"pnt ", "Point"},          {"line", "Line"},
            {"plyl", "PolyLine"},    {"mrkr", "Marker"},         {"mrkp", "PixmapMarker"},
            {"nrbc", "NURBCurve"},   {"plhd", "Polyhedron"},     {"rfrn", "Reference"},
        };
        for (const auto& row : kUndrawn) {
            if (row[0] == type) {
                scene_.noteObject(Kind::Geometry);
                scene_.notDrawn(row[1]);
                return;
            }
        }
        // An unknown first object makes its container ignored. Later on, such an object changes
        // nothing.
        scene_.noteObject(Kind::Other);
        return;
    }
    scene_.noteObject(Kind::Geometry);
    // Inside an ignored container the body is not parsed at all.
    if (scene_.ignoring()) return;
    if (type == "trng") return readTriangle(scene_, f);
    if (type == "plyg") return readPolygon(scene_, f);
    if (type == "gpgn") return readGeneralPolygon(scene_, f);
    if (type == "box ") return readBox(scene_, f);
    if (type == "trig") return readTriGrid(scene_, f);
    if (type == "mesh") return readMesh(scene_, f);
    if (type == "nrbp") return readNurbPatch(scene_, f);
    if (type == "tmsh") {
        // The index widths follow the counts; a record whose size says
        // otherwise is read with the widths that fill it exactly.
        if (body.size() < 24) return scene_.broken("Broken 3DMF TriMesh");
        // The triangle, edge and point counts sit at the even words, bytes 0, 8 and 16. The odd
        // words are attribute-type counts.
        const std::uint64_t nt = be32(body.data()), ne = be32(body.data() + 8), np = be32(body.data() + 16);
        const unsigned tw = widthFor(nt);
        auto fits = [&](unsigned pw) {
            // 24 bytes of counts, three point indices per triangle, two point and two triangle
            // indices per edge, 12 bytes per point and 28 trailing bytes. With 2 triangles, no
            // edges and 4 points, both widths are 1 and the size is 24 + 6 + 0 + 48 + 28 = 106.
            return 24 + nt * 3 * pw + ne * 2 * (pw + tw) + np * 12 + 28 == body.size();
        };
        unsigned pw = widthFor(np);
        if (!fits(pw)) {
            // The last of 1, 2 and 4 that fits wins. If none fits, the width taken from the point
            // count stays.
            for (unsigned w : {1u, 2u, 4u}) {
                if (fits(w)) pw = w;
            }
        }
        return readTriMesh(scene_, f, pw, tw);
    }
    readQuadric(scene_, f, type);
}

void BinaryReader::run() {
    // This is -1 for anything but a regular file, and then the size checks against the file are
    // skipped.
    size_ = in_.regularSize();
    unsigned char head[8];
    // The header: "3DMF", its size (16), version, flags, table of contents.
    if (!read(head, 8)) return scene_.broken("Truncated 3DMF header");
    // The header is eight bytes, then headerSize more that are skipped. A size below 16 or past
    // the file's end is refused.
    const std::uint32_t headerSize = be32(head + 4);
    if (headerSize < 16 || (size_ >= 0 && headerSize > size_ - 8) || !skip(headerSize)) {
        return scene_.broken("Broken 3DMF header of %u bytes", headerSize);
    }
    while (true) {
        // Containers whose contents are used up end here.
        while (scene_.containerEnd() >= 0 && pos_ >= scene_.containerEnd()) scene_.closeInnermostContainer();
        // The innermost container's end, or the file's.
        const std::int64_t limit = scene_.containerEnd() >= 0 ? scene_.containerEnd() : size_;
        // With a known size, reading stops at the end of the file even if containers are still
        // open. finish closes them.
        if (size_ >= 0 && pos_ >= size_) break;
        unsigned char record[8];
        std::string_view avail = in_.peek();
        // With an unknown size, the end of the input is the only way out of the loop.
        if (avail.empty()) break;
        const long long at = pos_;
        if (!read(record, 8)) return scene_.broken("Truncated 3DMF record at offset %lld", at);
        const std::uint32_t size = be32(record + 4);
        const std::string type = printable(record);
        // A zero byte in the type means these bytes are not a record, and reading stops there.
        if (record[0] == 0 || record[1] == 0 || record[2] == 0 || record[3] == 0) {
            return scene_.broken("Extra data (or my bug?) at offset %lld", at);
        }
        // pos_ is already past the 8-byte record head. With a container ending at offset 100 and
        // pos_ at 60, records of up to 40 bytes pass.
        if (limit >= 0 && size > limit - pos_) {
            return scene_.broken("3DMF record '%s' of %u bytes at offset %lld runs past the end of its %s",
                                 type.c_str(), size, at,
                                 limit == size_ ? "file" : "container");
        }
        const std::string_view t(reinterpret_cast<const char*>(record), 4);
        if (t == "cntr") {
            scene_.noteObject(Kind::Structure);
            // A container's size covers its contents, so its end is pos_ + size. The contents are
            // read as the next records rather than skipped.
            if (!scene_.openContainer(pos_ + size)) return;
            continue;
        }
        if (t == "bgng" || t == "endg") {
            scene_.noteObject(Kind::Structure);
            // The group records' bodies are skipped, and only the scope changes.
            if (!skip(size)) return scene_.broken("Truncated 3DMF record '%s'", type.c_str());
            if (t == "bgng") {
                if (!scene_.openGroup()) return;
            } else {
                scene_.closeGroup();
            }
            continue;
        }
        static constexpr std::string_view kRead[] = {"attr", "kdif", "trns", "scal", "mtrx", "rott", "rtaa",
                                                      "trng", "plyg", "gpgn", "box ", "trig", "mesh", "tmsh",
                                                      "nrbp", "elpd", "cyln", "disk", "cone"};
        bool known = false;
        for (std::string_view k : kRead) known = known || k == t;
        if (!known) {
            // Unknown types still go through leaf with an empty body, so they can decide a
            // container's role or be named as not drawn. Their body is skipped unread.
            leaf(t, {});
            if (!skip(size)) return scene_.broken("Truncated 3DMF record '%s'", type.c_str());
            continue;
        }
        // Without a file size nothing else bounds a record outside containers, so the body is
        // refused before memory is sized by it.
        if (size_ < 0 && size > kMaxRecordOfUnknownFile) {
            return scene_.broken("3DMF record '%s' of %u bytes is too large", type.c_str(), size);
        }
        // The body is sized to the record, which the checks above keep within the container, the
        // file or the fixed limit.
        body_.resize(size);
        if (!read(body_.data(), size)) return scene_.broken("Truncated 3DMF record '%s'", type.c_str());
        leaf(t, body_);
    }
}

// --- the text form -----------------------------------------------------------

class TextFields : public Fields {
  public:
    TextFields(RibLexer& lexer) : lexer_(lexer) {}
    bool real(float& v) override {
        const Token t = lexer_.nextToken();
        // Only a word that scans as a number is taken. Anything else is pushed back so the caller
        // or skipBody sees it.
        if (t.is(TokenKind::Word) && scansAsNumber(t.text())) {
            v = 0;
            scanFloat(t.text(), v);
            return true;
        }
        if (t) lexer_.ungetToken();
        return false;
    }
    bool count(std::uint32_t& v) override {
        const Token t = lexer_.nextToken();
        int n = 0;
        if (t.is(TokenKind::Word) && scansAsNumber(t.text()) && scanInt(t.text(), n)) {
            // A negative value wraps to a large unsigned one. readMesh casts it back to find its
            // holes, as it does for the binary form.
            v = static_cast<std::uint32_t>(n);
            return true;
        }
        if (t) lexer_.ungetToken();
        return false;
    }
    // Text indices have no width, so the width is ignored.
    bool index(std::uint32_t& v, unsigned) override { return count(v); }
    // Always true, because the text form's size is unknown. The kMaxElements limits, and reading
    // stopping at the first non-number, bound the work instead.
    bool room(std::uint64_t, std::uint64_t) const override { return true; }
    // A word (the axis of Rotate).
    bool word(std::string& w) {
        const Token t = lexer_.nextToken();
        if (t.is(TokenKind::Word)) {
            // Any word is accepted here. The Rotate case then checks it is a single axis letter.
            w.assign(t.text());
            return true;
        }
        if (t) lexer_.ungetToken();
        return false;
    }

  private:
    RibLexer& lexer_;
};

class TextReader {
  public:
    TextReader(BatchContext& ctx, Scene& scene) : lexer_(ctx.lexer), scene_(scene), f_(ctx.lexer) {}
    void run();

  private:
    void object(const std::string& name);
    // After an object's "(": up to its ")" (objects inside it included).
    void skipBody();

    RibLexer& lexer_;
    Scene& scene_;
    TextFields f_;
};

void TextReader::skipBody() {
    // Nesting is counted from the one "(" already read. The end of the input returns with the body
    // unfinished.
    for (long depth = 1; depth > 0;) {
        const Token t = lexer_.nextToken();
        if (!t) return;
        if (t.is(TokenKind::OpenParen)) ++depth;
        if (t.is(TokenKind::CloseParen)) --depth;
    }
}

void TextReader::object(const std::string& name) {
    // The binary type of each object the text form names.
    static constexpr std::string_view kGeometry[][2] = {
        {"triangle", "trng"}, {"polygon", "plyg"},  {"generalpolygon", "gpgn"}, {"box", "box "},
        {"trigrid", "trig"},  {"mesh", "mesh"},     {"trimesh", "tmsh"},        {"nurbpatch", "nrbp"},
        {"ellipsoid", "elpd"}, {"cylinder", "cyln"}, {"disk", "disk"},           {"cone", "cone"},
    };
    static constexpr std::string_view kUndrawn[][2] = {
        {"torus", "Torus"},   {"point", "Point"},   {"line", "Line"},
        {"polyline", "PolyLine"}, {"marker", "Marker"}, {"pixmapmarker", "PixmapMarker"},
        {"nurbcurve", "NURBCurve"}, {"polyhedron", "Polyhedron"}, {"reference", "Reference"},
    };
    if (name == "container") {
        scene_.noteObject(Kind::Structure);
        // The container's contents are read by run(), and its ")" reaches run's CloseParen case,
        // which closes it. Only when the open fails is the body skipped here.
        if (!scene_.openContainer(-1)) skipBody();
        return;
    }
    if (name == "begingroup" || name == "endgroup") {
        scene_.noteObject(Kind::Structure);
        // The body is skipped before the scope changes, so any tokens in it stay out of the group.
        skipBody();
        if (name == "begingroup") {
            scene_.openGroup();
        } else {
            scene_.closeGroup();
        }
        return;
    }
    if (name == "attributeset") {
        scene_.noteObject(Kind::AttributeSet);
        // The set's body is skipped. The attributes are read as the container's next objects.
        return skipBody();
    }
    if (name == "diffusecolor") {
        scene_.noteObject(Kind::Colour);
        float rgb[3];
        if (f_.real(rgb[0]) && f_.real(rgb[1]) && f_.real(rgb[2])) {
            scene_.diffuseColour(rgb);
        } else {
            scene_.broken("Broken 3DMF DiffuseColor");
        }
        // Like every object here, any tokens left before its ")" are dropped.
        return skipBody();
    }
    if (name == "translate" || name == "scale") {
        scene_.noteObject(Kind::Transform);
        Vec v;
        if (!f_.vec(v)) {
            scene_.broken("Broken 3DMF %s", name == "scale" ? "Scale" : "Translate");
        } else if (name == "scale") {
            scene_.scale(v.x, v.y, v.z);
        } else {
            scene_.translate(v.x, v.y, v.z);
        }
        return skipBody();
    }
    if (name == "matrix") {
        scene_.noteObject(Kind::Transform);
        float m[16];
        bool ok = true;
        // All 16 values must be numbers, and `ok` stops reading after the first that is not.
        for (float& v : m) ok = ok && f_.real(v);
        if (ok) {
            scene_.matrix(m);
        } else {
            scene_.broken("Broken 3DMF Matrix");
        }
        return skipBody();
    }
    if (name == "rotate") {
        // Rotate ( X|Y|Z radians ).
        scene_.noteObject(Kind::Transform);
        std::string axis;
        float radians = 0;
        if (f_.word(axis) && axis.size() == 1 && f_.real(radians)) {
            // OR-ing with 0x20 lowercases an ASCII letter, so X, Y and Z are accepted too.
            const char a = static_cast<char>(axis[0] | 0x20);
            if (a == 'x' || a == 'y' || a == 'z') {
                scene_.rotate(radians * 180.0f / 3.1415927f, a == 'x', a == 'y', a == 'z');
                return skipBody();
            }
        }
        scene_.broken("Broken 3DMF Rotate");
        return skipBody();
    }
    if (name == "rotateaboutaxis") {
        scene_.noteObject(Kind::Transform);
        Vec origin, axis;
        float radians = 0;
        if (f_.vec(origin) && f_.vec(axis) && f_.real(radians)) {
            scene_.translate(origin.x, origin.y, origin.z);
            scene_.rotate(radians * 180.0f / 3.1415927f, axis.x, axis.y, axis.z);
            scene_.translate(-origin.x, -origin.y, -origin.z);
        } else {
            scene_.broken("Broken 3DMF RotateAboutAxis");
        }
        return skipBody();
    }
    // Geometry goes through the same readers as the binary form. TriMesh gets width 4 because text
    // indices have no packed width.
    for (const auto& row : kGeometry) {
        if (row[0] != name) continue;
        scene_.noteObject(Kind::Geometry);
        if (!scene_.ignoring()) {
            const std::string_view type = row[1];
            if (type == "trng") readTriangle(scene_, f_);
            else if (type == "plyg") readPolygon(scene_, f_);
            else if (type == "gpgn") readGeneralPolygon(scene_, f_);
            else if (type == "box ") readBox(scene_, f_);
            else if (type == "trig") readTriGrid(scene_, f_);
            else if (type == "mesh") readMesh(scene_, f_);
            else if (type == "tmsh") readTriMesh(scene_, f_, 4, 4);
            else if (type == "nrbp") readNurbPatch(scene_, f_);
            else readQuadric(scene_, f_, type);
        }
        return skipBody();
    }
    for (const auto& row : kUndrawn) {
        if (row[0] != name) continue;
        // Named as not drawn, and gives its container the Geometry role, as in the binary reader.
        scene_.noteObject(Kind::Geometry);
        scene_.notDrawn(row[1]);
        return skipBody();
    }
    // An unknown object makes its container ignored if it comes first. Its body is skipped either
    // way.
    scene_.noteObject(Kind::Other);
    skipBody();
}

void TextReader::run() {
    // "3DMetafile ( major minor type toc )".
    Token t = lexer_.nextToken();
    // The 10-character word "3DMetafile", in any case. The header's parenthesised fields are then
    // skipped unread.
    if (t.is(TokenKind::Word) && t.text().size() == 10 && endsWithIgnoringCase(t.text(), "3dmetafile")) {
        t = lexer_.nextToken();
    }
    if (!t.is(TokenKind::OpenParen)) {
        scene_.broken("Broken 3DMF (or my bug?)");
        if (t) lexer_.ungetToken();
    } else {
        skipBody();
    }
    std::string name;
    static constexpr std::string_view kRecognised[] = {
        "begingroup", "endgroup", "container", "triangle", "polygon", "generalpolygon", "box",
        "trigrid", "mesh", "trimesh", "nurbpatch", "ellipsoid", "cylinder", "disk", "cone",
        "diffusecolor", "attributeset", "translate", "scale", "matrix", "rotate", "rotateaboutaxis"};
    while ((t = lexer_.nextToken())) {
        // A ")" here ends a container opened by object(). With none open, closeInnermostContainer
        // returns false and the token is passed over.
        if (t.is(TokenKind::CloseParen)) {
            scene_.closeInnermostContainer();
            continue;
        }
        // A "(" that follows no name is an anonymous body and is skipped.
        if (t.is(TokenKind::OpenParen)) {
            skipBody();
            continue;
        }
        if (!t.is(TokenKind::Word)) continue;
        const std::string_view text = t.text();
        if (text.empty() || text.back() == ':' || text.back() == '>') continue;  // a label or a reference to one
        name.assign(text);
        // ASCII lowercase, so object names match the tables in any case.
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // "Apple Computer, Inc.:NameElement": a vendor's object type.
        const std::size_t colon = name.rfind(':');
        if (colon != std::string::npos) name.erase(0, colon + 1);
        t = lexer_.nextToken();
        // Only a name followed by "(" is an object.
        if (t.is(TokenKind::OpenParen)) {
            object(name);
            continue;
        }
        if (t) lexer_.ungetToken();
        // A recognised name without its "(" is reported as broken. Other words are passed over.
        for (std::string_view r : kRecognised) {
            if (r == name) scene_.broken("Broken 3DMF (or my bug?)");
        }
    }
}

}  // namespace

std::string tdmfOutputName(const std::string& inputName) {
    // Extensions are compared ignoring case and the first match is replaced: "Scene.3DMF" becomes
    // "Scene.rib". Any other name gets ".rib" appended.
    for (std::string_view ext : {".t3d", ".b3d", ".3mf", ".3dm", ".3dmf"}) {
        if (endsWithIgnoringCase(inputName, ext)) return inputName.substr(0, inputName.size() - ext.size()) + ".rib";
    }
    return inputName + ".rib";
}

bool tdmfToRib(BatchContext& ctx, const std::string& inputName) {
    StreamFile& in = ctx.input;
    // Any input left open by an earlier step is closed before this file opens.
    in.close();
    if (!openInputFile(ctx, inputName)) return false;
    const std::string_view head = in.peek();
    // A binary file starts "3DMF" and a text one "3DMe". Anything else is refused before an output
    // is opened.
    const bool binary = head.substr(0, 4) == "3DMF";
    if (!binary && head.substr(0, 4) != "3DMe") {
        ctx.log.append("Not a 3DMF file");
        in.close();
        return false;
    }
    const std::string outputName = tdmfOutputName(inputName);
    StreamFile& out = ctx.output;
    out.close();
    out.setDirection(StreamFile::Direction::Write);
    if (!out.setName(outputName) || !out.open()) {
        ctx.log.printf("Cannot open %s", outputName.c_str());
        in.close();
        return false;
    }
    ctx.outputMode = OutputMode::TdmfInput;
    // Reset so the text reader does not start with tokens left from an earlier file.
    ctx.lexer.reset();
    ctx.writer.setOutput(&out);
    Scene scene(ctx);
    // head writes the camera with its placeholder before any geometry, and finish fills the
    // placeholder in afterwards.
    scene.head();
    if (binary) {
        BinaryReader(ctx, scene).run();
    } else {
        TextReader(ctx, scene).run();
    }
    bool ok = scene.finish(inputName);
    in.close();
    // A failed close also fails the job, since the output may be incomplete.
    if (!out.close()) ok = false;
    // Only on success does the output name become ctx.names.currentRibName.
    if (ok) ctx.names.currentRibName = outputName;
    return ok;
}

}  // namespace vorn
