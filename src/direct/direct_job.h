#pragma once

// The Direct job: a set, one cast member (linked to a skeleton and moved by a
// motion file when they are given), a background, a frame range and the
// per-frame switch, turned into the job's cast description. The description
// is then either saved as a command file or directed at once.

#include <string>
#include <string_view>

#include "direct/cast_table.h"

namespace vorn {

class BatchContext;

// The job's fields as the user gave them. File names may carry trailing
// blanks and tabs (they are dropped); a name that is then empty is absent.
struct DirectJob {
    std::string set;         // the scene: member 1, a plain RIB member
    std::string cast;        // the actor: the next member
    std::string skeleton;    // the actor's figure file; links it under "_World"
    std::string motion;      // moves figure 1 (the actor); needs the skeleton
    std::string background;  // picture behind the rendered frames
    int firstFrame = FrameRange{}.firstFrame;
    int lastFrame = FrameRange::kOpenEnd;
    bool perFrame = false;  // one RIB file per frame instead of one ".ri4"
};

// `text` without its trailing blanks and tabs.
std::string_view withoutTrailingBlanks(std::string_view text);

// Starts the job from a global reset (as a command file does) and fills the
// cast description from `job`: the set is a plain member; the cast the next
// member, and with a skeleton a member linked to it under the root "_World";
// with a skeleton and a motion file also motion entry 0 ("NOMAP") and
// figure 1 driving the cast member. A skeleton without a cast and a motion
// without a skeleton are ignored. Also sets the background, the frame range
// and fileperframe. The context must have been started.
void transferDirectJob(BatchContext& ctx, const DirectJob& job);

// Writes the job's cast description to `name` (created or truncated) as a
// command file that runs the same direction. False when it cannot be written
// (logged).
bool saveDirectJob(BatchContext& ctx, const std::string& name);

// The cast description's name for the output `outputName`: its file-name part
// cut at its first '.' and given ".ctl" (".ctl" appended without a '.'); the
// directory is kept as it is, dots and all. The frame loop names its files
// from it: take.ri4 directs into take.ri4.
std::string castFileNameFor(std::string_view outputName);

// Directs the job's cast description into the files named from `outputName`
// (castFileNameFor): "Direction started", the run, then "Direction complete"
// or "Direction failed". True when the run completed.
bool runDirectJob(BatchContext& ctx, const std::string& outputName);

}  // namespace vorn
