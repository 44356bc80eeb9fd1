#include "direct/frame_loop.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "direct/cast_table.h"
#include "core/rib/number_format.h"
#include "core/rib/number_scan.h"
#include "core/rib/text_util.h"
#include "core/mesh_output.h"
#include "direct/animation.h"
#include "direct/geometry_sets.h"
#include "direct/linked_figures.h"
#include "direct/metaballs.h"
#include "direct/particles.h"
#include "direct/tree_generator.h"

namespace vorn {
namespace {

// What copying one statement asks of the member's loop.
enum class Next { Continue, MemberEnds, Fail };

// The file-name part of a path: after the last '/' or '\'.
std::size_t fileNameStart(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The single output file: ".ctl"/".ct4" replaced by ".ri4", else ".ri4"
// appended.
std::string frameFileName(std::string_view castFileName) {
    return replaceExtension(castFileName, {".ctl", ".ct4"}, ".ri4");
}

// The picture base name: the output's file-name part without its last four
// characters, at most four characters.
std::string pictureBaseName(std::string_view outputName) {
    std::string_view base = outputName.substr(fileNameStart(outputName));
    base = base.substr(0, base.size() >= 4 ? base.size() - 4 : 0);
    return std::string(base.substr(0, 4));
}

// One file per frame: the cast description's file-name part up to its first
// '.', at most four characters, then "%04d.rib"; the directory is kept.
std::string perFrameFileName(std::string_view castFileName, int frame, const char* extension = "rib") {
    const std::size_t start = fileNameStart(castFileName);
    std::string_view base = castFileName.substr(start);
    base = base.substr(0, base.find('.'));
    base = base.substr(0, 4);
    char number[16];
    std::snprintf(number, sizeof number, "%04d.%s", frame, extension);
    return std::string(castFileName.substr(0, start)) + std::string(base) + number;
}

// Statements after an object's identifier that still belong to the object.
bool isObjectStatement(std::string_view keyword) {
    static constexpr std::string_view kStatements[] = {
        "shadingrate", "shadinginterpolation", "sides",        "concattransform",
        "translate",   "rotate",               "scale",        "transform",
        "transformbegin", "transformend",      "identity"};
    for (std::string_view k : kStatements) {
        if (k == keyword) return true;
    }
    return false;
}

// The quoted words of a line: their positions, quotes included. A quote
// without its partner runs to the end of the line.
struct Quoted {
    std::size_t begin;
    std::size_t end;  // one past the closing quote
};

std::vector<Quoted> quotedWords(std::string_view line) {
    std::vector<Quoted> words;
    std::size_t p = 0;
    while ((p = line.find('"', p)) != std::string_view::npos) {
        std::size_t close = line.find('"', p + 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
        words.push_back({p, end});
        p = end;
    }
    return words;
}

// Up to `count` numbers from `text` at `p`, skipping blanks, tabs and "[";
// "%f" scanning; a number that does not scan leaves its value.
void scanNumbers(std::string_view text, std::size_t& p, float* values, int count) {
    for (int i = 0; i < count; ++i) {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '[')) ++p;
        std::size_t end = p;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ']' &&
               text[end] != '"' && text[end] != '\n') {
            ++end;
        }
        scanFloat(text.substr(p, end - p), values[i]);
        p = end;
    }
}

class FrameLoop;

// How the frame loop writes one cast member into a frame: one implementation
// per kind of member (RIB files, animRIB files, procedural members; particle,
// linked and metaball members join here).
class MemberWriter {
  public:
    virtual ~MemberWriter() = default;
    // Writes member `m` into the current frame; false fails the run.
    virtual bool write(FrameLoop& loop, int m) const = 0;
};

// The run over one cast description.
class FrameLoop {
  public:
    explicit FrameLoop(BatchContext& ctx)
        : ctx_(ctx), d_(castOf(ctx)), heap_(*ctx.heap), writer_(ctx.writer), lexer_(ctx.lexer),
          figures_(ctx), particles_(ctx, figures_), sets_(ctx) {}

    bool run();

  private:
    // The first frame written: frames are counted from the frame base, so a
    // range that starts before it begins at the base.
    bool firstWrittenFrame() const {
        return d_.frames.currentFrame == std::max(d_.frames.firstFrame, d_.frames.frameBase);
    }
    bool advanceFrame();
    bool directFrame();
    bool copyMember(int member);
    const MemberWriter& writerFor(CastKind kind) const;

    friend class RibMemberWriter;
    friend class ProceduralMemberWriter;
    friend class ParticleMemberWriter;
    // A member's RIB file copied statement by statement; an animRIB member's
    // copy starts where its previous frame block ended.
    bool copyRibMember(int m, bool animated);
    bool proceduralMember(int member);
    bool particleMember(int member);
    // The frame around a generated member's object block (procedural and
    // particle members): when it is the only member, the frame's opening
    // (FrameBegin and Display, or the default scene header in per-frame
    // files), WorldBegin and two lights; then the object block named
    // `object`. The closing ends the block and, after the last member, the
    // world and the frame.
    void openGeneratedMember(std::string_view object);
    void closeGeneratedMember(int m);
    void writeDefaultSceneHeader();
    Next copyStatement();

    // Statement handlers.
    Next attributeBegin();
    Next attributeEnd();
    Next frameEnd();
    Next worldBegin();
    Next worldEnd();
    Next objectBlock();
    Next lightSource();
    Next atmosphere();
    Next plainStatement();

