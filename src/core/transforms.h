#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/geometry/matrix.h"

namespace vorn {

class BatchContext;

// The current transformation matrix, the camera matrix fixed at WorldBegin and
// the transform stack shared by TransformBegin, AttributeBegin and WorldBegin.
struct TransformState {
    static constexpr int kStackDepth = 50;

    Mat4 currentMatrix = identityMatrix();
    Mat4 cameraMatrix = identityMatrix();
    std::array<Mat4, kStackDepth> stack{};
    // The entry was pushed by a TransformBegin or AttributeBegin block, whose
    // end closes a part of the mode's consumer.
    std::array<bool, kStackDepth> partPushed{};
    int depth = 0;
    // When false, Rotate, Scale, Translate, ConcatTransform, Identity and
    // Transform change the CTM but are not written.
    bool emitTransforms = true;
    // The world begun last was left-handed and got the Scale 1 1 -1 lines.
    bool leftHandedWorld = false;
    // The world begun last was scaled from inches to feet.
    bool feetWorld = false;
    // "Original world was left-hand" was reported in this run.
    bool leftHandReported = false;
    // Scale lines written before the last WorldBegin are still in force in
    // the written file after its WorldEnd (the reader restores the camera it
    // had before them): they are undone before the next statement, unless a
    // FrameEnd restores the camera anyway.
    bool writtenCameraDiffers = false;
    // The open FrameBegin blocks, innermost last: whether each saved the CTM
    // for its FrameEnd, or was refused (a full stack) and is dropped with it.
    enum class Frame : std::uint8_t { SavedTransform, Kept, Refused };
    std::vector<Frame> frames;
};

// A TransformBegin or AttributeBegin block opens (after its push) or closes
// (before its pop) a part of the mode's consumer; the end is passed on only
// for an entry its begin pushed, so that parts pair up whatever else pushed.
void beginPart(BatchContext& ctx);
void endPart(BatchContext& ctx);

// Every driver resets the matrix state before running the statement loop.
void resetTransforms(BatchContext& ctx);

// Pushes the CTM; a full stack is refused with "Transform stack overflow".
bool pushTransform(BatchContext& ctx);
// Pops into the CTM; an empty stack is refused with "Transform stack underflow".
bool popTransform(BatchContext& ctx);
bool transformStackFull(const BatchContext& ctx);

// The camera/world split of WorldBegin, in three steps around the WorldBegin
// line: before it the inches-to-feet scaling, the handedness test and the push
// of the camera (false if the stack is full); right after it the second
// "Scale 1 1 -1"; last the scaling back to feet.
bool worldTransformsBeforeLine(BatchContext& ctx);
void worldTransformsAfterLine(BatchContext& ctx);
void worldTransformsToFeet(BatchContext& ctx);
// At WorldEnd: restores the camera the world began with.
bool worldTransformsEnd(BatchContext& ctx);
// Before each statement: writes the Scale lines that undo the ones written
// before the last WorldBegin, so that the written file places later
// statements where the input does. `frameEnd`: the statement is a FrameEnd,
// which restores the camera by itself.
void settleWrittenCamera(BatchContext& ctx, bool frameEnd);

// Writes the matrix layout of ConcatTransform and Transform after the keyword:
// " [", four lines of four "%f " values one level deeper, then "]" on a line.
void writeMatrixBlock(BatchContext& ctx, const Mat4& m);

}  // namespace vorn
