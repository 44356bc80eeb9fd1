#include "convert/dxf_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/rib/number_scan.h"
#include "core/statement_args.h"
#include "core/rib/text_util.h"

namespace vorn {
namespace {

// The layer's colour number, on the atom of its quoted name.
constexpr PropertyKey kLayerColour = 33;

struct Point {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Point&) const = default;
};

// The DXF colour numbers 1 to 8; 0 is black, 9 and above white.
void colourOf(int number, float rgb[3]) {
    static constexpr float kColours[9][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}};
    // A negative number is a layer switched off; its colour is the same.
    const long long n = number < 0 ? -static_cast<long long>(number) : number;
    for (int c = 0; c < 3; ++c) rgb[c] = n <= 8 ? kColours[n][c] : 1.0f;
}

// The comment label of a group code.
const char* labelOf(int code) {
    switch (code) {
        case 1: return "TEXT";
        case 2: return "NAME0";
        case 3: return "NAME1";
        case 4: return "NAME2";
        case 5: return "HANDLE";
        case 6: return "LTYPE";
        case 7: return "STYLE";
        case 9: return "VNAME";
        case 38: return "ELEVATN";
        case 39: return "THICKNS";
        case 49: return "REPEAT";
        case 62: return "COLOR";
        case 66: return "ENTSFLW";
        case 70: return "FLAGS";
        case 210: return "EXTRUDX";
        case 220: return "EXTRUDY";
        case 230: return "EXTRUDZ";
        default: break;
    }
    if (code >= 10 && code <= 18) return "P";
    if (code >= 20 && code <= 28) return "Y";
    if (code >= 30 && code <= 37) return "Z";
    if (code >= 40 && code <= 48) return "FLOAT";
    if (code >= 50 && code <= 58) return "ANGLE";
    if (code >= 71 && code <= 78) return "INT";
    return "OTHER";
}

// A layer name as a quoted RIB name: a blank, "," or "/" after an ASCII
// character becomes "_".
std::string layerName(std::string_view value) {
    std::string name = "\"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (i > 0 && static_cast<unsigned char>(value[i - 1]) < 0x80 &&
            (c == ' ' || c == ',' || c == '/')) {
            c = '_';
        }
        name += c;
    }
    return name + "\"";
}

class DxfReader {
  public:
    DxfReader(BatchContext& ctx) : ctx_(ctx), lexer_(ctx.lexer), w_(ctx.writer) {}

    // False on a failure that ends the job.
    bool run();

  private:
    struct Pair {
        int code = -1;
        std::string value;
    };

    bool readPair();
    void unreadPair() { pushedBack_ = true; }
    Point readPoint();

    // The indentation: one level for each block really open.
    int depth() const {
        return (worldOpen_ ? 1 : 0) + (firstLayer_ ? 0 : 1) + (colourOpen_ ? 1 : 0) + inner_;
    }
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void comment();
    void sceneHead();
    void endEntities();
    void endUnclosedEntities();
    void changeLayer(std::string_view value);
    void openColourBlock(int number);
    void closeColourBlock();
    void changeColour(int number);
    bool entityPair();
    void face(bool solid);
    bool polyline();

    BatchContext& ctx_;
    RibLexer& lexer_;
    RibWriter& w_;
    Pair pair_;
    bool pushedBack_ = false;
    bool ended_ = false;

    int inner_ = 0;  // inside a list (matrix, points) of the current block
    std::string section_;
    std::string label_;
    std::string layer_;        // the current layer, quoted
    bool firstLayer_ = true;   // no layer block open yet
    bool colourOpen_ = false;  // a colour block is open
    int colourBlock_ = 0;      // its colour number
    std::string tableName_;    // inside a TABLE: the table's name
    bool worldOpen_ = false;
    bool unclosedReported_ = false;
};

