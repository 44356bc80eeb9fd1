// libFuzzer target: DXF to RIB (`vorn8b dxf2rib`) on arbitrary bytes. The
// first byte selects the second axis change (informat ".rd2.dxf"); the rest
// is the DXF file.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>

#include "convert/dxf_reader.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    vorn::fuzz::InputFile input("in.dxf", data + 1, size - 1);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    ctx.chain.dxfDialect = (data[0] & 1) != 0;
    vorn::dxfToRib(ctx, input.name());
    return 0;
}
