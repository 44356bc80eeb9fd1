#pragma once

// Motion files: text that poses a skeleton frame by frame. Each frame is a
// block of "( Frame i )" (i the index of the key frame interval it lies in),
// "( Count mod 2 t )" (t alternating 0, 1 from frame to frame), for a frame
// that carries poses the figure, "DrawWorld" and "WritePics", then "( t )".
// The figure gives each limb, depth first, as FindObject and RelAtt before
// its children and RelScale and RelPos after them.

#include <string>

#include "core/figures/key_frames.h"
#include "core/figures/skeleton.h"

namespace vorn {

class RibWriter;
class StreamFile;

// Writes the motion: the figure for every key frame only (`tweened` false,
// a ".cmd" file) or for every frame, posed in between (a ".cm2" file). The
// skeleton is posed on a copy; `skeleton` is not changed. Writes nothing and
// returns false when a limb name holds a line end or a zero byte or the
// table is out of range; false also when a write fails.
bool writeMotionFile(RibWriter& writer, const Skeleton& skeleton, const KeyFrameTable& table,
                     const MotionKeys& keys, bool tweened);

// Reads the key frames of a motion file written as above back into `table`
// and `keys` (replacing them) for the limbs of `skeleton`. A key frame is
// taken where the interval index of "( Frame i )" changes, after the file's
// first frame and at its end; each takes every limb's pose as the figures
// read so far have set it. Names no limb has are passed over. Afterwards
// frame 1 is current and the skeleton is posed there. Fails, changing
// nothing, when the file holds more than kMaxKeyFrames key frames.
bool readMotionFile(StreamFile& file, Skeleton& skeleton, KeyFrameTable& table, MotionKeys& keys,
                    std::string& error);

}  // namespace vorn
