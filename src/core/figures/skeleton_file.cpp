/*
 * Writes a skeleton as RIB text and reads it back. SkeletonWriter checks names, depths and light
 * tokens, then emits the camera, the lights, an optional _World wrapper and one nested
 * AttributeBegin block per limb, each holding a TransformBegin marker block. SkeletonReader lexes
 * tokens, keeps a stack of open blocks and turns each named attribute block into a limb whose
 * parent is the nearest enclosing limb. The first TransformBegin directly inside that block
 * becomes the limb's marker. Transforms go to a PoseBuilder that recovers the pose from the five
 * written pose lines, or else by decomposing the matrix.
 */
#include "core/figures/skeleton_file.h"

#include <cmath>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/rib/rib_lexer.h"
#include "core/rib/rib_writer.h"
#include "core/rib/text_util.h"
#include "core/rib/token_readers.h"
#include "platform/stream_file.h"

namespace vorn {
namespace {

// These lines are written when the skeleton has no lights.
constexpr std::string_view kDefaultLights[] = {
    "LightSource \"ambientlight\" 1 \"intensity\" [ 0.3 ]\n",
    "LightSource \"distantlight\" 2 \"intensity\" [ 0.7 ] \"from\" [ 10 10 10 ] \"to\" [ 0 0 0 ]\n",
};

constexpr std::string_view kWrapperName = "_World";

// Bytes that would end a quoted name or a line in the file.
bool breaksLine(std::string_view text) {
    // The explicit length 5 includes the NUL. A quote is included because names are written inside
    // quotes.
    return text.find_first_of(std::string_view("\"\r\n\x1a\0", 5)) != std::string_view::npos;
}

// A colour component as the modeller keeps it, 8 bits of 0x00RRGGBB, and as
// it is written back: (c + 1) / 256.
float writtenComponent(float value) {
    // Example: 1.0 gives 255, written as 256/256 = 1; 0.5 gives trunc(127.5) = 127, written as
    // 0.5; 0 is written as 1/256. NaN fails `c >= 0` and becomes 0.
    float c = std::trunc(value * 255.0f);
    if (!(c >= 0.0f)) c = 0.0f;  // also NaN
    if (c > 255.0f) c = 255.0f;
    return (c + 1.0f) / 256.0f;
}

class SkeletonWriter {
  public:
    SkeletonWriter(RibWriter& w, const Skeleton& s) : w_(w), s_(s) {}

    bool canWrite() const {
        // A depth of 0 marks a limb unreachable from the world (bad parent index or cycle), which
        // writeLimbs would never emit. Names must be unique and quotable, since the reader rejects
        // a repeated name.
        const std::vector<int> depth = s_.depths();
        std::unordered_set<std::string_view> names;
        for (std::size_t i = 0; i < s_.limbs.size(); ++i) {
            const std::string& name = s_.limbs[i].name;
            if (breaksLine(name) || !names.insert(name).second) return false;
            if (depth[i] == 0 || depth[i] > kMaxLimbDepth) return false;
        }
        for (const SkeletonLight& light : s_.lights) {
            for (const std::string& token : light.tokens) {
                // Light tokens are written verbatim and may keep their quotes, so only line
                // breaks, the 0x1a byte and NUL are refused.
                if (token.find_first_of(std::string_view("\r\n\x1a\0", 4)) != std::string::npos) {
                    return false;
                }
            }
        }
        return true;
    }

    void write() {
        w_.writeText("version 3.03\n");
        w_.writeText("ConcatTransform [\n");
        for (int row = 0; row < 4; ++row) {
            // The camera's 16 floats are written four per line, row by row.
            const float* r = &s_.camera[static_cast<std::size_t>(row * 4)];
            w_.writeIndent(1);
            w_.writef("%f %f %f %f \n", r[0], r[1], r[2], r[3]);
        }
        w_.writeText("]\n");
        w_.writeText("WorldBegin\n");
        if (s_.lights.empty()) {
            for (std::string_view line : kDefaultLights) at(1, line);
        } else {
            for (const SkeletonLight& light : s_.lights) writeLight(light);
        }
        // A limb named _World stands for the outer block itself.
        const bool wrapped = s_.findLimb(kWrapperName) < 0;
        const int base = wrapped ? 2 : 1;
        if (wrapped) {
            at(1, "AttributeBegin\n");
            at(2, "Attribute \"identifier\" \"name\" \"_World\"\n");
        }
        writeLimbs(base);
        if (wrapped) at(1, "AttributeEnd\n");
        w_.writeText("WorldEnd\n");
    }

