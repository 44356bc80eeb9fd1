#pragma once

// The director's part of a command file's chain, for the tests of the
// director's layer (the whole chain belongs to the batch program).

#include "core/batch_context.h"
#include "direct/director_commands.h"
#include "direct/frame_loop.h"
#include "direct/geometry_sets.h"
#include "direct/shadow_passes.h"

namespace vorn::testing {

// The geometry-set pass, the cast's direction, then the shadow passes, as
// the chain runs them.
inline bool runDirectorSteps(BatchContext& ctx) {
    if (ctx.chain.faceSets && !collectGeometrySets(ctx)) return false;
    if (ctx.chain.direction && !runDirection(ctx)) return false;
    return !ctx.shadow.requested || runShadowPasses(ctx);
}

}  // namespace vorn::testing
