// Rendering a file's World blocks on several renderers, or only some of its
// blocks: every picture and every message must come out as the one-renderer
// run of the whole file gives them.
#include "render/render_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/command_file.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

// The pictures a run wrote: every ".bmp" file of the directory but the
// texture, by name.
std::map<std::string, std::string> pictures(const TempDir& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name == "checker.bmp") continue;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".bmp") == 0) out[name] = readFile(entry.path().string());
    }
    return out;
}

struct Result {
    bool ok = false;
    std::vector<std::string> messages;
    std::map<std::string, std::string> pictures;
};

// Renders `rib` (or, when empty, a copy of the example `example`) in a fresh
// directory with the checker texture beside it.
Result render(const std::string& rib, const std::string& example, int workers, WorldRange range = {}) {
    TempDir dir;
    const std::filesystem::path examples = std::filesystem::path(VORN_SOURCE_DIR) / "examples";
    std::filesystem::copy_file(examples / "checker.bmp", dir.file("checker.bmp"));
    std::string scene = rib.empty() ? readFile((examples / example).string()) : rib;
    BatchContext ctx;
    EXPECT_TRUE(ctx.startUp(nullptr));
    globalReset(ctx);
    Result run;
    // Messages naming files name them without the directory.
    ctx.log.setListener([&](std::string_view m) {
        std::string text(m);
        for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;) text.erase(at, dir.path().size());
        run.messages.push_back(text);
    });
    ctx.names.currentRibName = dir.write("scene.rib", scene);
    RenderJobOptions options;
    options.workers = workers;
    options.range = range;
    run.ok = renderJob(ctx, options);
    run.pictures = pictures(dir);
    return run;
}

const char* kSquare = "Polygon \"P\" [-1 -1 0 1 -1 0 1 1 0 -1 1 0] \"st\" [0 0 1 0 1 1 0 1]\n";

// Seven blocks whose later pictures depend on what earlier blocks set: the
// job-wide distant light, the first ambient light of the job (given in
// block 1), a texture named by MakeTexture, the fur's random numbers (blocks
// 1 and 3), fog from block 2 to the end, a light reported once, a shading
// number reported once (blocks 2 and 3), a size changed in block 4, and
// blocks 6 and 7 writing again to the name block 5 chose.
std::string stateScene() {
    std::string s =
        "Format 48 36 1\nProjection \"perspective\" \"fov\" [40]\n"
        "LightSource \"distantlight\" 1 \"from\" [1 1 -1] \"to\" [0 0 0]\n"
        "MakeTexture \"checker.bmp\" \"chk.tx\" \"periodic\" \"periodic\"\n"
        "Translate 0 0 4\n";
    auto block = [&](int n, const std::string& body) {
        s += "FrameBegin " + std::to_string(n) + "\n";
        if (n <= 5) s += "Display \"s000" + std::to_string(n) + ".bmp\"\n";
        s += "WorldBegin\n" + body + "WorldEnd\nFrameEnd\n";
    };
    const std::string fur = "AttributeBegin\nSurface \"V8PlasticFur\" \"FurDensity\" [8 8]\nColor [0.8 0.6 0.2]\n" +
                            std::string(kSquare) + "AttributeEnd\n";
    const std::string texture = "AttributeBegin\nTranslate 0.5 0 0.5\nSurface \"texmap\" \"texname\" \"chk.tx\"\n" +
                                std::string(kSquare) + "AttributeEnd\n";
    const std::string undefined = "AttributeBegin\nTranslate -0.8 0.5 -1\nSurface \"texmap\" \"texname\" "
                                  "\"checker.bmp\" \"maptype\" [7]\n" +
                                  std::string(kSquare) + "AttributeEnd\n";
    block(1, "LightSource \"ambientlight\" 1 \"intensity\" [0.4]\nLightSource \"pointlight\" 1\n" + fur);
    block(2, "Atmosphere \"fog\" \"distance\" [0.2] \"background\" [0.2 0.3 0.9]\n" + texture + undefined);
    block(3, "LightSource \"pointlight\" 1\n" + fur + texture + undefined);
    block(4, "Format 40 30 1\nSurface \"plastic\"\nSphere 1 -1 1 360\n");
    block(5, texture);
    block(6, fur);
    block(7, "Surface \"plastic\"\nRotate 30 0 1 0\n" + std::string(kSquare));
    return s;
}

