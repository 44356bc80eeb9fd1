/*
 * Parses the cast-description commands of a command file into the job's CastDescription, reading
 * tokens directly from ctx.lexer after the command word. Each command loops over quoted or numeric
 * tokens and stops at the first token that does not fit, giving it back with ungetToken so the
 * command-file reader sees the next command. Errors go through fail, which logs and skips the
 * remaining parameters while keeping everything already stored. castCommand fills the cast table
 * slot by slot and uses readCastBlock for a member's bracketed MAP or link block; fig2castCommand
 * builds the figure map through defineFigure and addFigureCast, which store atoms on ctx.heap.
 */
#include "direct/cast_commands.h"

#include <string>

#include "core/batch_context.h"
#include "direct/cast_table.h"
#include "direct/particles.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/rib/text_util.h"

namespace vorn {
namespace {

// Only string tokens count as quoted, and their text keeps the quote characters, so the
// comparisons below use literals such as "\"MAP\"".
bool isQuoted(const Token& t) { return t.is(TokenKind::String); }

// ASCII-only case folding, so "animrib" and "ANIMRIB" both match "animRIB"; bytes outside A to Z
// are compared unchanged.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Reports `format` with the token's text, then skips the rest of the
// command. A token that cannot be a parameter (the next command's word, say)
// is left for the command-file reader, so that no command is lost. Inside a
// member's block the block is skipped to its closing bracket first.
void fail(BatchContext& ctx, const char* format, const Token& found, bool inBlock = false) {
    const std::string text(found.text());
    ctx.log.printf(format, text.c_str());
    Token t = found;
    // Inside a block, the tokens up to the closing bracket are consumed so that skipParameters
    // resumes after the block rather than inside it.
    if (inBlock) {
        while (t && !t.is(TokenKind::CloseBracket) && isParameterToken(t)) t = ctx.lexer.nextToken();
    }
    // A stop token that cannot be a parameter is the next command's word and is given back. A
    // closing bracket belongs to this command and stays consumed.
    if (t && !isParameterToken(t) && !t.is(TokenKind::CloseBracket)) ctx.lexer.ungetToken();
    skipParameters(ctx);
}

// One integer parameter; a token that does not scan leaves `value` as it
// was, one that cannot be a parameter is left for the next command.
void readInt(BatchContext& ctx, int& value) {
    Token t = ctx.lexer.nextToken();
    // Only Word tokens are scanned. Any other non-empty token, a quoted string included, is given
    // back, and nothing is given back at end of input.
    if (t.is(TokenKind::Word) && isParameterToken(t)) {
        scanInt(t.text(), value);
    } else if (t) {
        ctx.lexer.ungetToken();
    }
}

// Unknown covers any word not in the list; castCommand ends the whole command on it.
enum class Format { Rib, AnimRib, ParticleRib, ProceduralRib, Metaball, Unknown };

Format castFormat(std::string_view word) {
    // Quotes are stripped first, so quoted and bare format words are both accepted, and the match
    // ignores case.
    word = withoutQuotes(word);
    if (equalsIgnoringCase(word, "RIB")) return Format::Rib;
    if (equalsIgnoringCase(word, "animRIB")) return Format::AnimRib;
    if (equalsIgnoringCase(word, "pclsRIB")) return Format::ParticleRib;
    if (equalsIgnoringCase(word, "procRIB")) return Format::ProceduralRib;
    if (equalsIgnoringCase(word, "MTB")) return Format::Metaball;
    return Format::Unknown;
}

// The block after "[" of a member: a MAP block or a link block. False after
// a reported error.
bool readCastBlock(BatchContext& ctx, CastMember& member, Format format) {
    CastTable& casts = castOf(ctx).casts;
    RibLexer& lexer = ctx.lexer;
    Token word = lexer.nextToken();
    if (!isQuoted(word)) {
        fail(ctx, "Unknown paramater %s for cast", word, true);
        return false;
    }
    // MAP is accepted for every format except MTB. For MTB it falls through to the final branch
    // and is reported as an unknown parameter.
    if (word.text() == "\"MAP\"" && format != Format::Metaball) {
        Token map = lexer.nextToken();
        if (!isQuoted(map)) {
            fail(ctx, "Unknown paramater %s for cast", map, true);
            return false;
        }
        member.mapFile = withoutQuotes(map.text());
    } else if (word.text() == "\"link\"") {
        Token figure = lexer.nextToken();
        if (!isQuoted(figure)) {
            fail(ctx, "Unknown paramater %s for cast", figure, true);
            return false;
        }
        member.linkTarget = withoutQuotes(figure.text());
        Token root = lexer.nextToken();
        if (!isQuoted(root)) {
            fail(ctx, "Unknown paramater %s for cast", root, true);
            return false;
        }
        // "LF" selects the LF link. Any other quoted root name makes a root link and marks that
        // root object through makeLinkRoot. Metaball members set the metaball flags instead of
        // linkedLF or linkedRoot, and they force one file per frame.
        if (root.text() == "\"LF\"") {
            member.kind = CastKind::LinkedLF;
            if (format == Format::Metaball) {
                casts.metaballCast = true;
                castOf(ctx).filePerFrame = true;
            } else {
                casts.linkedLF = true;
            }
        } else {
            member.kind =
                format == Format::ParticleRib ? CastKind::Particles : CastKind::LinkedRoot;
            if (format == Format::Metaball) {
                casts.metaballRootCast = true;
                castOf(ctx).filePerFrame = true;
            } else {
                casts.linkedRoot = true;
            }
            makeLinkRoot(ctx, root.text());
        }
        // The optional "anim" pair must come last. Any other quoted word is an error, and a
        // non-quoted token, normally the closing bracket, is given back for the check below.
        Token next = lexer.nextToken();
        if (isQuoted(next)) {
            if (next.text() != "\"anim\"") {
                fail(ctx, "Unknown paramater %s for cast", next, true);
                return false;
            }
            Token anim = lexer.nextToken();
            if (!isQuoted(anim)) {
                fail(ctx, "Unknown paramater %s for cast", anim, true);
                return false;
            }
            member.animFile = withoutQuotes(anim.text());
        } else if (next) {
            lexer.ungetToken();
        }
    } else {
        fail(ctx, "Unknown paramater %s for cast", word, true);
        return false;
    }
    // fail is called without inBlock here because the block's contents have already been read.
    Token close = lexer.nextToken();
    if (!close.is(TokenKind::CloseBracket)) {
        fail(ctx, "] expected in cast, but found %s", close);
        return false;
    }
    return true;
}

}  // namespace

// Reads members until a non-quoted token appears; each member is a quoted file name, a format
// word, then format-specific data. Example: cast "a.rib" RIB "b.rib" animRIB fills slots 1 and 2
// and leaves castCount at 3. castsDefined and chain.direction are set only when the loop ends
// without an error.
void castCommand(BatchContext& ctx, std::string_view) {
    RibLexer& lexer = ctx.lexer;
    CastTable& casts = castOf(ctx).casts;
    Token t = lexer.nextToken();
    if (!isQuoted(t)) {
        fail(ctx, "Not cast file: %s", t);
        return;
    }
    while (isQuoted(t)) {
        // castCount is the next free slot. It exceeds kMaxMembers (20) only after slot 20 has been
        // filled, so a 21st member is refused.
        if (casts.castCount > CastTable::kMaxMembers) {
            ctx.log.printf("Too many cast members (at most %d)", CastTable::kMaxMembers);
            skipParameters(ctx);
            return;
        }
        CastMember member;
        member.name = withoutQuotes(t.text());
        Token formatToken = lexer.nextToken();
        const std::string formatWord(withoutQuotes(formatToken.text()));
        const Format format = castFormat(formatToken.text());
        if (format == Format::Unknown) {
            ctx.log.printf("Unknown cast format: %s", formatWord.c_str());
            // A format token that cannot be a parameter is the next command's word, so it is given
            // back before the skip.
            if (formatToken && !isParameterToken(formatToken)) lexer.ungetToken();
            skipParameters(ctx);
            return;
        }
        // Once a metaball member exists, no member of another format may follow it.
        if (format != Format::Metaball && casts.hasMetaball()) {
            ctx.log.printf("Cannot specify %s. Metaball exists", formatWord.c_str());
            skipParameters(ctx);
            return;
        }
        if (format == Format::AnimRib) {
            member.kind = CastKind::Animated;
            t = lexer.nextToken();
        } else if (format == Format::Metaball) {
            // castCount 1 means the table is empty, so MTB must be the first member. Later members
            // of any format are then refused, so it stays the only one.
            if (casts.castCount != 1) {
                ctx.log.printf("%s must be the sole cast", formatWord.c_str());
                skipParameters(ctx);
                return;
            }
            member.metaball = true;
            Token open = lexer.nextToken();
            if (!open.is(TokenKind::OpenBracket)) {
                fail(ctx, "[ expected in cast, but found %s", open);
                return;
            }
            if (!readCastBlock(ctx, member, format)) return;
            if (member.kind != CastKind::LinkedLF && member.kind != CastKind::LinkedRoot) {
                ctx.log.printf("%s needs a link block", formatWord.c_str());
                skipParameters(ctx);
                return;
            }
            t = lexer.nextToken();
        } else {
            if (format == Format::ProceduralRib) member.kind = CastKind::Procedural;
            t = lexer.nextToken();
            // The block is optional. Without an opening bracket, t already holds the next member's
            // name or whatever follows the command.
            if (t.is(TokenKind::OpenBracket)) {
                if (!readCastBlock(ctx, member, format)) return;
                t = lexer.nextToken();
            }
            if (format == Format::ParticleRib) {
                // The system's parameters follow the entry (after its block):
                // a particle member stays one whichever link it has.
                member.kind = CastKind::Particles;
                // The token after the entry is given back so that readParticleParameters starts
                // from it. A false return ends the command without storing this member.
                if (t) lexer.ungetToken();
                if (!readParticleParameters(ctx, member.particles)) return;
                t = lexer.nextToken();
            }
        }
        // The member is stored only here, after all its parts were read, so a failure partway
        // through leaves the earlier members intact and this slot free.
        casts.members[static_cast<std::size_t>(casts.castCount)] = std::move(member);
        ++casts.castCount;
    }
    // The first non-quoted token belongs to the next command.
    if (t) lexer.ungetToken();
    casts.castsDefined = true;
    ctx.chain.direction = true;
}

// Each entry is a quoted motion file followed by a quoted map word. "NOMAP" and "particles" are
// marks; any other word names a map file. The loop ends at the first non-quoted token, which is
// given back.
void cmdFileCommand(BatchContext& ctx, std::string_view) {
    RibLexer& lexer = ctx.lexer;
    MotionList& motions = castOf(ctx).motions;
    for (Token file = lexer.nextToken(); isQuoted(file); file = lexer.nextToken()) {
        MotionEntry entry;
        entry.file = withoutQuotes(file.text());
        Token map = lexer.nextToken();
        if (!isQuoted(map)) {
            fail(ctx, "MAP file expected in cmdfile, but found %s", map);
            return;
        }
        if (map.text() == "\"NOMAP\"") {
            entry.mark = MotionEntry::Mark::NoMap;
        } else if (map.text() == "\"particles\"") {
            entry.mark = MotionEntry::Mark::Particles;
        } else {
            entry.mark = MotionEntry::Mark::Map;
            entry.mapFile = withoutQuotes(map.text());
        }
        // The capacity check comes after the pair is read, so a 21st pair is consumed before the
        // error and the skip.
        if (motions.entries.size() >= MotionList::kCapacity) {
            ctx.log.printf("Too many cmdfile entries (at most %zu)", MotionList::kCapacity);
            skipParameters(ctx);
            return;
        }
        motions.entries.push_back(std::move(entry));
    }
    lexer.ungetToken();
}

// Each figure is a word starting with a digit, followed by a bracketed list of cast numbers.
// Example: fig2cast 1 [ 2 3 ] 2 [ 0 ] defines fig_1 with casts 2 and 3, and fig_2 with cast 0,
// which also puts body_0 in slot 0.
void fig2castCommand(BatchContext& ctx, std::string_view command) {
    RibLexer& lexer = ctx.lexer;
    Token t = lexer.nextToken();
    while (t.is(TokenKind::Word) && t.text()[0] >= '0' && t.text()[0] <= '9') {
        int number = 0;
        scanInt(t.text(), number);
        // Figure numbers run from 1 to 20, because slot 0 is kept for the motion camera.
        if (number < 1 || number >= FigureMap::kSlots) {
            ctx.log.printf("Figure number %d out of range (1 to %d)", number, FigureMap::kSlots - 1);
            skipParameters(ctx);
            return;
        }
        // The figure is defined before its list is checked, so a malformed list still leaves the
        // figure in the map.
        const Atom figure = defineFigure(ctx, number);
        Token open = lexer.nextToken();
        if (!open.is(TokenKind::OpenBracket)) {
            const std::string found(open.text());
            ctx.log.printf("%s expected in %s, but found %s", "[", std::string(command).c_str(),
                           found.c_str());
            if (open && !isParameterToken(open)) lexer.ungetToken();
            skipParameters(ctx);
            return;
        }
        for (t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
            if (t.isBracket() || !isParameterToken(t)) {
                // The list was not closed: the next command is not eaten.
                const std::string found(t.text());
                ctx.log.printf("%s expected in %s, but found %s", "]", std::string(command).c_str(),
                               found.c_str());
                lexer.ungetToken();
                return;
            }
            int cast = -1;
            // Words that do not scan are skipped silently. Out-of-range numbers are logged and
            // skipped, and the rest of the list is still read.
            if (!scanInt(t.text(), cast)) continue;
            if (cast < 0 || cast > CastTable::kMaxMembers) {
                ctx.log.printf("Cast number %d out of range (0 to %d)", cast, CastTable::kMaxMembers);
                continue;
            }
            addFigureCast(ctx, figure, cast);
        }
        // After the closing bracket, the next token is read to see whether another figure number
        // follows.
        t = lexer.nextToken();
    }
    if (t) lexer.ungetToken();
}

void makeLinkRoot(BatchContext& ctx, std::string_view root) {
    AtomHeap& heap = *ctx.heap;
    // The root's name is interned as given, quotes included, and its kLinkClass is set to the
    // well-known linkcrgroup atom.
    heap.assocset(heap.intern(root), keys::kLinkClass, heap.wellKnown().linkcrgroup);
}

Atom defineFigure(BatchContext& ctx, int number) {
    // The atom name carries quotes: number 3 gives "\"fig_3\"". Defining the same number again
    // overwrites its slot.
    const Atom figure = ctx.heap->intern("\"fig_" + std::to_string(number) + "\"");
    castOf(ctx).figures.figures[static_cast<std::size_t>(number)] = figure;
    return figure;
}

void addFigureCast(BatchContext& ctx, Atom figure, int cast) {
    AtomHeap& heap = *ctx.heap;
    // Every cast number is appended, duplicates included. Only cast 0 also makes the camera follow
    // the motion and fills slot 0.
    heap.assocappend(figure, keys::kFigureCasts, static_cast<std::uint32_t>(cast));
    if (cast != 0) return;
    FigureMap& figures = castOf(ctx).figures;
    figures.cameraFromMotion = true;
    figures.figures[0] = heap.intern("\"body_0\"");
}

void framesCommand(BatchContext& ctx, std::string_view) {
    // Both values start from the current range, so a missing or unscannable value keeps the old
    // one. Example: "frames 10" followed by another command sets first to 10 and keeps the old
    // last frame.
    int first = castOf(ctx).frames.firstFrame;
    int last = castOf(ctx).frames.lastFrame;
    readInt(ctx, first);
    readInt(ctx, last);
    castOf(ctx).frames.firstFrame = first;
    castOf(ctx).frames.lastFrame = last;
}

void frameBaseCommand(BatchContext& ctx, std::string_view) {
    // frameBase is passed by reference, so it changes only when a scannable integer follows.
    readInt(ctx, castOf(ctx).frames.frameBase);
}

void filePerFrameCommand(BatchContext& ctx, std::string_view) {
    // Any non-zero integer turns the flag on, and a missing value keeps the current setting.
    int value = castOf(ctx).filePerFrame ? 1 : 0;
    readInt(ctx, value);
    castOf(ctx).filePerFrame = value != 0;
}

void xformInWorldCommand(BatchContext& ctx, std::string_view) {
    // Same rule as fileperframe: any non-zero integer sets the flag, and a missing value keeps it.
    int value = castOf(ctx).xformInWorld ? 1 : 0;
    readInt(ctx, value);
    castOf(ctx).xformInWorld = value != 0;
}

}  // namespace vorn
