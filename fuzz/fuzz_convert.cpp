// libFuzzer target: the format converters on arbitrary bytes. The first byte
// chooses, by its bits 1-2: 0 DXF to RIB (`vorn8b dxf2rib`; bit 0 the second
// axis change, informat ".rd2.dxf"), 1 RIB to DXF (`rib2dxf`), 2 RIB to
// POV-Ray (`rib2pov`), 3 RIB to FACT (outformat ".fact"); bit 3 set instead
// RIB to Shade (`rib2shade`). The rest is the input file.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>

#include "convert/dxf_reader.h"
#include "convert/dxf_writer.h"
#include "convert/fact_writer.h"
#include "convert/pov_writer.h"
#include "convert/shade_writer.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int converter = (data[0] & 8) != 0 ? 4 : (data[0] >> 1) & 3;
    vorn::fuzz::InputFile input(converter == 0 ? "in.dxf" : "in.rib", data + 1, size - 1);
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
