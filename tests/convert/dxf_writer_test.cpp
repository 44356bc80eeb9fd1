// RIB to DXF. The output is read back by ezdxf (a DXF library nobody here
// wrote) where it is installed, and by our own DXF reader.
#include "convert/dxf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/dxf_reader.h"
#include "convert/converters.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "support/converter_steps.h"
#include "support/rib_run.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::crlf;
using testing::readFile;
using testing::runConverterSteps;
using testing::WorkingDirectory;

// A camera with a negative determinant keeps the world's CTM the identity
// (no left-hand correction), so the points below are the file's.
constexpr const char* kRightHandedCamera = "Scale 1 1 -1\n";

class DxfOutput : public testing::RibRun {
  protected:
    bool convert(const std::string& rib) {
        ctx.names.currentRibName = dir.write("scene.rib", rib);
        return ribToDxf(ctx);
    }
    std::string output() { return readFile(dir.file("scene.dxf")); }

    static bool haveEzdxf() {
        return std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") == 0;
    }
};

std::string faceText(const char* layer, const float (&c)[4][3]) {
    std::string text = "  0\n3DFACE\n  8\n" + std::string(layer) + "\n";
    char line[128];
    for (int k = 0; k < 4; ++k) {
        std::snprintf(line, sizeof line, " %d\n%f\n %d\n%f\n %d\n%f\n", 10 + k, c[k][0], 20 + k,
                      c[k][1], 30 + k, c[k][2]);
        text += line;
    }
    return text;
}

// A square becomes the fan (0, 1, 2, 0), (0, 2, 3, 0) on its object's layer;
// (x, y, z) is written (x, -z, y); geometry outside a named block lies on
// the world's layer.
TEST_F(DxfOutput, FacesLayersAndAxes) {
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) +
                        "WorldBegin\n"
                        "AttributeBegin\n"
                        "  Attribute \"identifier\" \"name\" \"sq\"\n"
                        "  Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                        "AttributeEnd\n"
                        "Translate 1 0 0\n"
                        "Polygon \"P\" [1 2 3 0 0 0 1 0 0]\n"
                        "WorldEnd\n"));
    EXPECT_EQ(output(),
              crlf("  0\nSECTION\n  2\nENTITIES\n" +
                   faceText("sq", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}}) +
                   faceText("sq", {{0, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}}) +
                   faceText("World", {{2, -3, 2}, {1, 0, 0}, {2, 0, 0}, {2, -3, 2}}) +
                   "  0\nENDSEC\n  0\nEOF\n"));
    EXPECT_TRUE(messages.empty());
}

// Quadrics and patches are tessellated into faces whose corners lie on the
// surface: every corner of a sphere of radius 2 around (0, 0, 5) is 2 from
// it. ezdxf reads the file without an audit error.
TEST_F(DxfOutput, QuadricsAndPatchesOnTheirSurfaces) {
    ASSERT_TRUE(convert(std::string(kRightHandedCamera) +
                        "WorldBegin\n"
                        "AttributeBegin\n"
                        "  Attribute \"identifier\" \"name\" \"ball\"\n"
                        "  Translate 0 0 5\n"
                        "  Sphere 2 -2 2 360\n"
                        "AttributeEnd\n"
                        "AttributeBegin\n"
                        "  Attribute \"identifier\" \"name\" \"sheet\"\n"
                        "  Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n"
                        "AttributeEnd\n"
                        "WorldEnd\n"));
    // Our reader turns it back into polygons.
    ASSERT_TRUE(dxfToRib(ctx, dir.file("scene.dxf")));
    const std::string rib = readFile(dir.file("scene.rib"));
    std::size_t polygons = 0;
    for (std::size_t p = 0; (p = rib.find("Polygon \"P\"", p)) != std::string::npos; ++p) ++polygons;
    EXPECT_EQ(polygons, 200u + 2u);  // 20 x 10 sphere quads, the patch's two triangles

    if (!haveEzdxf()) GTEST_SKIP() << "python3-ezdxf not installed";
    const std::string script =
        "import ezdxf, math, sys\n"
        "doc = ezdxf.readfile(sys.argv[1])\n"
        "faces = doc.modelspace().query('3DFACE')\n"
        "worst = 0.0\n"
        "for f in faces:\n"
        "    if f.dxf.layer != 'ball': continue\n"
        "    for v in (f.dxf.vtx0, f.dxf.vtx1, f.dxf.vtx2, f.dxf.vtx3):\n"
        "        # the centre (0, 0, 5) is (0, -5, 0) in DXF axes\n"
        "        worst = max(worst, abs(math.dist((v[0], v[1], v[2]), (0, -5, 0)) - 2))\n"
        "layers = sorted(set(f.dxf.layer for f in faces))\n"
        "print(len(faces), ' '.join(layers), len(doc.audit().errors),\n"
        "      'on the sphere' if worst < 1e-5 else worst)\n";
    dir.write("check.py", script);
    EXPECT_EQ(testing::commandOutput("/usr/bin/python3 " + dir.file("check.py") + " " + dir.file("scene.dxf")),
              "202 ball sheet 0 on the sphere\n");
}

TEST_F(DxfOutput, NamesFailuresAndTheChain) {
    EXPECT_EQ(dxfOutputFileName("a/scene.RIB"), "a/scene.dxf");
    EXPECT_EQ(dxfOutputFileName("scene.ri4"), "scene.dxf");
    EXPECT_EQ(dxfOutputFileName("scene"), "scene.dxf");

    ctx.names.currentRibName = dir.file("absent.rib");
    EXPECT_FALSE(ribToDxf(ctx));
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open " + dir.file("absent.rib")});

    // A command file with outformat ".dxf" writes the DXF in its chain.
    WorkingDirectory here(dir.path());
    dir.write("plan.rib", "WorldBegin\nPolygon \"P\" [0 0 0 1 0 0 1 1 0]\nWorldEnd\n");
    dir.write("job.ctl", "ribfile \"plan.rib\"\noutformat \".dxf\"\n");
    addConverters(ctx.converters);
    globalReset(ctx);
    ASSERT_TRUE(readCommandFile(ctx, "job.ctl") && runConverterSteps(ctx));
    EXPECT_NE(readFile(dir.file("plan.dxf")).find("3DFACE"), std::string::npos);
}

}  // namespace
}  // namespace vorn
