// libFuzzer target: linkmb and the reading of metaball files. One input
// holds two pieces, ended by the separator line "%%%": command-file text
// (linkmb commands and whatever else the input gives) appended to a fixed
// cast description of one metaball member, and the member's ".mtb" file.
// The member is linked to a fixed two-part figure that a fixed motion file
// turns and moves for two frames. The first byte chooses:
//
//   bit 0  the figure is linked with "LF" (else under the root "_World")
//   bit 1  an animated camera with key frames (its inverse enters the move)
//   bit 2  the debug directive: readable dumps instead of records
//   bit 3  frame 2 only (frame 1 only advances the motion); otherwise 1 and 2
//   bit 4  the second piece also goes through the metaball output as RIB
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "direct/cast_table.h"
#include "direct/director_commands.h"
#include "direct/frame_loop.h"
#include "direct/metaballs.h"
#include "fuzz_support.h"

namespace {

// Two frames, each a copy of the member's file at most (a dump is about 600
// bytes for a record of 586, so twice the input's size covers both); the
// metaball output of the second piece, one record of 586 bytes for each
// Cone (a dump about 600), and the fixed files.
constexpr vorn::fuzz::OutputBound kBound{
    .fixed = 64 * vorn::fuzz::kKiB, .perInputByte = 4, .perQuadric = 2 * vorn::fuzz::kKiB};

constexpr std::string_view kSeparator = "\n%%%\n";

constexpr const char* kSkeleton =
    "Translate 0 0 5\n"
    "WorldBegin\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"name\" \"_World\"\n"
    "    AttributeBegin\n"
    "    Attribute \"identifier\" \"name\" \"upper_1\"\n"
    "    Translate 0 1 0\n"
    "        AttributeBegin\n"
    "        Attribute \"identifier\" \"name\" \"lower_1\"\n"
    "        Translate 0 2 0\n"
    "        AttributeEnd\n"
    "    AttributeEnd\n"
    "AttributeEnd\n"
    "WorldEnd\n";

constexpr const char* kMotion =
    "InitPICS\n"
    "( Frame 0 )\n"
    "( Count mod 2 0 )\n"
    "( Start of Figure )\n"
    "FindObject upper 1\n"
    "RelAtt: 90.000000 0.000000 0.000000 ,\n"
    "( End of Figure )\n"
    "( 0 )\n"
    "( Frame 0 )\n"
    "( Count mod 2 1 )\n"
    "( Start of Figure )\n"
    "FindObject upper 1\n"
    "RelAtt: 0.000000 30.000000 90.000000 ,\n"
    "FindObject lower 1\n"
    "RelPos: 2.000000 3.000000 4.000000 ,\n"
    "( End of Figure )\n"
    "( 1 )\n"
    "( That's all folks!!! )\n";

void writeFile(const char* name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string castDescription(std::uint8_t switches, std::string_view commands) {
    std::string ctl = "cast \"balls.mtb\" \"MTB\" [ \"link\" \"skel.ri3\" ";
    ctl += (switches & 1) != 0 ? "\"LF\" ]\n" : "\"_World\" ]\n";
    ctl += "cmdfile \"walk.cmd\" \"NOMAP\"\nfig2cast 1 [ 1 ]\n";
    if ((switches & 2) != 0) ctl += "animcamera \"cam\"\nanimxform \"cam\" \"xR\" [ 1 30 0 1 0 2 60 1 0 0 ]\n";
    if ((switches & 4) != 0) ctl += "debug 1\n";
    ctl += commands;
    ctl += "\n";
    return ctl;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t switches = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t end = rest.find(kSeparator);
    const std::string_view commands = rest.substr(0, end);
    const std::string_view metaballs =
        end == std::string_view::npos ? std::string_view() : rest.substr(end + kSeparator.size());

    vorn::fuzz::InputFile input("input.bin", data, size, kBound);
    if (!input.ok()) return 0;
    writeFile("skel.ri3", kSkeleton);
    writeFile("walk.cmd", kMotion);
    writeFile("balls.mtb", metaballs);
    writeFile("job.ctl", castDescription(switches, commands));

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::addDirectorCommands(ctx.commands);
    vorn::globalReset(ctx);
    if (vorn::readCommandFile(ctx, "job.ctl") && ctx.chain.direction) {
        // The input's commands may name other motion files or frame ranges:
        // the run keeps the fixed ones, two frames at most.
        vorn::CastDescription& d = vorn::castOf(ctx);
        if (d.motions.entries.size() > 1) d.motions.entries.resize(1);
        d.frames.firstFrame = (switches & 8) != 0 ? 2 : 1;
        d.frames.lastFrame = 2;
        d.frames.frameBase = 1;
        vorn::runDirection(ctx);
    }
    if ((switches & 16) != 0) {
        writeFile("scene.rib", metaballs);
        ctx.names.currentRibName = "scene.rib";
        vorn::convertToMetaballs(ctx);
    }
    return 0;
}
