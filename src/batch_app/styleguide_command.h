#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr const char* kStyleGuideCommandHelp =
    "  rib2sg [--template FILE.sg] FILE\n"
    "                  write a RIB scene as a StyleGuide design file (FILE with \".sg\" in\n"
    "                  place of \".rib\"; \".NNN\" per frame); --template keeps a StyleGuide\n"
    "                  file's inventory, preferences and materials\n";

inline constexpr const char* kSegCommandHelp =
    "  rib2seg [--magnitude M] FILE\n"
    "                  write the geometry of a RIB scene as an A:M SEG file (FILE.seg, the\n"
    "                  Wavefront OBJ layout), coordinates times M (over 0, below 1000;\n"
    "                  150 by default)\n";

// vorn8b rib2sg [--template FILE.sg] FILE and vorn8b rib2seg [--magnitude M]
// FILE: 0 success, 1 the job failed, 2 bad usage (the message to `err`).
int styleGuideCommand(const std::vector<std::string_view>& args, std::FILE* err);
int segCommand(const std::vector<std::string_view>& args, std::FILE* err);

}  // namespace vorn