// A pair is two lines: the group code ("%d") and the value, with trailing
// blanks and line ends removed.
bool DxfReader::readPair() {
    if (pushedBack_) {
        pushedBack_ = false;
        return true;
    }
    if (ended_ || !lexer_.nextLine()) return false;
    pair_.code = -1;
    scanInt(lexer_.line(), pair_.code);
    if (!lexer_.nextLine()) {
        pair_.value.clear();
        ended_ = true;
        return true;
    }
    std::string_view value = lexer_.line();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    pair_.value.assign(value);
    return true;
}

// The point of a coordinate pair with code c (10-18): x from it, y and z from
// the pairs c + 10 and c + 20 when they follow (0 otherwise).
Point DxfReader::readPoint() {
    Point p;
    const int c = pair_.code;
    scanFloat(pair_.value, p.x);
    if (readPair()) {
        if (pair_.code == c + 10) {
            scanFloat(pair_.value, p.y);
            if (readPair()) {
                if (pair_.code == c + 20) {
                    scanFloat(pair_.value, p.z);
                } else {
                    unreadPair();
                }
            }
        } else {
            unreadPair();
        }
    }
    return p;
}

void DxfReader::line(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    w_.writeIndent(depth());
    w_.writeText(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                                 sizeof buffer - 1)));
}

// The current pair as a comment line, labelled by its code (or the label
// already chosen).
void DxfReader::comment() {
    if (pair_.code == 999) {
        w_.writeIndent(depth());
        w_.writeText("#" + pair_.value + "\n");
        label_.clear();
        return;
    }
    std::string value = pair_.value;
    if (label_.empty()) {
        label_ = labelOf(pair_.code);
        if (pair_.code >= 10 && pair_.code <= 18) {
            const Point p = readPoint();
            char text[160];
            std::snprintf(text, sizeof text, "%f %f %f", p.x, p.y, p.z);
            value = text;
        }
    }
    w_.writeIndent(depth());
    std::string head = "#" + label_;
    if (head.size() < 9) head.resize(9, ' ');
    w_.writeText(head);
    w_.writeText(value);
    w_.writeNewline();
    label_.clear();
}

void DxfReader::sceneHead() {
    line("Translate 0 0 10\n");
    line("Rotate 30 0 1 0\n");
    line("Scale 1 1 -1\n");
    line("WorldBegin\n");
    worldOpen_ = true;
    if (ctx_.chain.dxfDialect) {
        line("Rotate 180 0 1 0\n");
        line("Rotate -90 1 0 0\n");
        line("Scale 0.0016633 0.0016633 0.0016633\n");
    } else {
        line("ConcatTransform [\n");
        ++inner_;
        line("1 0 0 0\n");
        line("0 0 -1 0\n");
        line("0 1 0 0\n");
        line("0 0 0 1\n");
        --inner_;
        line("]\n");
    }
}

void DxfReader::closeColourBlock() {
    if (!colourOpen_) return;
    colourOpen_ = false;
    colourBlock_ = 0;
    line("AttributeEnd\n");
}

void DxfReader::openColourBlock(int number) {
    float rgb[3];
    colourOf(number, rgb);
    line("AttributeBegin\n");
    colourOpen_ = true;
    colourBlock_ = number;
    std::string group = layer_.empty() ? std::string("\"") : layer_.substr(0, layer_.size() - 1);
    line("Attribute \"identifier\" \"shadinggroup\" %sshade\"\n", group.c_str());
    line("Color %f %f %f\n", rgb[0], rgb[1], rgb[2]);
}

void DxfReader::endEntities() {
    closeColourBlock();
    if (!firstLayer_) {
        firstLayer_ = true;
        layer_.clear();
        line("AttributeEnd\n");
    }
    if (worldOpen_) {
        worldOpen_ = false;
        line("WorldEnd\n");
    }
}

// An ENTITIES section that another section or the end of the file follows
// without its ENDSEC: its blocks are closed there.
void DxfReader::endUnclosedEntities() {
    if (section_ != "ENTITIES") return;
    if (!unclosedReported_) {
        ctx_.log.append("ENTITIES section without ENDSEC closed");
        unclosedReported_ = true;
    }
    endEntities();
    section_.clear();
}

