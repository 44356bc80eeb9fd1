// Files with several World blocks: every converter places each world as it
// would place it alone, so a file that repeats one world converts to what the
// world alone gives (the writers keep the last world of a file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(MultiWorldFiles, EveryConverterPlacesEachWorldAsIfAlone) {
    const std::string world =
        "WorldBegin\n"
        "LightSource \"distantlight\" 1 \"from\" [0 0 -1]\n"
        "Surface \"plastic\"\n"
        "Polygon \"P\" [-1 -1 2 1 -1 2 1 1 2 -1 1 2]\n"
        "Translate 0 0 3\nSphere 0.5 -0.5 0.5 360\nCone 1 0.5 360\n"
        "Patch \"bilinear\" \"P\" [-1 1 4 1 1 4 -1 -1 4 1 -1 4]\n"
        "WorldEnd\n";
    const std::string header = "Projection \"perspective\" \"fov\" [60]\n";
    struct Converter {
        std::string command;  // vorn8b arguments before the file name
        std::string output;   // the output's extension
    };
    const std::vector<Converter> converters = {
        {"rib2dxf", ".dxf"}, {"rib2pov", ".pov"}, {"rib2shade", ".shd"}, {"run", ".fct"}};
    for (const Converter& c : converters) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        std::vector<std::string> outputs;
        for (int worlds : {1, 3}) {
            std::string rib = header;
            for (int w = 0; w < worlds; ++w) rib += world;
            dir.write("s.rib", rib);
            dir.write("s.ctl", "ribfile \"s.rib\"\noutformat \".fact\"\n");
            const std::string command = "cd '" + dir.path() + "' && '" VORN8B_BINARY "' " + c.command +
                                        (c.command == "run" ? " s.ctl" : " s.rib") + " 2>/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0);
            outputs.push_back(readFile(dir.file("s" + c.output)));
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

}  // namespace
}  // namespace vorn
