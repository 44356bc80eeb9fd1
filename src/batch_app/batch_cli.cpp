#include "batch_app/batch_cli.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "platform/profile.h"

namespace vorn {
namespace {

constexpr int kSuccess = 0;
constexpr int kJobFailed = 1;
constexpr int kBadUsage = 2;

constexpr const char* kUsage =
    "Usage: vorn8b COMMAND [OPTIONS] FILE\n"
    "\n"
    "Vorn Eight batch program: RIB conversion, direction and rendering.\n"
    "\n"
    "Commands:\n"
    "  run FILE.ctl    execute a command file: its settings, then its chain of steps\n"
    "  rib2rib [OPTIONS] FILE\n"
    "                  normalise a RIB file; writes FILE with \".ri1\" in place of\n"
    "                  \".rib\", \".ri2\" or \".ri4\" (appended otherwise)\n"
    "      --face2poly        convert Polygons to PointsPolygons\n"
    "      --normals          add normals to PointsPolygons\n"
    "      --triangulate      convert n-polygons (n >= 4) to triangles\n"
    "      --merge-triangles  merge 2 triangles into 4-polygons\n"
    "      --align            align polygon sides\n"
    "      --subdivide[=N]    subdivide meshes to PointsPolygons (N steps, 2 by default)\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this text\n"
    "\n"
    "Messages go to standard error. Exit status: 0 success, 1 the job failed,\n"
    "2 bad usage. Settings are read from $VORN8_PROFILE, else\n"
    "$XDG_CONFIG_HOME/vorn8/win.ini (default ~/.config/vorn8/win.ini).\n";

int usageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "vorn8b: %s\nTry 'vorn8b --help' for more information.\n", message.c_str());
    return kBadUsage;
}

int ribToRibCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    std::vector<std::string_view> files;
    ConversionFlags flags;
    for (std::string_view arg : args) {
        if (arg == "--face2poly") {
            flags.face2poly = true;
        } else if (arg == "--normals") {
            flags.smoothrender = true;
        } else if (arg == "--triangulate") {
            flags.subdividenpoly = true;
        } else if (arg == "--merge-triangles") {
            flags.merge2triangles = true;
        } else if (arg == "--align") {
            flags.align = true;
        } else if (arg == "--subdivide") {
            flags.sdmesh2poly = 2;
        } else if (arg.starts_with("--subdivide=")) {
            int steps = 0;
            std::string_view value = arg.substr(12);
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), steps);
            if (ec != std::errc() || end != value.data() + value.size() || steps < 1 || steps > 8) {
                return usageError(err, "--subdivide takes a step count from 1 to 8");
            }
            flags.sdmesh2poly = steps;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option " + std::string(arg));
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) return usageError(err, "rib2rib needs exactly one FILE");

    BatchContext ctx;
    globalReset(ctx);
    ctx.flags = flags;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    ctx.names.currentRibName.assign(files[0]);
    ctx.log.append("Conversion started");
    bool ok = convertRibToRib(ctx);
    ctx.log.append(ok ? "Conversion complete" : "Conversion failed");
    return ok ? kSuccess : kJobFailed;
}

int runCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        return usageError(err, "run needs exactly one command file");
    }
    BatchContext ctx;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    globalReset(ctx);
    ctx.log.append("CTL file started");
    bool ok = readCommandFile(ctx, std::string(args[0])) && runChain(ctx);
    ctx.log.append(ok ? "CTL file complete" : "CTL file failed");
    return ok ? kSuccess : kJobFailed;
}

}  // namespace

int runBatchCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, err);
        return kBadUsage;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(kUsage, out);
        return kSuccess;
    }
    std::string_view command = args[0];
    args.erase(args.begin());
    for (std::string_view arg : args) {
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, out);
            return kSuccess;
        }
    }
    if (command == "rib2rib") return ribToRibCommand(args, err);
    if (command == "run") return runCommand(args, err);
    return usageError(err, "unknown command " + std::string(command));
}

}  // namespace vorn