void DxfReader::changeLayer(std::string_view value) {
    const std::string name = layerName(value);
    if (!firstLayer_ && name == layer_) return;
    if (!firstLayer_) {
        closeColourBlock();
        firstLayer_ = true;
        line("AttributeEnd\n");
    }
    layer_ = name;
    line("AttributeBegin\n");
    firstLayer_ = false;
    line("Attribute \"identifier\" \"name\" %s\n", layer_.c_str());
    AtomHeap& heap = *ctx_.heap;
    const Atom atom = heap.find(layer_);
    if (atom != 0 && heap.hasProperty(atom, kLayerColour)) {
        openColourBlock(static_cast<int>(heap.assocget(atom, kLayerColour)));
    }
}

void DxfReader::changeColour(int number) {
    if (colourOpen_ ? number == colourBlock_ : number == 0) return;
    closeColourBlock();
    if (number != 0) openColourBlock(number);
}

// A pair inside an entity that the entity itself does not use: the layer and
// colour change; anything else is kept as a comment. False at the next
// entity (code 0), which is left for the caller.
bool DxfReader::entityPair() {
    if (pair_.code == 0) {
        unreadPair();
        return false;
    }
    if (pair_.code == 8) {
        changeLayer(pair_.value);
    } else if (pair_.code == 62) {
        int number = 0;
        scanInt(pair_.value, number);
        changeColour(number);
    } else {
        comment();
    }
    return true;
}

// SOLID and 3DFACE: corners 10 to 13 as one Polygon. A 3DFACE whose fourth
// corner repeats the third is a triangle.
void DxfReader::face(bool solid) {
    Point corners[4];
    bool have[4] = {false, false, false, false};
    while (readPair()) {
        const int code = pair_.code;
        if (code >= 10 && code <= 13) {
            corners[code - 10] = readPoint();
            have[code - 10] = true;
        } else if (solid && code == 39) {
            // thickness: not used
        } else if (!entityPair()) {
            break;
        }
    }
    int count = 0;
    while (count < 4 && have[count]) ++count;
    if (count == 0) return;
    // A SOLID's corners are drawn in the order 10, 11, 13, 12: the third and
    // fourth swap places in the polygon.
    if (solid && count == 4) std::swap(corners[2], corners[3]);
    if (count == 4 && !solid && corners[3] == corners[2]) count = 3;
    std::string text = "Polygon \"P\" [";
    char value[160];
    for (int k = 0; k < count; ++k) {
        std::snprintf(value, sizeof value, " %f %f %f", corners[k].x, corners[k].y, corners[k].z);
        text += value;
    }
    text += " ]\n";
    w_.writeIndent(depth());
    w_.writeText(text);
}

