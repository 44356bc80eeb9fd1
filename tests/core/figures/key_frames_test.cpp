/*
 * Tests the key frame table and the per-limb keys it steers: recording keys, stepping between key
 * frames, posing a skeleton at any frame, and adding, cutting or resizing key frames. A key
 * frame's number is 1 plus the sum of the intervals before it, so changing one interval shifts
 * every later key frame and every limb key recorded on them. Most tests start from the fixture
 * keysAt1_5_11, whose intervals 4 and 6 put key frames at 1, 5 and 11.
 */
#include "core/figures/key_frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/figures/motion_fixture.h"

namespace vorn {
namespace {

using testing::keysAt1_5_11;
using testing::Motion;

// Lists a limb's key frame numbers in stored order, so tests can compare them with the table.
std::vector<std::int64_t> keyFrames(const LimbKeys& keys) {
    std::vector<std::int64_t> frames;
    for (const LimbKey& k : keys) frames.push_back(k.frame);
    return frames;
}

// Limb 0 is the hip in every fixture used here.
float hipZ(const Motion& m) {
    return m.skeleton.limbs[0].pose[ArtVector::kRotateZ];
}

// A new table holds one key frame with an interval of 4 frames, and key 1 at frame 1 is current.
TEST(KeyFrames, ANewMotionHasOneKeyFrameOfFourFrames) {
    const KeyFrameTable table;
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(table.frames[0], 4);
    EXPECT_EQ(table.currentKey, 1);
    EXPECT_EQ(table.currentFrame, 1);
    EXPECT_EQ(table.keyFrameNumbers(), (std::vector<std::int64_t>{1}));
}

TEST(KeyFrames, CommandsRecordKeysAtTheKeyFrames) {
    Motion m = keysAt1_5_11();
    EXPECT_EQ(m.table.count, 3);
    EXPECT_EQ(m.table.keyFrameNumbers(), (std::vector<std::int64_t>{1, 5, 11}));
    EXPECT_EQ(m.table.frames[2], 6);  // copied from the interval before
    // The fixture ends on its third key frame, so key 3 at frame 11 is current.
    EXPECT_EQ(m.table.currentKey, 3);
    EXPECT_EQ(m.table.currentFrame, 11);
    for (const LimbKeys& keys : m.keys)
        EXPECT_EQ(keyFrames(keys), (std::vector<std::int64_t>{1, 5, 11}));
    // Recording again at a key replaces it.
    testing::turn(m.skeleton.limbs[0], 0, 0, 99);
    // Recording at frame 5 replaces the key already there rather than adding a second one, so the
    // count stays at 3.
    setKeyFrame(m.skeleton, m.keys, 5);
    EXPECT_EQ(m.keys[0].size(), 3u);
    EXPECT_EQ(m.keys[0][1].pose[ArtVector::kRotateZ], 99.0f);
}

TEST(KeyFrames, NavigationFollowsTheIntervals) {
    Motion m = keysAt1_5_11();
    KeyFrameTable& t = m.table;
    // Stepping returns false when it cannot move, as with Next on the last key frame.
    EXPECT_FALSE(stepKeyFrame(t, KeyFrameStep::Next));  // on the last
    struct Step {
        KeyFrameStep step;
        bool moves;
        int key;
        std::int64_t frame;
    };
    // Each step starts from the state the one before left: Previous on the first key frame fails,
    // and Next from 1 goes to 5, then to 11.
    for (const Step& s :
         {Step{KeyFrameStep::First, true, 1, 1}, Step{KeyFrameStep::Previous, false, 1, 1},
          Step{KeyFrameStep::Next, true, 2, 5}, Step{KeyFrameStep::Next, true, 3, 11},
          Step{KeyFrameStep::Previous, true, 2, 5}, Step{KeyFrameStep::Last, true, 3, 11}}) {
        EXPECT_EQ(stepKeyFrame(t, s.step), s.moves);
        EXPECT_EQ(t.currentKey, s.key);
        EXPECT_EQ(t.currentFrame, s.frame);
    }
}

TEST(KeyFrames, PosingInterpolatesBetweenKeysAndHoldsOutside) {
    Motion m = keysAt1_5_11();
    struct Case {
        std::int64_t frame;
        float hipZ, legX;
    };
    // Between keys a value is linear in the frame: frame 3 is (3-1)/4 = 0.5 of the way from 1 to
    // 5, so hip 0 to 40 gives 20 and leg 10 to 20 gives 15; frame 8 is (8-5)/6 = 0.5 from 5 to 11,
    // giving 10 and 25. Frames before the first key or after the last hold that key.
    for (const Case& c : {Case{-3, 0, 10}, Case{1, 0, 10}, Case{3, 20, 15}, Case{5, 40, 20},
                          Case{8, 10, 25}, Case{11, -20, 30}, Case{1000, -20, 30}}) {
        poseSkeleton(m.skeleton, m.keys, c.frame);
        EXPECT_FLOAT_EQ(hipZ(m), c.hipZ) << "frame " << c.frame;
        EXPECT_FLOAT_EQ(m.skeleton.limbs[1].pose[ArtVector::kRotateX], c.legX)
            << "frame " << c.frame;
    }
    // Angles are not wrapped: from 170 to -170 the way leads through 0.
    LimbKeys keys(2);
    keys[0].frame = 1;
    keys[0].pose[ArtVector::kRotateZ] = 170;
    keys[1].frame = 5;
    keys[1].pose[ArtVector::kRotateZ] = -170;
    // Frame 3 is halfway from 1 to 5, and the average of 170 and -170 is 0.
    EXPECT_FLOAT_EQ(poseAtFrame(keys, 3)[ArtVector::kRotateZ], 0.0f);
}

TEST(KeyFrames, ALimbWithoutKeysAndItsSubtreeKeepTheirPoses) {
    Motion m = keysAt1_5_11();
    m.keys[0].clear();  // hip: no keys
    // The leg still has keys, but posing is expected to skip it because its parent has none, so
    // the 77 set by hand stays.
    testing::turn(m.skeleton.limbs[1], 77, 0, 0);
    poseSkeleton(m.skeleton, m.keys, 3);
    // The hip keeps -20, the pose the fixture left on it.
    EXPECT_EQ(hipZ(m), -20.0f);
    EXPECT_EQ(m.skeleton.limbs[1].pose[ArtVector::kRotateX], 77.0f);  // not visited
}

TEST(KeyFrames, AddKeyFrameInsertsOneIntervalLater) {
    // On the last key frame: an equal interval appended, showing the last pose.
    Motion m = keysAt1_5_11();
    // Appending reuses the last interval, 6, so the new key frame lands at 11 + 6 = 17 and becomes
    // current.
    ASSERT_TRUE(addKeyFrame(m.table, m.keys));
    EXPECT_EQ(m.table.keyFrameNumbers(), (std::vector<std::int64_t>{1, 5, 11, 17}));
    EXPECT_EQ(m.table.currentKey, 4);
    EXPECT_EQ(m.table.currentFrame, 17);
    // Posing at 17 holds the last key, -20, since nothing is recorded there.
    poseSkeleton(m.skeleton, m.keys, m.table.currentFrame);
    EXPECT_EQ(hipZ(m), -20.0f);
    EXPECT_EQ(m.keys[0].size(), 3u);  // nothing recorded

    // In the middle: the later keys move by the current interval.
    m = keysAt1_5_11();
    // Back from key 3 to key 2 at frame 5, whose interval is 6.
    stepKeyFrame(m.table, KeyFrameStep::Previous);
    // The new key frame goes in after key 2 at 5 + 6 = 11, and the old key at 11 moves by 6 to 17;
    // the new one becomes current.
    ASSERT_TRUE(addKeyFrame(m.table, m.keys));
    EXPECT_EQ(m.table.keyFrameNumbers(), (std::vector<std::int64_t>{1, 5, 11, 17}));
    EXPECT_EQ(keyFrames(m.keys[1]), (std::vector<std::int64_t>{1, 5, 17}));
    EXPECT_EQ(m.table.currentFrame, 11);
    // Frame 11 now lies halfway between the keys at 5 (40) and 17 (-20).
    poseSkeleton(m.skeleton, m.keys, m.table.currentFrame);
    EXPECT_FLOAT_EQ(hipZ(m), 10.0f);  // halfway from 40 to -20

    // A full table takes no more.
    KeyFrameTable full;
    // A table already at kMaxKeyFrames refuses the add and keeps its count and intervals.
    full.count = kMaxKeyFrames;
    full.frames.fill(2);
    const KeyFrameTable before = full;
    EXPECT_FALSE(addKeyFrame(full, m.keys));
    EXPECT_EQ(full.count, kMaxKeyFrames);
    EXPECT_EQ(full.frames, before.frames);
}

TEST(KeyFrames, CutDeletesTheCurrentKeyFrame) {
    KeyFrameTable single;
    MotionKeys none;
    // A single key frame cannot be cut; the call fails and the default table stays.
    EXPECT_FALSE(cutKeyFrame(single, none));
    EXPECT_EQ(single.count, 1);
    EXPECT_EQ(single.frames[0], 4);

    Motion m = keysAt1_5_11();
    stepKeyFrame(m.table, KeyFrameStep::Previous);  // key 2, frame 5
    // Cutting key 2 drops its interval, 6, so later keys move back by 6: the key at 11 lands on 5
    // and takes the place of the key that was there.
    ASSERT_TRUE(cutKeyFrame(m.table, m.keys));
    EXPECT_EQ(m.table.count, 2);
    EXPECT_EQ(m.table.keyFrameNumbers(), (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(keyFrames(m.keys[0]), (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(m.keys[0][1].pose[ArtVector::kRotateZ], -20.0f);  // the old third key
    EXPECT_EQ(m.table.currentKey, 2);
    EXPECT_EQ(m.table.currentFrame, 5);

    // The last key frame: the one before becomes current.
    m = keysAt1_5_11();
    // Cutting the last key frame drops the keys at 11 and makes key 2 at frame 5 current.
    ASSERT_TRUE(cutKeyFrame(m.table, m.keys));
    EXPECT_EQ(keyFrames(m.keys[1]), (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(m.table.currentKey, 2);
    EXPECT_EQ(m.table.currentFrame, 5);
}

TEST(KeyFrames, FramesForThisKeyFrameMovesTheLaterKeys) {
    Motion m = keysAt1_5_11();
    stepKeyFrame(m.table, KeyFrameStep::Previous);
    // Setting key 2's interval to 3 moves key 3 from 11 to 5 + 3 = 8 in both the table and the
    // limb keys.
    ASSERT_TRUE(setFramesForKeyFrame(m.table, m.keys, 3));
    EXPECT_EQ(keyFrames(m.keys[0]), (std::vector<std::int64_t>{1, 5, 8}));
    EXPECT_EQ(m.table.keyFrameNumbers(), (std::vector<std::int64_t>{1, 5, 8}));
    // An interval of 0 is refused and leaves the 3 in place.
    EXPECT_FALSE(setFramesForKeyFrame(m.table, m.keys, 0));
    EXPECT_EQ(m.table.frames[1], 3);

    // Long intervals add up beyond the range of int.
    stepKeyFrame(m.table, KeyFrameStep::First);
    ASSERT_TRUE(setFramesForKeyFrame(m.table, m.keys, INT_MAX));
    stepKeyFrame(m.table, KeyFrameStep::Next);
    ASSERT_TRUE(setFramesForKeyFrame(m.table, m.keys, INT_MAX));
    // Two intervals of INT_MAX put key 3 at 1 + 2 * INT_MAX, past the range of int, so the table,
    // the limb keys and the current frame all need 64-bit frame numbers.
    const std::int64_t last = 1 + 2 * static_cast<std::int64_t>(INT_MAX);
    EXPECT_EQ(m.table.keyFrameNumber(3), last);
    EXPECT_EQ(m.keys[1].back().frame, last);
    stepKeyFrame(m.table, KeyFrameStep::Last);
    EXPECT_EQ(m.table.currentFrame, last);
}

}  // namespace
}  // namespace vorn
