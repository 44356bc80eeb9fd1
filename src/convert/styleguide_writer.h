#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/batch_context.h"
#include "core/geometry/matrix.h"

namespace vorn {

// The RIB to StyleGuide options of one job.
struct StyleGuideSettings : JobPart {
    static constexpr char kPartKey = 0;
    std::string templateName;       // "": no template
    bool roundTripFidelity = true;  // the field of view written as read
    int firstFrame = 1;             // frames below are skipped
    int lastFrame = 32767;          // the statement loop ends after this frame
};

StyleGuideSettings& styleGuideSettings(BatchContext& ctx);

// The open assemblies and the components they hold at once.
inline constexpr int kMaxStyleGuideNesting = 50;
inline constexpr int kMaxStyleGuideComponents = 100;

// RIB to StyleGuide: each World block of ctx.names.currentRibName as a
// StyleGuide design file (".sg", or ".%03d" with the frame number in a scene
// of frames): every named object an assembly placed relative to the one it
// is in, polygons, bilinear patches and quadrics as polygonal surfaces,
// NuPatch and bicubic patch meshes as NURBS surfaces, distant lights, the
// camera, ambient light and render settings. With a template the template's
// inventory, preferences and materials are kept and its objects' materials
// given to the objects of the same name.
//
// False when the input, the template or an output cannot be opened, the
// template is refused, assemblies nest deeper than kMaxStyleGuideNesting
// or more than kMaxStyleGuideComponents components are in open assemblies.
bool ribToStyleGuide(BatchContext& ctx);

// The name written for `input`; `frame` < 0 for a scene without frames.
std::string styleGuideOutputName(std::string_view input, int frame);

// A rotation as StyleGuide writes it: a unit axis and an angle in degrees
// from 0 to 180 (about that axis, the RenderMan Rotate sense).
struct AxisAngle {
    double x = 1, y = 0, z = 0;
    double angle = 0;
};

// The axis and angle of the rotation `r` (row-vector convention, row by
// row), stable near 0 and 180 degrees: an angle below 0.000005 degrees
// gives the axis (1, 0, 0) and angle 0.
AxisAngle rotationAxisAngle(const std::array<double, 9>& r);

// A matrix as StyleGuide's scale, orientation and translation: the scales
// are the lengths of the images of the three axes (the third negative for
// a mirroring matrix), the orientation the remaining rotation and the
// translation is brought into the rotated frame.
struct StyleGuidePlacement {
    std::array<double, 3> scale{1, 1, 1};
    AxisAngle orientation;
    std::array<double, 3> translation{0, 0, 0};
};
StyleGuidePlacement decomposeStyleGuidePlacement(const Mat4& m);

// A colour as StyleGuide's hue (0 to 1), saturation and value.
std::array<float, 3> styleGuideHsv(float r, float g, float b);

}  // namespace vorn
