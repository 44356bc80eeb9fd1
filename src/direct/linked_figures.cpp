/*
 * Builds linked figures and poses them for each directed frame, keeping all state as properties on
 * atoms of the shared heap. FigureDirector::prepare first reads the MAP files, which tie
 * separately modelled members to the standard body hierarchy. It then runs each linked member's
 * figure file through a FigureReading consumer, which records each part's parent or link root and
 * its rest matrix. Every frame, MotionReader stores attitude, position and scale with a frame
 * stamp on the object each FindObject line names, and animation files store per-member matrices.
 * partMatrix then combines these properties and walks up the parents to give a part's matrix for
 * one member.
 */
#include "direct/linked_figures.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/figures/map_file.h"
#include "core/figures/motion_lines.h"
#include "core/mode_consumer.h"
#include "core/rib_interpreter.h"
#include "core/statement_table.h"
#include "core/transforms.h"
#include "direct/cast_table.h"

namespace vorn {
namespace {

// A walk up the parents longer than this has met a loop: figure files nest
// at most as deep as the transform stack, and the body hierarchy is shallow.
constexpr int kMaxParentWalk = 64;

// Checking the sizes first keeps the subtraction from wrapping when the tail is longer than the
// text.
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names are interned with their quotes, as they appear in RIB: body_3 becomes "body_3".
std::string quoted(std::string_view name) {
    std::string q;
    q.reserve(name.size() + 2);
    q += '"';
    q += name;
    q += '"';
    return q;
}

// The first value of a frame-stamp key as "frame + 1", kept in 32 bits.
std::uint32_t frameStamp(int frame) {
    // Widening before adding avoids signed overflow; frame 0 gives stamp 1, so every stamp of a
    // frame from 0 up is nonzero.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(frame) + 1);
}

// Reads a figure file (a skeleton, with OutputMode::Figure) or one frame
// block of an animation file (OutputMode::Animation): every named object
// inside the link root's block becomes a part whose parent is the object
// around it, and the matrix at the end of its block is its rest pose, or
// for an animation file its pose in this frame.
class FigureReading final : public ModeConsumer {
public:
    // member_ is only used in animation mode, to rename each object to the member's own name
    // before storing its matrix.
    FigureReading(BatchContext& ctx, bool animation, int member)
        : heap_(*ctx.heap), animation_(animation), member_(member) {}

    std::uint32_t nextFramePos() const { return nextFramePos_; }
    bool frameEnded() const { return frameEnded_; }

    // No root yet: an object becomes the root only when its link class is linkcrgroup, and objects
    // outside any root are ignored. Inside a root, the top entry of the attribute name stack
    // decides the relation: the root itself gives kPartRoot, and any other name gives kPartParent.
    void objectNamed(BatchContext& ctx) override {
        const Atom x = ctx.currentAttributeName;
        if (x == 0) return;
        const AttributeState& a = ctx.attributes;
        const Atom enclosing = a.nameDepth > 0 ? a.names[static_cast<std::size_t>(a.nameDepth - 1)] : 0;
        if (root_ == 0) {
            if (heap_.assocget(x, keys::kLinkClass) == heap_.wellKnown().linkcrgroup) root_ = x;
        } else if (enclosing == root_) {
            heap_.assocset(x, keys::kPartRoot, root_);
        } else if (enclosing != 0) {
            heap_.assocset(x, keys::kPartParent, enclosing);
        }
    }

    // The matrix is stored before root_ is cleared, so the root's own block end still records its
    // matrix. Objects inside a root that have no link class become linkcr, which partMatrix later
    // treats as linked.
    void blockEnd(BatchContext& ctx, Atom) override {
        const Atom x = ctx.currentAttributeName;
        if (x == 0) return;
        const WellKnownAtoms& known = heap_.wellKnown();
        const Atom linkClass = heap_.assocget(x, keys::kLinkClass);
        if (linkClass == known.linkcr || root_ != 0) {
            const Mat4& m = ctx.transforms.currentMatrix;
            if (animation_) {
                const Atom own = heap_.intern(memberSpecificName(heap_.name(x), member_));
                // Example: "arm_1" read for member 3 is stored on "arm_3", so each member keeps
                // its own pose in the same frame.
                heap_.assocsetMatrix(own, keys::kAnimMatrix, m.data());
            } else {
                heap_.assocsetMatrix(x, keys::kRestMatrix, m.data());
            }
        }
        if (linkClass == known.linkcrgroup) {
            if (x == root_) root_ = 0;
        } else if (root_ != 0 && linkClass == 0) {
            heap_.assocset(x, keys::kLinkClass, known.linkcr);
        }
    }