  private:
    void at(int level, std::string_view text) {
        w_.writeIndent(level);
        w_.writeText(text);
    }

    void writeLight(const SkeletonLight& light) {
        // The tokens are written back exactly as they were stored, then from and to if set.
        w_.writeIndent(1);
        w_.writeText("LightSource");
        for (const std::string& token : light.tokens) {
            w_.writeChar(' ');
            w_.writeText(token);
        }
        if (light.from)
            w_.writef(" \"from\" [ %f %f %f ]", (*light.from)[0], (*light.from)[1],
                      (*light.from)[2]);
        if (light.to)
            w_.writef(" \"to\" [ %f %f %f ]", (*light.to)[0], (*light.to)[1], (*light.to)[2]);
        w_.writeNewline();
    }

    void writePose(int level, const ArtVector& a) {
        // Translate, Rotate Y, Rotate X, Rotate Z, Scale is the order PoseBuilder numbers as
        // stages 1 to 5. Writing in this order lets the reader recover the pose field by field
        // instead of decomposing the matrix.
        w_.writeIndent(level);
        w_.writef("Translate %f %f %f\n", a[ArtVector::kTranslateX], a[ArtVector::kTranslateY],
                  a[ArtVector::kTranslateZ]);
        w_.writeIndent(level);
        w_.writef("Rotate %f 0 1 0\n", a[ArtVector::kRotateY]);
        w_.writeIndent(level);
        w_.writef("Rotate %f 1 0 0\n", a[ArtVector::kRotateX]);
        w_.writeIndent(level);
        w_.writef("Rotate %f 0 0 1\n", a[ArtVector::kRotateZ]);
        w_.writeIndent(level);
        w_.writef("Scale %f %f %f\n", a[ArtVector::kScaleX], a[ArtVector::kScaleY],
                  a[ArtVector::kScaleZ]);
    }

    // AttributeBegin, the name, the pose and the marker; the children and
    // AttributeEnd follow.
    void openLimb(const Limb& limb, int level) {
        // The limb's block starts at `level`, its name and pose one level deeper, and its marker
        // block two deeper. Because the name comes before the pose lines, the reader already knows
        // the limb when the transforms arrive.
        at(level, "AttributeBegin\n");
        w_.writeIndent(level + 1);
        w_.writef("Attribute \"identifier\" \"name\" \"%s\"\n", limb.name.c_str());
        writePose(level + 1, limb.pose);
        const int m = level + 2;
        at(level + 1, "TransformBegin\n");
        writePose(m, limb.markerPose);
        // A limb without a colour is written as black, which writtenComponent turns into 1/256 per
        // component.
        const std::array<float, 3> rgb = limb.color.value_or(std::array<float, 3>{0, 0, 0});
        w_.writeIndent(m);
        w_.writef("Color [ %f %f %f ]\n", writtenComponent(rgb[0]), writtenComponent(rgb[1]),
                  writtenComponent(rgb[2]));
        at(m, "PointsPolygons [\n");
        at(m + 1, "3 3 3 3\n");
        at(m, "] [\n");
        for (const auto& face : kMarkerFaces) {
            w_.writeIndent(m + 1);
            w_.writef("%d %d %d\n", face[0], face[1], face[2]);
        }
        at(m, "] \"P\" [\n");
        for (const Vec3& p : limb.marker) {
            w_.writeIndent(m + 1);
            w_.writef("%f %f %f\n", p[0], p[1], p[2]);
        }
        at(m, "]\n");
        at(level + 1, "TransformEnd\n");
    }

