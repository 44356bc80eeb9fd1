/*
 * Keeps a table of key frames as intervals between them, plus each limb's keys sorted by frame. A
 * key frame's number is 1 plus the intervals before it. Adding, cutting or resizing a key frame
 * shifts every limb's later keys by the same amount, so the keys stay on the key frame numbers.
 * Each editing function first checks the table with validCurrentKey, and poseAtFrame interpolates
 * between the keys that bracket a frame.
 */
#include "core/figures/key_frames.h"

#include <algorithm>

namespace vorn {
namespace {

// This is the table invariant that every editing and stepping function checks first.
bool validCurrentKey(const KeyFrameTable& table) {
    return table.count >= 1 && table.count <= kMaxKeyFrames && table.currentKey >= 1 &&
           table.currentKey <= table.count;
}

// Moves every key after `frame` by `by` frames.
void moveKeysAfter(MotionKeys& keys, std::int64_t frame, std::int64_t by) {
    // Only keys strictly after `frame` move; a key at `frame` stays.
    for (LimbKeys& limb : keys) {
        for (LimbKey& key : limb) {
            if (key.frame > frame) key.frame += by;
        }
    }
}

// The binary search relies on the keys being sorted by frame ascending, and it returns the first
// key whose frame is at least `frame`.
LimbKeys::const_iterator firstAtOrAfter(const LimbKeys& keys, std::int64_t frame) {
    return std::lower_bound(keys.begin(), keys.end(), frame,
                            [](const LimbKey& key, std::int64_t f) { return key.frame < f; });
}

}  // namespace

// For example, with frames {4, 6, ...}, key 3 is frame 1 + 4 + 6 = 11; key 1 or less gives 1.
std::int64_t KeyFrameTable::keyFrameNumber(int key) const {
    std::int64_t frame = 1;
    const int last = std::min(key - 1, kMaxKeyFrames);
    for (int i = 0; i < last; ++i) frame += frames[static_cast<std::size_t>(i)];
    return frame;
}

std::vector<std::int64_t> KeyFrameTable::keyFrameNumbers() const {
    std::vector<std::int64_t> numbers;
    std::int64_t frame = 1;
    for (int k = 1; k <= count && k <= kMaxKeyFrames; ++k) {
        numbers.push_back(frame);
        frame += frames[static_cast<std::size_t>(k - 1)];
    }
    return numbers;
}

// The keys must not be empty, because back() is used. For example, with keys at 1 and 5, frame 3
// gives t = (3 - 1) / (5 - 1) = 0.5.
ArtVector poseAtFrame(const LimbKeys& keys, std::int64_t frame) {
    const auto after = firstAtOrAfter(keys, frame);
    if (after == keys.end()) return keys.back().pose;
    if (after->frame == frame || after == keys.begin()) return after->pose;
    const LimbKey& before = *(after - 1);
    const double t = static_cast<double>(frame - before.frame) /
                     static_cast<double>(after->frame - before.frame);
    return interpolate(before.pose, after->pose, static_cast<float>(t));
}

void poseSkeleton(Skeleton& skeleton, const MotionKeys& keys, std::int64_t frame) {
    const auto hasKeys = [&keys](int limb) {
        return static_cast<std::size_t>(limb) < keys.size() &&
               !keys[static_cast<std::size_t>(limb)].empty();
    };
    // Parents come first, so a limb knows whether its parent was posed.
    std::vector<bool> posed(skeleton.limbs.size(), false);
    for (int limb : skeleton.depthFirstOrder()) {
        const int parent = skeleton.limbs[static_cast<std::size_t>(limb)].parent;
        // A limb whose parent was not posed is skipped, so the whole subtree under a keyless limb
        // keeps its pose.
        if (parent >= 0 && !posed[static_cast<std::size_t>(parent)]) continue;
        if (!hasKeys(limb)) continue;
        skeleton.limbs[static_cast<std::size_t>(limb)].pose =
            poseAtFrame(keys[static_cast<std::size_t>(limb)], frame);
        posed[static_cast<std::size_t>(limb)] = true;
    }
}

void setKeyFrame(const Skeleton& skeleton, MotionKeys& keys, std::int64_t frame) {
    // The list grows so that every limb has a key list to insert into.
    if (keys.size() < skeleton.limbs.size()) keys.resize(skeleton.limbs.size());
    for (int limb : skeleton.depthFirstOrder()) {
        LimbKeys& mine = keys[static_cast<std::size_t>(limb)];
        const ArtVector& pose = skeleton.limbs[static_cast<std::size_t>(limb)].pose;
        // The const iterator is turned into a mutable one through its offset, so the insertion
        // keeps the frames ascending.
        const auto at = mine.begin() + (firstAtOrAfter(mine, frame) - mine.cbegin());
        if (at != mine.end() && at->frame == frame) {
            at->pose = pose;
        } else {
            mine.insert(at, LimbKey{frame, pose});
        }
    }
}

bool addKeyFrame(KeyFrameTable& table, MotionKeys& keys) {
    if (!validCurrentKey(table) || table.count >= kMaxKeyFrames) return false;
    const int current = table.currentKey;
    const int interval = table.frames[static_cast<std::size_t>(current - 1)];
    // The later keys move one interval on, which makes room for the new key frame at currentFrame
    // + interval.
    moveKeysAfter(keys, table.currentFrame, interval);
    // The current interval is copied into the next place; the later ones
    // move up one.
    for (int j = table.count; j >= current; --j) {
        table.frames[static_cast<std::size_t>(j)] = table.frames[static_cast<std::size_t>(j - 1)];
    }
    ++table.count;
    ++table.currentKey;
    table.currentFrame += interval;
    return true;
}

bool cutKeyFrame(KeyFrameTable& table, MotionKeys& keys) {
    if (!validCurrentKey(table) || table.count <= 1) return false;
    const int current = table.currentKey;
    const std::int64_t frame = table.currentFrame;
    const int interval = table.frames[static_cast<std::size_t>(current - 1)];
    for (LimbKeys& limb : keys) {
        // Every limb loses only its key at exactly the current frame.
        limb.erase(std::remove_if(limb.begin(), limb.end(),
                                  [frame](const LimbKey& k) { return k.frame == frame; }),
                   limb.end());
    }
    // For example, with frames {4, 6, 8}, cutting key 2 at frame 5 moves the key at 11 back to 5,
    // and frames become {4, 8}.
    moveKeysAfter(keys, frame, -static_cast<std::int64_t>(interval));
    for (int j = current - 1; j < table.count - 1; ++j) {
        table.frames[static_cast<std::size_t>(j)] = table.frames[static_cast<std::size_t>(j + 1)];
    }
    --table.count;
    // When the last key frame was cut, the current frame steps back by the previous key frame's
    // interval; for example, frames {4, 6, 8} with key 3 at frame 11 end with key 2 at frame 5.
    if (table.currentKey > table.count) {
        table.currentKey = table.count;
        table.currentFrame -= table.frames[static_cast<std::size_t>(table.count - 1)];
    }
    return true;
}

bool setFramesForKeyFrame(KeyFrameTable& table, MotionKeys& keys, int frames) {
    if (frames < 1 || !validCurrentKey(table)) return false;
    int& interval = table.frames[static_cast<std::size_t>(table.currentKey - 1)];
    // For example, going from 4 to 7 moves the keys after the current frame by +3; a smaller value
    // moves them back.
    moveKeysAfter(keys, table.currentFrame, static_cast<std::int64_t>(frames) - interval);
    interval = frames;
    return true;
}

bool stepKeyFrame(KeyFrameTable& table, KeyFrameStep step) {
    if (!validCurrentKey(table)) return false;
    switch (step) {
        case KeyFrameStep::First:
            table.currentKey = 1;
            // Key frame 1 is always frame 1.
            table.currentFrame = 1;
            return true;
        case KeyFrameStep::Previous:
            if (table.currentKey < 2) return false;
            --table.currentKey;
            // The current frame drops by the interval of the new current key frame, which is the
            // interval leading to the old one.
            table.currentFrame -= table.frames[static_cast<std::size_t>(table.currentKey - 1)];
            return true;
        case KeyFrameStep::Next:
            if (table.currentKey >= table.count) return false;
            // The interval is added before the key frame index moves on, because it belongs to the
            // key frame being left.
            table.currentFrame += table.frames[static_cast<std::size_t>(table.currentKey - 1)];
            ++table.currentKey;
            return true;
        case KeyFrameStep::Last:
            table.currentKey = table.count;
            table.currentFrame = table.keyFrameNumber(table.count);
            return true;
    }
    // Only a value outside the four enumerators reaches this point.
    return false;
}

}  // namespace vorn
