#include "batch_app/batch_cli.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "batch_app/batch_program.h"
#include "core/converter_table.h"
#include "platform/message_log.h"
#include "platform/profile.h"
#include "render/avi_writer.h"
#include "render/renderer.h"

namespace vorn {
namespace {

constexpr int kSuccess = 0;
constexpr int kJobFailed = 1;
constexpr int kBadUsage = 2;

constexpr const char* kUsageHead =
    "Usage: vorn8b COMMAND [OPTIONS] FILE\n"
    "\n"
    "Vorn Eight batch program: RIB conversion, direction and rendering.\n"
    "\n"
    "Commands:\n"
    "  run FILE.ctl    execute a command file: its settings, then its chain of steps\n"
    "                  (conversions, a cast's animation, outputs, rendering)\n"
    "  render [--32bit] FILE\n"
    "                  render a RIB file to BMP pictures, one per World block (24-bit,\n"
    "                  or 32-bit with a coverage byte)\n"
    "  rib2rib [OPTIONS] FILE\n"
    "                  normalise a RIB file; writes FILE with \".ri1\" in place of\n"
    "                  \".rib\", \".ri2\" or \".ri4\" (appended otherwise)\n"
    "      --face2poly        convert Polygons to PointsPolygons\n"
    "      --normals          add normals to PointsPolygons\n"
    "      --triangulate      convert n-polygons (n >= 4) to triangles\n"
    "      --merge-triangles  merge 2 triangles into 4-polygons\n"
    "      --align            align polygon sides\n"
    "      --subdivide[=N]    subdivide meshes to PointsPolygons (N steps, 2 by default)\n";

constexpr const char* kUsageTail =
    "  avi FIRST.bmp LAST.bmp [--rate N] [--out FILE.avi] [--size native] [--codec h264]\n"
    "                  join numbered BMP frames (name0001.bmp ...) into a Microsoft Video 1\n"
    "                  AVI of 320 x 240 at N frames per second (1 to 60, 12 by default);\n"
    "                  the default output is the frames' name with \"____.AVI\" for the\n"
    "                  digits. --size native keeps the first frame's size; --codec h264\n"
    "                  writes H.264 (in MP4 when FILE ends in \".mp4\")\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this text\n"
    "\n"
    "Messages go to standard error. Exit status: 0 success, 1 the job failed,\n"
    "2 bad usage. Settings are read from $VORN8_PROFILE, else\n"
    "$XDG_CONFIG_HOME/vorn8/win.ini (default ~/.config/vorn8/win.ini).\n";

// The usage text: the program's own commands, then a line block per
// converter of the table that has a command word.
void printUsage(std::FILE* stream) {
    BatchContext ctx;
    setUpBatchProgram(ctx);
    std::fputs(kUsageHead, stream);
    for (const ConverterEntry& row : ctx.converters.rows()) {
        if (!row.command.empty()) std::fwrite(row.help.data(), 1, row.help.size(), stream);
    }
    std::fputs(kUsageTail, stream);
}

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
    setUpBatchProgram(ctx);
    ctx.log.append("CTL file started");
    bool ok = readCommandFile(ctx, std::string(args[0])) && runChain(ctx);
    ctx.log.append(ok ? "CTL file complete" : "CTL file failed");
    return ok ? kSuccess : kJobFailed;
}

int renderCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    bool bits32 = false;
    std::vector<std::string_view> files;
    for (std::string_view arg : args) {
        if (arg == "--32bit") {
            bits32 = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option " + std::string(arg));
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) return usageError(err, "render needs exactly one FILE");
    BatchContext ctx;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    globalReset(ctx);
    ctx.names.currentRibName.assign(files[0]);
    ctx.log.append("Rendering started");
    bool ok = renderRibFile(ctx, bits32);
    ctx.log.append(ok ? "Rendering complete" : "Rendering failed");
    return ok ? kSuccess : kJobFailed;
}

// A converter of the table: one FILE, no options.
int converterCommand(const std::vector<std::string_view>& args, std::FILE* err, std::string_view command) {
    for (std::string_view arg : args) {
        if (arg.size() > 1 && arg[0] == '-') return usageError(err, "unknown option " + std::string(arg));
    }
    if (args.size() != 1) return usageError(err, std::string(command) + " needs exactly one FILE");
    BatchContext ctx;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    globalReset(ctx);
    setUpBatchProgram(ctx);
    const ConverterEntry& converter = *ctx.converters.byCommand(command);
    if (converter.readsRib) {
        ctx.names.currentRibName.assign(args[0]);
    } else {
        ctx.names.foreignInput.assign(args[0]);
    }
    ctx.log.append("Conversion started");
    bool ok = runConverter(ctx, converter);
    ctx.log.append(ok ? "Conversion complete" : "Conversion failed");
    return ok ? kSuccess : kJobFailed;
}

int aviCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    AviOptions options;
    std::string output;
    std::vector<std::string_view> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg != "--rate" && arg != "--out" && arg != "--size" && arg != "--codec") {
            if (arg.size() > 1 && arg[0] == '-') return usageError(err, "unknown option " + std::string(arg));
            files.push_back(arg);
            continue;
        }
        if (i + 1 == args.size()) return usageError(err, std::string(arg) + " needs a value");
        std::string_view value = args[++i];
        if (arg == "--rate") {
            int rate = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            if (ec != std::errc() || end != value.data() + value.size() || rate < AviOptions::kMinRate ||
                rate > AviOptions::kMaxRate) {
                return usageError(err, "--rate takes a frame rate from 1 to 60");
            }
            options.rate = rate;
        } else if (arg == "--out") {
            output.assign(value);
        } else if (arg == "--size") {
            if (value != "native") return usageError(err, "--size takes \"native\"");
            options.size = AviFrameSize::Native;
        } else if (value == "h264" || value == "msvideo1") {
            options.codec = value == "h264" ? AviCodec::H264 : AviCodec::MsVideo1;
        } else {
            return usageError(err, "--codec takes \"msvideo1\" or \"h264\"");
        }
    }
    if (files.size() != 2) return usageError(err, "avi needs FIRST.bmp and LAST.bmp");
    silenceMovieLibrary();
    MessageLog log;
    log.setEcho(err);
    auto messageBox = [err](std::string_view caption, std::string_view text) {
        std::fprintf(err, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    };
    AviJobResult result = bmpsToAviJob(files[0], files[1], output, options, log, messageBox);
    return result == AviJobResult::Complete ? kSuccess : kJobFailed;
}

}  // namespace

int runBatchCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(err);
        return kBadUsage;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        printUsage(out);
        return kSuccess;
    }
    std::string_view command = args[0];
    args.erase(args.begin());
    for (std::string_view arg : args) {
        if (arg == "-h" || arg == "--help") {
            printUsage(out);
            return kSuccess;
        }
    }
    if (command == "rib2rib") return ribToRibCommand(args, err);
    if (command == "run") return runCommand(args, err);
    if (command == "render") return renderCommand(args, err);
    if (command == "avi") return aviCommand(args, err);
    {
        BatchContext table;
        setUpBatchProgram(table);
        if (table.converters.byCommand(command) != nullptr) return converterCommand(args, err, command);
    }
    return usageError(err, "unknown command " + std::string(command));
}

}  // namespace vorn
