// libFuzzer target: both DXF converters on arbitrary bytes. First byte: bit 1
// clear, the rest is a DXF file for DXF to RIB (`vorn8b dxf2rib`; bit 0 the
// second axis change, informat ".rd2.dxf"); bit 1 set, the rest is a RIB
// file for RIB to DXF (`vorn8b rib2dxf`).
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>

#include "convert/dxf_reader.h"
#include "convert/dxf_writer.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool ribInput = (data[0] & 2) != 0;
    vorn::fuzz::InputFile input(ribInput ? "in.rib" : "in.dxf", data + 1, size - 1);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    if (ribInput) {
        ctx.names.currentRibName = input.name();
        vorn::ribToDxf(ctx);
    } else {
        ctx.chain.dxfDialect = (data[0] & 1) != 0;
        vorn::dxfToRib(ctx, input.name());
    }
    return 0;
}