    // Depth first in child order, without recursion.
    void writeLimbs(int base) {
        // canWrite has made every parent either -1 or a valid index, so `parent + 1` indexes
        // within kids.
        std::vector<std::vector<int>> kids(s_.limbs.size() + 1);
        for (std::size_t i = 0; i < s_.limbs.size(); ++i) {
            kids[static_cast<std::size_t>(s_.limbs[i].parent + 1)].push_back(static_cast<int>(i));
        }
        struct Open {
            int limb;
            std::size_t next;
        };
        std::vector<Open> open;
        const auto enter = [&](int limb) {
            openLimb(s_.limbs[static_cast<std::size_t>(limb)],
                     base + static_cast<int>(open.size()));
            open.push_back({limb, 0});
        };
        for (int top : kids[0]) {
            enter(top);
            while (!open.empty()) {
                Open& o = open.back();
                const std::vector<int>& mine = kids[static_cast<std::size_t>(o.limb + 1)];
                if (o.next < mine.size()) {
                    // The index is taken and incremented before enter pushes, so `o` is not used
                    // after the stack may have grown.
                    enter(mine[o.next++]);
                } else {
                    open.pop_back();
                    // After the pop, open.size() is the closed limb's own level, so AttributeEnd
                    // lines up with its AttributeBegin.
                    at(base + static_cast<int>(open.size()), "AttributeEnd\n");
                }
            }
        }
    }

    RibWriter& w_;
    const Skeleton& s_;
};

// The transform statements of one block, kept both as a product and, while
// they are the five pose lines in their order, as the pose they spell.
class PoseBuilder {
  public:
    // Stages go 1 translate, 2 rotate Y, 3 rotate X, 4 rotate Z, 5 scale. spell accepts only a
    // stage later than the last one seen. Translate then Scale keeps the spelled pose with default
    // rotations, while Scale then Translate falls back to decomposing the matrix.
    void translate(const float* v) {
        spell(1, {{ArtVector::kTranslateX, v[0]},
                  {ArtVector::kTranslateY, v[1]},
                  {ArtVector::kTranslateZ, v[2]}});
        apply(translationMatrix(v[0], v[1], v[2]));
    }
    void rotate(const float* v) {
        // The axes are compared exactly, so "Rotate 30 0 1 0" sets kRotateY to 30. Any other axis
        // leaves the pose to decompose().
        if (v[1] == 0 && v[2] == 1 && v[3] == 0) {
            spell(2, {{ArtVector::kRotateY, v[0]}});
        } else if (v[1] == 1 && v[2] == 0 && v[3] == 0) {
            spell(3, {{ArtVector::kRotateX, v[0]}});
        } else if (v[1] == 0 && v[2] == 0 && v[3] == 1) {
            spell(4, {{ArtVector::kRotateZ, v[0]}});
        } else {
            spelled_ = false;
        }
        apply(rotationMatrix(v[0], v[1], v[2], v[3]));
    }
    void scale(const float* v) {
        spell(5,
              {{ArtVector::kScaleX, v[0]}, {ArtVector::kScaleY, v[1]}, {ArtVector::kScaleZ, v[2]}});
        apply(scaleMatrix(v[0], v[1], v[2]));
    }
    // An arbitrary matrix can't be spelled as pose fields, so both concat and set switch pose() to
    // decomposition.
    void concat(const Mat4& m) {
        spelled_ = false;
        apply(m);
    }
    void set(const Mat4& m) {
        spelled_ = false;
        matrix_ = m;
    }

    const Mat4& matrix() const { return matrix_; }
    ArtVector pose() const { return spelled_ ? pose_ : decompose(matrix_); }

  private:
    struct Entry {
        std::size_t index;
        float value;
    };
    void spell(int stage, std::initializer_list<Entry> entries) {
        // A repeated or out-of-order stage ends spelling for good, since nothing sets spelled_
        // back to true.
        if (stage <= stage_) {
            spelled_ = false;
            return;
        }
        stage_ = stage;
        for (const Entry& e : entries) pose_[e.index] = e.value;
    }
    // A statement's matrix goes in front: CTM' = T . CTM.
    void apply(const Mat4& m) { matrix_ = matMul(m, matrix_); }