    // An animation file's frame ends at its FrameEnd: the next frame starts
    // with what follows it.
    bool statement(BatchContext& ctx, const StatementEntry& entry) override {
        // Keywords are compared in lower case; returning false leaves the statement to the normal
        // interpreter.
        if (!animation_ || entry.keyword != "frameend") return false;
        // The input position minus what is left of the lexer's line is the byte just after
        // FrameEnd; it is clamped at 0. Requesting a stop ends interpret after this one frame.
        const std::int64_t next = ctx.input.tell() - static_cast<std::int64_t>(ctx.lexer.restOfLineLength());
        nextFramePos_ = static_cast<std::uint32_t>(next < 0 ? 0 : next);
        frameEnded_ = true;
        ctx.stopRequested = true;
        return true;
    }

private:
    AtomHeap& heap_;
    bool animation_;
    int member_;
    Atom root_ = 0;
    std::uint32_t nextFramePos_ = 0;
    bool frameEnded_ = false;
};

}  // namespace

// Examples with member 4: "_World" gives "_World_4", "arm_1" gives "arm_4" and "arm_1shade" gives
// "arm_4shade". With member 12, "arm_1" gives "arm_12". With suffixOnly, "_World" and "_1shade"
// names are returned unchanged.
std::string memberSpecificName(std::string_view quotedName, int member, bool suffixOnly) {
    std::string x(quotedName);
    const std::string number = std::to_string(member);
    if (!suffixOnly && x == "\"_World\"") return "\"_World_" + number + "\"";
    if (endsWith(x, "_1\"")) {
        // The replaced two characters are the final 1 and closing quote; the 7 below are 1shade
        // plus the quote.
        x.replace(x.size() - 2, 2, number + "\"");
    } else if (!suffixOnly && endsWith(x, "_1shade\"")) {
        x.replace(x.size() - 7, 7, number + "shade\"");
    }
    return x;
}

// ---- motion files

MotionReader::MotionReader(BatchContext& ctx, std::string file)
    : ctx_(ctx), name_(std::move(file)), file_(&ctx.log) {
    // The lexer reads from file_ for the reader's whole life; openForRun only reopens the file
    // under it.
    lexer_.setInput(&file_);
}

// Resetting the lexer after each open drops any line buffered from the previous open.
bool MotionReader::openForRun() {
    file_.setDirection(StreamFile::Direction::Read);
    if (!file_.setName(name_) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", name_.c_str());
        return false;
    }
    lexer_.reset();
    return true;
}

// Reads lines until AllFolks, a frame terminator or end of file. object_ carries over between
// calls, so Rel lines at the start of a frame still apply to the last found object.
int MotionReader::readFrame(int frame, bool atFrameBase, bool reopen, int& figureCounter) {
    if (reopen) {
        if (!openForRun()) return -1;
        if (!atFrameBase) file_.seek(savedPos_, StreamFile::Origin::Start);
        lexer_.reset();
    }
    AtomHeap& heap = *ctx_.heap;
    int result = 0;
    while (lexer_.readLine()) {
        const MotionLine line = parseMotionLine(lexer_.line(), scratch_);
        switch (line.kind) {
            case MotionLineKind::CountMod:
                // Until a CountMod line is seen no line ends a frame, so reading runs to AllFolks
                // or end of file and returns 0.
                terminator_ = line.numbers[1];
                terminatorSet_ = true;
                break;
            case MotionLineKind::StartOfFigure:
                // The counter stops at kSlots + 1; counts at or above kSlots skip the cast lookup
                // in findObject.
                if (figureCounter < FigureMap::kSlots + 1) ++figureCounter;
                break;
            case MotionLineKind::FindObject:
                findObject(line.name, frame, figureCounter);
                break;
            case MotionLineKind::RelAtt:
                // Rel lines before any FindObject are dropped because object_ is still 0.
                if (object_ != 0) {
                    heap.assocset(object_, keys::kMotionAttFrame, frameStamp(frame));
                    for (int i = 0; i < 3; ++i) heap.assocsetFloat(object_, keys::kMotionAtt + static_cast<PropertyKey>(i), line.values[i]);
                }
                break;
            case MotionLineKind::RelPos:
                if (object_ != 0) {
                    heap.assocset(object_, keys::kMotionPosFrame, frameStamp(frame));
                    for (int i = 0; i < 3; ++i) heap.assocsetFloat(object_, keys::kMotionPos + static_cast<PropertyKey>(i), line.values[i]);
                }
                break;
            case MotionLineKind::RelScale:
                if (object_ != 0) {
                    heap.assocset(object_, keys::kMotionScaleFrame, frameStamp(frame));
                    heap.assocsetFloat(object_, keys::kMotionScale, line.values[0]);
                }
                break;
            default:
                break;
        }
        // AllFolks breaks before the terminator test, so it always yields 0.
        if (line.kind == MotionLineKind::AllFolks) break;
        if (terminatorSet_ && isFrameTerminator(line, terminator_)) {
            result = 1;
            break;
        }
    }
    // The saved position lets the next frame of a reopened file continue where this one stopped.
    if (reopen) {
        savedPos_ = file_.tell();
        file_.close();
    }
    return result;
}

// FindObject in figure n: a name whose first '_' is followed by one final
// digit names the object of the member the figure drives (n itself, or the
// figure's cast list entry for this frame).
void MotionReader::findObject(std::string_view name, int frame, int figureCounter) {
    // Only a name whose first '_' has exactly one character after it, and that character is a
    // digit, is renamed; "body_12" is left as it is.
    std::string object(name);
    const std::size_t u = object.find('_');
    if (u != std::string::npos && u + 2 == object.size() && object[u + 1] >= '0' && object[u + 1] <= '9') {
        int n = figureCounter;
        const CastDescription& d = castOf(ctx_);
        if (n >= 0 && n < FigureMap::kSlots) {
            const Atom figure = d.figures.figures[static_cast<std::size_t>(n)];
            if (figure != 0) {
                AtomHeap& heap = *ctx_.heap;
                // Example: base 10 and frame 12 give position 3. A cast list 4, 7, 2, 9 stops at
                // its third cell and chooses 2, so "body_1" becomes "body_2". A shorter list ends
                // on its last entry. A position of 0 or less stops at the first entry.
                const std::int64_t position = static_cast<std::int64_t>(frame) - d.frames.frameBase + 1;
                std::int64_t index = 0;
                int chosen = n;
                bool any = false;
                for (ListCell c = heap.firstCell(figure, keys::kFigureCasts); c != 0; c = heap.nextCell(c)) {
                    ++index;
                    chosen = static_cast<int>(heap.cellItem(c));
                    any = true;
                    if (index >= position) break;  // this frame's entry (the first before the base)
                }
                if (any) n = chosen;
            }
        }
        object.replace(u + 1, 1, std::to_string(n));
    }
    object_ = ctx_.heap->intern(quoted(object));
}

// ---- the run's figures

bool FigureDirector::prepare() { return readMapFiles() && buildFigures(); }

// Does anything only when the first motion entry is marked Map; that entry's map file defines the
// standard parts. On duplicate ids or body parts, emplace keeps the first record.
bool FigureDirector::readMapFiles() {
    CastDescription& d = castOf(ctx_);
    if (d.motions.entries.empty() || d.motions.entries[0].mark != MotionEntry::Mark::Map) return true;
    AtomHeap& heap = *ctx_.heap;
    // A map file that cannot be opened is reported and fails readMapFiles, so prepare fails too.
    auto read = [this](const std::string& name, std::vector<MapRecord>& records) {
        StreamFile file(&ctx_.log);
        if (!file.setName(name) || !file.open()) {
            ctx_.log.printf("Cannot open %s", name.c_str());
            return false;
        }
        readMapFile(file, records);
        file.close();
        return true;
    };
    std::vector<MapRecord> motionMap;
    if (!read(d.motions.entries[0].mapFile, motionMap)) return false;
    std::vector<Atom> atoms;
    atoms.reserve(motionMap.size());
    std::unordered_map<std::uint32_t, Atom> byId;
    std::unordered_map<int, Atom> byPart;
    for (const MapRecord& r : motionMap) {
        atoms.push_back(heap.intern(quoted(r.name)));
        byId.emplace(r.id, atoms.back());
        byPart.emplace(r.bodyPart(), atoms.back());
    }
    const WellKnownAtoms& known = heap.wellKnown();
    // With a linked or metaball cast, every mapped part, and underWorld, is linkcr. A part with no
    // parent in the body hierarchy hangs from underWorld. A part whose parent part is not in the
    // map gets neither key.
    if (d.casts.linkedLF || d.casts.metaballCast) {
        heap.assocset(known.underWorld, keys::kLinkClass, known.linkcr);
        for (std::size_t i = 0; i < motionMap.size(); ++i) {
            heap.assocset(atoms[i], keys::kLinkClass, known.linkcr);
            const int part = motionMap[i].bodyPart();
            if (part < 0 || part >= static_cast<int>(kBodyPartParents.size())) continue;
            const int parent = bodyPartParent(part);
            if (parent == -1) {
                heap.assocset(atoms[i], keys::kPartRoot, known.underWorld);
            } else if (auto found = byPart.find(parent); found != byPart.end()) {
                heap.assocset(atoms[i], keys::kPartParent, found->second);
            }
        }
    }
    // Member 0 is skipped. Another member's names are matched to the motion map's names only
    // through equal ids; unmatched records get no partner.
    for (int m = 1; m < d.casts.castCount; ++m) {
        const CastMember& member = d.casts.members[static_cast<std::size_t>(m)];
        if (member.mapFile.empty()) continue;
        std::vector<MapRecord> records;
        if (!read(member.mapFile, records)) return false;
        for (const MapRecord& r : records) {
            if (auto found = byId.find(r.id); found != byId.end()) {
                heap.assocset(heap.intern(quoted(r.name)), keys::kMapPartner, found->second);
            }
        }
    }
    return true;
}

bool FigureDirector::buildFigures() {
    CastDescription& d = castOf(ctx_);
    const CastTable& casts = d.casts;
    if (!casts.linkedLF && !casts.linkedRoot && !casts.hasMetaball()) return true;
    // Particle members are read only when they have a link target. The member index lets
    // memberSpecificName rename the parts for that member.
    for (int m = 1; m < casts.castCount; ++m) {
        const CastMember& member = casts.members[static_cast<std::size_t>(m)];
        const bool linked = member.kind == CastKind::LinkedLF || member.kind == CastKind::LinkedRoot ||
                            (member.kind == CastKind::Particles && !member.linkTarget.empty());
        if (!linked) continue;
        std::uint32_t unused = 0;
        if (!runFigureFile(member.linkTarget, false, m, unused)) return false;
    }
    return true;
}

// Lexer, transforms and attribute blocks are reset so no state leaks from the previous file. The
// left-hand flag is carried in and out, so that warning is reported once across all figure files.
// The shared ctx.input stream is closed and reused.
bool FigureDirector::runFigureFile(const std::string& file, bool animation, int member,
                                   std::uint32_t& pos) {
    BatchContext& ctx = ctx_;
    resetLexer(ctx);
    resetTransforms(ctx);
    ctx.transforms.leftHandReported = leftHandReported_;
    ctx.attributes.attributeBlocks = true;
    resetAttributeBlocks(ctx);
    StreamFile& in = ctx.input;
    in.close();
    in.setDirection(StreamFile::Direction::Read);
    if (!in.setName(file) || !in.open()) {
        ctx.log.printf(animation ? "Cannot open animation file: %s" : "Cannot open %s", file.c_str());
        return false;
    }
    // A nonzero pos resumes an animation file at the frame after the last one read.
    if (animation && pos != 0) in.seek(pos, StreamFile::Origin::Start);
    ctx.lexer.setInput(&in);
    ctx.applyTransforms = true;
    ctx.echo = false;
    FigureReading reading(ctx, animation, member);
    const OutputMode mode = animation ? OutputMode::Animation : OutputMode::Figure;
    {
        ConsumerInstallation installed(ctx, mode, reading);
        interpret(ctx, mode);
    }
    // Without a FrameEnd, the end position is kept, so the next call starts there.
    if (animation) pos = reading.frameEnded() ? reading.nextFramePos() : static_cast<std::uint32_t>(in.tell());
    in.close();
    leftHandReported_ = ctx.transforms.leftHandReported;
    ctx.echo = false;
    return true;
}

bool FigureDirector::readAnimationFrame(int m) {
    CastDescription& d = castOf(ctx_);
    CastMember& member = d.casts.members[static_cast<std::size_t>(m)];
    if (member.animFile.empty()) return true;
    // At the base frame the position is reset, so the animation is read again from its first
    // frame.
    if (d.frames.currentFrame == d.frames.frameBase) member.animFilePos = 0;
    return runFigureFile(member.animFile, true, m, member.animFilePos);
}

bool FigureDirector::openMotions() {
    CastDescription& d = castOf(ctx_);
    motions_.clear();
    for (const MotionEntry& entry : d.motions.entries) {
        motions_.push_back(std::make_unique<MotionReader>(ctx_, entry.file));
    }
    // A single motion file stays open for the run. With several, readFrame opens and closes each
    // file every frame. No entries leaves nothing to open.
    if (motions_.size() == 1 && d.motions.entries[0].mark != MotionEntry::Mark::Particles) {
        return motions_[0]->openForRun();
    }
    return true;
}

bool FigureDirector::readMotionFrames(bool& delivered) {
    CastDescription& d = castOf(ctx_);
    delivered = false;
    // One counter runs across all files of the frame, so figure numbers continue from file to
    // file.
    int figureCounter = 0;
    const bool reopen = motions_.size() > 1;
    for (std::size_t i = 0; i < motions_.size(); ++i) {
        // Entries from the first Particles entry on are not read as motion.
        if (d.motions.entries[i].mark == MotionEntry::Mark::Particles) break;
        const int got = motions_[i]->readFrame(d.frames.currentFrame,
                                               d.frames.currentFrame == d.frames.frameBase, reopen,
                                               figureCounter);
        if (got < 0) return false;
        if (got == 1) delivered = true;
    }
    return true;
}

void FigureDirector::closeMotions() {
    for (auto& motion : motions_) motion->close();
}

void FigureDirector::reportOnce(const std::string& message) {
    // Keyed on the full text, so messages naming different parts are each reported once.
    if (reported_.insert(message).second) ctx_.log.append(message);
}

Mat4 FigureDirector::restMatrix(Atom part) {
    Mat4 m = identityMatrix();
    ctx_.heap->assocgetMatrix(part, keys::kRestMatrix, m.data());
    return m;
}

// Failures are cached too: a singular rest matrix gives identity and false on every call.
bool FigureDirector::inverseRest(Atom part, Mat4& inverse) {
    auto found = inverseRest_.find(part);
    if (found == inverseRest_.end()) {
        Mat4 work = restMatrix(part);
        Mat4 inv;
        const bool ok = matInvert(inv.data(), work.data(), 4);
        found = inverseRest_.emplace(part, std::make_pair(ok, ok ? inv : identityMatrix())).first;
    }
    inverse = found->second.second;
    return found->second.first;
}

void FigureDirector::applyChannel(Mat4& acc, Atom object, TransformChannel which, int frame) {
    AtomHeap& heap = *ctx_.heap;
    bool animated = false;
    // A channel counts as animated when any of its three components has frame data; its matrix is
    // then multiplied on the right of acc.
    for (TransformComponent c : {TransformComponent::Translation, TransformComponent::Rotation,
                                 TransformComponent::Scale}) {
        if (heap.hasProperty(object, transformKeys(which, c).frames)) animated = true;
    }
    if (animated) acc = matMul(acc, transformMatrix(heap, frame, object, which));
}

Atom FigureDirector::memberAtom(Atom part, int m, bool suffixOnly) {
    // Packing: part shifted by 8, the low 7 bits of m shifted by 1, suffixOnly in bit 0. Example:
    // part 0x1234, m 3, suffixOnly gives 0x123407.
    const std::uint64_t key = static_cast<std::uint64_t>(part) << 8 | static_cast<std::uint64_t>(m & 0x7F) << 1 |
                              (suffixOnly ? 1u : 0u);
    auto found = memberAtoms_.find(key);
    if (found != memberAtoms_.end()) return found->second;
    AtomHeap& heap = *ctx_.heap;
    const Atom atom = heap.intern(memberSpecificName(heap.name(part), m, suffixOnly));
    memberAtoms_.emplace(key, atom);
    return atom;
}

Mat4 FigureDirector::partMatrix(int frame, Atom part, int m) {
    AtomHeap& heap = *ctx_.heap;
    const CastMember& member = castOf(ctx_).casts.members[static_cast<std::size_t>(m)];
    Atom p = part;
    Atom q = memberAtom(p, m, false);
    // Link class is read from the name as given; without one, the part only gets the member name's
    // Before and After channels.
    if (heap.assocget(p, keys::kLinkClass) == 0) {
        Mat4 m0 = identityMatrix();
        applyChannel(m0, q, TransformChannel::Before, frame);
        applyChannel(m0, q, TransformChannel::After, frame);
        return m0;
    }
    Mat4 rest = restMatrix(p);
    Mat4 acc;
    // acc starts as the inverse rest matrix, which moves geometry out of its modelled place; it is
    // identity when that matrix is singular.
    if (!inverseRest(p, acc)) {
        reportOnce("Rest matrix of " + std::string(heap.name(p)) + " cannot be inverted: the part keeps it");
    }
    if (!member.animFile.empty()) {
        Mat4 anim = identityMatrix();
        // A missing frame matrix leaves identity, so the result is the inverse rest matrix alone.
        if (!heap.assocgetMatrix(q, keys::kAnimMatrix, anim.data())) {
            reportOnce("No matrix for " + std::string(heap.name(q)) + " in animation file " + member.animFile);
        }
        return matMul(acc, anim);
    }
    const float degrees = kPi / 180;
    // Each pass applies one level's Before channel, then motion scale (a percentage, so 50 gives
    // 0.5), then attitude, then position and the After channel. It then climbs to the parent.
    for (int walk = 0;; ++walk) {
        applyChannel(acc, q, TransformChannel::Before, frame);
        if (heap.hasProperty(q, keys::kMotionScaleFrame)) {
            const float s = 0.01f * heap.assocgetFloat(q, keys::kMotionScale);
            acc = matMul(acc, scaleMatrix(s, s, s));
        }
        if (heap.hasProperty(q, keys::kMotionAttFrame)) {
            const float a = heap.assocgetFloat(q, keys::kMotionAtt) * degrees;
            const float b = heap.assocgetFloat(q, keys::kMotionAtt + 1) * degrees;
            const float c = heap.assocgetFloat(q, keys::kMotionAtt + 2) * degrees;
            Mat4 rz = identityMatrix();
            // Rotations by a about z, b about x and c about y, each built by element index and
            // multiplied onto acc in that order.
            rz[0] = rz[5] = std::cos(a);
            rz[1] = -std::sin(a);
            rz[4] = std::sin(a);
            Mat4 rx = identityMatrix();
            rx[5] = rx[10] = std::cos(b);
            rx[6] = std::sin(b);
            rx[9] = -std::sin(b);
            Mat4 ry = identityMatrix();
            ry[0] = ry[10] = std::cos(c);
            ry[8] = std::sin(c);
            ry[2] = -std::sin(c);
            acc = matMul(matMul(matMul(acc, rz), rx), ry);
        }
        const bool positioned = heap.hasProperty(q, keys::kMotionPosFrame);
        if (positioned) {
            const float x = heap.assocgetFloat(q, keys::kMotionPos);
            const float y = heap.assocgetFloat(q, keys::kMotionPos + 1);
            const float z = heap.assocgetFloat(q, keys::kMotionPos + 2);
            // The motion file's y is negated here; writeMotionCamera keeps y where it negates x
            // and z.
            acc = matMul(acc, translationMatrix(x, -y, z));
        }
        applyChannel(acc, q, TransformChannel::After, frame);
        const Atom parent = heap.assocget(p, keys::kPartParent);
        if (parent == 0) {
            // At the top, the link root's rest matrix places the figure; with no root either, acc
            // is returned unplaced.
            if (const Atom root = heap.assocget(p, keys::kPartRoot)) return matMul(acc, restMatrix(root));
            reportOnce("possibly, linked to _World");
            return acc;
        }
        // Stops on a direct self-parent or after kMaxParentWalk levels, so a parent loop cannot
        // spin forever.
        if (walk >= kMaxParentWalk || parent == p) {
            reportOnce("Part " + std::string(heap.name(part)) + " is nested in itself: its parents are not followed");
            return acc;
        }
        const Mat4 parentRest = restMatrix(parent);
        // Without a motion position, the offset from parent to part is kept. rest times the
        // parent's inverse rest has its rotation replaced by a uniform scale k. k is the length of
        // its first three elements: a rotation scaled by 2 gives k = 2.
        if (!positioned) {
            Mat4 parentInverse;
            inverseRest(parent, parentInverse);
            Mat4 o = matMul(rest, parentInverse);
            const float k = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
            o[0] = o[5] = o[10] = k;
            o[1] = o[2] = o[4] = o[6] = o[8] = o[9] = 0;
            acc = matMul(acc, o);
        }
        p = parent;
        rest = parentRest;
        // Parent names take only the _1 rule, so "_World" and "_1shade" are not renamed above the
        // first level.
        q = memberAtom(parent, m, true);
    }
}

// Fixed axis and distance lines come first. The body_0 motion is then written inverted: a
// reciprocal scale, a z rotation as given, x and y rotations negated, and a translation with x and
// z negated and y kept. A final Scale 12 12 -12 closes the lines. Each line starts with the prefix
// and indent.
void FigureDirector::writeMotionCamera(LineStart at) {
    AtomHeap& heap = *ctx_.heap;
    RibWriter& w = ctx_.writer;
    const std::string start = std::string(at.prefix) + std::string(at.indent);
    w.writef("%sScale 1 1 -1\n", start.c_str());
    w.writef("%sRotate 180 0 0 1\n", start.c_str());
    w.writef("%sRotate -90 1 0 0\n", start.c_str());
    w.writef("%sTranslate 0 0 3.912\n", start.c_str());
    const Atom camera = heap.intern("\"body_0\"");
    if (heap.hasProperty(camera, keys::kMotionScaleFrame)) {
        const float s = 1 / (0.01f * heap.assocgetFloat(camera, keys::kMotionScale));
        w.writef("%sScale %f %f %f\n", start.c_str(), s, s, s);
    }
    if (heap.hasProperty(camera, keys::kMotionAttFrame)) {
        w.writef("%sRotate %f 0 0 1\n", start.c_str(), heap.assocgetFloat(camera, keys::kMotionAtt));
        w.writef("%sRotate %f 1 0 0\n", start.c_str(), -heap.assocgetFloat(camera, keys::kMotionAtt + 1));
        w.writef("%sRotate %f 0 1 0\n", start.c_str(), -heap.assocgetFloat(camera, keys::kMotionAtt + 2));
    }
    if (heap.hasProperty(camera, keys::kMotionPosFrame)) {
        w.writef("%sTranslate %f %f %f\n", start.c_str(), -heap.assocgetFloat(camera, keys::kMotionPos),
                 heap.assocgetFloat(camera, keys::kMotionPos + 1), -heap.assocgetFloat(camera, keys::kMotionPos + 2));
    }
    w.writef("%sScale 12 12 -12\n", start.c_str());
}

}  // namespace vorn
