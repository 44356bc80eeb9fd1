/*
 * Geometry sets pair named lists of member objects, taken from RIB geometry files, with objects
 * that show one member per animation frame. The face and useface commands, with their aliases
 * geometryset and animgeometry, fill the cast's GeometrySetTable and attach set names and frame
 * lists to object atoms on the heap. collectGeometrySets then interprets each listed file through
 * a SetCollection consumer, copies each member's attribute block into a temporary file with its
 * byte range, and takes each set's placement from its first member's ConcatTransform.
 * GeometrySetWriter reopens that temporary file after collection and, for each frame, copies the
 * chosen member's block into the output with the set placement, a renamed attribute and the member
 * offset.
 */
#include "direct/geometry_sets.h"

#include <cstdio>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/mode_consumer.h"
#include "core/rib/number_scan.h"
#include "core/rib/text_util.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/transforms.h"
#include "direct/cast_table.h"

namespace vorn {
namespace {

// The next token as an atom's name (quotes kept), or empty when the token
// cannot be a parameter (it is left for the command-file reader).
std::string nameToken(BatchContext& ctx) {
    Token t = ctx.lexer.nextToken();
    if (!t || t.isBracket() || !isParameterToken(t)) {
        // Only a non-bracket token is pushed back, so the command reader sees it again; a bracket
        // found in place of a name is consumed here.
        if (t && !t.isBracket() && !isParameterToken(t)) ctx.lexer.ungetToken();
        return {};
    }
    return std::string(t.text());
}

// "[" must follow: "[ expected in <command>, but found <token>" and the rest
// of the command is skipped otherwise.
bool openBracket(BatchContext& ctx, const char* command) {
    Token t = ctx.lexer.nextToken();
    if (t.is(TokenKind::OpenBracket)) return true;
    const std::string found(t.text());
    ctx.log.printf("[ expected in %s, but found %s", command, found.c_str());
    // A word that is not a parameter is pushed back so the command reader sees it again, and
    // skipParameters runs only after that.
    if (t && !isParameterToken(t) && !t.isBracket()) ctx.lexer.ungetToken();
    skipParameters(ctx);
    return false;
}

// face SET [ "file" MEMBER [x [y [z]]] ... ]
void faceCommand(BatchContext& ctx, std::string_view) {
    GeometrySetTable& table = castOf(ctx).geometrySets;
    AtomHeap& heap = *ctx.heap;
    const std::string setName = nameToken(ctx);
    if (setName.empty()) {
        ctx.log.append("face needs a set name");
        skipParameters(ctx);
        return;
    }
    if (!openBracket(ctx, "face")) return;
    const Atom setAtom = heap.intern(setName);
    GeometrySet* set = nullptr;
    // A set named again by a later face command is reused, so its new members are appended after
    // the earlier ones.
    for (GeometrySet& s : table.sets) {
        if (s.name == setAtom) set = &s;
    }
    if (set == nullptr) {
        table.sets.push_back(GeometrySet{setAtom, {}, {}});
        set = &table.sets.back();
    }
    RibLexer& lexer = ctx.lexer;
    for (Token t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
        if (t.isBracket() || !isParameterToken(t)) {
            if (!t.isBracket()) lexer.ungetToken();  // the next command: the list was not closed
            return;
        }
        const std::string file(withoutQuotes(t.text()));
        std::size_t index = 0;
        while (index < table.files.size() && table.files[index] != file) ++index;
        if (index == table.files.size()) {
            // Once the limit is reached the rest of the command is skipped, and members added
            // before that point stay in the set.
            if (table.files.size() >= GeometrySetTable::kMaxFiles) {
                ctx.log.printf("Too many geometry files (at most %zu): %s", GeometrySetTable::kMaxFiles,
                               file.c_str());
                skipParameters(ctx);
                return;
            }
            table.files.push_back(file);
        }
        const std::string object = nameToken(ctx);
        if (object.empty()) {
            ctx.log.printf("face: a member object must follow %s", file.c_str());
            skipParameters(ctx);
            return;
        }
        GeometrySetMember member;
        member.file = index;
        member.object = heap.intern(object);
        // Up to three numbers give the offset, read in order x, y, z; "a.rib" head 1 2 sets x=1
        // and y=2 and marks hasOffset. The first token that is not a number is pushed back and
        // ends the offset.
        for (std::size_t axis = 0; axis < 3; ++axis) {
            Token n = lexer.nextToken();
            if (!n.is(TokenKind::Word)) {
                lexer.ungetToken();
                break;
            }
            if (!scanFloat(n.text(), member.offset[axis])) {
                lexer.ungetToken();
                break;
            }
            member.hasOffset = true;
        }
        set->members.push_back(member);
        // The object gets a link back to its set; an object listed in several faces gets one
        // appended entry per listing.
        heap.assocappend(member.object, keys::kGeometrySetOf, setAtom);
    }
}

// useface OBJECT SET [ n ... ]
void usefaceCommand(BatchContext& ctx, std::string_view) {
    AtomHeap& heap = *ctx.heap;
    const std::string object = nameToken(ctx);
    const std::string set = object.empty() ? std::string() : nameToken(ctx);
    if (set.empty()) {
        ctx.log.append("useface needs an object and a set");
        skipParameters(ctx);
        return;
    }
    if (!openBracket(ctx, "useface")) return;
    const Atom atom = heap.intern(object);
    // assocset replaces any set named earlier for this object, while the frame numbers below are
    // appended to the list already held.
    heap.assocset(atom, keys::kUsesGeometrySet, heap.intern(set));
    RibLexer& lexer = ctx.lexer;
    for (Token t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
        int n = 0;
        if (!t.is(TokenKind::Word) || !scanInt(t.text(), n)) {
            // Quoted strings and brackets inside the list are dropped, but an unquoted word that
            // is not an integer ends the list.
            if (t.isBracket() || isParameterToken(t)) continue;  // not a number: passed over
            lexer.ungetToken();  // the next command: the list was not closed
            break;
        }
        // A negative number is stored as its uint32 bit pattern, and writeMember reads it back as
        // int32, where it fails the number < 1 check.
        heap.assocappend(atom, keys::kGeometrySetFrames, static_cast<std::uint32_t>(n));
    }
    ctx.chain.faceSets = true;
}

// The collecting run over one geometry file: the blocks of the members the
// file holds are written to the temporary file, each between its own
// AttributeBegin and AttributeEnd.
class SetCollection final : public ModeConsumer {
public:
    SetCollection(BatchContext& ctx, GeometrySetTable& table, std::size_t file)
        : ctx_(ctx), table_(table), file_(file) {}

    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.writesIdentifiers = true;
        p.keepsPolygonsAsWritten = true;
        return p;
    }

