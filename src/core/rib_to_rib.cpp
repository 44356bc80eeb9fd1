/*
 * Converts a RIB file, or a numbered series of RIB parts joined into one result, into a ".ri1"
 * output by running the statement loop in RIB-to-RIB mode once for each part. convertRibToRib
 * opens the first input before it creates the output. Before each part it resets the lexer,
 * transforms and attribute blocks. For swv-dialect input it also opens a temporary file.
 * divertsLights decides when a light statement goes to that file instead of the output,
 * divertLight writes the statement there as one line, and writeCameraSpaceLights reads the lines
 * back into the output. These functions share ctx.temp, ctx.echo and ctx.indentLevel.
 */
#include "core/rib_to_rib.h"

#include <cstdio>
#include <string>

#include "core/batch_context.h"
#include "core/statement_args.h"
#include "core/rib/text_util.h"
#include "core/rib_interpreter.h"
#include "core/transforms.h"

namespace vorn {
std::string ribToRibOutputName(std::string_view input) {
    return replaceExtension(input, {".rib", ".ri2", ".ri4"}, ".ri1");
}

void writeCameraSpaceLights(BatchContext& ctx) {
    StreamFile& temp = ctx.temp;
    // Both TransformBegin and TransformEnd are written, or neither, so the output stays balanced
    // when there is no temporary file or echo is off.
    if (!temp.isOpen() || !ctx.echo) return;
    RibWriter& w = ctx.writer;
    w.writeIndent(ctx.indentLevel);
    w.writeText("TransformBegin\n");
    ++ctx.indentLevel;
    w.writeIndent(ctx.indentLevel);
    w.writeText("ConcatTransform");
    // The inverse of the camera matrix becomes the operand of this ConcatTransform.
    writeMatrixBlock(ctx, matInverse(ctx.transforms.cameraMatrix));
    // If the seek fails, no light lines are copied, but the block is still closed and the
    // indentation restored below.
    if (temp.seek(0, StreamFile::Origin::Start)) {
        std::string line;
        // Writes one recorded line at the nested indentation. The '\n' is not stored in `line`;
        // the writer's own newline replaces it.
        auto flush = [&] {
            w.writeIndent(ctx.indentLevel);
            w.writeText(line);
            w.writeNewline();
            line.clear();
        };
        // peek shows buffered bytes without advancing, and consume moves past the whole chunk once
        // it has been scanned. An empty peek ends the copy. Because `line` lives outside the loop,
        // a line split across two chunks is joined.
        for (std::string_view chunk = temp.peek(); !chunk.empty(); chunk = temp.peek()) {
            for (char c : chunk) {
                if (c == '\n') {
                    flush();
                } else {
                    line += c;
                }
            }
            temp.consume(chunk.size());
        }
        // A last line without a trailing newline is still written.
        if (!line.empty()) flush();
    }
    --ctx.indentLevel;
    w.writeIndent(ctx.indentLevel);
    w.writeText("TransformEnd\n");
}

namespace {

// This is the same name the shading copy uses for its temporary file, and both open it through
// ctx.temp.
constexpr const char* kLightFile = "~VORN8B1.TMP";

}  // namespace

bool convertRibToRib(BatchContext& ctx) {
    const std::string base = ctx.names.currentRibName;
    const std::string outputName = ribToRibOutputName(base);
    const bool joining = ctx.series.active();
    const int first = joining ? ctx.series.first : 0;
    const int last = joining ? ctx.series.last : 0;
    // With the series set to 1..3 and base "scene.rib", the parts are "scene.rib.001" to
    // "scene.rib.003". When not joining, first and last are both 0, so the loop runs once over the
    // base name.
    auto partName = [&](int k) {
        if (!joining) return base;
        char number[16];
        std::snprintf(number, sizeof number, ".%03d", k);
        return base + number;
    };

    // The first input is opened before the output is created, so that a
    // missing input never truncates the result of an earlier conversion.
    if (!openInputFile(ctx, partName(first))) return false;
    ctx.names.outputName = outputName;
    ctx.output.setDirection(StreamFile::Direction::Write);
    // When the output name cannot be set, the already open input is closed before returning.
    if (!ctx.output.setName(outputName)) {
        ctx.input.close();
        return false;
    }
    if (!ctx.output.open()) {
        ctx.log.printf("Cannot open %s", outputName.c_str());
        ctx.input.close();
        return false;
    }
    ctx.writer.setOutput(&ctx.output);

    bool ok = true;
    // The loop stops at the first part that cannot be opened or that fails.
    for (int k = first; k <= last && ok; ++k) {
        if (k != first && !openInputFile(ctx, partName(k))) {
            ok = false;
            break;
        }
        // A 1-based position within the series, and 0 when not joining. For example, first 3 and k
        // 5 give 3.
        ctx.series.position = joining ? k - first + 1 : 0;
        resetLexer(ctx);
        resetTransforms(ctx);
        // Unlike the shading copy, this mode runs with attribute blocks off.
        ctx.attributes.attributeBlocks = false;
        resetAttributeBlocks(ctx);
        if (ctx.flags.swvInput) {
            // Lights before the world are collected here and written into
            // the world in camera space.
            ctx.temp.setDirection(StreamFile::Direction::ReadWrite);
            ctx.temp.setName(kLightFile);
            if (!ctx.temp.open()) {
                ctx.log.printf("Cannot open %s", kLightFile);
                ctx.input.close();
                ok = false;
                break;
            }
        }
        ctx.applyTransforms = true;
        interpret(ctx, OutputMode::RibToRib);
        // The temporary file is closed after each part, so lights collected in one part are not
        // carried into the next.
        if (ctx.temp.isOpen()) ctx.temp.close();
        ctx.input.close();
        // A statement that met a fatal limit stopped the loop: the output is
        // incomplete, so the conversion has failed.
        if (ctx.stopRequested) ok = false;
    }
    ctx.series.position = 0;

    // The output is closed and checked even when a part failed. A write failure is reported first
    // and takes precedence.
    bool written = !ctx.writer.failed();
    if (!ctx.output.close()) written = false;
    if (!written) {
        ctx.log.printf("Cannot write %s", outputName.c_str());
        return false;
    }
    if (!ok) return false;
    // The flags and currentRibName change only after every part has succeeded. On any failure they
    // keep their earlier values.
    ctx.flags.swvInput = false;
    ctx.flags.inches2feet = false;
    ctx.flags.merge2triangles = false;
    ctx.flags.smoothrender = false;
    ctx.flags.face2poly = false;
    ctx.names.currentRibName = outputName;
    return true;
}

// Writes the keyword and then each token after a space. While `inside` a bracket, every token is
// copied. Outside brackets, the first token that is not a parameter is pushed back for the
// statement loop. A null token, at the end of the input, also ends the statement.
void divertLight(BatchContext& ctx, std::string_view keyword) {
    StreamFile& temp = ctx.temp;
    temp.write(keyword);
    bool inside = false;
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        if (!inside && !isParameterToken(t)) {
            ctx.lexer.ungetToken();
            break;
        }
        if (t.is(TokenKind::OpenBracket)) inside = true;
        if (t.is(TokenKind::CloseBracket)) inside = false;
        temp.write(" ");
        temp.write(t.text());
    }
    temp.write("\n");
}

bool divertsLights(const BatchContext& ctx) {
    // Lights are diverted only before WorldBegin, and only while the temporary file is open.
    return ctx.flags.swvInput && ctx.policy.normalisesRib && ctx.temp.isOpen() &&
           !ctx.attributes.inWorld;
}

}  // namespace vorn