    Mat4 matrix_ = identityMatrix();
    ArtVector pose_;
    int stage_ = 0;
    // A block with no transforms stays spelled at stage 0 and yields a default pose.
    bool spelled_ = true;
};

class SkeletonReader {
  public:
    SkeletonReader(StreamFile& file, std::string& error) : error_(error) { lexer_.setInput(&file); }

    bool read(Skeleton& out) {
        for (Token t = lexer_.nextToken(); t; t = lexer_.nextToken()) {
            // Values that no statement took are passed over.
            if (!t.is(TokenKind::Word) || isParameterToken(t)) continue;
            std::string keyword(t.text());
            // Keywords are lowercased, so statements match regardless of case.
            for (char& c : keyword) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            if (keyword == "worldend") {
                if (!blocks_.empty())
                    return fail("WorldEnd inside " + std::to_string(blocks_.size()) +
                                " open blocks");
                worldEnded_ = true;
                // Anything after WorldEnd is not read.
                break;
            }
            if (!statement(keyword)) return false;
        }
        if (!worldBegun_) return fail("No WorldBegin in the skeleton file");
        // A file may end without WorldEnd only when every block is closed.
        if (!worldEnded_ && !blocks_.empty()) {
            return fail("The skeleton file ends inside " + std::to_string(blocks_.size()) +
                        " open blocks");
        }
        // The camera is the product of the transforms that came before WorldBegin, outside any
        // block. `out` is replaced only on success.
        skeleton_.camera = camera_.matrix();
        out = std::move(skeleton_);
        return true;
    }

  private:
    struct Block {
        bool transform = false;  // TransformBegin, else AttributeBegin
        bool named = false;      // an identifier was given
        bool marker = false;     // the marker block of `limb`
        int limb = -1;           // the limb this block is, or whose marker it is
        PoseBuilder pose;
    };

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // The limb that encloses the current statement, or -1.
    int enclosingLimb() const {
        // Marker blocks carry their limb as well, so a named block inside a marker block gets that
        // limb as parent.
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            if (it->limb >= 0) return it->limb;
        }
        return -1;
    }

    // The pose the current block's transforms go to: a limb's own block or a
    // marker block; else none (they are read and dropped).
    PoseBuilder* poseTarget() {
        // Before WorldBegin, top-level transforms build the camera; after it they are dropped.
        // Inside blocks, only a named limb's attribute block or its marker block collects
        // transforms. A transform that comes before the name in its block is therefore dropped.
        if (blocks_.empty()) return worldBegun_ ? nullptr : &camera_;
        Block& b = blocks_.back();
        if (b.limb < 0) return nullptr;
        if (b.marker || (!b.transform && b.named)) return &b.pose;
        return nullptr;
    }

    bool numbers(const char* name, float* v, int count) {
        // Brackets around the numbers are optional. Fewer numbers than required fails with the
        // statement's name.
        if (readNumbers(lexer_, v, count, Brackets::Optional) == count) return true;
        return fail(std::string(name) + " needs " + std::to_string(count) + " numbers");
    }

    void skipParameters() {
        for (Token t = lexer_.nextToken(); t; t = lexer_.nextToken()) {
            if (t.kind == TokenKind::CloseBracket) continue;
            // The first token that is not a parameter is pushed back so the main loop reads it as
            // the next keyword.
            if (!isParameterToken(t)) {
                lexer_.ungetToken();
                return;
            }
        }
    }

