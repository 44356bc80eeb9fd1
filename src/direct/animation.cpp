/*
 * Evaluates the key frames that the animation commands store on atoms and turns them into values,
 * matrices and RIB lines for the current frame. readKeyFrames gathers an object's frame list and
 * one value list per component. findSegment finds the segment around the evaluation time, and
 * interpolate works linearly along it. evaluateComponent, and through it evaluateTransform, does
 * this for translation, rotation and scale; a motion-blurred component is evaluated at frame + 1
 * and at frame. transformMatrix combines the three into one matrix, and writeAnimatedTransform
 * writes them as statements or, for the animated camera, their inverse. animateValues applies the
 * same scheme to colours and scalars, and the expression helpers pick a variant of an expression's
 * stored lines, by frame position or by key frame, and copy it out.
 */
#include "direct/animation.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "direct/cast_table.h"

namespace vorn {
namespace {

// The key frames of one component: frames and up to four value lists.
struct KeyFrames {
    // frames[i] and values[c][i] together form key i. After readKeyFrames every used list has the
    // same length, so value(key, c) is in range for any key below size().
    std::vector<std::int32_t> frames;
    std::vector<float> values[4];
    int valueCount = 0;

    std::size_t size() const { return frames.size(); }
    float value(std::size_t key, int c) const { return values[c][key]; }
};

// Follows the cell chain from the property's first cell until a cell of 0, giving the items in
// stored order; an absent property yields an empty vector.
std::vector<std::uint32_t> listItems(AtomHeap& heap, Atom atom, PropertyKey key) {
    std::vector<std::uint32_t> items;
    for (ListCell cell = heap.firstCell(atom, key); cell != 0; cell = heap.nextCell(cell)) {
        items.push_back(heap.cellItem(cell));
    }
    return items;
}

// False when the object has no key frames for the component.
bool readKeyFrames(AtomHeap& heap, Atom object, const AnimatedChannelKeys& keys, KeyFrames& out) {
    // An object of 0, or one without a frame list, leaves out untouched.
    if (object == 0 || !heap.hasProperty(object, keys.frames)) return false;
    std::size_t n = 0;
    for (std::uint32_t f : listItems(heap, object, keys.frames)) {
        // Frames are stored as unsigned bits and cast back here, so negative frames given to the
        // commands come back as they were.
        out.frames.push_back(static_cast<std::int32_t>(f));
    }
    n = out.frames.size();
    out.valueCount = keys.valueCount;
    for (int c = 0; c < keys.valueCount; ++c) {
        // Component c's values live under the key firstValue + c and are stored as float bit
        // patterns.
        for (std::uint32_t bits : listItems(heap, object, keys.firstValue + c)) {
            out.values[c].push_back(AtomHeap::toFloat(bits));
        }
        n = std::min(n, out.values[c].size());
    }
    // All lists are cut to the shortest, so a frame without a value for each component is dropped:
    // three frames with only two x values keep two keys.
    out.frames.resize(n);
    for (int c = 0; c < keys.valueCount; ++c) out.values[c].resize(n);
    return n > 0;
}

// The segment holding time t: `constantKey` set for a constant (before the
// first key, a single key, or after the last), else the segment ends at key
// `end` (>= 1).
struct Segment {
    bool constant = true;
    std::size_t constantKey = 0;
    std::size_t end = 0;
};

Segment findSegment(const KeyFrames& keys, double t) {
    Segment s;
    const std::size_t n = keys.size();
    // One key, or a time at or before the first frame, gives the constant first key. Size 0 never
    // reaches here, because readKeyFrames then returns false.
    if (n == 1 || t <= keys.frames[0]) return s;
    // The first key at or after t ends the segment; since the loop passed key k-1, frames[k-1] < t
    // <= frames[k]. For example, frames 0, 10, 20 and t = 15 give end = 2, while t = 25 falls
    // through to the last key.
    for (std::size_t k = 1; k < n; ++k) {
        if (t <= keys.frames[k]) {
            s.constant = false;
            s.end = k;
            return s;
        }
    }
    s.constantKey = n - 1;
    return s;
}

// Linear interpolation on the segment, from value a at its start to b at its
// end.
float interpolate(const KeyFrames& keys, const Segment& s, double t, float a, float b) {
    // f1 − f0 is positive for any segment findSegment returns, so the division is defined. With
    // frames 10 and 20, values 1 and 3 and t = 15, the result is 1 + 2·5/10 = 2. A time outside
    // the segment, such as the t − 1 of a blurred component, is extrapolated along the same line.
    const double f0 = keys.frames[s.end - 1];
    const double f1 = keys.frames[s.end];
    return static_cast<float>(a + (b - a) * (t - f0) / (f1 - f0));
}

float valueOn(const KeyFrames& keys, const Segment& s, double t, int c) {
    // A constant segment gives the same value at every time.
    if (s.constant) return keys.value(s.constantKey, c);
    return interpolate(keys, s, t, keys.value(s.end - 1, c), keys.value(s.end, c));
}

AnimatedComponent evaluateComponent(AtomHeap& heap, int frame, Atom object,
                                    const AnimatedChannelKeys& keys) {
    AnimatedComponent result;
    KeyFrames kf;
    if (!readKeyFrames(heap, object, keys, kf)) return result;
    // A blurred component is evaluated one frame ahead: at frame 5, now holds t = 6 and earlier
    // holds t = 5, both on the segment of t = 6. Without blur, earlier copies now.
    result.present = true;
    result.blurred = heap.assocget(object, keys.blurMark) != 0;
    const double t = result.blurred ? static_cast<double>(frame) + 1 : frame;
    const Segment s = findSegment(kf, t);
    for (int c = 0; c < keys.valueCount; ++c) {
        result.now[c] = valueOn(kf, s, t, c);
        result.earlier[c] = result.blurred ? valueOn(kf, s, t - 1, c) : result.now[c];
    }
    return result;
}

// Animated colour or scalar: components given as -1 keep the incoming value.
void animateValues(AtomHeap& heap, int frame, Atom object, const AnimatedChannelKeys& keys,
                   float* values) {
    KeyFrames kf;
    if (!readKeyFrames(heap, object, keys, kf)) return;
    const bool blurred = heap.assocget(object, keys.blurMark) != 0;
    // With the blur mark the segment is the one of the next frame; the value
    // taken is the earlier one, which is the current frame's.
    const double t = blurred ? static_cast<double>(frame) + 1 : frame;
    const double at = blurred ? t - 1 : t;
    const Segment s = findSegment(kf, t);
    // result has room for three components, as many as a colour; the incoming values are replaced
    // only after every component is computed.
    float result[3];
    for (int c = 0; c < keys.valueCount; ++c) {
        if (s.constant) {
            const float v = kf.value(s.constantKey, c);
            result[c] = v == -1.0f ? values[c] : v;
        } else {
            float a = kf.value(s.end - 1, c);
            float b = kf.value(s.end, c);
            // A -1 key is replaced by the incoming value before interpolating: keys -1 at 0 and 1
            // at 10, with an incoming 0.5, give 0.75 at t = 5.
            if (a == -1.0f) a = values[c];
            if (b == -1.0f) b = values[c];
            result[c] = interpolate(kf, s, at, a, b);
        }
    }
    for (int c = 0; c < keys.valueCount; ++c) values[c] = result[c];
}

void writeLine(BatchContext& ctx, LineStart at, const char* extra, const char* statement,
               const float* v, int count) {
    RibWriter& w = ctx.writer;
    // The views are copied into strings because %s needs NUL-terminated text.
    const std::string prefix(at.prefix);
    const std::string indent(at.indent);
    // A count of 3 writes three values; any other count writes four.
    if (count == 3) {
        w.writef("%s%s%s%s %f %f %f\n", prefix.c_str(), indent.c_str(), extra, statement, v[0],
                 v[1], v[2]);
    } else {
        w.writef("%s%s%s%s %f %f %f %f\n", prefix.c_str(), indent.c_str(), extra, statement, v[0],
                 v[1], v[2], v[3]);
    }
}

void writeComponent(BatchContext& ctx, LineStart at, const AnimatedComponent& c,
                    const char* statement, int count) {
    // An absent component writes nothing; an unblurred one writes a single line of its value at
    // the frame.
    if (!c.present) return;
    if (!c.blurred) {
        writeLine(ctx, at, "", statement, c.now, count);
        return;
    }
    // The block spans frame to frame + 1, matching earlier (the value at the frame) and now (the
    // value at the next frame). At frame 7 its times are 7 and 8, and both statements are indented
    // four more spaces.
    const float frame = static_cast<float>(castOf(ctx).frames.currentFrame);
    const std::string prefix(at.prefix);
    const std::string indent(at.indent);
    ctx.writer.writef("%s%sMotionBegin [ %f %f ]\n", prefix.c_str(), indent.c_str(), frame,
                      frame + 1);
    writeLine(ctx, at, "    ", statement, c.earlier, count);
    writeLine(ctx, at, "    ", statement, c.now, count);
    ctx.writer.writef("%s%sMotionEnd\n", prefix.c_str(), indent.c_str());
}

// The value at the current frame: the earlier one of a blurred component.
const float* currentValue(const AnimatedComponent& c) { return c.blurred ? c.earlier : c.now; }

}  // namespace

AnimatedTransform evaluateTransform(AtomHeap& heap, int frame, Atom object,
                                    TransformChannel channel) {
    AnimatedTransform t;
    // Each of the three components is evaluated from its own key frames and may be present or
    // absent independently.
    t.translation = evaluateComponent(heap, frame, object,
                                      transformKeys(channel, TransformComponent::Translation));
    t.rotation =
        evaluateComponent(heap, frame, object, transformKeys(channel, TransformComponent::Rotation));
    t.scale =
        evaluateComponent(heap, frame, object, transformKeys(channel, TransformComponent::Scale));
    return t;
}

Mat4 transformMatrix(AtomHeap& heap, int frame, Atom object, TransformChannel channel) {
    const AnimatedTransform t = evaluateTransform(heap, frame, object, channel);
    Mat4 m = identityMatrix();
    // A missing component leaves identity in its place.
    if (t.scale.present) {
        const float* s = currentValue(t.scale);
        m[0] = s[0];
        m[5] = s[1];
        m[10] = s[2];
    }
    if (t.rotation.present) {
        const float* r = currentValue(t.rotation);
        // S·R: with row vectors, points are scaled before they are rotated.
        m = matMul(m, rotationMatrix(r[0], r[1], r[2], r[3]));
    }
    if (t.translation.present) {
        const float* v = currentValue(t.translation);
        // S·R still has row 3 equal to 0 0 0 1, so writing the translation into elements 12–14 is
        // the same as postmultiplying by a translation matrix.
        m[12] = v[0];
        m[13] = v[1];
        m[14] = v[2];
    }
    return m;
}

void writeAnimatedTransform(BatchContext& ctx, Atom object, TransformChannel channel,
                            LineStart at) {
    // No object means no lines, and a camera of 0 never matches, since this return comes first.
    if (object == 0) return;
    const AnimatedTransform t =
        evaluateTransform(*ctx.heap, castOf(ctx).frames.currentFrame, object, channel);
    // For the camera, each component is undone in reverse order at the current frame's value,
    // without MotionBegin blocks: a reciprocal scale, a rotation by the negated angle about the
    // same axis, and a negated translation.
    if (object == castOf(ctx).animatedCamera) {
        // The camera moves the world the other way.
        if (t.scale.present) {
            const float* s = currentValue(t.scale);
            const float inverse[3] = {1 / s[0], 1 / s[1], 1 / s[2]};
            writeLine(ctx, at, "", "Scale", inverse, 3);
        }
        if (t.rotation.present) {
            const float* r = currentValue(t.rotation);
            const float inverse[4] = {-r[0], r[1], r[2], r[3]};
            writeLine(ctx, at, "", "Rotate", inverse, 4);
        }
        if (t.translation.present) {
            const float* v = currentValue(t.translation);
            const float inverse[3] = {-v[0], -v[1], -v[2]};
            writeLine(ctx, at, "", "Translate", inverse, 3);
        }
        return;
    }
    // Translate, Rotate and Scale written in this order give, after premultiplication, the same
    // S·R·T product as transformMatrix.
    writeComponent(ctx, at, t.translation, "Translate", 3);
    writeComponent(ctx, at, t.rotation, "Rotate", 4);
    writeComponent(ctx, at, t.scale, "Scale", 3);
}

void animateColor(AtomHeap& heap, int frame, Atom object, AnimatedAttribute attribute,
                  float rgb[3]) {
    // One shared evaluator serves both: the scalar is handed over as a one-element array.
    animateValues(heap, frame, object, attributeKeys(attribute), rgb);
}

void animateScalar(AtomHeap& heap, int frame, Atom object, AnimatedAttribute attribute,
                   float& value) {
    animateValues(heap, frame, object, attributeKeys(attribute), &value);
}

void writeExpressionVariant(BatchContext& ctx, Atom expression, int k, LineStart at) {
    AtomHeap& heap = *ctx.heap;
    // The line count is per variant; zero or negative writes nothing.
    const int perVariant = static_cast<int>(heap.assocget(expression, keys::kExpressionLineCount));
    if (perVariant <= 0) return;
    // A k of 1 or below skips nothing, so it acts as variant 1, and the product is formed in 64
    // bits. With 3 lines per variant, k = 2 skips three lines and writes the fourth to sixth; a
    // shorter list yields fewer lines.
    const std::int64_t skip = k > 1 ? static_cast<std::int64_t>(k - 1) * perVariant : 0;
    const std::string prefix(at.prefix);
    const std::string indent(at.indent);
    std::int64_t index = 0;
    int written = 0;
    for (ListCell cell = heap.firstCell(expression, keys::kExpressionLines);
         cell != 0 && written < perVariant; cell = heap.nextCell(cell), ++index) {
        if (index < skip) continue;
        const std::string line(heap.name(heap.cellItem(cell)));
        // Each line gets the context's indent first, then the director's prefix and indent, then
        // the stored text.
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writef("%s%s%s\n", prefix.c_str(), indent.c_str(), line.c_str());
        ++written;
    }
}

void writeUsedExpression(BatchContext& ctx, Atom object, Atom expression, LineStart at) {
    const std::vector<std::uint32_t> variants = listItems(*ctx.heap, object, keys::kUseVariants);
    if (variants.empty()) return;
    // The frame's position from frameBase picks the variant: positions before the start use the
    // first, positions past the end the last. With frameBase 1, frame 3 and variants 2 5 1,
    // position 2 picks variant 1.
    const std::int64_t position =
        static_cast<std::int64_t>(castOf(ctx).frames.currentFrame) - castOf(ctx).frames.frameBase;
    const std::size_t index =
        position < 0 ? 0
                     : std::min(static_cast<std::size_t>(position), variants.size() - 1);
    writeExpressionVariant(ctx, expression, static_cast<int>(variants[index]), at);
}

bool writeAnimatedExpression(BatchContext& ctx, int frame, Atom object, Atom expression,
                             LineStart at) {
    AtomHeap& heap = *ctx.heap;
    const std::vector<std::uint32_t> frames = listItems(heap, object, keys::kAnimExpressionFrames);
    const std::vector<std::uint32_t> variants =
        listItems(heap, object, keys::kAnimExpressionVariants);
    const std::size_t n = std::min(frames.size(), variants.size());
    // Frames and variants pair up to the shorter list; with no pairs nothing is written, and false
    // tells the caller.
    if (n == 0) return false;
    std::size_t key = 0;
    // key is the last pair, in list order, whose frame is at or before `frame`; the first pair is
    // the fallback even when its frame is later. Frames 1 10 20 with variants 1 2 3 give variant 2
    // at frame 15 and variant 1 at frame 0.
    for (std::size_t i = 1; i < n; ++i) {
        if (static_cast<std::int32_t>(frames[i]) <= frame) key = i;
    }
    writeExpressionVariant(ctx, expression, static_cast<int>(variants[key]), at);
    return true;
}

}  // namespace vorn