TEST(RenderJob, SeveralRenderersGiveTheBytesAndMessagesOfOne) {
    struct Case {
        const char* name;
        std::string rib;
        const char* example;
    };
    const std::vector<Case> cases = {
        {"state carried between blocks", stateScene(), ""},
        {"examples/turntable.rib", "", "turntable.rib"},
        // A texture that cannot be read stops the job in block 3: blocks 1
        // and 2 are written, nothing after, whoever draws them.
        {"job stopped in block 3",
         "Format 32 24 1\nTranslate 0 0 4\n"
         "WorldBegin\nDisplay \"a.bmp\"\nSurface \"plastic\"\n" + std::string(kSquare) + "WorldEnd\n"
         "WorldBegin\nDisplay \"b.bmp\"\nSphere 1 -1 1 360\nWorldEnd\n"
         "WorldBegin\nDisplay \"c.bmp\"\nSurface \"texmap\" \"texname\" \"missing.bmp\"\n" + kSquare + "WorldEnd\n"
         "WorldBegin\nDisplay \"d.bmp\"\nSphere 1 -1 1 360\nWorldEnd\n",
         ""},
        // Fewer blocks than renderers: the frames are filled in bands.
        {"two blocks", "Format 64 48 1\nTranslate 0 0 4\nWorldBegin\nSurface \"V8PlasticFur\"\n" +
                           std::string(kSquare) + "WorldEnd\nWorldBegin\nSurface \"plastic\"\nSphere 1 -1 1 360\n"
                           "GeneralPolygon [3] \"P\" [0 2 0 2 -2 0 -2 -1 -1]\nWorldEnd\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result one = render(c.rib, c.example, 1);
        ASSERT_FALSE(one.pictures.empty());
        for (int workers : {2, 3, 5}) {
            SCOPED_TRACE(workers);
            Result many = render(c.rib, c.example, workers);
            EXPECT_EQ(many.ok, one.ok);
            EXPECT_EQ(many.messages, one.messages);
            ASSERT_EQ(many.pictures.size(), one.pictures.size());
            for (const auto& [name, bytes] : one.pictures) EXPECT_TRUE(many.pictures[name] == bytes) << name;
        }
    }
    Result stopped = render(cases[2].rib, "", 3);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.pictures.size(), 2u);
}

TEST(RenderJob, ChosenBlocksComeOutAsInAFullRun) {
    const std::string scene = stateScene();
    const Result full = render(scene, "", 1);
    ASSERT_TRUE(full.ok);
    ASSERT_EQ(full.pictures.size(), 5u);
    // The shading number is reported once, in block 2, where it first shows.
    int undefined = 0;
    for (const std::string& m : full.messages) undefined += m == "Shading number 17 undefined";
    EXPECT_EQ(undefined, 1);
    struct Case {
        const char* range;
        int workers;
        std::vector<std::string> written;  // the pictures the range writes
        std::vector<std::string> frames;   // its "Frame N" messages
    };
    const std::vector<Case> cases = {
        {"1", 1, {"s0001.bmp"}, {"Frame 1"}},
        {"2-4", 1, {"s0002.bmp", "s0003.bmp", "s0004.bmp"}, {"Frame 2", "Frame 3", "Frame 4"}},
        {"3-3", 2, {"s0003.bmp"}, {"Frame 3"}},
        {"4-", 2, {"s0004.bmp", "s0005.bmp"}, {"Frame 4", "Frame 5", "Frame 6", "Frame 7"}},
        {"1-7", 3, {"s0001.bmp", "s0002.bmp", "s0003.bmp", "s0004.bmp", "s0005.bmp"}, {}},
        {"6-40", 1, {"s0005.bmp"}, {"Frame 6", "Frame 7"}},
        {"8-9", 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        std::optional<WorldRange> range = parseWorldRange(c.range);
        ASSERT_TRUE(range);
        Result part = render(scene, "", c.workers, *range);
        EXPECT_TRUE(part.ok);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : part.pictures) {
            names.push_back(name);
            EXPECT_TRUE(bytes == full.pictures.at(name)) << name;
        }
        EXPECT_EQ(names, c.written);
        if (c.frames.empty()) continue;
        std::vector<std::string> frames;
        for (const std::string& m : part.messages) {
            if (m.rfind("Frame ", 0) == 0) frames.push_back(m);
        }
        EXPECT_EQ(frames, c.frames);
    }
    // A range covering the whole file is the full run, messages included.
    EXPECT_EQ(render(scene, "", 2, *parseWorldRange("1-")).messages, full.messages);
}

TEST(RenderJob, RangesAreReadFromTheirText) {
    struct Case {
        const char* text;
        bool valid;
        int first, last;
    };
    const Case cases[] = {
        {"3-7", true, 3, 7}, {"5", true, 5, 5},  {"2-", true, 2, 0},   {"1-1", true, 1, 1},
        {"7-3", false, 0, 0}, {"0-4", false, 0, 0}, {"-4", false, 0, 0}, {"", false, 0, 0},
        {"a-b", false, 0, 0}, {"3-x", false, 0, 0}, {"3--4", false, 0, 0}, {"4 -5", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<WorldRange> r = parseWorldRange(c.text);
        ASSERT_EQ(r.has_value(), c.valid);
        if (!r) continue;
        EXPECT_EQ(r->first, c.first);
        EXPECT_EQ(r->last, c.last);
    }
}

}  // namespace
}  // namespace vorn
