#pragma once

// Skeleton files: RIB that both programs read. The camera as a
// ConcatTransform before WorldBegin, the lights, then one attribute block per
// limb inside a block named _World, nested as the limbs are; each limb's
// pose as Translate, Rotate y, Rotate x, Rotate z and Scale, and its marker
// as a TransformBegin block with its own five transform lines, its colour
// and the pyramid as PointsPolygons.

#include <string>

#include "core/figures/skeleton.h"

namespace vorn {

class RibWriter;
class StreamFile;

// Attribute and transform blocks open at once that a skeleton file may have
// (WorldBegin not counted). The _World block and a marker block take two, so
// limbs may nest kMaxLimbDepth deep.
inline constexpr int kMaxSkeletonBlockDepth = 50;
inline constexpr int kMaxLimbDepth = kMaxSkeletonBlockDepth - 2;

// Writes the skeleton file, CR LF line ends and four blanks per nesting
// level. Writes nothing and returns false when the file would not read
// back: a limb name with a double quote, a line end or a zero byte, two
// limbs of one name, a limb the world does not reach, limbs nested deeper
// than kMaxLimbDepth, a light token with a line end. False also when a write
// fails.
bool writeSkeletonFile(RibWriter& writer, const Skeleton& skeleton);

// Reads a skeleton file into `skeleton`: the camera (the transformations
// before WorldBegin), the lights, and each block named by Attribute
// "identifier" "name" as a limb under the nearest enclosing limb, except a
// _World block outside every limb. A limb's transform statements give its
// pose: taken as they stand when they are the five lines in their order
// (some may be missing), otherwise decomposed from their product. The first
// TransformBegin block right inside a limb is its marker: its transforms,
// Color and the four points of its PointsPolygons. Other statements are
// skipped. On failure `skeleton` is unchanged and `error` says why.
bool readSkeletonFile(StreamFile& file, Skeleton& skeleton, std::string& error);

}  // namespace vorn
