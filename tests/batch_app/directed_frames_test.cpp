// Frames the director writes and the chain then renders: the command file's
// steps as the batch program runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_app/batch_program.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "render/renderer.h"
#include "support/cast_scenes.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::WorkingDirectory;

class Director : public testing::RibRun {
  protected:
    void SetUp() override {
        RibRun::SetUp();
        setUpBatchProgram(ctx);
    }

    // Both phases of a command file named `name`, run in the test directory.
    bool execute(const std::string& text, const std::string& name = "walking.ctl") {
        WorkingDirectory here(dir.path());
        dir.write(name, text);
        globalReset(ctx);
        return readCommandFile(ctx, name) && runChain(ctx);
    }
};

using testing::kCastActor;
using testing::kCastSet;

// A cast description with "render": the chain renders the frame file, and
// every frame becomes the BMP its Display line names.
TEST_F(Director, FramesAreRendered) {
    dir.write("set.rib", kCastSet);
    dir.write("actor.rib", kCastActor);
    ASSERT_TRUE(execute("cast \"set.rib\" \"RIB\" \"actor.rib\" \"RIB\"\nframes 1 2\nrender\n"));
    const std::string first = readFile(dir.file("walk0001.BMP"));
    ASSERT_EQ(first.size(), 54u + 160u * 120u * 3u);  // 24-bit BMP of the Format
    EXPECT_EQ(first.substr(0, 2), "BM");
    EXPECT_NE(first.find_first_not_of(first[54], 54), std::string::npos);  // not one flat colour
    EXPECT_EQ(readFile(dir.file("walk0002.BMP")), first);  // nothing moves
}

// A frame directed from one member renders like the member alone: its header
// comes before the first frame written, whatever the range, and its fog line
// keeps every parameter (also read back through the normaliser).
TEST_F(Director, DirectedFrameRendersLikeItsMember) {
    const std::string scene =
        "Format 64 48 1\nProjection \"perspective\" \"fov\" [40]\nTranslate 0 0 5\n"
        "WorldBegin\n"
        "  Atmosphere \"fog\" \"distance\" [0.05] \"background\" [0.2 0.4 0]\n"
        "  LightSource \"ambientlight\" 1 \"intensity\" [1] \"lightcolor\" [1 1 1]\n"
        "  Sphere 1 -1 1 360\n"
        "WorldEnd\n";
    dir.write("hd.rib", scene);
    globalReset(ctx);
    ctx.names.currentRibName = dir.file("hd.rib");
    ASSERT_TRUE(renderRibFile(ctx, false, true));
    const std::string alone = readFile(dir.file("hd.bmp"));
    ASSERT_FALSE(alone.empty());

    struct Case {
        std::string range;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        // Directed, then rendered.
        {"frames 1 2\n", {"Frame 1", "Frame 2", "Frame 1", "Frame 2"}},
        {"framebase 1\nframes 0 2\n",
         {"Frames before frame base 1 are not directed", "Frame 1", "Frame 2", "Frame 1", "Frame 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        std::filesystem::remove(dir.file("walk0001.BMP"));
        messages.clear();
        ASSERT_TRUE(execute("cast \"hd.rib\" \"RIB\"\n" + c.range + "render\n"));
        std::vector<std::string> directing;
        for (const std::string& m : messages) {
            if (m.rfind("Fram", 0) == 0) directing.push_back(m);
        }
        EXPECT_EQ(directing, c.messages);
        const std::string frames = readFile(dir.file("walking.ri4"));
        EXPECT_LT(frames.find("Translate 0 0 5"), frames.find("FrameBegin"));
        const std::string picture = readFile(dir.file("walk0001.BMP"));
        ASSERT_EQ(picture.size(), alone.size());
        EXPECT_TRUE(picture.compare(54, std::string::npos, alone, 54, std::string::npos) == 0);

        ctx.names.currentRibName = dir.file("walking.ri4");
        ASSERT_TRUE(convertRibToRib(ctx));
        EXPECT_NE(readFile(dir.file("walking.ri1"))
                      .find("Atmosphere \"fog\" \"distance\" [ 0.05 ] \"background\" [ 0.200000 0.400000 0.000000 ]"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace vorn
