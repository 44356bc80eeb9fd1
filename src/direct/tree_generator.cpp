/*
 * Grows a tree mesh by recursion. Each segment adds four sides from its bottom square up to a top
 * square 3 units higher. Below the last depth, it also caps the top with two triangles and splits
 * into two children whose bottoms reuse that top. Grower keeps one failure flag: after a failure,
 * later faces add nothing and the next grow returns at once. growTreeMesh makes the root square
 * and copies the flag into stGiven.
 */
#include "direct/tree_generator.h"

#include <array>
#include <cstdint>

#include "core/geometry/polygon_store.h"

namespace vorn {
namespace {

// A segment at this depth gets its sides but no cap or children.
constexpr int kMaxDepth = 6;

// One trunk segment: its depth, the direction it leans (0 up, 1 towards -x,
// 2 towards +x, 3 towards +z, 4 towards -z), its bottom square and the
// square's centre.
struct Node {
    int depth;
    int direction;
    std::array<std::int32_t, 4> base;
    float cx, cy, cz;
};

class Grower {
  public:
    explicit Grower(PolygonStore& store) : store_(store) {}

    bool ok() const { return ok_; }

    // If the store hands back an index already in use, this call's (s, t) replaces the earlier
    // one. On failure the flag drops and 0 is returned, so callers go on without checking.
    std::int32_t vertex(float x, float y, float z, float s, float t) {
        const std::int32_t index = store_.addVertexWelded(x, y, z);
        if (index < 0) {
            ok_ = false;
            return 0;
        }
        store_.st[static_cast<std::size_t>(index)] = {s, t};
        return index;
    }

    // The && stops all further store calls once any add has failed.
    void face(std::initializer_list<std::int32_t> corners) {
        for (std::int32_t c : corners) ok_ = ok_ && store_.addIndex(c);
        ok_ = ok_ && store_.addFace(static_cast<std::int32_t>(corners.size()));
    }

    void grow(const Node& node) {
        if (!ok_) return;
        // The top square moves 6 to 7 units over q, so the lean shrinks with depth. Only the root
        // has depth 0, and its direction 0 never divides. At depth 1 leaning -x from cx = -0.5,
        // the top spans x -7.5 to -6.5 and tx is -7.
        const float q = static_cast<float>(node.depth);
        const float cx = node.cx, cz = node.cz;
        const float ty = node.cy + 3;
        // The top square's corners (x, z) and its centre, by direction.
        float x[4], z[4], tx = cx, tz = cz;
        switch (node.direction) {
            case 1:
                x[0] = x[1] = cx - 6 / q;
                x[2] = x[3] = cx - 7 / q;
                z[0] = z[3] = cz + 1;
                z[1] = z[2] = cz - 1;
                tx = cx - 6.5f / q;
                break;
            case 2:
                x[0] = x[1] = cx + 7 / q;
                x[2] = x[3] = cx + 6 / q;
                z[0] = z[3] = cz + 1;
                z[1] = z[2] = cz - 1;
                tx = cx + 6.5f / q;
                break;
            case 3:
                x[0] = x[1] = cx + 1;
                x[2] = x[3] = cx - 1;
                z[0] = z[3] = cz + 7 / q;
                z[1] = z[2] = cz + 6 / q;
                tz = cz + 6.5f / q;
                break;
            case 4:
                x[0] = x[1] = cx + 1;
                x[2] = x[3] = cx - 1;
                z[0] = z[3] = cz - 6 / q;
                z[1] = z[2] = cz - 7 / q;
                tz = cz - 6.5f / q;
                break;
            default:
                x[0] = x[1] = cx + 1;
                x[2] = x[3] = cx - 1;
                z[0] = z[3] = cz + 1;
                z[1] = z[2] = cz - 1;
                break;
        }
        // Top vertices get t = 1 at even depths and 0 at odd ones, while s alternates 0, 1 around
        // the square.
        const bool even = node.depth % 2 == 0;
        std::array<std::int32_t, 4> top{};
        for (int i = 0; i < 4; ++i) {
            top[static_cast<std::size_t>(i)] =
                vertex(x[i], ty, z[i], static_cast<float>(i % 2), even ? 1.0f : 0.0f);
        }
        const auto& b = node.base;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t j = (i + 1) % 4;
            face({b[i], b[j], top[j], top[i]});
        }
        if (node.depth >= kMaxDepth) return;
        const int child = node.depth + 1;
        // Even segments split the cap along z and grow children leaning -x and +x. Odd segments
        // split along x and lean +z and -z. Each child is centred 0.5 off the top centre and 0.25
        // up.
        if (even) {
            const std::int32_t a1 = vertex(tx, ty + 0.5f, tz + 0.5f, 0.5f, 1);
            const std::int32_t a2 = vertex(tx, ty + 0.5f, tz - 0.5f, 0.5f, 1);
            face({a1, top[3], top[0]});
            face({a2, top[1], top[2]});
            grow({child, 1, {a1, a2, top[2], top[3]}, tx - 0.5f, ty + 0.25f, tz});
            grow({child, 2, {top[0], top[1], a2, a1}, tx + 0.5f, ty + 0.25f, tz});
        } else {
            const std::int32_t a1 = vertex(tx + 0.5f, ty + 0.5f, tz, 0.5f, 0);
            const std::int32_t a2 = vertex(tx - 0.5f, ty + 0.5f, tz, 0.5f, 0);
            face({a1, top[0], top[1]});
            face({a2, top[2], top[3]});
            grow({child, 3, {top[0], a1, a2, top[3]}, tx, ty + 0.25f, tz + 0.5f});
            grow({child, 4, {a1, top[1], top[2], a2}, tx, ty + 0.25f, tz - 0.5f});
        }
    }

  private:
    PolygonStore& store_;
    bool ok_ = true;
};

}  // namespace

bool growTreeMesh(PolygonStore& store) {
    Grower grower(store);
    const float corners[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    std::array<std::int32_t, 4> base{};
    for (int i = 0; i < 4; ++i) {
        base[static_cast<std::size_t>(i)] =
            grower.vertex(corners[i][0], 0, corners[i][1], static_cast<float>(i % 2), 0);
    }
    grower.grow({0, 0, base, 0, 0, 0});
    store.stGiven = grower.ok();
    return grower.ok();
}

}  // namespace vorn
