// Cone, Cylinder, Disk and Sphere: read the fixed parameters, hand the
// quadric to the mode's consumer, write it back in mode 0.
#include "core/batch_context.h"
#include "core/rib/number_format.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"

namespace vorn {
namespace {

int segmentsFor(int tessellationLevel) {
    return tessellationLevel == 0 ? 10 : tessellationLevel == 1 ? 5 : 2;
}

void quadricStatement(BatchContext& ctx, const StatementEntry& entry, QuadricKind kind, int count) {
    Quadric q{kind, {0, 0, 0, 0}, segmentsFor(ctx.tessellationLevel)};
    if (readNumbers(ctx.lexer, q.parameters.data(), count, Brackets::None) < count) {
        reportTooFewParameters(ctx, entry.rib);
        bool saved = ctx.echo;
        ctx.echo = false;
        passParameters(ctx);
        ctx.echo = saved;
        return;
    }
    ctx.consumer().quadric(ctx, q);
    if (ctx.policy.conesAreRecords && kind == QuadricKind::Cone) {
        // A cone in metaball output is a metaball record and nothing else.
        bool saved = ctx.echo;
        ctx.echo = false;
        passParameters(ctx);
        ctx.echo = saved;
        return;
    }
    if (ctx.echo) {
        writeKeyword(ctx, entry.rib);
        char text[64];
        for (int i = 0; i < count; ++i) {
            ctx.writer.writeChar(' ');
            ctx.writer.writeText(
                std::string_view(text, formatFixed6(text, q.parameters[static_cast<std::size_t>(i)])));
        }
    }
    // A parameter list after the fixed parameters goes with the statement;
    // the pass-through also ends the line.
    passParameters(ctx);
}

}  // namespace

void coneStatement(BatchContext& ctx, const StatementEntry& entry) {
    quadricStatement(ctx, entry, QuadricKind::Cone, 3);
}

void cylinderStatement(BatchContext& ctx, const StatementEntry& entry) {
    quadricStatement(ctx, entry, QuadricKind::Cylinder, 4);
}

void diskStatement(BatchContext& ctx, const StatementEntry& entry) {
    quadricStatement(ctx, entry, QuadricKind::Disk, 3);
}

void sphereStatement(BatchContext& ctx, const StatementEntry& entry) {
    quadricStatement(ctx, entry, QuadricKind::Sphere, 4);
}

}  // namespace vorn