    // The rest of a statement: its continuation lines, through the linked
    // copy for a linked member.
    void continueStatement();
    // Copies the current line (with `statementLine`, the statement's own line)
    // and its continuation lines of a linked member: part markers write the
    // part's matrix, points of deformed parts are moved by it.
    void linkedCopy(bool statementLine);
    void linkedMarker(std::string_view line, std::size_t& p, std::string& out);
    void linkedNumber(std::string_view text);
    void flushLinkedLine(std::string& out, std::string_view indent);
    void writePartMatrix(std::string_view lead, std::string_view rowIndent);
    void writeStatementLine(std::string_view line);
    void writePrefixedLine(std::string_view line);
    void copyContinuation(bool write);
    void copyContinuation() { copyContinuation(echo_); }
    Atom popIdentifierKind();
    // `indent`: indentation units of a geometry set's replacement.
    void endOfBlockCheck(Atom kind, int indent);
    std::string memberObjectName(std::string_view name) const;
    void writeFrameTextures();

    BatchContext& ctx_;
    CastDescription& d_;
    AtomHeap& heap_;
    RibWriter& writer_;
    RibLexer& lexer_;

    std::string outputName_;
    std::string pictureBase_;

    // Per frame and member.
    int member_ = 0;
    bool lastMember_ = false;
    bool echo_ = false;
    bool insideFrame_ = false;
    bool worldBegun_ = false;
    Atom currentObject_ = 0;
    Atom suppressedObject_ = 0;
    std::vector<Atom> objects_;          // one per open AttributeBegin
    std::vector<Atom> identifierKinds_;  // one per open block
    std::string prefix_;                 // "" or four blanks inside a frame of the single file

    // Linked members.
    FigureDirector figures_;
    // Particle members (after the figures, which carry their emitters).
    ParticleSystems particles_;
    bool dxfFrames_ = false;  // the particle members' frames are DXF drawings
    GeometrySetWriter sets_;
    bool linkMode_ = false;
    bool deformedOpen_ = false;  // between "#<" and "#>"
    Mat4 partMatrix_ = identityMatrix();
    int arraySize_ = 0;          // components of the open point array, 0 outside one
    float arrayW_ = 1;
    int component_ = 0;
    float vector_[4] = {0, 0, 0, 1};
    std::string_view lineIndent_;
};

bool FrameLoop::run() {
    FrameRange& frames = d_.frames;
    // Frame numbers are counted in 32 bits; keep away from the ends.
    constexpr int kLimit = 1000000000;
    if (frames.frameBase < -kLimit || frames.frameBase > kLimit || frames.firstFrame < -kLimit ||
        frames.lastFrame > kLimit) {
        ctx_.log.printf("Frame range %d to %d from %d out of range", frames.firstFrame,
                        frames.lastFrame, frames.frameBase);
        return false;
    }
    if (frames.firstFrame < frames.frameBase) {
        ctx_.log.printf("Frames before frame base %d are not directed", frames.frameBase);
    }
    if (!figures_.prepare()) return false;
    // Particle members alone with DXF output: each frame is a DXF drawing
    // of its own, in a file of its own.
    dxfFrames_ = particles_.writesDxf();
    if (dxfFrames_) d_.filePerFrame = true;
    frames.currentFrame = frames.frameBase - 1;
    ctx_.writer.setOutput(&ctx_.output);
    if (!d_.filePerFrame) {
        outputName_ = frameFileName(ctx_.names.commandFile);
        pictureBase_ = pictureBaseName(outputName_);
        ctx_.output.setDirection(StreamFile::Direction::Write);
        if (!ctx_.output.setName(outputName_) || !ctx_.output.open()) {
            ctx_.log.printf("Cannot open %s", outputName_.c_str());
            return false;
        }
    }
    if (!sets_.open() || !figures_.openMotions() || !particles_.start()) {
        particles_.finish();
        if (!d_.filePerFrame) ctx_.output.close();
        return false;
    }
    // A particle member alone in the single file: the scene's header once.
    if (!d_.filePerFrame && particles_.any() && d_.casts.memberCount() == 1) writeDefaultSceneHeader();
    bool ok = true;
    if (d_.casts.hasMetaball()) {
        // The metaball member is the only one: its file is written again
        // for each frame in place of the frame copy.
        MetaballFrames metaballs(ctx_, figures_);
        while (ok && advanceFrame()) ok = metaballs.write();
    } else {
        while (ok && advanceFrame()) ok = directFrame();
    }
    ctx_.input.close();
    figures_.closeMotions();
    particles_.finish();
    sets_.close();
    if (!d_.filePerFrame) {
        if (!ctx_.output.close()) ok = false;
        if (ok) ctx_.names.currentRibName = outputName_;
    }
    return ok;
}

bool FrameLoop::advanceFrame() {
    FrameRange& frames = d_.frames;
    ++frames.currentFrame;
    if (frames.currentFrame > frames.lastFrame) return false;
    // A motion file that cannot be opened ends the run (reported; the run
    // still counts as complete).
    bool delivered = false;
    if (!figures_.readMotionFrames(delivered)) return false;
    // An open range runs as long as the motion files deliver frames.
    return frames.lastFrame < FrameRange::kOpenEnd || delivered;
}

bool FrameLoop::directFrame() {
    const FrameRange& frames = d_.frames;
    insideFrame_ = false;
    if (frames.currentFrame < frames.firstFrame) {
        // Only simulated: the animation files and the particle systems
        // advance.
        for (int m = 1; m <= d_.casts.memberCount(); ++m) {
            if (!figures_.readAnimationFrame(m) || !particles_.advance(m)) return false;
        }
        return true;
    }
    // Asked to stop from another thread (the window): between frames.
    if (ctx_.stopSignal != nullptr && ctx_.stopSignal->load(std::memory_order_relaxed)) {
        ctx_.stopRequested = true;
        return false;
    }
    ctx_.log.printf("Frame %d", frames.currentFrame);
    if (d_.filePerFrame) {
        outputName_ = perFrameFileName(ctx_.names.commandFile, frames.currentFrame, dxfFrames_ ? "dxf" : "rib");
        pictureBase_ = pictureBaseName(outputName_);
        ctx_.output.setDirection(StreamFile::Direction::Write);
        if (!ctx_.output.setName(outputName_) || !ctx_.output.open()) {
            ctx_.log.printf("Cannot open output file: %s", outputName_.c_str());
            return false;
        }
    }
    prefix_.clear();
    worldBegun_ = false;
    bool ok = true;
    const int count = d_.casts.memberCount();
    for (int m = 1; m <= count && ok; ++m) {
        lastMember_ = m == count;
        ok = figures_.readAnimationFrame(m) && copyMember(m);
    }
    if (d_.filePerFrame && !ctx_.output.close()) ok = false;
    return ok;
}

// RIB and animRIB members: their files copied statement by statement.
class RibMemberWriter final : public MemberWriter {
  public:
    explicit RibMemberWriter(bool animated) : animated_(animated) {}
    bool write(FrameLoop& loop, int m) const override { return loop.copyRibMember(m, animated_); }

