#pragma once

// Where the key frames of animated transforms, attributes and expressions
// hang on an object's atom. Frame lists hold 32-bit integers, value lists
// float bits; a motion-blur mark is an integer property set to 1.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/rib/atom_heap.h"

namespace vorn {

// One animated component: a frame list, its value lists (consecutive keys)
// and its motion-blur mark.
struct AnimatedChannelKeys {
    std::string_view word;  // the command's quoted type or attribute word
    PropertyKey frames;
    PropertyKey firstValue;
    int valueCount;
    PropertyKey blurMark;
};

enum class TransformComponent : std::uint8_t { Translation, Rotation, Scale };
enum class TransformChannel : std::uint8_t { After, Before };

// animxform: "xL" "xR" "xS" act after the object's own statements, "Lx" "Rx"
// "Sx" before them; in the order translation, rotation, scale per channel.
inline constexpr std::array<AnimatedChannelKeys, 6> kTransformKeys{{
    {"\"xL\"", 0x40061, 0x40062, 3, 106},
    {"\"xR\"", 0x40065, 0x40066, 4, 107},
    {"\"xS\"", 0x4006C, 0x4006D, 3, 156},
    {"\"Lx\"", 0x40091, 0x40092, 3, 154},
    {"\"Rx\"", 0x40095, 0x40096, 4, 155},
    {"\"Sx\"", 0x4009E, 0x4009F, 3, 157},
}};

inline const AnimatedChannelKeys& transformKeys(TransformChannel channel,
                                                TransformComponent component) {
    return kTransformKeys[static_cast<std::size_t>(channel) * 3 +
                          static_cast<std::size_t>(component)];
}

// animattr: two colours and four scalars.
enum class AnimatedAttribute : std::uint8_t {
    DiffuseColor,
    SpecularColor,
    Transparency,
    Glow,
    FusionDomain,
    Intensity,
};
inline constexpr std::array<AnimatedChannelKeys, 6> kAttributeKeys{{
    {"\"diffusecolor\"", 0x400C1, 0x400C2, 3, 197},
    {"\"specularcolor\"", 0x400C6, 0x400C7, 3, 202},
    {"\"transparency\"", 0x400CB, 0x400CC, 1, 205},
    {"\"glow\"", 0x400CE, 0x400CF, 1, 209},
    {"\"fusiondomain\"", 0x400D2, 0x400D3, 1, 212},
    {"\"intensity\"", 0x400D5, 0x400D6, 1, 215},
}};

inline const AnimatedChannelKeys& attributeKeys(AnimatedAttribute attribute) {
    return kAttributeKeys[static_cast<std::size_t>(attribute)];
}

namespace keys {
inline constexpr PropertyKey kExpressionLineCount = 130;    // lines per variant
inline constexpr PropertyKey kExpressionLines = 0x10081;    // the line atoms
inline constexpr PropertyKey kUseExpression = 0x20083;      // object: the expression
inline constexpr PropertyKey kUseVariants = 0x40084;        // object: variant per frame
inline constexpr PropertyKey kAnimExpression = 0x20085;     // object: the expression
inline constexpr PropertyKey kAnimExpressionFrames = 0x40086;
inline constexpr PropertyKey kAnimExpressionVariants = 0x40087;
}  // namespace keys

}  // namespace vorn
