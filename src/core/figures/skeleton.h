#pragma once

// A skeleton: a tree of limbs, each posed relative to its parent and drawn
// with one small pyramid, the marker. The modeller builds and poses it; the
// skeleton file carries it to the director.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/figures/art_vector.h"
#include "core/geometry/matrix.h"

namespace vorn {

// The direction a new limb's marker points in.
enum class LimbDirection { XPlus = 0, XMinus = 1, YPlus = 2, YMinus = 3, ZPlus = 4, ZMinus = 5 };

// The marker pyramid along +z with length 1, its four triangles and its six
// edges.
inline constexpr std::array<Vec3, 4> kMarkerTemplate{
    {{0.0f, 0.3f, 0.0f}, {-0.1f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
inline constexpr std::array<std::array<int, 3>, 4> kMarkerFaces{
    {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
inline constexpr std::array<std::array<int, 2>, 6> kMarkerEdges{
    {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};

// A point of the +z template turned so that +z points in `direction`.
Vec3 turnToDirection(const Vec3& p, LimbDirection direction);
// The marker vertices of a new limb pointing in `direction`.
std::array<Vec3, 4> markerVertices(LimbDirection direction);

struct Limb {
    std::string name;                              // without quotes
    int parent = -1;                               // index into Skeleton::limbs; -1 is the world
    ArtVector pose;                                // relative to the parent
    ArtVector markerPose;                          // the marker relative to the limb
    std::array<Vec3, 4> marker = kMarkerTemplate;  // in the limb's coordinates
    // The marker's colour as RIB components; none for a limb as added.
    std::optional<std::array<float, 3>> color;
};

// A light of the scene the skeleton was made in, written as "LightSource",
// the tokens, then "from" and "to" when they are set.
struct SkeletonLight {
    std::vector<std::string> tokens;  // as in the file: strings with quotes, "[" and "]"
    std::optional<Vec3> from;
    std::optional<Vec3> to;
};

struct Skeleton {
    // In order of creation, which is also each parent's order of children.
    std::vector<Limb> limbs;
    Mat4 camera{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<SkeletonLight> lights;

    // The index of the limb named `name`, or -1.
    int findLimb(std::string_view name) const;
    // The children of `parent` (-1: the top-level limbs), in order.
    std::vector<int> children(int parent) const;
    // Every limb reachable from the world, parents before children, each
    // limb's subtree before its next sibling. Limbs whose parent index is out
    // of range or whose parents form a cycle are left out.
    std::vector<int> depthFirstOrder() const;
    // The depth of each limb (1 for a top-level limb), 0 for a limb that is
    // not reachable from the world.
    std::vector<int> depths() const;
    // localMatrix of the limb's pose times that of each ancestor in turn.
    Mat4 worldMatrix(int limb) const;

    // Adds a limb at rest under `parent` with its marker turned to
    // `direction` and returns its index; -1 when the name is taken or the
    // parent does not exist.
    int addLimb(std::string_view name, int parent, LimbDirection direction);
};

}  // namespace vorn