  private:
    bool animated_;
};

class ProceduralMemberWriter final : public MemberWriter {
  public:
    bool write(FrameLoop& loop, int m) const override { return loop.proceduralMember(m); }
};

class ParticleMemberWriter final : public MemberWriter {
  public:
    bool write(FrameLoop& loop, int m) const override { return loop.particleMember(m); }
};

const MemberWriter& FrameLoop::writerFor(CastKind kind) const {
    static const RibMemberWriter plain(false);
    static const RibMemberWriter animated(true);
    static const ProceduralMemberWriter procedural;
    static const ParticleMemberWriter particles;
    switch (kind) {
        case CastKind::Particles:
            return particles;
        case CastKind::Animated:
            return animated;
        case CastKind::Procedural:
            return procedural;
        default:
            return plain;
    }
}

bool FrameLoop::copyMember(int m) {
    member_ = m;
    const CastMember& member = d_.casts.members[static_cast<std::size_t>(m)];
    return writerFor(member.kind).write(*this, m);
}

bool FrameLoop::copyRibMember(int m, bool animated) {
    CastMember& member = d_.casts.members[static_cast<std::size_t>(m)];
    const FrameRange& frames = d_.frames;
    StreamFile& file = ctx_.input;
    file.close();
    file.setDirection(StreamFile::Direction::Read);
    if (!file.setName(member.name) || !file.open()) {
        ctx_.log.printf("Cannot open cast file: %s", member.name.c_str());
        return false;
    }
    lexer_.setInput(&file);
    lexer_.reset();
    linkMode_ = member.mapFile.empty() &&
                (member.kind == CastKind::LinkedLF || member.kind == CastKind::LinkedRoot);
    deformedOpen_ = false;
    arraySize_ = 0;
    if (animated && frames.currentFrame != frames.frameBase && frames.currentFrame != frames.firstFrame) {
        file.seek(member.framePos, StreamFile::Origin::Start);
    }
    echo_ = m == 1 && (d_.filePerFrame || firstWrittenFrame());
    objects_.clear();
    identifierKinds_.clear();
    currentObject_ = 0;
    suppressedObject_ = 0;

    // Lines before the first statement (comments) go with the header.
    copyContinuation();
    Next next = Next::Continue;
    while (next == Next::Continue) next = copyStatement();
    linkMode_ = false;
    file.close();
    return next != Next::Fail;
}

// A procedural member: its generator's geometry in an object block of its
// own ("proc_" and the generator's name, with the member's number), opened
// and, for the last member, the frame closed as a particle member's wrapper
// does. "#tree-1" is the one generator; other names write nothing.
bool FrameLoop::proceduralMember(int m) {
    const CastMember& member = d_.casts.members[static_cast<std::size_t>(m)];
    if (member.name != "#tree-1") return true;
    const FrameRange& frames = d_.frames;
    const std::string unit = "    ";
    const std::string name = "proc_" + member.name.substr(1) + "_" + std::to_string(m);
    openGeneratedMember(name);
    const Atom object = heap_.intern("\"" + name + "\"");
    const std::string inside = unit + unit + unit;
    const LineStart at{"", inside};
    writeAnimatedTransform(ctx_, object, TransformChannel::After, at);
    if (const Atom animated = heap_.assocget(object, keys::kAnimExpression)) {
        writeAnimatedExpression(ctx_, frames.currentFrame, object, animated, at);
    }
    if (const Atom used = heap_.assocget(object, keys::kUseExpression)) {
        writeUsedExpression(ctx_, object, used, at);
    }
    writeAnimatedTransform(ctx_, object, TransformChannel::Before, at);

    // The tree as one mesh with vertex normals and texture coordinates.
    PolygonStore& store = ctx_.polygons;
    store.reset();
    if (!growTreeMesh(store)) {
        ctx_.log.append("Too many points");
        store.reset();
        return false;
    }
    const bool savedNormals = ctx_.flags.smoothrender;
    const int savedIndent = ctx_.indentLevel;
    ctx_.flags.smoothrender = true;
    ctx_.indentLevel = 3;
    const bool written = writeRibMesh(ctx_, false, false);
    ctx_.flags.smoothrender = savedNormals;
    ctx_.indentLevel = savedIndent;
    if (!written) return false;
    closeGeneratedMember(m);
    return true;
}

void FrameLoop::writeDefaultSceneHeader() {
    writer_.writeText(
        "version 3.03\n"
        "Projection \"perspective\" \"fov\" [ 30 ]\n"
        "ConcatTransform [\n"
        "    0.866025 -0.250000 -0.433013 0.000000\n"
        "    0.000000 0.866025 -0.500000 0.000000\n"
        "    -0.500000 -0.433013 -0.750000 0.000000\n"
        "    0.000000 0.000000 12.000000 1.000000\n"
        "]\n");
}

void FrameLoop::openGeneratedMember(std::string_view object) {
    const FrameRange& frames = d_.frames;
    const char* unit = "    ";
    if (d_.casts.memberCount() == 1) {
        if (!d_.filePerFrame) {
            writer_.writef("FrameBegin %d\n", frames.currentFrame);
            writer_.writef("%sDisplay \"%s%04d.BMP\" \"file\" \"rgba\"\n", unit, pictureBase_.c_str(),
                           frames.currentFrame);
        } else {
            writeDefaultSceneHeader();
        }
        writer_.writef("%sWorldBegin\n", unit);
        writer_.writef("%s%sLightSource \"ambientlight\" 1 \"intensity\" [ 0.3 ]\n", unit, unit);
        writer_.writef("%s%sLightSource \"distantlight\" 2 \"intensity\" [ 0.7 ] \"from\" "
                       "[ 10 10 10 ] \"to\" [ 0 0 0 ]\n",
                       unit, unit);
    }
    const std::string name(object);
    writer_.writef("%s%sAttributeBegin\n", unit, unit);
    writer_.writef("%s%s%sAttribute \"identifier\" \"name\" \"%s\"\n", unit, unit, unit, name.c_str());
}

void FrameLoop::closeGeneratedMember(int m) {
    const char* unit = "    ";
    writer_.writef("%s%sAttributeEnd\n", unit, unit);
    if (m == d_.casts.memberCount()) {
        writer_.writef("%sWorldEnd\n", unit);
        if (!d_.filePerFrame) {
            writer_.writeText("FrameEnd\n");
            prefix_.clear();
        }
    }
}

// A particle member: its system advanced to the frame and written, in RIB
// inside the generated members' frame, or as the 3DFACEs of the frame's DXF
// drawing (opened by the first member, closed by the last).
bool FrameLoop::particleMember(int m) {
    if (!particles_.advance(m)) return false;
    if (dxfFrames_) {
        if (m == 1) writer_.writeText("  0\nSECTION\n  2\nENTITIES\n");
        particles_.write(m, ParticleOutput::Dxf, writer_);
        if (m == d_.casts.memberCount()) writer_.writeText("  0\nENDSEC\n  0\nEOF\n");
        return true;
    }
    openGeneratedMember("particles");
    particles_.write(m, ParticleOutput::Rib, writer_);
    closeGeneratedMember(m);
    return true;
}

Next FrameLoop::copyStatement() {
    if (!lexer_.readLine()) return Next::MemberEnds;
    const std::string_view keyword = lexer_.firstWord();
    if (keyword == "attributebegin") return attributeBegin();
    if (keyword == "attributeend") return attributeEnd();
    if (keyword == "attribute") {
        const std::string_view line = lexer_.line();
        const std::vector<Quoted> words = quotedWords(line);
        if (!words.empty() &&
            line.substr(words[0].begin, words[0].end - words[0].begin) == "\"identifier\"") {
            return objectBlock();
        }
        return plainStatement();
    }
    if (keyword == "framebegin") {
        copyContinuation(false);
        insideFrame_ = true;
        return Next::Continue;
    }
    if (keyword == "frameend") return frameEnd();
    if (keyword == "lightsource") return lightSource();
    if (keyword == "atmosphere") return atmosphere();
    if (keyword == "worldbegin") return worldBegin();
    if (keyword == "worldend") return worldEnd();
    if ((keyword == "rotate" || keyword == "scale" || keyword == "translate") &&
        d_.figures.cameraFromMotion && !worldBegun_) {
        copyContinuation(false);  // the motion camera replaces the scene's
        return Next::Continue;
    }
    return plainStatement();
}

void FrameLoop::writeStatementLine(std::string_view line) {
    if (echo_) writePrefixedLine(line);
}

// The line prefix and a line as read, ended even at the end of the file.
void FrameLoop::writePrefixedLine(std::string_view line) {
    writer_.writeText(prefix_);
    writer_.writeText(line);
    if (line.empty() || line.back() != '\n') writer_.writeNewline();
}

// The lines after a statement up to the next statement line.
void FrameLoop::copyContinuation(bool write) {
    if (write) {
        lexer_.skipToStatementLine([this](std::string_view text) { writer_.writeText(text); });
    } else {
        lexer_.skipToStatementLine(nullptr);
    }
}

Next FrameLoop::plainStatement() {
    if (linkMode_) {
        linkedCopy(true);
        return Next::Continue;
    }
    writeStatementLine(lexer_.line());
    copyContinuation();
    return Next::Continue;
}

void FrameLoop::continueStatement() {
    if (linkMode_) {
        if (lexer_.readLine()) linkedCopy(false);
    } else {
        copyContinuation();
    }
}

Atom FrameLoop::popIdentifierKind() {
    if (identifierKinds_.empty()) {
        ctx_.log.append("--attidp which is already 0");
        return heap_.wellKnown().global;
    }
    const Atom kind = identifierKinds_.back();
    identifierKinds_.pop_back();
    return kind;
}

// At the end of a named block: the block of a suppressed object ends here;
// an object that uses a geometry set gets the frame's member.
void FrameLoop::endOfBlockCheck(Atom kind, int indent) {
    const WellKnownAtoms& known = heap_.wellKnown();
    if (kind != known.name && kind != known.shadingGroup) return;
    if (!echo_ && suppressedObject_ != 0 && currentObject_ == suppressedObject_) {
        echo_ = true;
        suppressedObject_ = 0;
    }
    if (echo_ && currentObject_ != 0) sets_.writeMember(currentObject_, member_, prefix_, indent);
}

Next FrameLoop::attributeBegin() {
    objects_.push_back(currentObject_);
    writeStatementLine(lexer_.line());
    continueStatement();
    identifierKinds_.push_back(heap_.wellKnown().global);
    return Next::Continue;
}

Next FrameLoop::attributeEnd() {
    endOfBlockCheck(popIdentifierKind(), 1);
    if (objects_.empty()) {
        ctx_.log.append("--namesp which is already 0");
        return Next::Fail;
    }
    currentObject_ = objects_.back();
    objects_.pop_back();
    writeStatementLine(lexer_.line());
    continueStatement();
    return Next::Continue;
}

Next FrameLoop::frameEnd() {
    // The next frame of an animated member starts at the next statement line.
    StreamFile& file = ctx_.input;
    std::int64_t next = file.tell();
    while (lexer_.readLine()) {
        const std::string_view line = lexer_.line();
        const std::size_t p = line.find_first_not_of(" \t");
        const char c = p == std::string_view::npos ? '\0' : static_cast<char>(line[p] | 0x20);
        if (c >= 'a' && c <= 'z') {
            lexer_.ungetLine();
            break;
        }
        next = file.tell();
    }
    d_.casts.members[static_cast<std::size_t>(member_)].framePos = static_cast<std::uint32_t>(next);
    insideFrame_ = false;
    return Next::MemberEnds;
}

void FrameLoop::writeFrameTextures() {
    const Atom world = heap_.wellKnown().world;
    for (ListCell cell = heap_.firstCell(world, keys::kWorldTextures); cell != 0;
         cell = heap_.nextCell(cell)) {
        const Atom texture = heap_.cellItem(cell);
        const std::string picture(heap_.name(heap_.assocget(texture, keys::kTexturePicture)));
        const std::string sWrap(heap_.name(heap_.assocget(texture, keys::kTextureSWrap)));
        const std::string tWrap(heap_.name(heap_.assocget(texture, keys::kTextureTWrap)));
        const std::string name(heap_.name(texture));
        writer_.writef("MakeTexture \"%s\" \"%s\" %s %s\n", picture.c_str(), name.c_str(),
                       sWrap.c_str(), tWrap.c_str());
    }
}

Next FrameLoop::worldBegin() {
    const FrameRange& frames = d_.frames;
    const std::string line(lexer_.line());
    const std::string indent(lexer_.indentation());
    prefix_ = insideFrame_ || d_.filePerFrame ? "" : "    ";
    if (member_ == 1) {
        if (d_.filePerFrame || firstWrittenFrame()) writeFrameTextures();
        if (!d_.filePerFrame) {
            writer_.writef("FrameBegin %d\n", frames.currentFrame);
            writer_.writef("%s%sDisplay \"%s%04d.BMP\" \"file\" \"rgba\"\n", prefix_.c_str(),
                           indent.c_str(), pictureBase_.c_str(), frames.currentFrame);
        }
        const LineStart at{prefix_, indent};
        const Atom camera = d_.animatedCamera;
        if (!d_.xformInWorld) {
            writeAnimatedTransform(ctx_, camera, TransformChannel::Before, at);
            if (d_.figures.cameraFromMotion) figures_.writeMotionCamera(at);
        }
        if (ctx_.flags.inches2feet) {
            writer_.writef("%s%sScale 12 12 12\n", prefix_.c_str(), indent.c_str());
        }
        const float open = static_cast<float>(frames.currentFrame);
        const float close = d_.motionBlur ? open + 1 : open;
        writer_.writef("%s%sShutter %f %f\n", prefix_.c_str(), indent.c_str(), open, close);
        if (!d_.xformInWorld) writeAnimatedTransform(ctx_, camera, TransformChannel::After, at);
        if (!ctx_.names.backgroundName.empty()) {
            writer_.writef("%s%s#$\"%s\"\n", prefix_.c_str(), indent.c_str(),
                           ctx_.names.backgroundName.c_str());
        }
        writePrefixedLine(line);
        if (ctx_.flags.inches2feet) {
            writer_.writef("%s%s    Scale 0.083333 0.083333 0.083333\n", prefix_.c_str(),
                           indent.c_str());
        }
        if (d_.xformInWorld) {
            writeAnimatedTransform(ctx_, camera, TransformChannel::Before, at);
            if (d_.figures.cameraFromMotion) figures_.writeMotionCamera(at);
            writeAnimatedTransform(ctx_, camera, TransformChannel::After, at);
        }
    }
    worldBegun_ = true;
    echo_ = true;
    continueStatement();
    currentObject_ = heap_.wellKnown().world;
    identifierKinds_.push_back(heap_.wellKnown().name);
    return Next::Continue;
}

Next FrameLoop::worldEnd() {
    endOfBlockCheck(popIdentifierKind(), 1);
    if (lastMember_) {
        writePrefixedLine(lexer_.line());
        if (!d_.filePerFrame) {
            writer_.writeText("FrameEnd\n");
            prefix_.clear();
        }
    }
    continueStatement();
    return insideFrame_ ? Next::Continue : Next::MemberEnds;
}

// The name of an object in this member: "World" and "_World" become
// "_World_<member>", names ending in "_1" or "_1shade" take the member's
// number in place of the 1.
std::string FrameLoop::memberObjectName(std::string_view name) const {
    std::string x(name);
    for (char& c : x) {
        if (c == ' ') c = '_';
    }
    const std::string number = std::to_string(member_);
    if (x == "\"World\"" || x == "\"_World\"") return "\"_World_" + number + "\"";
    if (const Atom atom = heap_.find(x); atom != 0 && heap_.hasProperty(atom, keys::kMapPartner)) {
        x = std::string(heap_.name(heap_.assocget(atom, keys::kMapPartner)));
    }
    auto endsWith = [&x](std::string_view tail) {
        return x.size() >= tail.size() && x.compare(x.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith("_1\"")) {
        x.replace(x.size() - 2, 2, number + "\"");
    } else if (endsWith("_1shade\"")) {
        x.replace(x.size() - 7, 7, number + "shade\"");
    }
    return x;
}

Next FrameLoop::objectBlock() {
    endOfBlockCheck(popIdentifierKind(), 0);
    const WellKnownAtoms& known = heap_.wellKnown();
    std::string line(lexer_.line());
    const std::string blockIndent(lexer_.indentation());
    const std::vector<Quoted> words = quotedWords(line);
    Atom kind = 0;
    if (words.size() >= 2) {
        kind = heap_.find(std::string_view(line).substr(words[1].begin, words[1].end - words[1].begin));
    }
    if (words.size() < 3 || (kind != known.name && kind != known.shadingGroup) || kind == 0) {
        identifierKinds_.push_back(known.global);
    } else {
        identifierKinds_.push_back(kind);
        const Quoted& x = words[2];
        const std::string renamed = memberObjectName(line.substr(x.begin, x.end - x.begin));
        line.replace(x.begin, x.end - x.begin, renamed);
        currentObject_ = heap_.intern(renamed);
        if (heap_.hasProperty(currentObject_, keys::kGeometrySetOf)) {
            echo_ = false;
            suppressedObject_ = currentObject_;
        }
    }
    if (suppressedObject_ != 0) {
        continueStatement();
        return Next::Continue;
    }
    writeStatementLine(line);
    continueStatement();
    const LineStart at{prefix_, blockIndent};
    writeAnimatedTransform(ctx_, currentObject_, TransformChannel::After, at);
    const Atom used = heap_.assocget(currentObject_, keys::kUseExpression);
    Atom animated = heap_.assocget(currentObject_, keys::kAnimExpression);
    // The object's shading and placement statements that follow belong to it;
    // expressions replace its shading.
    const std::string deeper = blockIndent + "    ";
    const LineStart inside{prefix_, deeper};
    while (lexer_.readLine()) {
        const std::string_view keyword = lexer_.firstWord();
        const bool isIdentity = keyword == "identity";
        bool write = true;
        if (keyword == "color" || keyword == "matte" || keyword == "opacity") {
            write = used == 0;
        } else if (keyword == "surface") {
            if (animated != 0 &&
                writeAnimatedExpression(ctx_, d_.frames.currentFrame, currentObject_, animated,
                                        inside)) {
                write = false;
            } else if (animated != 0) {
                animated = 0;  // no variant: the surface stays, for the rest of the block
                write = true;
            } else {
                write = used == 0;
            }
        } else if (keyword == "displacement") {
            write = used == 0 && animated == 0;
        } else if (!isObjectStatement(keyword)) {
            lexer_.ungetLine();
            break;
        }
        if (write) writeStatementLine(lexer_.line());
        if (linkMode_ && echo_ && write) {
            continueStatement();
        } else {
            copyContinuation(echo_ && write);
        }
        if (isIdentity && deformedOpen_ && echo_ && write) {
            // The deformed part's matrix follows an Identity inside it.
            const std::string five(20, ' ');
            writer_.writef("%sConcatTransform [ # BSD transform\n", five.c_str());
            writePartMatrix("", std::string(24, ' '));
            writer_.writef("%s]\n", five.c_str());
        }
    }
    echo_ = true;
    writeAnimatedTransform(ctx_, currentObject_, TransformChannel::Before, at);
    if (used != 0) writeUsedExpression(ctx_, currentObject_, used, at);
    return Next::Continue;
}

Next FrameLoop::lightSource() {
    const std::string_view line = lexer_.line();
    const std::vector<Quoted> words = quotedWords(line);
    if (words.empty()) {
        ctx_.log.append("LightSource must be one-liner");
        return Next::Fail;
    }
    // The light number: the first integer after the shader name.
    const std::size_t shaderEnd = words[0].end;
    std::size_t p = shaderEnd;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '[')) ++p;
    int number = 0;
    std::size_t numberEnd = p;
    while (numberEnd < line.size() && line[numberEnd] != ' ' && line[numberEnd] != '\t' &&
           line[numberEnd] != ']' && line[numberEnd] != '"' && line[numberEnd] != '\n') {
        ++numberEnd;
    }
    scanInt(line.substr(p, numberEnd - p), number);

