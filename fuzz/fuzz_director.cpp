// libFuzzer target: the director's frame loop copying arbitrary bytes as the
// RIB text of its cast members. The first byte chooses the run: bit 0 one
// file per frame, bit 1 the second member is an animated one (its frame
// blocks are read across frames), bits 2-3 the number of frames (1 to 4).
// Bit 5 makes the second member the procedural tree. Bit 4 set instead runs
// the shadow passes on the rest as the scene (with
// one object excluded from the maps). The rest is the members' file. Animated values on the names the members'
// objects, lights and fog get are set first, so their writers run too.
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "core/batch_context.h"
#include "direct/director_commands.h"
#include "direct/cast_table.h"
#include "core/command_file.h"
#include "direct/frame_loop.h"
#include "direct/shadow_passes.h"
#include "fuzz_support.h"

// At most 4 frames. The procedural tree writes the same 104 KB in every
// frame whatever the input: 128 KiB a frame. The members copy the input once
// per frame each, with the animated values of the names they hold, and the
// shadow passes write the scene once more for each of at most 16 lights: 27
// bytes for each byte of input at most (measured); 256 allowed.
constexpr vorn::fuzz::OutputBound kBound{.fixed = (64 + 4 * 128) * vorn::fuzz::kKiB,
                                         .perInputByte = 256};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t switches = data[0];
    vorn::fuzz::InputFile input("member.rib", data + 1, size - 1, kBound);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::addDirectorCommands(ctx.commands);
    vorn::globalReset(ctx);
    {
        std::ofstream ctl("anim.ctl", std::ios::binary);
        ctl << "animxform \"arm_2\" \"xL\" [ 1 0 0 0 3 1 2 3 ] \"motionblur\"\n"
               "animxform \"arm_1\" \"Rx\" [ 2 30 0 1 0 ]\n"
               "animxform \"cam\" \"xS\" [ 1 2 0 1 ]\n"
               "animcamera \"cam\"\n"
               "animattr \"LS_1_1\" \"intensity\" [ 1 0 4 1 ]\n"
               "animattr \"LS_1_2\" \"diffusecolor\" [ 1 -1 0.5 -1 ]\n"
               "animattr \"fog\" \"diffusecolor\" [ 2 1 1 1 ]\n"
               "expression \"look\" 2 [ \"Color [1 0 0]\" \"Identity\" \"Color [0 1 0]\" ]\n"
               "useexpression \"arm_1\" \"look\" [ 1 2 ]\n"
               "animexpression \"arm_2\" \"look\" [ 1 2 3 1 ]\n";
    }
    vorn::readCommandFile(ctx, "anim.ctl");
    if ((switches & 16) != 0) {
        ctx.shadow.sceneName = input.name();
        ctx.shadow.halfWidth = 4;
        ctx.heap->assocset(ctx.heap->intern("\"arm_1\""), 0x71, 1);
        vorn::runShadowPasses(ctx);
        return 0;
    }
    vorn::CastDescription& d = vorn::castOf(ctx);
    ctx.names.commandFile = "job.ctl";
    d.filePerFrame = (switches & 1) != 0;
    d.frames.lastFrame = 1 + ((switches >> 2) & 3);
    vorn::CastTable& casts = d.casts;
    casts.members[1].name = input.name();
    casts.members[2].name = input.name();
    if ((switches & 2) != 0) casts.members[2].kind = vorn::CastKind::Animated;
    if ((switches & 32) != 0) {
        casts.members[2].name = "#tree-1";
        casts.members[2].kind = vorn::CastKind::Procedural;
    }
    casts.castCount = 3;
    casts.castsDefined = true;
    vorn::runDirection(ctx);
    return 0;
}
