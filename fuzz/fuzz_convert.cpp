// libFuzzer target: the format converters on arbitrary bytes. The first byte
// chooses, by its bits 1-2: 0 DXF to RIB (`vorn8b dxf2rib`; bit 0 the second
// axis change, informat ".rd2.dxf"), 1 RIB to DXF (`rib2dxf`), 2 RIB to
// POV-Ray (`rib2pov`), 3 RIB to FACT (outformat ".fact"); bit 3 set instead
// RIB to Shade (`rib2shade`); bit 4 set instead RIB to StyleGuide (`rib2sg`):
// with bit 0 the rest is a StyleGuide template read for a fixed scene,
// without it the rest is the scene, written without a template. The rest is
// the input file.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "convert/dxf_reader.h"
#include "convert/dxf_writer.h"
#include "convert/fact_writer.h"
#include "convert/pov_writer.h"
#include "convert/shade_writer.h"
#include "convert/styleguide_writer.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "fuzz_support.h"

namespace {

using vorn::fuzz::kKiB;
using vorn::fuzz::OutputBound;

// What each converter may write, from the most each kind of statement makes
// (measured, then doubled or more):
// - DXF to RIB: a pair of a few bytes makes at most a line or a small block
//   (layers switching to and fro, each with its colour block: 58 bytes for
//   each byte of input);
// - RIB to DXF: a quadric is tessellated into up to 200 3DFACEs, 125 KB for
//   a sphere of radius 1e38 however short its statement; patches into 16
//   faces for each patch, and a periodic B-spline mesh has a patch for every
//   control point (1250 bytes for each byte of input);
// - RIB to FACT: a sphere writes 33 KB; patches 112 bytes for each byte;
// - RIB to POV-Ray and Shade: at most 152 bytes for each byte (patch meshes,
//   every number as "%f").
constexpr OutputBound kDxfReaderBound{.fixed = 64 * kKiB, .perInputByte = 256};
constexpr OutputBound kDxfWriterBound{
    .fixed = 64 * kKiB, .perInputByte = 2048, .perQuadric = 256 * kKiB};
constexpr OutputBound kFactBound{.fixed = 64 * kKiB, .perInputByte = 256, .perQuadric = 64 * kKiB};
constexpr OutputBound kPovShadeBound{.fixed = 64 * kKiB, .perInputByte = 256};

// A StyleGuide file is at most a few hundred bytes for each byte of its
// scene (every number as "%f"; a sphere as pieces, 64 KB), plus the
// template's records copied once; the fixed scene of a template run writes
// less than 64 KB.
constexpr OutputBound kStyleGuideBound{.fixed = 256 * kKiB, .perInputByte = 256, .perQuadric = 64 * kKiB};

// A scene with an object, a polygon, a NuPatch, a patch mesh, a sphere and
// lights: what a template's materials and settings are applied to.
constexpr const char* kStyleGuideScene =
    "Scale 1 1 -1\nWorldBegin\nLightSource \"ambientlight\" 1\n"
    "LightSource \"distantlight\" 2 \"from\" [0 0 0] \"to\" [1 -1 0]\n"
    "AttributeBegin\nAttribute \"identifier\" \"name\" \"arm\"\nTranslate 1 0 0\n"
    "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\nSphere 1 -1 1 360\n"
    "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n"
    "PatchMesh \"bicubic\" 4 \"nonperiodic\" 4 \"nonperiodic\" \"P\" [0 0 0 1 0 0 2 0 0 3 0 0 "
    "0 1 0 1 1 0 2 1 0 3 1 0 0 2 0 1 2 0 2 2 0 3 2 0 0 3 0 1 3 0 2 3 0 3 3 0]\n"
    "AttributeEnd\nWorldEnd\n";

int fuzzStyleGuide(const std::uint8_t* data, std::size_t size) {
    const bool withTemplate = (data[0] & 1) != 0;
    vorn::fuzz::InputFile input(withTemplate ? "in.sg" : "in.rib", data + 1, size - 1, kStyleGuideBound);
    if (!input.ok()) return 0;
    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    if (withTemplate) {
        // Beside the input, in the run's private directory.
        std::FILE* rib = std::fopen("scene.rib", "wb");
        if (rib == nullptr) return 0;
        const bool written = std::fputs(kStyleGuideScene, rib) >= 0;
        if (std::fclose(rib) != 0 || !written) return 0;
        vorn::styleGuideSettings(ctx).templateName = input.name();
        ctx.names.currentRibName = "scene.rib";
    } else {
        ctx.names.currentRibName = input.name();
    }
    vorn::ribToStyleGuide(ctx);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 16) != 0) return fuzzStyleGuide(data, size);
    const int converter = (data[0] & 8) != 0 ? 4 : (data[0] >> 1) & 3;
    const OutputBound bound = converter == 0   ? kDxfReaderBound
                              : converter == 1 ? kDxfWriterBound
                              : converter == 3 ? kFactBound
                                               : kPovShadeBound;
    vorn::fuzz::InputFile input(converter == 0 ? "in.dxf" : "in.rib", data + 1, size - 1, bound);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    if (converter == 0) {
        ctx.chain.dxfDialect = (data[0] & 1) != 0;
        vorn::dxfToRib(ctx, input.name());
        return 0;
    }
    ctx.names.currentRibName = input.name();
    if (converter == 1) {
        vorn::ribToDxf(ctx);
    } else if (converter == 2) {
        vorn::ribToPov(ctx);
    } else if (converter == 3) {
        vorn::ribToFact(ctx);
    } else {
        vorn::ribToShade(ctx);
    }
    return 0;
}
