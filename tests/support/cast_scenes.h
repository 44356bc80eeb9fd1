#pragma once

// A cast's scene (member 1: a red sphere named hand_1 under a distant light,
// 160 x 120) and an actor (member 2: a cone named hand_1), shared by the
// director's tests.

namespace vorn::testing {

inline constexpr const char* kCastSet =
    "##RenderMan RIB\n"
    "Format 160 120 1\n"
    "Translate 0 0 5\n"
    "WorldBegin\n"
    "  LightSource \"distantlight\" 1 \"intensity\" [0.9] \"from\" [0 0 -1]\n"
    "  AttributeBegin\n"
    "    Attribute \"identifier\" \"name\" [\"hand_1\"]\n"
    "    Color [1 0 0]\n"
    "    Sphere 1 -1 1 360\n"
    "  AttributeEnd\n"
    "WorldEnd\n";
inline constexpr const char* kCastActor =
    "WorldBegin\n"
    "  AttributeBegin\n"
    "    Attribute \"identifier\" \"name\" \"hand_1\"\n"
    "    Cone 1 0.5 360\n"
    "  AttributeEnd\n"
    "WorldEnd\n";

}  // namespace vorn::testing
