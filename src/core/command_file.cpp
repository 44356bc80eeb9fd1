/*
 * Reads a command file word by word and records its settings in the BatchContext for the job that
 * follows. readCommandFile looks each word up first in ctx.commands, which addCoreCommands fills
 * from kCoreCommands, and otherwise in directive, which handles the file names, informat,
 * outformat, the conversion flags and the integer settings. An unknown word is logged and its
 * parameters are skipped. The argument readers take the next token only when it suits them and
 * push it back otherwise, so a missing parameter does not swallow the next command. globalReset
 * clears the job settings, the polygon store and the heap.
 */
#include "core/command_file.h"

#include <array>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/statement_args.h"
#include "core/rib/text_util.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/rib_to_rib.h"
#include "core/shading_copy.h"
#include "core/statement_table.h"

namespace vorn {
namespace {

}  // namespace

std::string fileArgument(BatchContext& ctx) {
    Token t = ctx.lexer.nextToken();
    if (!t) return {};
    // A bracket is pushed back so that a bracketed list stays for the code that reads it.
    if (t.isBracket()) {
        ctx.lexer.ungetToken();
        return {};
    }
    return std::string(withoutQuotes(t.text()));
}

namespace {

// The result is 0 when the next token is not a Word that isParameterToken accepts; that token is
// pushed back unless the input has ended.
int intArgument(BatchContext& ctx) {
    int value = 0;
    Token t = ctx.lexer.nextToken();
    if (t && t.is(TokenKind::Word) && isParameterToken(t)) {
        scanInt(t.text(), value);
    } else if (t) {
        ctx.lexer.ungetToken();
    }
    return value;
}

// dxffile and q3dfile share this handler, so both set the same name and the same chain flag.
void foreignInputCommand(BatchContext& ctx, std::string_view) {
    ctx.names.foreignInput = fileArgument(ctx);
    ctx.chain.foreignInput = true;
}

void atlFileCommand(BatchContext& ctx, std::string_view) { ctx.names.atlName = fileArgument(ctx); }

void textureFileCommand(BatchContext& ctx, std::string_view) {
    ctx.names.textureName = fileArgument(ctx);
}

void backgroundCommand(BatchContext& ctx, std::string_view) {
    ctx.names.backgroundName = fileArgument(ctx);
}

// defshd N [ "line" ... ]  or  defshd N "line" ...
void defshdCommand(BatchContext& ctx, std::string_view) {
    // The first token names the set; when it is missing or is a bracket, nothing is defined, and a
    // bracket is pushed back.
    Token set = ctx.lexer.nextToken();
    if (!set || set.isBracket()) {
        if (set) ctx.lexer.ungetToken();
        return;
    }
    std::string setName(set.text());
    // An opening bracket is optional; any other token is pushed back so that it is read as the
    // first line.
    Token t = ctx.lexer.nextToken();
    bool bracketed = t.is(TokenKind::OpenBracket);
    if (!bracketed && t) ctx.lexer.ungetToken();
    // Each consecutive String token is one line of the set; the first non-string token ends the
    // list.
    for (t = ctx.lexer.nextToken(); t.is(TokenKind::String); t = ctx.lexer.nextToken()) {
        defineShadingLine(ctx, setName, t.text());
    }
    // The token that ended the list is pushed back unless it is the bracket that closes a
    // bracketed list, so the unbracketed form does not lose the next command word.
    if (t && !(bracketed && t.is(TokenKind::CloseBracket))) ctx.lexer.ungetToken();
}

void useshdCommand(BatchContext& ctx, std::string_view command) {
    Token object = ctx.lexer.nextToken();
    std::string o(object.text());
    Token set = ctx.lexer.nextToken();
    // Both the object and the set must be String tokens.
    if (!object.is(TokenKind::String) || !set.is(TokenKind::String)) {
        if (set) ctx.lexer.ungetToken();
        ctx.log.printf("%.*s needs an object and a shading name", static_cast<int>(command.size()),
                       command.data());
        return;
    }
    useShading(ctx, o, set.text());
}

void copyshadeCommand(BatchContext& ctx, std::string_view command) {
    Token object = ctx.lexer.nextToken();
    if (!object.is(TokenKind::String)) {
        if (object) ctx.lexer.ungetToken();
        ctx.log.printf("%.*s needs an object name", static_cast<int>(command.size()), command.data());
        return;
    }
    std::string o(object.text());
    // The source is optional; when the next token is not a String it is pushed back and
    // copyShading gets an empty source.
    std::string source;
    Token s = ctx.lexer.nextToken();
    if (s.is(TokenKind::String)) {
        source.assign(s.text());
    } else if (s) {
        ctx.lexer.ungetToken();
    }
    copyShading(ctx, o, source);
    ctx.chain.shadingCopy = true;
}

// Accepted and ignored; it reads no tokens.
void bonesCommand(BatchContext&, std::string_view) {}

void renderCommand(BatchContext& ctx, std::string_view) { ctx.chain.render = true; }

void makeTextureCommand(BatchContext& ctx, std::string_view) {
    // Runs the statement table's maketexture handler, so the command reads its parameters the same
    // way as that statement.
    const StatementEntry* entry = findStatement("maketexture");
    entry->handler(ctx, *entry);
}

// clang-format off
constexpr std::array<CommandEntry, 12> kCoreCommands{{
    {"dxffile", foreignInputCommand},   {"q3dfile", foreignInputCommand},
    {"atlfile", atlFileCommand},        {"texfile", textureFileCommand},
    {"pspfile", textureFileCommand},    {"defshd", defshdCommand},
    {"useshd", useshdCommand},          {"copyshade", copyshadeCommand},
    {"bones", bonesCommand},            {"render", renderCommand},
    {"background", backgroundCommand},  {"maketexture", makeTextureCommand},
}};
// clang-format on

bool* integerFlag(BatchContext& ctx, std::string_view word) {
    // Maps a word to the ConversionFlags field it sets; nullptr means the word is not one of these
    // flags, and directive moves on to the remaining words.
    ConversionFlags& f = ctx.flags;
    if (word == "prettyprint") return &f.prettyprint;
    if (word == "face2poly") return &f.face2poly;
    if (word == "smoothrender") return &f.smoothrender;
    if (word == "subdividenpoly") return &f.subdividenpoly;
    if (word == "nurbs2bezier") return &f.nurbs2bezier;
    if (word == "tessellation") return &f.tessellation;
    if (word == "inches2feet") return &f.inches2feet;
    if (word == "xform2concat") return &f.xform2concat;
    if (word == "separatepatches") return &f.separatepatches;
    if (word == "merge2triangles") return &f.merge2triangles;
    return nullptr;
}

// The directives, tested after the command table. False for an unknown word.
bool directive(BatchContext& ctx, std::string_view word) {
    if (word == "ribfile") {
        ctx.names.currentRibName = fileArgument(ctx);
        return true;
    }
    // For example, ribfiles "f.rib" 1 24 gives a series from 1 to 24; a missing number leaves 0.
    if (word == "ribfiles") {
        ctx.names.currentRibName = fileArgument(ctx);
        ctx.series.first = intArgument(ctx);
        ctx.series.last = intArgument(ctx);
        return true;
    }
    if (word == "informat") {
        Token t = ctx.lexer.nextToken();
        std::string_view f = t.text();
        // The token is compared with its quotes, so an unquoted format name takes the unknown
        // branch.
        if (f == "\".rd2.dxf\"") {
            ctx.chain.dxfDialect = true;
        } else if (f == "\".swv.rib\"") {
            ctx.flags.swvInput = true;
        } else if (f == "\".atl\"") {
            ctx.chain.atlInput = true;
        } else if (f == "\".3dmf\"") {
            ctx.chain.tdmfInput = true;
        } else {
            std::string text(f);
            ctx.log.printf("Unknown informat %s", text.c_str());
            // A token that is not a parameter is pushed back so that it is read as the next
            // command; a parameter-like token is consumed.
            if (t && !isParameterToken(t)) ctx.lexer.ungetToken();
        }
        return true;
    }
    if (word == "outformat") {
        Token t = ctx.lexer.nextToken();
        const ConverterEntry* format =
            t.is(TokenKind::String) ? ctx.converters.byOutformat(withoutQuotes(t.text())) : nullptr;
        if (format != nullptr) {
            ctx.formats.select(*format);
        } else {
            std::string text(t.text());
            ctx.log.printf("Unknown outformat %s", text.c_str());
            if (t && !isParameterToken(t)) ctx.lexer.ungetToken();
        }
        return true;
    }
    // Any non-zero integer turns the flag on.
    if (bool* flag = integerFlag(ctx, word)) {
        *flag = intArgument(ctx) != 0;
        return true;
    }
    if (word == "sdmesh2poly") {
        // Unlike the boolean flags, this one keeps the whole integer.
        ctx.flags.sdmesh2poly = intArgument(ctx);
        return true;
    }
    if (word == "debug") {
        ctx.chain.debugLevel = intArgument(ctx);
        return true;
    }
    // The caller reports the word as unknown.
    return false;
}

}  // namespace

void addCoreCommands(CommandTable& table) {
    for (const CommandEntry& e : kCoreCommands) table.add({e});
}

// The parameters are skipped after the message so that they are not read as commands.
void commandNotAvailable(BatchContext& ctx, std::string_view command) {
    ctx.log.printf("%.*s is not available in this build", static_cast<int>(command.size()),
                   command.data());
    skipParameters(ctx);
}

void globalReset(BatchContext& ctx) {
    ctx.job() = JobSettings{};
    ctx.polygons.reset();
    // The heap is reset only when the context has one.
    if (ctx.heap) ctx.heap->resetHeap();
}

bool readCommandFile(BatchContext& ctx, const std::string& name) {
    // The lexer is reset before the file is opened, so state left from an earlier input does not
    // carry over.
    resetLexer(ctx);
    // When the file cannot be opened, no setting has been changed yet.
    if (!openInputFile(ctx, name)) return false;
    ctx.names.commandFile = name;
    ctx.outputMode = OutputMode::CommandFile;
    // Textures a command file defines are also written into the frames it
    // directs.
    ctx.policy = ConsumerPolicy{};
    ctx.policy.listsTexturesForFrames = true;
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        std::string word(t.text());
        // The command table is searched before the directives, so a registered command hides a
        // directive of the same name.
        if (const CommandEntry* command = ctx.commands.find(word)) {
            command->handler(ctx, word);
        } else if (!directive(ctx, word)) {
            ctx.log.printf("Unknown command %s", word.c_str());
            skipParameters(ctx);
        }
    }
    // The result is true once the file has been opened, even when the loop reported unknown
    // commands.
    ctx.input.close();
    return true;
}


}  // namespace vorn