    // The light's name in this frame: LS_<n>_<member>, or LS_<n>-<k>_<member>
    // for the k-th repetition of the number within the frame.
    const std::int32_t frame = d_.frames.currentFrame;
    const std::string member = std::to_string(member_);
    std::string name = "\"LS_" + std::to_string(number) + "_" + member + "\"";
    Atom light = 0;
    for (int k = 1;; ++k) {
        light = heap_.intern(name);
        if (light == 0) break;
        if (!heap_.hasProperty(light, keys::kLightFrameStamp) ||
            static_cast<std::int32_t>(heap_.assocget(light, keys::kLightFrameStamp)) != frame) {
            heap_.assocset(light, keys::kLightFrameStamp, static_cast<std::uint32_t>(frame));
            break;
        }
        name = "\"LS_" + std::to_string(number) + "-" + std::to_string(k) + "_" + member + "\"";
    }

    if (echo_) {
        writer_.writeText(prefix_);
        writer_.writeText(line.substr(0, shaderEnd - 1));
        writer_.writef("\" %d ", number);
        // The parameters: intensity and lightcolor are written with the
        // light's values (animated values replace them where an animation
        // names the light), the others as they stand.
        std::size_t i = 1;
        while (i < words.size() && words[i].begin < numberEnd) ++i;
        std::string_view rest = line;
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        for (; i < words.size(); ++i) {
            const std::string_view word = rest.substr(words[i].begin, words[i].end - words[i].begin);
            const std::size_t nextWord = i + 1 < words.size() ? words[i + 1].begin : rest.size();
            if (word == "\"intensity\"") {
                float intensity = 0;
                std::size_t q = words[i].end;
                scanNumbers(rest, q, &intensity, 1);
                animateScalar(heap_, frame, light, AnimatedAttribute::Intensity, intensity);
                writer_.writef("\"intensity\" [ %f ] ", intensity);
            } else if (word == "\"lightcolor\"") {
                float color[3] = {0, 0, 0};
                std::size_t q = words[i].end;
                scanNumbers(rest, q, color, 3);
                animateColor(heap_, frame, light, AnimatedAttribute::DiffuseColor, color);
                writer_.writef("\"lightcolor\" [ %f %f %f ]", color[0], color[1], color[2]);
                if (i + 1 < words.size()) writer_.writeChar(' ');
            } else {
                writer_.writeText(rest.substr(words[i].begin, nextWord - words[i].begin));
            }
        }
        writer_.writeNewline();
    }
    continueStatement();
    return Next::Continue;
}

