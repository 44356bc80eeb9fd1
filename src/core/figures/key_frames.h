#pragma once

// Key frames: the motion's table of key frames and the intervals between
// them, each limb's keys, and the poses in between, by linear interpolation.
// The commands change the table and the keys only; a caller poses the
// skeleton at table.currentFrame afterwards with poseSkeleton().

#include <array>
#include <cstdint>
#include <vector>

#include "core/figures/art_vector.h"
#include "core/figures/skeleton.h"

namespace vorn {

inline constexpr int kMaxKeyFrames = 512;

struct KeyFrameTable {
    // frames[k - 1] is the number of frames from key frame k to key frame
    // k + 1; the last key frame's entry is the interval a key frame appended
    // after it gets.
    std::array<int, kMaxKeyFrames> frames{4};
    int count = 1;       // key frames, 1..kMaxKeyFrames
    int currentKey = 1;  // 1-based
    std::int64_t currentFrame = 1;

    // The frame number of key frame `key` (1-based): 1 plus the intervals
    // before it.
    std::int64_t keyFrameNumber(int key) const;
    // The frame numbers of key frames 1..count.
    std::vector<std::int64_t> keyFrameNumbers() const;
};

struct LimbKey {
    std::int64_t frame = 1;
    ArtVector pose;
};
// One limb's keys, frames ascending.
using LimbKeys = std::vector<LimbKey>;
// The keys of each limb, by the limb's index in Skeleton::limbs; a limb past
// the end has no keys.
using MotionKeys = std::vector<LimbKeys>;

// The pose at `frame` from non-empty keys: the key's own pose at a key,
// the first key's before the first, the last key's after the last, else
// interpolated between the keys on either side.
ArtVector poseAtFrame(const LimbKeys& keys, std::int64_t frame);

// Gives every limb with keys its pose at `frame`, depth first from the world.
// A limb without keys keeps its pose, and so does everything below it.
void poseSkeleton(Skeleton& skeleton, const MotionKeys& keys, std::int64_t frame);

// Records every limb's current pose as its key at `frame`, replacing a key
// already there.
void setKeyFrame(const Skeleton& skeleton, MotionKeys& keys, std::int64_t frame);

// Inserts a key frame after the current one, one interval of the current key
// frame later; the keys after the current frame move by that interval and
// the new key frame becomes current. Nothing is recorded. False (nothing
// changes) when the table is full.
bool addKeyFrame(KeyFrameTable& table, MotionKeys& keys);

// Deletes the current key frame: the keys at the current frame go, the keys
// after it move back by its interval, and its interval leaves the table.
// When it was the last key frame the one before becomes current. False
// (nothing changes) when it is the only key frame.
bool cutKeyFrame(KeyFrameTable& table, MotionKeys& keys);

// Sets the current key frame's interval to `frames`, moving the keys after
// the current frame by the difference. False for frames < 1.
bool setFramesForKeyFrame(KeyFrameTable& table, MotionKeys& keys, int frames);

enum class KeyFrameStep { First, Previous, Next, Last };
// Moves the current key frame and frame; false when there is no key frame
// in that direction.
bool stepKeyFrame(KeyFrameTable& table, KeyFrameStep step);

}  // namespace vorn
