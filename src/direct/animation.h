#pragma once

// Animated values for the director: key frames recorded by animxform,
// animattr and the expression commands, interpolated linearly per frame and
// written as RIB lines.

#include <string_view>

#include "direct/animation_keys.h"
#include "core/rib/atom_heap.h"
#include "core/geometry/matrix.h"

namespace vorn {

class BatchContext;

// One transform component at a frame: the value at the evaluation time t
// (frame + 1 when motion-blurred, else frame) and at t - 1 on the same
// segment.
struct AnimatedComponent {
    bool present = false;
    bool blurred = false;
    float now[4] = {0, 0, 0, 0};
    float earlier[4] = {0, 0, 0, 0};
};

struct AnimatedTransform {
    AnimatedComponent translation;
    AnimatedComponent rotation;  // angle, x, y, z
    AnimatedComponent scale;
};

AnimatedTransform evaluateTransform(AtomHeap& heap, int frame, Atom object,
                                    TransformChannel channel);

// The same transform as one matrix (scale, then rotation, then translation
// for a row vector), with each component's value at the current frame.
Mat4 transformMatrix(AtomHeap& heap, int frame, Atom object, TransformChannel channel);

// Where the director's lines start: its line prefix and indentation.
struct LineStart {
    std::string_view prefix;
    std::string_view indent;
};

// Writes the object's transform lines of `channel` for the current frame
// (castOf(ctx).frames.currentFrame): Translate, Rotate, Scale for those that are
// animated, each in a MotionBegin/MotionEnd block when motion-blurred. For
// the animated camera the inverse, without blur: Scale, Rotate, Translate.
void writeAnimatedTransform(BatchContext& ctx, Atom object, TransformChannel channel,
                            LineStart at);

// Replace the colour or the scalar by the object's animated value at `frame`;
// nothing changes without key frames. A key value of -1 keeps the incoming
// component.
void animateColor(AtomHeap& heap, int frame, Atom object, AnimatedAttribute attribute,
                  float rgb[3]);
void animateScalar(AtomHeap& heap, int frame, Atom object, AnimatedAttribute attribute,
                   float& value);

// Variant k (from 1) of an expression: its N lines from line (k-1)*N + 1.
void writeExpressionVariant(BatchContext& ctx, Atom expression, int k, LineStart at);
// The variant useexpression gave the object for the current frame (the last
// one once the list is used up; nothing for an empty list).
void writeUsedExpression(BatchContext& ctx, Atom object, Atom expression, LineStart at);
// The variant animexpression gives for `frame`, a step function of its key
// frames. False (nothing written) when the object has no such key frames.
bool writeAnimatedExpression(BatchContext& ctx, int frame, Atom object, Atom expression,
                             LineStart at);

}  // namespace vorn
