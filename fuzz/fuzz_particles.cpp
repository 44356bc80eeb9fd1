// libFuzzer target: particle members. One input holds three pieces, each
// ended by the separator line "%%%": the parameters of a "pclsRIB" entry
// (written after `cast "p" "pclsRIB"` on one line, its line ends turned into
// blanks, so that the piece stays one cast command), a skeleton file and a
// motion file (a missing piece is empty). The first byte chooses:
//
//   bit 0  the member is linked to the skeleton under "_World"
//   bit 1  the motion file is the member's "particles" entry
//   bit 2  a second particle member with the same parameters
//   bit 3  a plain RIB member before the particle members
//   bit 4  one file per frame
//   bit 5  DXF output (outformat ".dxf")
//   bits 6-7  the last frame: 1 to 4 (frames before the first one, 1, are
//          not directed; a start frame beyond the last is never reached)
//
// Each input gets a fresh context and runs in a private working directory.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "core/batch_context.h"
#include "convert/converters.h"
#include "core/command_file.h"
#include "direct/director_commands.h"
#include "direct/frame_loop.h"
#include "fuzz_support.h"

namespace {

// Two members of at most 727 particles, each a cone of four lines of nine
// numbers ("%f " of values up to about 1e9: 18 characters), about 1 MB a
// member and frame; four frames.
constexpr vorn::fuzz::OutputBound kBound{.fixed = 12 * 1024 * vorn::fuzz::kKiB, .perInputByte = 4};

constexpr std::string_view kSeparator = "\n%%%\n";

constexpr const char* kSet =
    "Projection \"perspective\" \"fov\" [ 40 ]\n"
    "WorldBegin\n"
    "LightSource \"ambientlight\" 1 \"intensity\" [ 0.4 ]\n"
    "WorldEnd\n";

void writeFile(const char* name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string castDescription(std::uint8_t switches, std::string_view parameters) {
    std::string line(parameters);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string link = (switches & 1) != 0 ? "[ \"link\" \"skel.ri3\" \"_World\" ] " : "";
    std::string ctl;
    if ((switches & 32) != 0) ctl += "outformat \".dxf\"\n";
    if ((switches & 8) != 0) ctl += "cast \"set.rib\" \"RIB\"\n";
    ctl += "cast \"p\" \"pclsRIB\" " + link + line + "\n";
    if ((switches & 4) != 0) ctl += "cast \"q\" \"pclsRIB\" " + link + line + "\n";
    if ((switches & 2) != 0) ctl += "cmdfile \"walk.cmd\" \"particles\"\n";
    if ((switches & 16) != 0) ctl += "fileperframe 1\n";
    ctl += "frames 1 " + std::to_string(1 + (switches >> 6)) + "\n";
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
    std::string_view pieces[3];
    for (std::string_view& piece : pieces) {
        const std::size_t end = rest.find(kSeparator);
        piece = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + kSeparator.size());
    }

    vorn::fuzz::InputFile input("input.bin", data, size, kBound);
    if (!input.ok()) return 0;
    writeFile("skel.ri3", pieces[1]);
    writeFile("walk.cmd", pieces[2]);
    writeFile("set.rib", kSet);
    writeFile("job.ctl", castDescription(switches, pieces[0]));

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::addConverters(ctx.converters);
    vorn::addDirectorCommands(ctx.commands);
    vorn::globalReset(ctx);
    if (vorn::readCommandFile(ctx, "job.ctl") && ctx.chain.direction) vorn::runDirection(ctx);
    return 0;
}
