/*
 * Implements the skeleton queries and limb creation. childLists indexes children by parent + 1,
 * with the world at 0. depthFirstOrder walks those lists from the world with a stack, so only
 * limbs whose parent chain ends at the world appear. depths relies on that order to set each
 * parent before its children. worldMatrix walks parent links upward, capped at one step per limb.
 * addLimb turns the marker template with turnToDirection before appending the limb.
 */
#include "core/figures/skeleton.h"

namespace vorn {
namespace {

// For each limb, plus the world at index 0, the list of its children: limb i
// is entry i + 1. A limb with a parent out of range is nobody's child.
std::vector<std::vector<int>> childLists(const std::vector<Limb>& limbs) {
    std::vector<std::vector<int>> lists(limbs.size() + 1);
    const int count = static_cast<int>(limbs.size());
    for (int i = 0; i < count; ++i) {
        const int parent = limbs[static_cast<std::size_t>(i)].parent;
        // A self-parent or a parent outside [-1, count) puts the limb on no list. Limbs in a
        // parent cycle do get listed, but no walk from the world ever reaches them.
        if (parent >= -1 && parent < count && parent != i) {
            lists[static_cast<std::size_t>(parent + 1)].push_back(i);
        }
    }
    return lists;
}

}  // namespace

Vec3 turnToDirection(const Vec3& p, LimbDirection direction) {
    const float x = p[0];
    const float y = p[1];
    const float z = p[2];
    switch (direction) {
        case LimbDirection::XPlus:
            // Each case sends the template's +z tip (0, 0, 1) to the named axis. XPlus gives (1,
            // 0, 0), YMinus gives (0, -1, 0), and ZMinus gives (0, 0, -1).
            return {z, y, -x};
        case LimbDirection::XMinus:
            return {-z, y, x};
        case LimbDirection::YPlus:
            return {x, z, -y};
        case LimbDirection::YMinus:
            return {x, -z, y};
        case LimbDirection::ZPlus:
            return {x, y, z};
        case LimbDirection::ZMinus:
            return {-x, y, -z};
    }
    // Only reached for a value outside the enumerators, which leaves the point unturned.
    return p;
}

std::array<Vec3, 4> markerVertices(LimbDirection direction) {
    std::array<Vec3, 4> vertices{};
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = turnToDirection(kMarkerTemplate[i], direction);
    }
    return vertices;
}

int Skeleton::findLimb(std::string_view name) const {
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        if (limbs[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

std::vector<int> Skeleton::children(int parent) const {
    std::vector<int> result;
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        // A linear scan in index order, which is creation order. A limb listing itself as parent
        // is excluded.
        if (limbs[i].parent == parent && static_cast<int>(i) != parent) {
            result.push_back(static_cast<int>(i));
        }
    }
    return result;
}

std::vector<int> Skeleton::depthFirstOrder() const {
    const std::vector<std::vector<int>> lists = childLists(limbs);
    std::vector<int> order;
    order.reserve(limbs.size());
    // Pending limbs, the next one on top: children are pushed in reverse.
    std::vector<int> pending(lists[0].rbegin(), lists[0].rend());
    while (!pending.empty()) {
        const int limb = pending.back();
        pending.pop_back();
        order.push_back(limb);
        const std::vector<int>& kids = lists[static_cast<std::size_t>(limb + 1)];
        pending.insert(pending.end(), kids.rbegin(), kids.rend());
    }
    return order;
}

std::vector<int> Skeleton::depths() const {
    std::vector<int> depth(limbs.size(), 0);
    for (int limb : depthFirstOrder()) {
        const int parent = limbs[static_cast<std::size_t>(limb)].parent;
        depth[static_cast<std::size_t>(limb)] =
            parent < 0 ? 1 : depth[static_cast<std::size_t>(parent)] + 1;
    }
    return depth;
}

Mat4 Skeleton::worldMatrix(int limb) const {
    Mat4 m = identityMatrix();
    // At most one step per limb, so that a cycle of parents ends.
    for (std::size_t steps = 0;
         limb >= 0 && static_cast<std::size_t>(limb) < limbs.size() && steps < limbs.size();
         ++steps) {
        const Limb& l = limbs[static_cast<std::size_t>(limb)];
        // The limb's own matrix ends up leftmost and the top-level ancestor's rightmost. The walk
        // stops at parent -1, at an out-of-range index, or after limbs.size() steps.
        m = matMul(m, localMatrix(l.pose));
        limb = l.parent;
    }
    return m;
}

int Skeleton::addLimb(std::string_view name, int parent, LimbDirection direction) {
    // The parent must already exist, so a new limb never creates a cycle. It becomes its parent's
    // last child and starts with a default pose.
    if (parent < -1 || parent >= static_cast<int>(limbs.size()) || findLimb(name) >= 0) return -1;
    Limb limb;
    limb.name = std::string(name);
    limb.parent = parent;
    limb.marker = markerVertices(direction);
    limbs.push_back(std::move(limb));
    return static_cast<int>(limbs.size()) - 1;
}

}  // namespace vorn
