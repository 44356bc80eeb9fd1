// libFuzzer target: RIB-to-RIB conversion (mode 0) of arbitrary bytes.
//
// Input layout: two bytes of rewrite switches, then the RIB file.
//   byte 0: bit 0 face2poly, 1 smoothrender, 2 subdividenpoly,
//           3 merge2triangles, 4 align, 5 xform2concat, 6 inches2feet,
//           7 swvInput
//   byte 1: bit 0 nurbs2bezier, 1 separatepatches, 2 tessellation,
//           bits 3-4 sdmesh2poly steps (0, 1, 2; 3 counts as 0)
// An input shorter than two bytes is a RIB file with no switches.
//
// Each input gets a fresh context and runs through convertRibToRib, the
// driver of `vorn8b rib2rib`, in a private working directory (the swv
// dialect writes its light file there).

#include <cstddef>
#include <cstdint>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kSwitchBytes = 2;

// The normalised RIB: every number is written as "%f" (up to 47 characters
// for the 5 bytes of "1e38 "), and separatepatches writes a patch of 16
// points for every point of a periodic B-spline patch mesh: about 150 bytes
// for each byte of input at most.
constexpr vorn::fuzz::OutputBound kBound{.fixed = 64 * vorn::fuzz::kKiB, .perInputByte = 256};

void setSwitches(vorn::ConversionFlags& f, std::uint8_t a, std::uint8_t b) {
    f.face2poly = (a & 0x01) != 0;
    f.smoothrender = (a & 0x02) != 0;
    f.subdividenpoly = (a & 0x04) != 0;
    f.merge2triangles = (a & 0x08) != 0;
    f.align = (a & 0x10) != 0;
    f.xform2concat = (a & 0x20) != 0;
    f.inches2feet = (a & 0x40) != 0;
    f.swvInput = (a & 0x80) != 0;
    f.nurbs2bezier = (b & 0x01) != 0;
    f.separatepatches = (b & 0x02) != 0;
    f.tessellation = (b & 0x04) != 0;
    int steps = (b >> 3) & 0x03;
    f.sdmesh2poly = steps == 3 ? 0 : steps;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    if (size >= kSwitchBytes) {
        a = data[0];
        b = data[1];
        data += kSwitchBytes;
        size -= kSwitchBytes;
    }
    vorn::fuzz::InputFile input("in.rib", data, size, kBound);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    setSwitches(ctx.flags, a, b);
    ctx.names.currentRibName = input.name();
    vorn::convertRibToRib(ctx);
    return 0;
}