Next FrameLoop::atmosphere() {
    const std::string_view line = lexer_.line();
    const std::vector<Quoted> words = quotedWords(line);
    if (words.empty()) {
        ctx_.log.append("LightSource must be one-liner");
        return Next::Fail;
    }
    if (echo_) {
        std::string_view rest = line;
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        writer_.writeText(prefix_);
        writer_.writeText(rest.substr(0, words[0].begin));
        bool fog = false;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view word = rest.substr(words[i].begin, words[i].end - words[i].begin);
            const std::size_t nextWord = i + 1 < words.size() ? words[i + 1].begin : rest.size();
            if (fog && word == "\"background\"") {
                float color[3] = {0, 0, 0};
                std::size_t q = words[i].end;
                scanNumbers(rest, q, color, 3);
                animateColor(heap_, d_.frames.currentFrame, heap_.intern("\"fog\""),
                             AnimatedAttribute::DiffuseColor, color);
                writer_.writef("\"background\" [ %f %f %f ]", color[0], color[1], color[2]);
                if (i + 1 < words.size()) writer_.writeChar(' ');
            } else {
                // The word with what follows it up to the next word.
                if (word == "\"fog\"") fog = true;
                writer_.writeText(rest.substr(words[i].begin, nextWord - words[i].begin));
            }
        }
        writer_.writeNewline();
    }
    continueStatement();
    return Next::Continue;
}


