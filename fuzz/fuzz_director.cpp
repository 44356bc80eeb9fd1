// libFuzzer target: the director's frame loop copying arbitrary bytes as the
// RIB text of its cast members. The first byte chooses the run: bit 0 one
// file per frame, bit 1 the second member is an animated one (its frame
// blocks are read across frames), bits 2-3 the number of frames (1 to 4).
// The rest is the members' file.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/frame_loop.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t switches = data[0];
    vorn::fuzz::InputFile input("member.rib", data + 1, size - 1);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    vorn::CastDescription& d = ctx.cast;
    d.castFileName = "job.ctl";
    d.filePerFrame = (switches & 1) != 0;
    d.frames.lastFrame = 1 + ((switches >> 2) & 3);
    vorn::CastTable& casts = d.casts;
    casts.members[1].name = input.name();
    casts.members[2].name = input.name();
    if ((switches & 2) != 0) casts.members[2].kind = vorn::CastKind::Animated;
    casts.castCount = 3;
    casts.castsDefined = true;
    vorn::runDirection(ctx);
    return 0;
}
