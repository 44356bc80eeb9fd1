/*
 * Runs one RIB stream through a BatchContext: interpret() reads an optional version statement,
 * lets the consumer write its header, then reads keyword after keyword and dispatches each through
 * the statement table either to the consumer or to the entry's handler. Statements with no usable
 * entry go to unsupportedStatement, which echoes the keyword and calls passParameters to copy the
 * parameters that follow. The per-statement state passParameters reads (echo, valuesPerLine,
 * captureIdentifier, indentLevel) lives in the context and is set by interpret before each
 * dispatch. When files are joined into a series, each file is wrapped in its own
 * FrameBegin/FrameEnd block.
 */
#include "core/rib_interpreter.h"

#include <cstring>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/rib/number_scan.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"
#include "core/transforms.h"

namespace vorn {
namespace {

constexpr int kUnexpectedReportLimit = 10;

void writeSeparated(BatchContext& ctx, std::string_view text) {
    ctx.writer.writeSeparated(text, ctx.indentLevel);
}

// Copies a parameter token to the next capture slot, with blanks turned into
// "_" and the world's name (also written in Shift-JIS katakana) turned into
// _World. Returns the text to write in place of the token.
std::string_view captureToken(BatchContext& ctx, std::string_view token) {
    static constexpr std::string_view kJapaneseWorld = "\"\x83\x8F\x81\x5B\x83\x8B\x83\x68\"";
    std::string replaced;
    if (token == "\"World\"" || token == kJapaneseWorld) {
        replaced = "\"_World\"";
    } else {
        replaced.assign(token);
        for (char& c : replaced) {
            if (c == ' ') c = '_';
        }
    }
    // The returned view points into the stored string and is written at once by the caller.
    ctx.capture.tokens.push_back(std::move(replaced));
    return ctx.capture.tokens.back();
}

void reportUnexpected(BatchContext& ctx, const Token& token) {
    ++ctx.unexpectedTokens;
    // The first 10 tokens are logged, each cut to 40 bytes; the 11th adds one closing notice and
    // later ones are only counted.
    if (ctx.unexpectedTokens <= kUnexpectedReportLimit) {
        std::string_view text = token.text().substr(0, 40);
        ctx.log.printf("Unexpected %.*s where a statement should begin", static_cast<int>(text.size()),
                       text.data());
    } else if (ctx.unexpectedTokens == kUnexpectedReportLimit + 1) {
        ctx.log.append("More unexpected tokens follow; they are not reported");
    }
}

bool startsStatement(const Token& token) {
    if (!token.is(TokenKind::Word)) return false;
    // OR with 0x20 maps A-Z onto a-z, so a word starting with a letter of either case begins a
    // statement.
    char c = static_cast<char>(token.text()[0] | 0x20);
    return c >= 'a' && c <= 'z';
}

// Opens one file of a joined series: its frame and its Display line.
void openSeriesFrame(BatchContext& ctx) {
    ctx.writer.writeIndent(ctx.indentLevel);
    // For position 7 this writes "FrameBegin 7" and a Display name ending in ".0007"; the indent
    // raised here is lowered again when interpret closes the frame.
    ctx.writer.writef("FrameBegin %d\n", ctx.series.position);
    ++ctx.indentLevel;
    ctx.writer.writeIndent(ctx.indentLevel);
    ctx.writer.writef("Display \"%s.%04d\" \"pict\" \"rgba\"\n", ctx.names.currentRibName.c_str(),
                      ctx.series.position);
}

void versionStatement(BatchContext& ctx) {
    bool joining = ctx.policy.normalisesRib && ctx.series.active();
    if (joining) {
        // The version line is written once, for the first file of the series.
        bool saved = ctx.echo;
        // Later files of the series consume their version parameters without echo; the saved echo
        // is restored afterwards.
        ctx.echo = ctx.series.position == 1;
        if (ctx.echo) {
            ctx.writer.writeIndent(ctx.indentLevel);
            ctx.writer.writeText("version");
        }
        passParameters(ctx);
        ctx.echo = saved;
        // The frame opens after the version line, so the series' version stays outside every
        // frame.
        openSeriesFrame(ctx);
        return;
    }
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("version");
    }
    passParameters(ctx);
}

}  // namespace


