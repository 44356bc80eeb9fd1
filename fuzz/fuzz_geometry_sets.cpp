// libFuzzer target: geometry sets. The input (after its first byte) is both
// the geometry file the set members are collected from and the directed
// member whose objects use the set: the collecting pass copies the members'
// blocks to the temporary file, and every frame writes the selected member
// where a using object's block ends. The first byte chooses the run: bit 0
// one file per frame, bits 1-2 the number of frames (1 to 4), bit 3 a second
// member (the same file, its names renamed for member 2).
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/cast_table.h"
#include "direct/director_commands.h"
#include "direct/frame_loop.h"
#include "direct/geometry_sets.h"
#include "fuzz_support.h"

namespace {

// Every use writes at most one member's block, which is no longer than the
// input: with inputs cut at 4 KiB, a member file of that size and one use
// per 16 bytes of it, four frames of two members write at most
// 2 * 4 * (4096 / 16) * 4096 bytes of replacements besides the copies of the
// members themselves.
constexpr std::size_t kMaxInput = 4096;
constexpr vorn::fuzz::OutputBound kBound{.fixed = 2 * 4 * (kMaxInput / 16) * kMaxInput + 64 * vorn::fuzz::kKiB,
                                         .perInputByte = 64};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const std::uint8_t switches = data[0];
    vorn::fuzz::InputFile input("g.rib", data + 1, size - 1, kBound);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::addDirectorCommands(ctx.commands);
    vorn::globalReset(ctx);
    {
        std::ofstream ctl("sets.ctl", std::ios::binary);
        ctl << "face \"mouth\" [ \"g.rib\" \"a\" 0 0.1 0 \"g.rib\" \"b_1\" \"g.rib\" x ]\n"
               "face \"eyes\" [ \"g.rib\" \"c\" 1 ]\n"
               "useface \"head_1\" \"mouth\" [ 1 2 3 0 -1 ]\n"
               "useface \"head_2\" \"mouth\" [ 2 ]\n"
               "useface \"_World_1\" \"eyes\" [ 1 ]\n";
    }
    vorn::readCommandFile(ctx, "sets.ctl");
    if (!vorn::collectGeometrySets(ctx)) return 0;
    vorn::CastDescription& d = vorn::castOf(ctx);
    ctx.names.commandFile = "job.ctl";
    d.filePerFrame = (switches & 1) != 0;
    d.frames.lastFrame = 1 + ((switches >> 1) & 3);
    vorn::CastTable& casts = d.casts;
    casts.members[1].name = input.name();
    casts.members[2].name = input.name();
    casts.castCount = (switches & 8) != 0 ? 3 : 2;
    casts.castsDefined = true;
    vorn::runDirection(ctx);
    return 0;
}
