#pragma once

namespace vorn {

class BatchContext;

// The shadow passes over ctx.shadow.sceneName: the scene written again as
// NAME.ri5 with its distant lights turned into "shadowdistant" lights that
// name their shadow maps, then for each such light N a file "shadow_N.rib"
// next to it that renders the light's shadow map: the scene seen from the
// light, depth only, one map per frame. Objects marked by delshadow are left
// out of the maps.
//
// False when a file cannot be opened ("Cannot open %s").
bool runShadowPasses(BatchContext& ctx);

}  // namespace vorn
