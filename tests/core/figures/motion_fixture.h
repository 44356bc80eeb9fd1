#pragma once

#include "core/figures/key_frames.h"
#include "core/figures/skeleton.h"

namespace vorn::testing {

struct Motion {
    Skeleton skeleton;
    KeyFrameTable table;
    MotionKeys keys;
};

inline void turn(Limb& limb, float x, float y, float z) {
    limb.pose[ArtVector::kRotateX] = x;
    limb.pose[ArtVector::kRotateY] = y;
    limb.pose[ArtVector::kRotateZ] = z;
}

// hip at the top, leg below it, key frames at 1, 5 and 11 (intervals 4, 6,
// 6) made with the commands: hip turns about z 0, 40, -20, leg about x 10,
// 20, 30. The last key frame is current.
inline Motion keysAt1_5_11() {
    Motion m;
    m.skeleton.addLimb("hip", -1, LimbDirection::ZPlus);
    m.skeleton.addLimb("leg", 0, LimbDirection::YMinus);
    Limb& hip = m.skeleton.limbs[0];
    Limb& leg = m.skeleton.limbs[1];
    turn(hip, 0, 0, 0);
    turn(leg, 10, 0, 0);
    setKeyFrame(m.skeleton, m.keys, m.table.currentFrame);
    addKeyFrame(m.table, m.keys);
    turn(hip, 0, 0, 40);
    turn(leg, 20, 0, 0);
    setKeyFrame(m.skeleton, m.keys, m.table.currentFrame);
    setFramesForKeyFrame(m.table, m.keys, 6);
    addKeyFrame(m.table, m.keys);
    turn(hip, 0, 0, -20);
    turn(leg, 30, 0, 0);
    setKeyFrame(m.skeleton, m.keys, m.table.currentFrame);
    return m;
}

}  // namespace vorn::testing