// ---- linked members

void FrameLoop::writePartMatrix(std::string_view lead, std::string_view rowIndent) {
    // Each value as "%f ", with printf's digits but without printf: a part
    // matrix is written for every rigid part in every frame.
    char number[64];
    for (int row = 0; row < 4; ++row) {
        writer_.writeText(lead);
        writer_.writeText(rowIndent);
        for (int col = 0; col < 4; ++col) {
            const float value = partMatrix_[static_cast<std::size_t>(row * 4 + col)];
            writer_.writeText(std::string_view(number, formatFixed6(number, value)));
            writer_.writeChar(' ');
        }
        writer_.writeNewline();
    }
}

// The output line so far, when it is not blank: prefix, indentation and the
// text from its first non-blank character.
void FrameLoop::flushLinkedLine(std::string& out, std::string_view indent) {
    const std::size_t first = out.find_first_not_of(" \t");
    if (echo_ && first != std::string::npos) {
        writer_.writeText(prefix_);
        writer_.writeText(indent);
        writer_.writeText(std::string_view(out).substr(first));
        writer_.writeNewline();
    }
    out.clear();
}

// A part marker comment at `p` ("#{", "#}", "#<", "#>" or any other
// comment): the comment runs to the end of the line and goes to `out`.
void FrameLoop::linkedMarker(std::string_view line, std::size_t& p, std::string& out) {
    std::string_view comment = line.substr(p);
    while (!comment.empty() && (comment.back() == '\n' || comment.back() == '\r')) comment.remove_suffix(1);
    p = line.size();
    const bool rigid = comment.size() >= 2 && comment[1] == '{';
    const bool deformed = comment.size() >= 2 && comment[1] == '<';
    std::size_t q = 2;
    while (q < comment.size() && (comment[q] == ' ' || comment[q] == '\t')) ++q;
    if ((!rigid && !deformed) || q >= comment.size() || comment[q] != '"') {
        if (comment.size() >= 2 && comment[1] == '>') deformedOpen_ = false;
        out += comment;
        return;
    }
    // The part's name as written, its closing quote supplied when missing.
    std::string name;
    const std::size_t close = comment.find('"', q + 1);
    if (close == std::string_view::npos) {
        const std::string text(comment.substr(2));
        ctx_.log.printf(rigid ? "No closing \": #{%s" : "No closing \": #<%s", text.c_str());
        name = std::string(comment.substr(q)) + "\"";
    } else {
        name = std::string(comment.substr(q, close + 1 - q));
    }
    const Atom part = heap_.intern(name);
    partMatrix_ = figures_.partMatrix(d_.frames.currentFrame, part, member_);
    // A rigid part is moved as a whole by the matrix written before its
    // marker; a deformed part's points are moved one by one.
    if (rigid && echo_) {
        writer_.writeText(prefix_);
        writer_.writeText(lineIndent_);
        writer_.writeText("    ConcatTransform [ # BSD transform\n");
        writePartMatrix("", std::string(24, ' '));
        writer_.writeText(prefix_);
        writer_.writeText(lineIndent_);
        writer_.writeText("    ]\n");
    }
    deformedOpen_ = deformed;
    out += comment.substr(0, q);
    out += memberSpecificName(name, member_);
    if (close != std::string_view::npos) out += comment.substr(close + 1);
}