// A POLYLINE with its VERTEX entities up to SEQEND: a polygon mesh (flag 16)
// becomes a bilinear PatchMesh, a polyface mesh (flag 64) PointsPolygons;
// other polylines write nothing. False when a polyface mesh has more
// vertices than the vertex capacity.
bool DxfReader::polyline() {
    int flags = 0;
    int rows = 0;
    int columns = 0;
    while (readPair()) {
        const int code = pair_.code;
        if (code >= 10 && code <= 18) {
            readPoint();
        } else if (code == 66 || (code >= 73 && code <= 75)) {
            // entities follow; smooth-surface counts: not used
        } else if (code == 70) {
            scanInt(pair_.value, flags);
        } else if (code == 71) {
            scanInt(pair_.value, rows);
        } else if (code == 72) {
            scanInt(pair_.value, columns);
        } else if (!entityPair()) {
            break;
        }
    }
    std::vector<Point> points;
    std::vector<std::vector<int>> faces;
    const bool mesh = (flags & 16) != 0;
    const bool polyface = !mesh && (flags & 64) != 0;
    const std::size_t capacity = static_cast<std::size_t>(ctx_.capacities.vertices);
    bool ok = true;
    // The VERTEX entities.
    while (readPair()) {
        if (pair_.code != 0) {
            comment();
            continue;
        }
        if (pair_.value != "VERTEX") {
            if (pair_.value != "SEQEND") unreadPair();
            break;
        }
        Point p;
        int vertexFlags = 0;
        int index[4] = {0, 0, 0, 0};
        while (readPair()) {
            const int code = pair_.code;
            if (code == 0) {
                unreadPair();
                break;
            }
            if (code >= 10 && code <= 18) {
                p = readPoint();
            } else if (code == 70) {
                scanInt(pair_.value, vertexFlags);
            } else if (code >= 71 && code <= 74) {
                scanInt(pair_.value, index[code - 71]);
            } else if (code != 8 && code != 62) {
                comment();
            }
        }
        if (mesh && (vertexFlags & 64) != 0) {
            points.push_back(p);
        } else if (polyface && (vertexFlags & 192) == 192) {
            if (points.size() >= capacity) {
                if (ok) ctx_.log.append("Too many points");
                ok = false;
                continue;
            }
            points.push_back(p);
        } else if (polyface && (vertexFlags & 128) != 0) {
            // A face record: vertex numbers from 1, negative for an invisible
            // edge, 0 for an unused fourth corner.
            std::vector<int> corners;
            for (int v : index) {
                // Vertex numbers beyond any mesh are kept as "missing".
                const long long a = v < 0 ? -static_cast<long long>(v) : v;
                if (v != 0) corners.push_back(a > 0x7FFFFFFF ? -1 : static_cast<int>(a - 1));
            }
            faces.push_back(std::move(corners));
        }
    }
    if (!ok) return false;
    if (mesh) {
        if (rows < 2 || columns < 2 || points.size() != static_cast<std::size_t>(rows) * columns) {
            ctx_.log.printf("Polygon mesh of %d x %d with %zu vertices dropped", rows, columns,
                            points.size());
            return true;
        }
        // The vertices come row by row along N (group 72), which is the
        // direction that varies fastest: it is the mesh's first count.
        line("PatchMesh \"bilinear\" %d \"nonperiodic\" %d \"nonperiodic\" \"P\" [\n", columns,
             rows);
        ++inner_;
        for (const Point& q : points) line("%f %f %f\n", q.x, q.y, q.z);
        --inner_;
        line("]\n");
        return true;
    }
    if (!polyface) return true;
    // Faces with fewer than three corners or a corner beyond the vertices
    // cannot be drawn.
    std::size_t dropped = 0;
    std::vector<std::vector<int>> kept;
    for (std::vector<int>& f : faces) {
        bool valid = f.size() >= 3;
        for (int v : f) valid = valid && v >= 0 && static_cast<std::size_t>(v) < points.size();
        if (valid) {
            kept.push_back(std::move(f));
        } else {
            ++dropped;
        }
    }
    if (dropped > 0) ctx_.log.printf("Polyface mesh: %zu broken faces dropped", dropped);
    if (kept.empty()) return true;
    line("PointsPolygons [\n");
    w_.writeIndent(depth());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        w_.writef("%zu ", kept[i].size());
        if (i % 10 == 9 && i + 1 < kept.size()) {
            w_.writeNewline();
            w_.writeIndent(depth());
        }
    }
    w_.writeNewline();
    line("] [\n");
    for (const std::vector<int>& f : kept) {
        w_.writeIndent(depth());
        for (std::size_t k = 0; k < f.size(); ++k) w_.writef(k == 0 ? "%d" : " %d", f[k]);
        w_.writeNewline();
    }
    line("] \"P\" [\n");
    for (const Point& q : points) line("%f %f %f\n", q.x, q.y, q.z);
    line("]\n");
    return true;
}