    bool statement(const std::string& keyword) {
        // Sixteen slots fit the largest statement, a 4x4 matrix.
        float v[16];
        if (keyword == "worldbegin") {
            worldBegun_ = true;
        } else if (keyword == "attributebegin" || keyword == "transformbegin") {
            return open(keyword == "transformbegin");
        } else if (keyword == "attributeend" || keyword == "transformend") {
            return close(keyword == "transformend");
        } else if (keyword == "attribute") {
            return attribute();
        } else if (keyword == "translate") {
            if (!numbers("Translate", v, 3)) return false;
            if (PoseBuilder* p = poseTarget()) p->translate(v);
        } else if (keyword == "rotate") {
            if (!numbers("Rotate", v, 4)) return false;
            if (PoseBuilder* p = poseTarget()) p->rotate(v);
        } else if (keyword == "scale") {
            if (!numbers("Scale", v, 3)) return false;
            if (PoseBuilder* p = poseTarget()) p->scale(v);
        } else if (keyword == "concattransform" || keyword == "transform") {
            if (!numbers(keyword == "transform" ? "Transform" : "ConcatTransform", v, 16))
                return false;
            Mat4 m;
            for (std::size_t i = 0; i < 16; ++i) m[i] = v[i];
            // Transform replaces the block's matrix, while ConcatTransform multiplies onto it.
            if (PoseBuilder* p = poseTarget()) keyword == "transform" ? p->set(m) : p->concat(m);
        } else if (keyword == "identity") {
            if (PoseBuilder* p = poseTarget()) p->set(identityMatrix());
        } else if (keyword == "lightsource") {
            return light();
        } else if (keyword == "color" && inMarker()) {
            if (!numbers("Color", v, 3)) return false;
            limbAt(blocks_.back().limb).color = std::array<float, 3>{v[0], v[1], v[2]};
        } else if (keyword == "pointspolygons" && inMarker()) {
            return markerPoints();
        } else {
            skipParameters();
        }
        return true;
    }

    bool inMarker() const { return !blocks_.empty() && blocks_.back().marker; }
    Limb& limbAt(int i) { return skeleton_.limbs[static_cast<std::size_t>(i)]; }

    bool open(bool transform) {
        // The nesting depth is capped at kMaxSkeletonBlockDepth.
        if (blocks_.size() >= static_cast<std::size_t>(kMaxSkeletonBlockDepth)) {
            return fail("Blocks nested deeper than " + std::to_string(kMaxSkeletonBlockDepth));
        }
        Block b;
        b.transform = transform;
        if (transform && !blocks_.empty()) {
            Block& parent = blocks_.back();
            // Only the first TransformBegin directly inside a named limb block becomes the marker.
            // Later TransformBegin blocks in that limb are plain and their transforms are dropped.
            if (!parent.transform && parent.named && parent.limb >= 0 &&
                !hasMarker_[static_cast<std::size_t>(parent.limb)]) {
                hasMarker_[static_cast<std::size_t>(parent.limb)] = true;
                b.marker = true;
                b.limb = parent.limb;
            }
        }
        blocks_.push_back(std::move(b));
        return true;
    }

    bool close(bool transform) {
        const char* name = transform ? "TransformEnd" : "AttributeEnd";
        if (blocks_.empty()) return fail(std::string(name) + " without a block to end");
        Block& b = blocks_.back();
        // AttributeEnd must close an AttributeBegin and TransformEnd a TransformBegin.
        if (b.transform != transform) {
            return fail(std::string(name) + (b.transform ? " ends a TransformBegin block"
                                                         : " ends an AttributeBegin block"));
        }
        // The pose is committed only when the block closes, so a block left open at WorldEnd or
        // end of file never sets it.
        if (b.marker) {
            limbAt(b.limb).markerPose = b.pose.pose();
        } else if (b.named && b.limb >= 0) {
            limbAt(b.limb).pose = b.pose.pose();
        }
        blocks_.pop_back();
        return true;
    }

