#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/batch_context.h"

namespace vorn {

// World blocks `first` to `last`, counted from 1 in the file; last 0: to the
// end of the file.
struct WorldRange {
    int first = 1;
    int last = 0;
    bool contains(int world) const { return world >= first && (last == 0 || world <= last); }
};

// "A-B", "A-" (to the end) or "A" (that block alone), A and B from 1 with
// A <= B; nothing for anything else.
std::optional<WorldRange> parseWorldRange(std::string_view text);

struct RenderJobOptions {
    bool bits32 = false;
    // A background picture named before (by a command file) stays in force.
    bool keepBackground = false;
    // Renderers working through the file's World blocks side by side (at
    // least 1); each reads the whole file with a context of its own.
    int workers = 1;
    WorldRange range;
    // Called after each picture is written, in the file's order, with the
    // block's number (from 1). Called from the renderers' threads, one at a
    // time.
    std::function<void(int world)> frameWritten;
};

// Renders ctx.names.currentRibName as renderRibFile does, drawing only the
// World blocks of `options.range` on `options.workers` renderers. The
// pictures, their order of writing and the messages are the same whatever
// the number of workers; the blocks of the range come out as in a run that
// draws every block. Messages of blocks outside the range are not shown.
bool renderJob(BatchContext& ctx, const RenderJobOptions& options);

// The World blocks of a RIB file (0 when it cannot be read), for showing
// progress.
int countWorldBlocks(const std::string& file);

// The number of renderers a job uses when none is asked for: the machine's
// processor count (at least 1).
int defaultRenderWorkers();

}  // namespace vorn
