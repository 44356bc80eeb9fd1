/*
 * Builds and rewrites metaball files made of 586-byte records, with every number stored most
 * significant byte first. The mtb helpers encode numbers, lay out a fresh record (newRecord, then
 * setGeometry, then finishRecord once the total is known), and walk an existing record by a field
 * map to move it. convertToMetaballs interprets the current RIB with MetaballWriter installed,
 * which collects one Geometry per Cone; writeMetaballFile then emits a group begin, one cylinder
 * per Cone and a group end. linkmbCommand fills MetaballLinks, and MetaballFrames rewrites the
 * member's file each frame, moving the linked records through a PartChange whose matrix
 * partTransform builds and caches per part.
 */
#include "direct/metaballs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "core/attributes.h"
#include "core/mode_consumer.h"
#include "core/rib/number_scan.h"
#include "core/rib/text_util.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/transforms.h"
#include "direct/animation.h"
#include "direct/cast_table.h"
#include "direct/linked_figures.h"

namespace vorn {
namespace mtb {
namespace {

// Big-endian: put16(at, 0x1234) stores 0x12 and then 0x34.
void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Stores the IEEE bit pattern of the double, most significant byte first; memcpy reads the bits
// without a type-punning cast. getDouble reverses it exactly, so a round trip keeps every bit.
void putDouble(std::uint8_t* at, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

double getDouble(const std::uint8_t* at) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | at[i];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes the values back to back, 8 bytes each, so the caller must leave room for 8 ×
// values.size() bytes from `at`.
void putDoubles(std::uint8_t* at, std::initializer_list<double> values) {
    for (double v : values) {
        putDouble(at, v);
        at += 8;
    }
}

// The fixed words at the record's end; the fourth (offset 538) carries the
// record count in its upper half once the file is finished.
constexpr std::array<std::uint32_t, 15> kTrailer{
    0xDBEE4080, 0x4080DDD8, 0x05800000, 0x00000002, 0x0006B6DB, 0x0016DB6D, 0x00166DB6, 0xDB6D0357,
    0x60200345, 0xF15E0358, 0x54380402, 0xD3840402, 0x115A4080, 0x9A0A0357, 0xE2440403};

// One character per field of a record: '8' eight raw bytes, a digit that
// many raw bytes, 'f' a double, 'N' a direction, 'P' a point and 'C' a
// colour (three doubles each). It describes 666 bytes, more than a record
// holds: fields past the record's end are not there.
constexpr std::string_view kFieldMap =
    "8fNNNPNCCffffffffffffff8688888888888888888888884f8f8888888888888888888";

// These are indices into kFieldMap, not byte offsets. Walking the map, field 1 starts at byte 8
// (kFusionDomain), 7 at 136 (kDiffuse), 8 at 160 (kSpecular), 13 at 216 (kTransparency) and 20 at
// 272 (kGlow).
constexpr int kFusionField = 1;
constexpr int kDiffuseField = 7;
constexpr int kSpecularField = 8;
constexpr int kTransparencyField = 13;
constexpr int kGlowField = 20;

// Gives the size in bytes of one kFieldMap character. Any other character is read as a digit, so
// '8' gives 8, '6' gives 6 and '4' gives 4.
std::size_t fieldSize(char c) {
    switch (c) {
        case 'f':
            return 8;
        case 'N':
        case 'P':
        case 'C':
            return 24;
        default:
            return static_cast<std::size_t>(c - '0');
    }
}

// Replaces the x, y, z doubles at `at` by the row vector (x, y, z, w) times m, keeping only the
// first three columns. With w = 1 the translation row m[12..14] is added (points); with w = 0 it
// is ignored (directions). The fourth column is dropped, so no perspective divide happens.
void transform(std::uint8_t* at, const std::array<double, 16>& m, double w) {
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = getDouble(at + 8 * i);
    for (int j = 0; j < 3; ++j) {
        const auto col = static_cast<std::size_t>(j);
        putDouble(at + 8 * j, v[0] * m[col] + v[1] * m[4 + col] + v[2] * m[8 + col] + w * m[12 + col]);
    }
}

}  // namespace

// Fills the defaults for every record kind; bytes not written stay zero, including the records
// size at 518 and the count at 538. finishRecord must come later, because the trailer's fourth
// word lies on kRecordCount and is written here.
Record newRecord(std::uint16_t kind) {
    Record r{};
    std::uint8_t* p = r.data();
    // Only group begin and end get the group colour; every other kind, kSphere and kCube included,
    // gets a white diffuse colour.
    const bool group = kind == kGroupBegin || kind == kGroupEnd;
    put16(p, kind);
    put16(p + 2, 1);
    put32(p + 4, 0x00010000);
    putDouble(p + kFusionDomain, 1.5);
    // Default axes have length 30 along x, y and z; setGeometry replaces them for primitives.
    putDoubles(p + kFirstAxis, {30, 0, 0, 0, 30, 0, 0, 0, 30});
    // centre and direction stay zero
    if (group) {
        putDoubles(p + kDiffuse, {0.2, 0.4, 0.4});
    } else {
        putDoubles(p + kDiffuse, {1, 1, 1});
    }
    putDoubles(p + kSpecular, {1, 1, 1});
    putDoubles(p + 184, {1.0, 0, 0.7, 0.3});
    putDouble(p + kTransparency, 0);
    putDoubles(p + 224, {1.0, 64.0, 16.0, 0.7, 0.3, 0.3});
    putDouble(p + kGlow, 0);
    putDoubles(p + 280, {0, 0.3});
    put32(p + 300, 0xFFFFFFFF);
    put32(p + 304, 0x00010001);
    put16(p + 308, 1);
    put32(p + 310, 0x00010001);
    put32(p + 314, 0x00010001);
    for (std::size_t j = 0; j < 4; ++j) {
        std::uint8_t* block = p + 330 + 40 * j;
        put32(block, 0x00FF00FF);
        put16(block + 4, 0x00FF);
        put32(block + 12, 0x00640064);
        put16(block + 16, 100);
    }
    put32(p + 470, 0x00640064);
    put16(p + 474, 100);
    putDouble(p + 490, 0.5);
    putDouble(p + 506, 0.02);
    put32(p + 514, 0x0000A122);
    put32(p + 522, 0x00004080);
    // 15 words × 4 bytes from offset 526 end exactly at 586, the record's size.
    for (std::size_t i = 0; i < kTrailer.size(); ++i) put32(p + 526 + 4 * i, kTrailer[i]);
    return r;
}

// Writes the 15 doubles over bytes 16 to 135: the three axes, the centre at 88 and the direction
// at 112. It stops just before the diffuse colour at 136.
void setGeometry(Record& record, const Geometry& geometry) {
    std::uint8_t* p = record.data() + kFirstAxis;
    for (double v : geometry.values) {
        putDouble(p, v);
        p += 8;
    }
}

// The size at 518 falls in the gap newRecord leaves between its words at 514 and 522. The count
// replaces the upper half of the trailer's fourth word, so this must run after newRecord.
void finishRecord(Record& record, std::uint32_t recordsSize, std::uint16_t count) {
    put32(record.data() + kRecordsSize, recordsSize);
    put16(record.data() + kRecordCount, count);
}

// Worked example: height 2, radius 1 and M the identity give axes (45, 0, 0), (0, 45, 0), (0, 0,
// -45), centre (0, 0, -45) and a zero direction. Only the fourth vector has w = 1, so only the
// centre picks up M's translation. The arithmetic is done in float before widening to double.
Geometry coneGeometry(float height, float radius, const Mat4& current, const Mat4& worldBase) {
    const Mat4 m = matMul(current, worldBase);
    const float half = height / 2;
    const float vectors[5][4] = {
        {radius, 0, 0, 0}, {0, radius, 0, 0}, {0, 0, half, 0}, {0, 0, half, 1}, {0, 0, 0, 0}};
    Geometry g;
    std::size_t k = 0;
    for (const auto& v : vectors) {
        float r[3];
        for (std::size_t j = 0; j < 3; ++j) {
            r[j] = v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + v[3] * m[12 + j];
        }
        g.values[k++] = static_cast<double>(r[0]) * 45;
        g.values[k++] = static_cast<double>(r[1]) * 45;
        // z is negated as well as scaled; partTransform's 1/45 scale and z flip bring record
        // values back into the scene's frame before a part's matrix applies.
        g.values[k++] = static_cast<double>(r[2]) * -45;
    }
    return g;
}

std::uint16_t kindOf(const std::uint8_t* record) {
    return static_cast<std::uint16_t>(record[0] << 8 | record[1]);
}

// Walks kFieldMap, accumulating byte offsets; a field that would pass byte 586 ends the walk, so
// the map's trailing entries are never touched. 'P' fields use w = 1 and 'N' fields w = 0. Only
// the diffuse and specular colours and the three named scalars go through `change`; each is read,
// offered and written back, even when unchanged.
void moveRecord(std::uint8_t* record, const RecordChange& change) {
    const std::array<double, 16>& m = change.matrix();
    std::size_t at = 0;
    int field = 0;
    for (char c : kFieldMap) {
        const std::size_t size = fieldSize(c);
        if (at + size > kRecordSize) break;
        std::uint8_t* p = record + at;
        if (c == 'P') {
            transform(p, m, 1);
        } else if (c == 'N') {
            transform(p, m, 0);
        } else if (c == 'C' && (field == kDiffuseField || field == kSpecularField)) {
            double rgb[3] = {getDouble(p), getDouble(p + 8), getDouble(p + 16)};
            change.colour(field == kSpecularField, rgb);
            putDoubles(p, {rgb[0], rgb[1], rgb[2]});
        } else if (c == 'f' && (field == kFusionField || field == kTransparencyField || field == kGlowField)) {
            double value = getDouble(p);
            change.scalar(field == kFusionField         ? RecordChange::Scalar::FusionDomain
                          : field == kTransparencyField ? RecordChange::Scalar::Transparency
                                                        : RecordChange::Scalar::Glow,
                          value);
            putDouble(p, value);
        }
        at += size;
        ++field;
    }
}

// Shows only the named fields. Count and size are decoded big-endian from 538 and 518, so the
// output shows whatever finishRecord or the copied file left there.
std::string dumpRecord(const std::uint8_t* record, std::size_t number) {
    std::string text;
    char line[256];
    const auto triple = [&](const char* label, std::size_t at) {
        std::snprintf(line, sizeof line, "    %-12s %g %g %g\n", label, getDouble(record + at),
                      getDouble(record + at + 8), getDouble(record + at + 16));
        text += line;
    };
    std::snprintf(line, sizeof line, "record %zu kind %04X count %u size %u\n", number, kindOf(record),
                  static_cast<unsigned>(record[kRecordCount] << 8 | record[kRecordCount + 1]),
                  static_cast<unsigned>(static_cast<std::uint32_t>(record[kRecordsSize]) << 24 |
                                        static_cast<std::uint32_t>(record[kRecordsSize + 1]) << 16 |
                                        static_cast<std::uint32_t>(record[kRecordsSize + 2]) << 8 |
                                        record[kRecordsSize + 3]));
    text += line;
    std::snprintf(line, sizeof line, "    fusion       %g\n", getDouble(record + kFusionDomain));
    text += line;
    triple("first axis", kFirstAxis);
    triple("second axis", kFirstAxis + 24);
    triple("third axis", kFirstAxis + 48);
    triple("centre", kCentre);
    triple("direction", kDirection);
    triple("diffuse", kDiffuse);
    triple("specular", kSpecular);
    std::snprintf(line, sizeof line, "    transparency %g\n    glow         %g\n",
                  getDouble(record + kTransparency), getDouble(record + kGlow));
    text += line;
    return text;
}

}  // namespace mtb

// ---- linkmb

namespace {

// Hands back a token that starts the next command. A bracket is consumed rather than returned, and
// a null token means the input ended.
void leaveForReader(BatchContext& ctx, const Token& t) {
    if (t && !isParameterToken(t) && !t.isBracket()) ctx.lexer.ungetToken();
}

// The rest of the command from `t` on, brackets included; the next
// command's word is left for the reader.
void skipRest(BatchContext& ctx, Token t) {
    while (t && (isParameterToken(t) || t.isBracket())) t = ctx.lexer.nextToken();
    if (t) ctx.lexer.ungetToken();
}

}  // namespace

// Reads pairs of a quoted part name and a bracketed list of record numbers until the next token is
// not a string; that token is handed back. A bad index is logged and skipped without ending the
// list, while a token that is neither a number nor ']' ends the command at once. Later mentions of
// an index overwrite earlier ones: with linkmb "a" [1 2] "b" [2], record 2 belongs to b.
void linkmbCommand(BatchContext& ctx, std::string_view) {
    MetaballLinks& links = metaballLinksOf(ctx);
    RibLexer& lexer = ctx.lexer;
    Token t = lexer.nextToken();
    while (t.is(TokenKind::String)) {
        const Atom part = ctx.heap->intern(t.text());
        Token open = lexer.nextToken();
        if (!open.is(TokenKind::OpenBracket)) {
            const std::string found(open.text());
            ctx.log.printf("[ expected in linkMB, but found %s", found.c_str());
            skipRest(ctx, open);
            return;
        }
        for (Token i = lexer.nextToken(); i && !i.is(TokenKind::CloseBracket); i = lexer.nextToken()) {
            if (i.isBracket() || !isParameterToken(i)) {
                leaveForReader(ctx, i);
                return;
            }
            int index = 0;
            scanInt(i.text(), index);
            if (index < 0 || index > MetaballLinks::kMaxIndex) {
                const std::string text(i.text());
                ctx.log.printf("linkmb index %s out of range (0 to %d)", text.c_str(), MetaballLinks::kMaxIndex);
                continue;
            }
            const auto at = static_cast<std::size_t>(index);
            // Growing fills the gap with 0, which partOf reads as no part.
            if (links.parts.size() <= at) links.parts.resize(at + 1, 0);
            links.parts[at] = part;
        }
        t = lexer.nextToken();
    }
    if (t) lexer.ungetToken();
}

// ---- the metaball output

namespace {

// Mode 12: every Cone becomes a cylinder record, placed by the current
// matrix and the world's base matrix; nothing else is written.
class MetaballWriter final : public ModeConsumer {
public:
    // Sets conesAreRecords and leaves every other policy field at its default; the context is
    // ignored.
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.conesAreRecords = true;
        return p;
    }