    bool attribute() {
        // Attribute "identifier" "name" "limb" (the name may be bracketed);
        // any other attribute is passed over.
        std::vector<std::string> words;
        for (Token t = lexer_.nextToken(); t; t = lexer_.nextToken()) {
            // Brackets are skipped, so `"name" ["leg"]` is read the same as `"name" "leg"`. Only
            // the first three values are kept.
            if (t.is(TokenKind::OpenBracket) || t.is(TokenKind::CloseBracket)) continue;
            if (!isParameterToken(t)) {
                lexer_.ungetToken();
                break;
            }
            if (words.size() < 3) words.emplace_back(t.text());
        }
        if (words.size() < 3 || words[0] != "\"identifier\"" || words[1] != "\"name\"" ||
            words[2].empty() || words[2][0] != '"') {
            // Any attribute other than a quoted identifier name is accepted and ignored.
            return true;
        }
        const std::string name(withoutQuotes(words[2]));
        if (blocks_.empty() || blocks_.back().transform) {
            return fail("Limb \"" + name + "\" is not in an attribute block of its own");
        }
        Block& b = blocks_.back();
        if (b.named) return fail("Two names in one attribute block: \"" + name + "\"");
        b.named = true;
        const int parent = enclosingLimb();
        // A top-level _World block is marked as named but creates no limb. Its b.limb stays -1, so
        // limbs inside it get parent -1.
        if (name == kWrapperName && parent < 0) return true;
        if (!indexByName_.emplace(name, static_cast<int>(skeleton_.limbs.size())).second) {
            return fail("Limb name \"" + name + "\" is used twice");
        }
        Limb limb;
        limb.name = name;
        limb.parent = parent;
        b.limb = static_cast<int>(skeleton_.limbs.size());
        skeleton_.limbs.push_back(std::move(limb));
        // hasMarker_ runs parallel to skeleton_.limbs, one entry per limb.
        hasMarker_.push_back(false);
        return true;
    }

    bool light() {
        SkeletonLight light;
        for (Token t = lexer_.nextToken(); t; t = lexer_.nextToken()) {
            // Every parameter token, including close brackets and any "from"/"to" pair, is kept
            // verbatim in tokens. from and to are never filled here.
            if (!(t.is(TokenKind::CloseBracket) || isParameterToken(t))) {
                lexer_.ungetToken();
                break;
            }
            light.tokens.emplace_back(t.text());
        }
        skeleton_.lights.push_back(std::move(light));
        return true;
    }

    bool markerPoints() {
        Limb& limb = limbAt(blocks_.back().limb);
        std::vector<std::int32_t> ignored;
        // The two integer arrays, vertex counts and vertex indices, are read and discarded. The
        // writer always emits the fixed marker faces, so they carry nothing to keep.
        readIntArray(lexer_, ignored);
        readIntArray(lexer_, ignored);
        std::vector<float> points;
        bool found = false;
        readParameterList(lexer_, [&](std::string_view name) {
            if (name != "P") return false;
            found = readFloatArray(lexer_, points);
            return true;
        });
        // Exactly four points of three coordinates each are required. For example, 9 values fails
        // with "has 9 coordinates, not 12".
        if (!found || points.size() != 12) {
            return fail("The marker of limb \"" + limb.name + "\" has " +
                        std::to_string(points.size()) + " coordinates, not 12");
        }
        for (std::size_t i = 0; i < 4; ++i)
            limb.marker[i] = {points[i * 3], points[i * 3 + 1], points[i * 3 + 2]};
        return true;
    }

    RibLexer lexer_{LexerDialect::Batch};
    std::string& error_;
    Skeleton skeleton_;
    PoseBuilder camera_;
    std::vector<Block> blocks_;
    std::vector<bool> hasMarker_;
    std::unordered_map<std::string, int> indexByName_;
    bool worldBegun_ = false;
    bool worldEnded_ = false;
};

}  // namespace

bool writeSkeletonFile(RibWriter& writer, const Skeleton& skeleton) {
    SkeletonWriter w(writer, skeleton);
    // The checks run before any output, so a skeleton that can't be written produces no text.
    if (!w.canWrite()) return false;
    w.write();
    return !writer.failed();
}

bool readSkeletonFile(StreamFile& file, Skeleton& skeleton, std::string& error) {
    SkeletonReader reader(file, error);
    // On failure, the error text is set and `skeleton` is left as it was.
    return reader.read(skeleton);
}

}  // namespace vorn