    // Only a member whose block has not yet been captured starts a capture, and only while no
    // other capture is running. This means an object's first block in the file is the one that
    // counts.
    void objectNamed(BatchContext& ctx) override {
        if (capturing_ != 0) return;
        const Atom x = ctx.currentAttributeName;
        bool member = false;
        for (GeometrySet& set : table_.sets) {
            for (GeometrySetMember& m : set.members) {
                if (m.file == file_ && m.object == x && m.start < 0) member = true;
            }
        }
        if (!member) return;
        capturing_ = x;
        // start_ is taken before AttributeBegin is written, so the recorded range begins at that
        // line.
        start_ = ctx.output.tell();
        RibWriter& w = ctx.writer;
        w.writeText("AttributeBegin\n\tAttribute");
        // The Attribute statement is rebuilt from the captured tokens; turning echo on afterwards
        // lets the interpreter copy the block's remaining statements.
        for (const std::string& token : ctx.capture.tokens) {
            w.writeChar(' ');
            w.writeText(token);
        }
        w.writeNewline();
        ctx.echo = true;
    }

    void blockEnd(BatchContext& ctx, Atom) override {
        // Nested blocks with other names do not end the capture; only the close of the block with
        // the captured name does.
        if (capturing_ != 0 && ctx.currentAttributeName == capturing_) finish();
    }

    // A member block the file did not close ends with the file.
    void finish() {
        if (capturing_ == 0) return;
        ctx_.echo = false;
        ctx_.writer.writeText("AttributeEnd\n");
        const std::int64_t end = ctx_.output.tell();
        // Every member of every set that names this file and object receives the same range, so an
        // object listed in two sets is copied only once.
        for (GeometrySet& set : table_.sets) {
            for (GeometrySetMember& m : set.members) {
                if (m.file == file_ && m.object == capturing_ && m.start < 0) {
                    m.start = start_;
                    m.end = end;
                }
            }
        }
        capturing_ = 0;
    }

private:
    BatchContext& ctx_;
    GeometrySetTable& table_;
    std::size_t file_;
    Atom capturing_ = 0;
    std::int64_t start_ = 0;
};

bool isConcatTransform(std::string_view keyword) { return keyword == "concattransform"; }

bool startsWithLetter(std::string_view line) {
    const std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string_view::npos) return false;
    // Setting bit 0x20 folds upper case to lower: 'C' (0x43) becomes 'c' (0x63). '[' (0x5B)
    // becomes '{' (0x7B), which is outside a to z, so continuation lines starting with brackets,
    // digits or quotes count as non-statements.
    const char c = static_cast<char>(line[p] | 0x20);
    return c >= 'a' && c <= 'z';
}