void passParameters(BatchContext& ctx) {
    RibLexer& lexer = ctx.lexer;
    RibWriter& writer = ctx.writer;
    // echo and capture are read once, so changes to the context during the loop do not affect this
    // statement.
    const bool echo = ctx.echo;
    const bool capture = ctx.captureIdentifier;
    if (capture) ctx.capture.tokens.clear();
    // perLine is the count of array values per output line; each parameter name picks it for the
    // array that follows.
    int perLine = ctx.valuesPerLine;
    int count = 0;
    bool inside = false;
    for (;;) {
        Token token = lexer.nextToken();
        if (!token) break;
        if (!inside) {
            if (token.is(TokenKind::OpenBracket)) {
                if (echo) {
                    writeSeparated(ctx, "[");
                    // Only for a 5-per-line array does the '[' stay on the name's line; other
                    // arrays start their values on a new line.
                    if (perLine != 5) writer.writeNewline();
                }
                // Raised whether or not echo is on, and lowered at the matching ']'.
                ++ctx.indentLevel;
                count = 0;
                inside = true;
                continue;
            }
            if (!isParameterToken(token)) {
                lexer.ungetToken();
                break;
            }
            std::string_view text = token.text();
            if (capture) text = captureToken(ctx, token.text());
            if (echo) writeSeparated(ctx, text);
            // "P" [0 0 0 1 0 0] is written as "P" [, then two lines of three values, then ].
            if (text == "\"P\"" || text == "\"N\"") {
                perLine = 3;
            } else if (text == "\"Pw\"") {
                perLine = 4;
            } else {
                perLine = 5;
            }
            continue;
        }
        if (token.is(TokenKind::CloseBracket)) {
            --ctx.indentLevel;
            if (echo) {
                // A perLine of 10 can only come from ctx.valuesPerLine; its ']' goes on a fresh
                // line, and an array following without a name gets 4 values per line.
                if (perLine == 10 && !writer.atLineStart()) writer.writeNewline();
                writeSeparated(ctx, "]");
            }
            perLine = perLine == 10 ? 4 : 5;
            inside = false;
            continue;
        }
        // Inside an array every token up to ']' is passed on, keyword-looking words included;
        // brackets are not captured.
        std::string_view text = token.text();
        if (capture && !token.isBracket()) text = captureToken(ctx, token.text());
        if (echo) {
            writeSeparated(ctx, text);
            if (++count == perLine) {
                writer.writeNewline();
                count = 0;
            }
        }
    }
    // An echoed statement always ends with its line closed.
    if (echo && !writer.atLineStart()) writer.writeNewline();
    const IdentifierCapture& captured = ctx.capture;
    // Captures are stored in token order, so Attribute "identifier" "name" ["Body"] makes the
    // quoted "Body" the third capture, blanks already turned into '_', and it becomes the interned
    // current attribute name.
    if (capture && captured.tokens.size() >= 3 && captured.slot(0) == "\"identifier\"" &&
        (captured.slot(1) == "\"name\"" || captured.slot(1) == "\"shadinggroup\"")) {
        ctx.currentAttributeName = ctx.heap->intern(captured.slot(2));
    }
}

void unsupportedStatement(BatchContext& ctx, std::string_view keyword) {
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        // Echoes the keyword as the caller spells it, then its parameters.
        ctx.writer.writeText(keyword);
    }
    passParameters(ctx);
}

void resetLexer(BatchContext& ctx) {
    // Clears the lexer and the per-statement state, so the next stream starts at indent 0 with
    // echo off.
    ctx.lexer.reset();
    ctx.echo = false;
    ctx.valuesPerLine = 0;
    ctx.indentLevel = 0;
    ctx.currentAttributeName = 0;
}

void interpret(BatchContext& ctx, OutputMode mode) {
    ctx.stopRequested = false;
    ctx.outputMode = mode;
    // The consumer sets the policy anew for each stream; normalisesRib turns on echo for every
    // statement.
    ctx.policy = ctx.consumer().policy(ctx);
    ctx.unexpectedTokens = 0;
    if (!ctx.flags.swvInput) ctx.identifierState = 2;
    resetShading(ctx);
    const bool ribToRib = ctx.policy.normalisesRib;
    const bool joining = ribToRib && ctx.series.active();

    Token first = ctx.lexer.nextToken();
    // An empty stream returns here, before any header or series frame is written.
    if (!first) return;
    if (first.is(TokenKind::Word) && first.text() == "version") {
        if (ribToRib) ctx.echo = true;
        versionStatement(ctx);
    } else {
        // The first token is pushed back so the loop dispatches it as an ordinary statement.
        ctx.lexer.ungetToken();
        // A series file without a version statement still gets its frame.
        if (joining) openSeriesFrame(ctx);
    }
    ctx.consumer().header(ctx);

    while (!ctx.stopRequested) {
        // Checked once per statement, so a stop takes effect only between statements.
        if (ctx.stopSignal != nullptr && ctx.stopSignal->load(std::memory_order_relaxed)) {
            ctx.stopRequested = true;
            break;
        }
        Token keyword = ctx.lexer.nextToken();
        if (!keyword) break;
        // echo, valuesPerLine and captureIdentifier are reset for each statement so one
        // statement's settings do not carry over to the next.
        if (ribToRib) ctx.echo = true;
        ctx.valuesPerLine = 5;
        ctx.captureIdentifier = false;
        // An unexpected token is still looked up and, when unknown, echoed with its parameters.
        if (!startsStatement(keyword)) reportUnexpected(ctx, keyword);
        const StatementEntry* entry = findStatement(keyword.text());
        // Called before dispatch and told whether this statement is a FrameEnd.
        settleWrittenCamera(ctx, entry != nullptr && entry->handler == frameEndStatement);
        if (entry == nullptr) {
            // An unknown keyword is echoed as read; an entry marked unsupported is echoed with the
            // table's spelling.
            unsupportedStatement(ctx, keyword.text());
        } else if (entry->unsupported) {
            unsupportedStatement(ctx, entry->keyword);
        } else if (!ctx.consumer().statement(ctx, *entry)) {
            entry->handler(ctx, *entry);
        }
    }

    if (joining) {
        // Undoes the indent raised by openSeriesFrame.
        --ctx.indentLevel;
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("FrameEnd\n");
    }
}

}  // namespace vorn
