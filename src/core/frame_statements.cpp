// Display, Format, FrameBegin, FrameEnd, light and LightSource. In mode 0 each
// is written back with its parameters; the modes that act on frames and lights
// plug in here.
#include "core/batch_context.h"
#include "core/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/rib_to_rib.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"

namespace vorn {
namespace {

void writeBack(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText(entry.rib);
    }
    passParameters(ctx);
}

bool reportsFrames(OutputMode mode) {
    return mode == OutputMode::RibToRib || mode == OutputMode::StyleGuide ||
           mode == OutputMode::Render || mode == OutputMode::Pov;
}

}  // namespace

void displayStatement(BatchContext& ctx, const StatementEntry& entry) { writeBack(ctx, entry); }

void formatStatement(BatchContext& ctx, const StatementEntry& entry) { writeBack(ctx, entry); }

void lightStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (divertsLights(ctx)) return divertLight(ctx, entry.rib);
    writeBack(ctx, entry);
}

void lightSourceStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (divertsLights(ctx)) return divertLight(ctx, entry.rib);
    writeBack(ctx, entry);
}

void frameBeginStatement(BatchContext& ctx, const StatementEntry&) {
    Token number = ctx.lexer.nextToken();
    if (number && isParameterToken(number) && !number.isBracket()) {
        scanInt(number.text(), ctx.frameNumber);
    } else if (number) {
        ctx.lexer.ungetToken();
    }
    if (reportsFrames(ctx.outputMode)) ctx.log.printf("Frame %d", ctx.frameNumber);
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writef("FrameBegin %d\n", ctx.frameNumber);
    }
    ++ctx.indentLevel;
    passParameters(ctx);
}

void frameEndStatement(BatchContext& ctx, const StatementEntry& entry) {
    --ctx.indentLevel;
    writeBack(ctx, entry);
}

}  // namespace vorn