// A number inside a deformed part's point array: the next component.
void FrameLoop::linkedNumber(std::string_view text) {
    float value = 0;
    scanFloat(text, value);
    vector_[component_++] = value;
}

void FrameLoop::linkedCopy(bool statementLine) {
    std::string out;
    for (;;) {
        const std::string_view line = lexer_.line();
        lineIndent_ = lexer_.indentation();
        std::size_t p = line.find_first_not_of(" \t");
        if (p == std::string_view::npos) p = line.size();
        const char first = p < line.size() ? static_cast<char>(line[p] | 0x20) : '\0';
        if (first >= 'a' && first <= 'z') {
            if (!statementLine) {
                lexer_.ungetLine();
                return;
            }
            while (p < line.size() && ((line[p] | 0x20) >= 'a' && (line[p] | 0x20) <= 'z')) out += line[p++];
            statementLine = false;
        }
        while (p < line.size()) {
            const char c = line[p];
            if (c == '\n' || c == '\r') {
                ++p;
            } else if (c == '#') {
                linkedMarker(line, p, out);
            } else if (c == ']') {
                out += c;
                ++p;
                arraySize_ = 0;
            } else if (c == '"') {
                std::size_t close = line.find('"', p + 1);
                close = close == std::string_view::npos ? line.size() : close + 1;
                const std::string_view word = line.substr(p, close - p);
                if (word == "\"P\"" || word == "\"N\"" || word == "\"Pw\"") {
                    arraySize_ = word == "\"Pw\"" ? 4 : 3;
                    arrayW_ = word == "\"N\"" ? 0.0f : 1.0f;
                    component_ = 0;
                }
                while (close > p && (line[close - 1] == '\n' || line[close - 1] == '\r')) --close;
                out += line.substr(p, close - p);
                p = close > p ? close : p + 1;
            } else if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
                std::size_t end = p;
                while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == '.' ||
                                             line[end] == '-' || line[end] == 'e')) {
                    ++end;
                }
                const std::string_view number = line.substr(p, end - p);
                p = end;
                if (!deformedOpen_ || arraySize_ == 0) {
                    out += number;
                    continue;
                }
                linkedNumber(number);
                if (component_ < arraySize_) continue;
                component_ = 0;
                if (arraySize_ == 3) vector_[3] = arrayW_;
                flushLinkedLine(out, lineIndent_);
                const float* v = vector_;
                const Mat4& m = partMatrix_;
                float r[4];
                for (int j = 0; j < 4; ++j) {
                    r[j] = v[0] * m[static_cast<std::size_t>(j)] + v[1] * m[static_cast<std::size_t>(4 + j)] +
                           v[2] * m[static_cast<std::size_t>(8 + j)] + v[3] * m[static_cast<std::size_t>(12 + j)];
                }
                if (echo_) {
                    // "    %f %f %f\n" (or four values): the blanks, then " %f" each.
                    writer_.writeText(prefix_);
                    writer_.writeText(lineIndent_);
                    writer_.writeText("   ");
                    writer_.writeFloats(r, arraySize_);
                }
            } else {
                out += c;
                ++p;
            }
        }
        flushLinkedLine(out, lineIndent_);
        if (!lexer_.readLine()) return;
    }
}
}  // namespace

bool runDirection(BatchContext& ctx) {
    FrameLoop loop(ctx);
    return loop.run();
}

}  // namespace vorn
