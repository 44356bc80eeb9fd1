// libFuzzer target: 3DMF to RIB (`vorn8b 3dmf2rib`) on arbitrary bytes, the
// text form ("3DMetafile ...") and the binary form ("3DMF" records) alike;
// the input is the file. Seeds: the public Quesa models
// (tests/data/external/3dmf) and fuzz/corpus/fuzz_tdmf; fuzz/tdmf.dict holds
// the object names and record types.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>

#include "convert/tdmf_reader.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "fuzz_support.h"

namespace {

using vorn::fuzz::kKiB;
using vorn::fuzz::OutputBound;

// The most RIB a byte of input makes: a binary Box record (56 bytes) writes
// six faces over eight points, 480 bytes at three levels of nesting; a
// quadric record (56 bytes) a frame of 300 bytes; a text Triangle of nine
// one-digit numbers (26 bytes) 250 bytes; a container (8 bytes) 60 bytes of
// block lines at most, 90 deep. Measured at below 12 bytes for each byte,
// bounded here with room to spare.
constexpr OutputBound kBound{.fixed = 64 * kKiB, .perInputByte = 64};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::InputFile input("in.3dmf", data, size, kBound);
    if (!input.ok()) return 0;
    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    vorn::tdmfToRib(ctx, input.name());
    return 0;
}