bool DxfReader::run() {
    while (readPair()) {
        const int code = pair_.code;
        const std::string& value = pair_.value;
        if (code == 0 && value == "EOF") break;
        if (code == 0 && value == "SECTION") {
            endUnclosedEntities();
            if (!readPair()) break;
            if (pair_.code == 2 && pair_.value == "ENTITIES") {
                section_ = "ENTITIES";
                tableName_.clear();
                layer_.clear();
                sceneHead();
            } else if (pair_.code == 2) {
                section_ = pair_.value;
                label_ = pair_.value;
                comment();
            } else {
                label_ = "ENTITY";
                comment();
            }
            continue;
        }
        if (code == 0 && value == "ENDSEC") {
            if (section_ == "ENTITIES") {
                endEntities();
            } else if (section_ != "TABLES") {
                label_ = "ENTITY";
                comment();
            }
            section_.clear();
            continue;
        }
        if (section_ == "TABLES") {
            // The LAYER table gives the layers' colours.
            if (code == 0 && value == "TABLE") {
                comment();
                tableName_.clear();
                if (readPair()) {
                    if (pair_.code == 2) {
                        tableName_ = pair_.value;
                        comment();
                    } else {
                        unreadPair();
                    }
                }
                continue;
            }
            if (code == 0 && value == "ENDTAB") {
                comment();
                tableName_.clear();
                layer_.clear();
                continue;
            }
            if (tableName_ == "LAYER" && code == 2) {
                layer_ = layerName(value);
                continue;
            }
            if (tableName_ == "LAYER" && code == 62 && !layer_.empty()) {
                int number = 0;
                scanInt(value, number);
                AtomHeap& heap = *ctx_.heap;
                heap.assocset(heap.intern(layer_), kLayerColour, static_cast<std::uint32_t>(number));
                continue;
            }
            comment();
            continue;
        }
        if (section_ == "ENTITIES") {
            if (code == 0 && (value == "SOLID" || value == "3DFACE")) {
                face(value == "SOLID");
                continue;
            }
            if (code == 0 && value == "POLYLINE") {
                if (!polyline()) return false;
                continue;
            }
            if (code == 8) {
                changeLayer(value);
                continue;
            }
            if (code == 62) {
                int number = 0;
                scanInt(value, number);
                changeColour(number);
                continue;
            }
        }
        comment();
    }
    endUnclosedEntities();
    return true;
}

}  // namespace

std::string dxfOutputName(const std::string& inputName) {
    static constexpr std::string_view kMacSuffix = " (DXF\xAA)";
    if (endsWithIgnoringCase(inputName, ".dxf")) {
        return inputName.substr(0, inputName.size() - 4) + ".rib";
    }
    if (inputName.size() >= kMacSuffix.size() &&
        std::string_view(inputName).substr(inputName.size() - kMacSuffix.size()) == kMacSuffix) {
        return inputName.substr(0, inputName.size() - kMacSuffix.size()) + ".rib";
    }
    return inputName + ".ri1";
}

bool dxfToRib(BatchContext& ctx, const std::string& inputName) {
    StreamFile& in = ctx.input;
    in.close();
    if (!openInputFile(ctx, inputName)) return false;
    // Binary DXF starts with its sentinel line; only the text form is read.
    static constexpr std::string_view kBinarySentinel = "AutoCAD Binary DXF";
    std::string_view head = in.peek();
    if (head.substr(0, kBinarySentinel.size()) == kBinarySentinel) {
        ctx.log.printf("%s is a binary DXF file; only text DXF is read", inputName.c_str());
        in.close();
        return false;
    }
    const std::string outputName = dxfOutputName(inputName);
    StreamFile& out = ctx.output;
    out.close();
    out.setDirection(StreamFile::Direction::Write);
    if (!out.setName(outputName) || !out.open()) {
        ctx.log.printf("Cannot open %s", outputName.c_str());
        in.close();
        return false;
    }
    ctx.lexer.reset();
    ctx.writer.setOutput(&out);
    DxfReader reader(ctx);
    bool ok = reader.run();
    in.close();
    if (!out.close()) ok = false;
    if (ok) ctx.names.currentRibName = outputName;
    return ok;
}

}  // namespace vorn
