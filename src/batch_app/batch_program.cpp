/*
 * Sets up a batch context with this program's converters and director commands, and runs a command
 * file's chain phase as a fixed table of guarded steps. Each step pairs a test on the context with
 * an action. runChain walks the table in order, skips steps whose test is false, and stops at the
 * first action that returns false. Named converters are looked up by their step name in the
 * context's converter table. They then go through runConverter, which calls a row's settings hook
 * before its run function.
 */
#include "batch_app/batch_program.h"

#include <array>

#include "batch_app/tdmf_command.h"
#include "convert/converters.h"
#include "convert/tdmf_writer.h"
#include "core/batch_context.h"
#include "core/converter_table.h"
#include "core/rib_to_rib.h"
#include "core/shading_copy.h"
#include "direct/director_commands.h"
#include "direct/frame_loop.h"
#include "direct/geometry_sets.h"
#include "direct/shadow_passes.h"
#include "render/render_job.h"
#include "render/renderer.h"

namespace vorn {
namespace {

// Logs the refusal and returns false, so a caller can return this directly as a failed step.
bool unavailable(BatchContext& ctx, std::string_view step) {
    ctx.log.printf("%.*s is not available in this build", static_cast<int>(step.size()), step.data());
    return false;
}

// The first row whose step name matches is run; no match is reported the same way as a converter
// without a writer.
bool runNamedConverter(BatchContext& ctx, std::string_view step) {
    for (const ConverterEntry& row : ctx.converters.rows()) {
        if (row.step == step) return runConverter(ctx, row);
    }
    return unavailable(ctx, step);
}

// True when any rewrite flag is set or a series is active; sdmesh2poly counts only when it is
// above zero.
bool rewritesRib(const BatchContext& ctx) {
    const ConversionFlags& f = ctx.flags;
    return f.prettyprint || f.face2poly || f.smoothrender || f.subdividenpoly || f.nurbs2bezier ||
           f.sdmesh2poly > 0 || f.merge2triangles || f.swvInput || f.inches2feet || ctx.series.active() ||
           f.xform2concat;
}

// The selected output formats, in the order of the converter table.
bool runOutputs(BatchContext& ctx) {
    for (const ConverterEntry& row : ctx.converters.rows()) {
        // Skips rows that are not output steps and formats the command file did not select.
        if (!row.outputStep || !ctx.formats.has(row)) continue;
        // When the director runs, only rows marked afterDirection are written here.
        if (ctx.chain.direction && !row.afterDirection) continue;
        if (!runConverter(ctx, row)) return false;
    }
    return true;
}

struct ChainStep {
    bool (*when)(const BatchContext&);
    bool (*run)(BatchContext&);
};

// clang-format off
const std::array<ChainStep, 10> kChain{{
    {[](const BatchContext& c) { return c.chain.foreignInput && !c.chain.tdmfInput; },
     [](BatchContext& c) { return runNamedConverter(c, "DXF input"); }},
    {[](const BatchContext& c) { return rewritesRib(c) && !c.formats.replacesConversionStep; },
     convertRibToRib},
    {[](const BatchContext& c) { return c.chain.shadingCopy; }, runShadingCopy},
    {[](const BatchContext& c) {
         // No ".mtb" row in the table means the step is skipped, not failed.
         const ConverterEntry* metaballs = c.converters.byOutformat(".mtb");
         return metaballs != nullptr && c.formats.has(*metaballs);
     },
     [](BatchContext& c) { return runNamedConverter(c, "Metaball output"); }},
    {[](const BatchContext& c) { return c.chain.faceSets; },
     collectGeometrySets},
    {[](const BatchContext& c) { return c.chain.direction; }, runDirection},
    {[](const BatchContext& c) { return c.shadow.requested; }, runShadowPasses},
    {[](const BatchContext&) { return true; }, runOutputs},
    {[](const BatchContext& c) { return c.chain.tdmfInput; },
     [](BatchContext& c) { return runNamedConverter(c, "3DMF input"); }},
    {[](const BatchContext& c) { return c.chain.render; },
     [](BatchContext& c) {
         // Rendering at the end of the chain keeps the background and uses the default number of
         // workers.
         RenderJobOptions options;
         options.keepBackground = true;
         options.workers = defaultRenderWorkers();
         return renderJob(c, options);
     }},
}};
// clang-format on

}  // namespace

void setUpBatchProgram(BatchContext& ctx) {
    // The director's formats go into the same converter table after the program's own converters.
    addConverters(ctx.converters);
    addDirectorCommands(ctx.commands);
    addDirectorFormats(ctx.converters);
    tdmfSettings(ctx).readPicture = readTdmfPicture;
}

bool runConverter(BatchContext& ctx, const ConverterEntry& converter) {
    // A row with no run function fails with the "not available" message, and its settings hook is
    // not called.
    if (converter.run == nullptr) return unavailable(ctx, converter.step);
    if (converter.settings != nullptr) converter.settings(ctx);
    return converter.run(ctx);
}

bool runChain(BatchContext& ctx) {
    for (const ChainStep& step : kChain) {
        // Each `when` is tested just before its step, so changes an earlier step makes to ctx
        // decide whether later steps run.
        if (step.when(ctx) && !step.run(ctx)) return false;
    }
    // Cleared only after every step has succeeded; a failed chain returns with the flag still set.
    ctx.flags.xform2concat = false;
    return true;
}

}  // namespace vorn