    void quadric(BatchContext& ctx, const Quadric& q) override {
        if (q.kind != QuadricKind::Cone) return;
        // The counter rises before the limit check, so records() still reports the true total.
        // With 65534 Cones, records() is 65536 and convertToMetaballs rejects the scene rather
        // than writing a short file.
        ++primitives_;
        // Two records of the file are the group's begin and end.
        if (primitives_ > mtb::kMaxRecords - 2) return;
        // parameters[0] is taken as the height and parameters[1] as the radius.
        geometry_.push_back(mtb::coneGeometry(q.parameters[0], q.parameters[1], ctx.transforms.currentMatrix,
                                              ctx.transforms.cameraMatrix));
    }

    // Adds the group begin and end records around the primitives.
    std::size_t records() const { return primitives_ + 2; }
    const std::vector<mtb::Geometry>& geometry() const { return geometry_; }

private:
    std::size_t primitives_ = 0;
    std::vector<mtb::Geometry> geometry_;
};

// Closes whatever output was open, then writes the header and the records in order, each carrying
// the same size and count. Example: three Cones give 5 records, size 5 × 586 = 2930 and count 5.
bool writeMetaballFile(BatchContext& ctx, const MetaballWriter& writer, const std::string& name, bool debug) {
    StreamFile& out = ctx.output;
    out.close();
    out.setDirection(StreamFile::Direction::Write);
    if (!out.setName(name) || !out.open()) {
        ctx.log.printf("Cannot open %s", name.c_str());
        return false;
    }
    // convertToMetaballs has already rejected more than 65535 records, so the count fits 16 bits,
    // and 65535 × 586 fits 32 bits.
    const auto count = static_cast<std::uint16_t>(writer.records());
    const auto size = static_cast<std::uint32_t>(writer.records() * mtb::kRecordSize);
    // With the debug directive the header and records are written as text, so the .out file is a
    // readable dump, not a metaball file.
    if (debug) {
        out.write("header size " + std::to_string(size) + "\n");
    } else {
        std::uint8_t header[mtb::kHeaderSize] = {0, 0, 0, 0, static_cast<std::uint8_t>(size >> 24),
                                                 static_cast<std::uint8_t>(size >> 16),
                                                 static_cast<std::uint8_t>(size >> 8),
                                                 static_cast<std::uint8_t>(size)};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    std::size_t number = 0;
    const auto emit = [&](mtb::Record& r) {
        mtb::finishRecord(r, size, count);
        if (debug) {
            out.write(mtb::dumpRecord(r.data(), number));
        } else {
            out.write(reinterpret_cast<const char*>(r.data()), r.size());
        }
        ++number;
    };
    mtb::Record group = mtb::newRecord(mtb::kGroupBegin);
    emit(group);
    // Built once and copied for each Cone, since only the geometry differs between cylinders.
    const mtb::Record primitive = mtb::newRecord(mtb::kCylinder);
    for (const mtb::Geometry& g : writer.geometry()) {
        mtb::Record r = primitive;
        mtb::setGeometry(r, g);
        emit(r);
    }
    group = mtb::newRecord(mtb::kGroupEnd);
    emit(group);
    if (!out.close()) {
        ctx.log.printf("Cannot write %s", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Reads the scene again from the start with the writer installed, then writes the file. Every Cone
// must be collected before writeMetaballFile runs, because each record's size and count depend on
// the total. A scene whose interpretation set errorFlag still gets its file, but the call returns
// false.
bool convertToMetaballs(BatchContext& ctx) {
    const std::string input = ctx.names.currentRibName;
    const bool debug = ctx.chain.debugLevel != 0;
    const std::string output = replaceExtension(input, {".ri1", ".rib"}, debug ? ".out" : ".mtb");
    ctx.input.close();
    if (!openInputFile(ctx, input)) return false;
    MetaballWriter writer;
    {
        // The installation is scoped to this block, so it ends before the input is closed and the
        // file is written.
        ConsumerInstallation installed(ctx, OutputMode::Metaballs, writer);
        // Lexer, transforms, attribute blocks and shading are reset before interpreting, so state
        // from earlier passes cannot shift the cone positions.
        ctx.errorFlag = false;
        resetLexer(ctx);
        resetTransforms(ctx);
        ctx.attributes.attributeBlocks = true;
        resetAttributeBlocks(ctx);
        resetShading(ctx);
        ctx.applyTransforms = true;
        interpret(ctx, OutputMode::Metaballs);
    }
    ctx.input.close();
    if (writer.records() > mtb::kMaxRecords) {
        ctx.log.printf("%s holds %zu metaball records; a metaball file holds at most %zu", input.c_str(),
                       writer.records(), mtb::kMaxRecords);
        return false;
    }
    return writeMetaballFile(ctx, writer, output, debug) && !ctx.errorFlag;
}

// ---- the frames of a metaball member

namespace {

using Matrix = std::array<double, 16>;

// Widens a float Mat4 to doubles, element by element, in the same row-major order.
Matrix widen(const Mat4& m) {
    Matrix d{};
    for (std::size_t i = 0; i < 16; ++i) d[i] = m[i];
    return d;
}

// Row-major product a × b, matching row vectors: v × (a × b) applies a first.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            double s = 0;
            for (std::size_t k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    }
    return r;
}

Matrix diagonal(double x, double y, double z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }

// A double as the float the animation works in, without leaving the
// float's range.
float narrow(double v) {
    // Finite values beyond float's range are clamped, so 1e39 becomes FLT_MAX. Infinities and NaN
    // pass through unchanged.
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v > FLT_MAX) return std::isinf(v) ? std::numeric_limits<float>::infinity() : FLT_MAX;
    if (v < -FLT_MAX) return std::isinf(v) ? -std::numeric_limits<float>::infinity() : -FLT_MAX;
    return static_cast<float>(v);
}

// The comparison is bitwise, so a NaN counts as unchanged and 0 and -0 count as different. It
// detects whether the animation altered a value.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The move of the records one part links: its matrix and its animated
// attributes. A value the animation leaves alone keeps the record's double.
class PartChange final : public mtb::RecordChange {
public:
    PartChange(AtomHeap& heap, int frame, Atom part, const Matrix& m)
        : heap_(heap), frame_(frame), part_(part), matrix_(m) {}

    const Matrix& matrix() const override { return matrix_; }

    // The animation works in place on `after`. A channel whose float comes back with the same bits
    // keeps the record's original double, so an unanimated colour loses no precision to the float
    // round trip.
    void colour(bool specular, double rgb[3]) const override {
        float before[3];
        float after[3];
        for (int i = 0; i < 3; ++i) after[i] = before[i] = narrow(rgb[i]);
        animateColor(heap_, frame_, part_,
                     specular ? AnimatedAttribute::SpecularColor : AnimatedAttribute::DiffuseColor, after);
        for (int i = 0; i < 3; ++i) {
            if (!sameBits(before[i], after[i])) rgb[i] = after[i];
        }
    }

    void scalar(Scalar which, double& value) const override {
        const float before = narrow(value);
        float after = before;
        const AnimatedAttribute attribute = which == Scalar::FusionDomain   ? AnimatedAttribute::FusionDomain
                                            : which == Scalar::Transparency ? AnimatedAttribute::Transparency
                                                                            : AnimatedAttribute::Glow;
        animateScalar(heap_, frame_, part_, attribute, after);
        // As with colours, only a changed float replaces the double.
        if (!sameBits(before, after)) value = after;
    }

private:
    AtomHeap& heap_;
    int frame_;
    Atom part_;
    Matrix matrix_;
};

// The directory part of a path, separator included.
std::string directoryOf(std::string_view path) {
    // Either separator counts: "a/b\\c.x" gives "a/b\\". A bare name gives an empty string, so
    // frame files then land in the working directory.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

}  // namespace

MetaballFrames::MetaballFrames(BatchContext& ctx, FigureDirector& figures)
    : ctx_(ctx), figures_(figures), in_(&ctx.log), out_(&ctx.log) {
    // A device or a pipe in place of the member's file would never end.
    in_.setRegularOnly(true);
    in_.setDirection(StreamFile::Direction::Read);
    out_.setDirection(StreamFile::Direction::Write);
}

// Copies from the stream's buffer until count bytes are taken or the input ends. A short result
// means the input ended; 0 means it ended before any byte.
std::size_t MetaballFrames::readBytes(std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::string_view avail = in_.peek();
        if (avail.empty()) break;
        const std::size_t take = std::min(avail.size(), count - got);
        std::memcpy(into + got, avail.data(), take);
        in_.consume(take);
        got += take;
    }
    return got;
}

// Opens the member's file afresh each frame, copies its 8-byte header unchanged and rewrites its
// records into the frame's file. Example: frame 12 writes "<dir>/12 ", or "<dir>/12.out" with the
// debug directive.
bool MetaballFrames::write() {
    CastDescription& d = castOf(ctx_);
    const int frame = d.frames.currentFrame;
    // Frames before the first written one only advance the animation file.
    if (!figures_.readAnimationFrame(1)) return false;
    if (frame < d.frames.firstFrame) return true;
    ctx_.log.printf("Frame %d", frame);
    // Member 1's name is opened as the path of the metaball file.
    const std::string& member = d.casts.members[1].name;
    in_.close();
    if (!in_.setName(member) || !in_.open()) {
        ctx_.log.printf("Cannot open %s", member.c_str());
        return false;
    }
    std::uint8_t header[mtb::kHeaderSize];
    // The records that follow are read until the input ends, not counted by the header's stored
    // size.
    if (readBytes(header, sizeof header) < sizeof header) {
        ctx_.log.printf("%s is not a metaball file: it ends inside its header", member.c_str());
        in_.close();
        return false;
    }
    const bool debug = ctx_.chain.debugLevel != 0;
    char number[32];
    std::snprintf(number, sizeof number, debug ? "%d.out" : "%d ", frame);
    const std::string name = directoryOf(ctx_.names.commandFile) + number;
    out_.close();
    if (!out_.setName(name) || !out_.open()) {
        ctx_.log.printf("Cannot open %s", name.c_str());
        in_.close();
        return false;
    }
    if (debug) {
        out_.write("header\n");
    } else {
        out_.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    copyRecords(debug);
    in_.close();
    if (!out_.close()) {
        ctx_.log.printf("Cannot write %s", name.c_str());
        return false;
    }
    return true;
}

// The record transform of a part in this frame: S × inverse(B) × F × K × F
// × inverse(C) × B × S', where K is the part's matrix, B the world's base
// matrix, F turns z round, S and S' undo and redo the file's scale of 45,
// and C (only with an animated camera) is the camera's before and after
// channels.
std::array<double, 16> MetaballFrames::partTransform(Atom part) {
    // Caches one matrix per part for the current frame; copyRecords clears transforms_ first, so
    // each part's matrix is built once per frame however many records it moves. The lookup is
    // linear.
    for (const auto& [atom, m] : transforms_) {
        if (atom == part) return m;
    }
    const CastDescription& d = castOf(ctx_);
    const int frame = d.frames.currentFrame;
    const Mat4& base = ctx_.transforms.cameraMatrix;
    Mat4 inverseBase{};
    {
        Mat4 work = base;
        // If the base cannot be inverted, the identity is cached, so every record of this part
        // keeps its place for the rest of the frame, and the message appears once.
        if (!matInvert(inverseBase.data(), work.data(), 4)) {
            figures_.reportOnce("The world's base matrix cannot be inverted: linked metaballs keep their places");
            transforms_.emplace_back(part, diagonal(1, 1, 1));
            return transforms_.back().second;
        }
    }
    const Matrix flip = diagonal(1, 1, -1);
    // The product is built left to right, so a row vector meets the 1/45 scale first and the final
    // × 45 last.
    Matrix m = multiply(diagonal(1.0 / 45, 1.0 / 45, 1.0 / 45), widen(inverseBase));
    m = multiply(m, flip);
    m = multiply(m, widen(figures_.partMatrix(frame, part, 1)));
    m = multiply(m, flip);
    // When the camera's matrix cannot be inverted, the product goes on without that factor rather
    // than failing the frame.
    if (d.animatedCamera != 0) {
        AtomHeap& heap = *ctx_.heap;
        const Mat4 camera = matMul(transformMatrix(heap, frame, d.animatedCamera, TransformChannel::Before),
                                   transformMatrix(heap, frame, d.animatedCamera, TransformChannel::After));
        Mat4 work = camera;
        Mat4 inverse{};
        if (matInvert(inverse.data(), work.data(), 4)) {
            m = multiply(m, widen(inverse));
        } else {
            figures_.reportOnce("The animated camera's matrix cannot be inverted: metaballs are moved without it");
        }
    }
    m = multiply(m, widen(base));
    m = multiply(m, diagonal(45, 45, 45));
    transforms_.emplace_back(part, m);
    return m;
}

// Records are numbered from the first group begin (0) to the end of its
// group; the link list names the part of each number. Records before that
// group and after its end are copied as they stand.
void MetaballFrames::copyRecords(bool debug) {
    // Works as a state machine over the file. Before the first group begin nothing moves; that
    // begin is number 0, and every later record is numbered up to the matching group end, nested
    // groups included, each looking up its own part. Example: begin, sphere, begin, cube, end, end
    // gives numbers 0 to 5 with depth 1, 1, 2, 2, 1, 0, and any later record is copied as it
    // stands.
    const MetaballLinks& links = metaballLinksOf(ctx_);
    AtomHeap& heap = *ctx_.heap;
    const int frame = castOf(ctx_).frames.currentFrame;
    transforms_.clear();
    bool started = false;
    bool ended = false;
    std::uint64_t depth = 0;
    std::size_t number = 0;
    std::size_t read = 0;
    for (;;) {
        const std::size_t got = readBytes(record_.data(), record_.size());
        if (got == 0) break;
        // A trailing partial record is logged and copied raw, or dropped in debug mode; nothing
        // after it is read.
        if (got < record_.size()) {
            ctx_.log.printf("%s ends inside a record: its last %zu bytes are copied as they stand",
                            in_.name().c_str(), got);
            if (!debug) out_.write(reinterpret_cast<const char*>(record_.data()), got);
            break;
        }
        const std::uint16_t kind = mtb::kindOf(record_.data());
        Atom part = 0;
        if (!ended) {
            if (started) {
                ++number;
                part = links.partOf(number);
                if (kind == mtb::kGroupBegin) {
                    ++depth;
                } else if (kind == mtb::kGroupEnd && --depth == 0) {
                    ended = true;
                }
            } else if (kind == mtb::kGroupBegin) {
                started = true;
                depth = 1;
                part = links.partOf(0);
            }
        }
        // Thanks to its cache, partTransform builds each part's matrix once per frame; a new
        // PartChange is made for each moved record.
        if (part != 0) mtb::moveRecord(record_.data(), PartChange(heap, frame, part, partTransform(part)));
        if (debug) {
            // The dump numbers every record read, including those outside the group, unlike
            // `number`.
            out_.write(mtb::dumpRecord(record_.data(), read));
        } else {
            out_.write(reinterpret_cast<const char*>(record_.data()), record_.size());
        }
        ++read;
    }
}

}  // namespace vorn