// A name ending in "_1" or "_1shade" takes the member's number for the 1.
std::string renameForMember(std::string name, int member) {
    auto endsWith = [&name](std::string_view tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The name still carries its closing quote: "head_1" for member 3 becomes "head_3", and
    // "eye_1shade" becomes "eye_3shade". Any other name is returned unchanged.
    if (endsWith("_1\"")) {
        name.replace(name.size() - 2, 2, std::to_string(member) + "\"");
    } else if (endsWith("_1shade\"")) {
        name.replace(name.size() - 7, 7, std::to_string(member) + "shade\"");
    }
    return name;
}

std::string withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

const GeometrySet* GeometrySetTable::find(Atom name) const {
    for (const GeometrySet& set : sets) {
        if (set.name == name) return &set;
    }
    return nullptr;
}

void addGeometrySetCommands(CommandTable& table) {
    table.add({
        {"face", faceCommand},
        {"geometryset", faceCommand},
        {"useface", usefaceCommand},
        {"animgeometry", usefaceCommand},
    });
}

bool collectGeometrySets(BatchContext& ctx) {
    GeometrySetTable& table = castOf(ctx).geometrySets;
    // collected is cleared first, so a failed run leaves GeometrySetWriter::open with nothing to
    // open.
    table.collected = false;
    StreamFile& out = ctx.output;
    out.close();
    out.setDirection(StreamFile::Direction::Write);
    if (!out.setName(GeometrySetTable::kTemporaryName) || !out.open()) {
        ctx.log.printf("Cannot open %s", GeometrySetTable::kTemporaryName);
        return false;
    }
    ctx.writer.setOutput(&out);
    bool ok = true;
    for (std::size_t i = 0; ok && i < table.files.size(); ++i) {
        // Lexer, transform and attribute-block state are reset for each file, so nothing carries
        // over from the previous file. Echo stays off until a member block starts.
        resetLexer(ctx);
        resetTransforms(ctx);
        ctx.attributes.attributeBlocks = true;
        resetAttributeBlocks(ctx);
        ctx.echo = false;
        ctx.applyTransforms = false;
        // If an input file fails to open, collection stops, and ranges captured from earlier files
        // stay in the table while collected remains false.
        if (!openInputFile(ctx, table.files[i])) {
            ok = false;
            break;
        }
        SetCollection collection(ctx, table, i);
        {
            // The inner scope ends the consumer's installation before finish() writes the
            // AttributeEnd of any block that the file left open.
            ConsumerInstallation installed(ctx, OutputMode::GeometrySet, collection);
            interpret(ctx, OutputMode::GeometrySet);
        }
        collection.finish();
        ctx.input.close();
    }
    ctx.echo = false;
    if (!out.close()) ok = false;
    // applyTransforms is turned back on here whether or not collection succeeded.
    ctx.applyTransforms = true;
    if (!ok) return false;

    // Each set's placement: the ConcatTransform statement of its first
    // member's block, with its continuation lines.
    StreamFile in(&ctx.log);
    if (!in.setName(GeometrySetTable::kTemporaryName) || !in.open()) {
        ctx.log.printf("Cannot open %s", GeometrySetTable::kTemporaryName);
        return false;
    }
    RibLexer lexer;
    lexer.setInput(&in);
    for (GeometrySet& set : table.sets) {
        set.placement.clear();
        // A set with no members, or whose first member was never found in its file, keeps an empty
        // placement.
        if (set.members.empty() || set.members[0].start < 0) continue;
        in.seek(set.members[0].start, StreamFile::Origin::Start);
        lexer.reset();
        bool inside = false;
        // Reading starts at the first member's block and stops at its end. The lexer is reset
        // after each seek so that no buffered text from another position is read.
        while (in.tell() < set.members[0].end && lexer.readLine()) {
            const std::string_view line = lexer.line();
            if (!inside) {
                if (!isConcatTransform(lexer.firstWord())) continue;
                inside = true;
            } else if (startsWithLetter(line)) {
                break;
            }
            set.placement.push_back(withoutLineEnd(line));
        }
    }
    in.close();
    table.collected = true;
    return true;
}

GeometrySetWriter::GeometrySetWriter(BatchContext& ctx) : ctx_(ctx), file_(&ctx.log) {
    lexer_.setInput(&file_);
}

bool GeometrySetWriter::open() {
    // Without a finished collection this succeeds without opening anything, and writeMember then
    // logs "Face start not found" because the file is not open.
    if (!castOf(ctx_).geometrySets.collected) return true;
    file_.setDirection(StreamFile::Direction::Read);
    if (!file_.setName(GeometrySetTable::kTemporaryName) || !file_.open()) {
        ctx_.log.printf("Cannot open %s", GeometrySetTable::kTemporaryName);
        return false;
    }
    return true;
}

void GeometrySetWriter::close() { file_.close(); }

void GeometrySetWriter::writeMember(Atom object, int member, std::string_view lineStart, int indent) {
    AtomHeap& heap = *ctx_.heap;
    const CastDescription& d = castOf(ctx_);
    const Atom setName = heap.assocget(object, keys::kUsesGeometrySet);
    if (setName == 0) return;
    // The member number of this frame: the list's entry at (frame - frame
    // base), or its last one.
    const std::int64_t position = static_cast<std::int64_t>(d.frames.currentFrame) - d.frames.frameBase;
    std::int64_t index = 0;
    std::int64_t number = 0;
    for (ListCell c = heap.firstCell(object, keys::kGeometrySetFrames); c != 0; c = heap.nextCell(c)) {
        number = static_cast<std::int32_t>(heap.cellItem(c));
        // For example, with frameBase 1 and currentFrame 3 the position is 2, so the list [4, 7,
        // 2, 5] gives 2 and the list [4, 7] gives 7, its last entry. An empty list leaves 0, and a
        // negative position gives the first entry.
        if (index++ >= position) break;
    }
    const GeometrySet* set = d.geometrySets.find(setName);
    // Member numbers count from 1, so number selects set->members[number - 1].
    if (set == nullptr || !file_.isOpen() || number < 1 ||
        number > static_cast<std::int64_t>(set->members.size()) ||
        set->members[static_cast<std::size_t>(number - 1)].start < 0) {
        ctx_.log.append("Face start not found");
        return;
    }
    const GeometrySetMember& m = set->members[static_cast<std::size_t>(number - 1)];
    RibWriter& w = ctx_.writer;
    // Each indent level adds four spaces after lineStart, and a negative indent counts as zero.
    const std::string units(static_cast<std::size_t>(indent > 0 ? indent : 0) * 4, ' ');
    auto writeLine = [&](std::string_view text) {
        w.writeText(lineStart);
        w.writeText(units);
        w.writeText(text);
        w.writeNewline();
    };
    file_.seek(m.start, StreamFile::Origin::Start);
    lexer_.reset();
    bool placed = false;
    bool skipping = false;
    while (file_.tell() < m.end && lexer_.readLine()) {
        const std::string line = withoutLineEnd(lexer_.line());
        const bool statement = startsWithLetter(line);
        // skipping drops the continuation lines of the member's own ConcatTransform, up to the
        // next statement.
        if (skipping && !statement) continue;
        skipping = false;
        // Only the first ConcatTransform is replaced by the set placement, so every member is
        // placed like the set's first member; any later ConcatTransform is copied unchanged.
        if (statement && isConcatTransform(lexer_.firstWord()) && !placed) {
            placed = true;
            skipping = true;
            for (const std::string& p : set->placement) writeLine(p);
            continue;
        }
        if (statement && lexer_.firstWord() == "attribute") {
            // The member's name taken for the directed member, like every
            // object name of a member.
            std::string renamed = line;
            // The last quoted string on the line is renamed, so a line ending in "head_1" becomes
            // "head_2" for member 2. A line with fewer than two quotes is left as it is.
            const std::size_t close = renamed.rfind('"');
            const std::size_t open = close == std::string::npos || close == 0 ? std::string::npos
                                                                             : renamed.rfind('"', close - 1);
            if (open != std::string::npos) {
                renamed.replace(open, close + 1 - open,
                                renameForMember(renamed.substr(open, close + 1 - open), member));
            }
            writeLine(renamed);
            if (m.hasOffset) {
                char text[160];
                // Every Attribute statement in the range is followed by a Translate: an offset of
                // 1 0 0 writes "Translate 1.000000 0.000000 0.000000".
                std::snprintf(text, sizeof text, "Translate %f %f %f", m.offset[0], m.offset[1], m.offset[2]);
                writeLine(text);
            } else {
                ctx_.log.append("Face xlate flag not found");
            }
            continue;
        }
        writeLine(line);
    }
}

}  // namespace vorn
