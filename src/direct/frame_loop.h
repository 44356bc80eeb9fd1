#pragma once

namespace vorn {

class BatchContext;

// The director's run over the cast description in castOf(ctx): one RIB frame per
// animation frame, written into one ".ri4" file next to the cast description
// or, with fileperframe, into one "NAME0001.rib" file per frame. Each frame
// copies the members' RIB text line by line: the scene header once (or into
// every per-frame file), then FrameBegin, Display, Shutter and every member's
// world contents, objects renamed per member and lights renumbered.
//
// Returns false when the run failed (the reason is logged; files already
// written stay). On success a single output file becomes currentRibName, so
// that a later chain step (rendering) reads it.
bool runDirection(BatchContext& ctx);

}  // namespace vorn
