/*
 * Parses the vorn8b command line and runs one job for each call. runBatchCommandLine (argv) and
 * runBatchCommand (a vector of words) look the first word up in kCommands first, then in the
 * converter table that setUpBatchProgram fills. Each handler checks its own options and returns
 * status 2 through usageError on a bad one. Every handler shown here except avi then builds a
 * fresh BatchContext, echoes its log to the error output, starts it with the profile at
 * Profile::defaultPath and runs the job, returning 0 or 1. The usage text joins each command's
 * help block with the help of every table converter that has a command word.
 */
#include "batch_app/batch_cli.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/rib_to_rib.h"
#include "batch_app/batch_program.h"
#include "batch_app/batch_shell.h"
#include "batch_app/styleguide_command.h"
#include "batch_app/tdmf_command.h"
#include "core/converter_table.h"
#include "direct/direct_job.h"
#include "platform/message_log.h"
#include "platform/profile.h"
#include "render/avi_writer.h"
#include "batch_app/render_progress.h"
#include "render/render_job.h"
#include "render/renderer.h"

namespace vorn {
namespace {

// Exit statuses, as kUsageTail promises them: every handler returns one of these three, and usage
// problems always go through usageError so they end as kBadUsage.
constexpr int kSuccess = 0;
constexpr int kJobFailed = 1;
constexpr int kBadUsage = 2;

// The help text is assembled by printUsage as kUsageHead, each kCommands row's help in table
// order, each converter's help, then kUsageTail.
constexpr const char* kUsageHead =
    "Usage: vorn8b COMMAND [OPTIONS] FILE\n"
    "\n"
    "Vorn Eight batch program: RIB conversion, direction and rendering.\n"
    "\n"
    "Commands:\n";

constexpr const char* kUsageTail =
    "\n"
    "Options:\n"
    "  -h, --help      show this text\n"
    "\n"
    "Messages go to standard error. Exit status: 0 success, 1 the job failed,\n"
    "2 bad usage. Settings are read from $VORN8_PROFILE, else\n"
    "$XDG_CONFIG_HOME/vorn8/win.ini (default ~/.config/vorn8/win.ini).\n";

constexpr const char* kRunHelp =
    "  run FILE.ctl    execute a command file: its settings, then its chain of steps\n"
    "                  (conversions, a cast's animation, outputs, rendering)\n";

constexpr const char* kRenderHelp =
    "  render [--32bit] [-j N] [--frames A-B] FILE\n"
    "                  render a RIB file to BMP pictures, one per World block (24-bit,\n"
    "                  or 32-bit with a coverage byte)\n"
    "      -j N               N renderers side by side (default: one per processor);\n"
    "                         the same pictures whatever N\n"
    "      --frames A-B       only World blocks A to B (from 1; \"A-\" to the end),\n"
    "                         as a run of the whole file draws them\n";

constexpr const char* kRibToRibHelp =
    "  rib2rib [OPTIONS] FILE\n"
    "                  normalise a RIB file; writes FILE with \".ri1\" in place of\n"
    "                  \".rib\", \".ri2\" or \".ri4\" (appended otherwise)\n"
    "      --face2poly        convert Polygons to PointsPolygons\n"
    "      --normals          add normals to PointsPolygons\n"
    "      --triangulate      convert n-polygons (n >= 4) to triangles\n"
    "      --merge-triangles  merge 2 triangles into 4-polygons\n"
    "      --align            align polygon sides\n"
    "      --subdivide[=N]    subdivide meshes to PointsPolygons (N steps, 2 by default)\n";

constexpr const char* kDirectHelp =
    "  direct --set F --cast F [--skeleton F [--motion F]] [--background F]\n"
    "         [--from N] [--to N] [--per-frame] (--out F.ri4 | --save-ctl F.ctl)\n"
    "                  direct an animation: the set (scene) as member 1 and the cast\n"
    "                  as member 2, linked to the skeleton and moved by the motion\n"
    "                  file when they are given; --set or --cast may be left out\n"
    "      --background F     the picture behind the rendered frames\n"
    "      --from N, --to N   the frames written (from 1 to the motion's end by\n"
    "                         default; without a motion file give --to)\n"
    "      --per-frame        one RIB file per frame, named from the --out name's\n"
    "                         first four characters and the frame (walk0001.rib)\n"
    "      --out F.ri4        direct into F, its extension replaced by \".ri4\"\n"
    "      --save-ctl F.ctl   only write the command file that directs the same\n"
    "                         (vorn8b run F.ctl)\n";

constexpr const char* kGuiHelp =
    "  gui             open the program's window: every job from its menus\n";

constexpr const char* kAviHelp =
    "  avi FIRST.bmp LAST.bmp [--rate N] [--out FILE.avi] [--size native] [--codec h264]\n"
    "                  join numbered BMP frames (name0001.bmp ...) into a Microsoft Video 1\n"
    "                  AVI of 320 x 240 at N frames per second (1 to 60, 12 by default);\n"
    "                  the default output is the frames' name with \"____.AVI\" for the\n"
    "                  digits. --size native keeps the first frame's size; --codec h264\n"
    "                  writes H.264 (in MP4 when FILE ends in \".mp4\")\n";

// Prints the message and the pointer to --help on the error stream and returns kBadUsage, so a
// caller can write "return usageError(...)". The handlers pass a CommandOutput here, so that type
// converts to the stream.
int usageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "vorn8b: %s\nTry 'vorn8b --help' for more information.\n", message.c_str());
    return kBadUsage;
}

// Reads the options into a local ConversionFlags, then converts the single FILE; any argument that
// is not an option counts as a file.
int ribToRibCommand(const std::vector<std::string_view>& args, const CommandOutput& err) {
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
            // 12 is the length of "--subdivide=": "--subdivide=3" leaves "3" and gives 3 steps;
            // "=0", "=9", "=3x" and an empty value are all rejected by the check below.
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
    // Zero files and two or more files are both usage errors.
    if (files.size() != 1) return usageError(err, "rib2rib needs exactly one FILE");

    BatchContext ctx;
    globalReset(ctx);
    // The parsed flags are copied into the context after globalReset and before startUp.
    ctx.flags = flags;
    ctx.log.setEcho(err);
    ctx.stopSignal = err.stop;
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    ctx.names.currentRibName.assign(files[0]);
    ctx.log.append("Conversion started");
    bool ok = convertRibToRib(ctx);
    ctx.log.append(ok ? "Conversion complete" : "Conversion failed");
    return ok ? kSuccess : kJobFailed;
}

int runCommand(const std::vector<std::string_view>& args, const CommandOutput& err) {
    // As with the other commands, a lone "-" is accepted as the file name.
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        return usageError(err, "run needs exactly one command file");
    }
    BatchContext ctx;
    ctx.log.setEcho(err);
    ctx.stopSignal = err.stop;
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    // Here globalReset follows a successful startUp, and setUpBatchProgram fills the tables that
    // the command file's lines are looked up in.
    globalReset(ctx);
    setUpBatchProgram(ctx);
    ctx.log.append("CTL file started");
    // The chain runs only when the whole command file has been read without failing.
    bool ok = readCommandFile(ctx, std::string(args[0])) && runChain(ctx);
    ctx.log.append(ok ? "CTL file complete" : "CTL file failed");
    return ok ? kSuccess : kJobFailed;
}

int renderCommand(const std::vector<std::string_view>& args, const CommandOutput& err) {
    RenderJobOptions options;
    // The worker count starts at defaultRenderWorkers and is replaced only when -j is given.
    options.workers = defaultRenderWorkers();
    std::vector<std::string_view> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--32bit") {
            options.bits32 = true;
        } else if (arg == "-j" || arg == "--frames") {
            if (i + 1 == args.size()) return usageError(err, std::string(arg) + " needs a value");
            std::string_view value = args[++i];
            if (arg == "-j") {
                int n = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                // Only a whole decimal number from 1 to 256 is taken: "4" gives 4 workers, while
                // "0", "300" or "4x" are usage errors.
                if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 256) {
                    return usageError(err, "-j needs a number from 1 to 256");
                }
                options.workers = n;
            } else if (auto range = parseWorldRange(value)) {
                options.range = *range;
            } else {
                return usageError(err, "--frames needs A-B, A- or A (World blocks from 1)");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option " + std::string(arg));
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) return usageError(err, "render needs exactly one FILE");
    BatchContext ctx;
    ctx.log.setEcho(err);
    ctx.stopSignal = err.stop;
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    globalReset(ctx);
    ctx.names.currentRibName.assign(files[0]);
    ctx.log.append("Rendering started");
    std::unique_ptr<JobProgress> progress;
    // A terminal gets a JobProgress display; otherwise a progress callback, when one is set,
    // receives a text line per frame. With neither, frames are written silently.
    if (isTerminal(err)) {
        // Frames of the range that the file has.
        const int blocks = countWorldBlocks(ctx.names.currentRibName);
        // A range end of 0 means to the end of the file. With 5 World blocks and no --frames, last
        // is 5 and the count is 5; with --frames 3-10 it is min(5, 10) = 5 and the count is 3.
        const int last = options.range.last == 0 ? blocks : std::min(blocks, options.range.last);
        progress = std::make_unique<JobProgress>(ctx.log, err, last - options.range.first + 1);
        // The callback reaches the JobProgress through the unique_ptr, which stays alive until the
        // reset after renderJob returns.
        options.frameWritten = [&progress](int) { progress->frameDone(); };
    } else if (err.progress) {
        const int blocks = countWorldBlocks(ctx.names.currentRibName);
        const int last = options.range.last == 0 ? blocks : std::min(blocks, options.range.last);
        const int total = last - options.range.first + 1;
        const auto start = std::chrono::steady_clock::now();
        // The counter lives in the lambda, so each written frame bumps it: the third frame of 5
        // reports 3 of 5 with the seconds since start.
        options.frameWritten = [&err, total, start, done = 0](int) mutable {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            err.progress(progressText(++done, total, elapsed.count()));
        };
    }
    bool ok = renderJob(ctx, options);
    // The progress display is ended before the final log line is appended, so that line is not
    // mixed into it.
    progress.reset();
    ctx.log.append(ok ? "Rendering complete" : "Rendering failed");
    return ok ? kSuccess : kJobFailed;
}

// A converter of the table: one FILE, no options.
int converterCommand(const std::vector<std::string_view>& args, const CommandOutput& err, std::string_view command) {
    for (std::string_view arg : args) {
        if (arg.size() > 1 && arg[0] == '-') return usageError(err, "unknown option " + std::string(arg));
    }
    if (args.size() != 1) return usageError(err, std::string(command) + " needs exactly one FILE");
    BatchContext ctx;
    ctx.log.setEcho(err);
    ctx.stopSignal = err.stop;
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    globalReset(ctx);
    setUpBatchProgram(ctx);
    // The handler is reached only through words that byCommand or batchCommandKnown matched, so
    // the lookup is dereferenced directly.
    const ConverterEntry& converter = *ctx.converters.byCommand(command);
    // Converters that read RIB take the file as the current RIB name; the others take it as the
    // foreign input name.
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

// Unlike the other handlers, this one uses no BatchContext: a MessageLog echoing to the error
// stream and a message-box lambda that prints "caption: text" are handed to bmpsToAviJob.
int aviCommand(const std::vector<std::string_view>& args, const CommandOutput& err) {
    AviOptions options;
    std::string output;
    std::vector<std::string_view> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Anything other than the four value options is a file or an unknown option; exactly two
        // files, first and last frame, are needed.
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
            // The rate bounds come from AviOptions, while the message quotes them as 1 to 60.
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
    // An empty output name is passed as is; the job chooses the default name from the frames.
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

// The direct command's options that take the next argument as their value.
constexpr std::string_view kDirectValueOptions[] = {
    "--set", "--cast", "--skeleton", "--motion", "--background",
    "--from", "--to", "--out", "--save-ctl"};

int directCommand(const std::vector<std::string_view>& args, const CommandOutput& err) {
    // Option name to value; the views point into args, which outlives the map.
    std::map<std::string_view, std::string_view> values;
    bool perFrame = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg(args[i]);
        if (arg == "--per-frame") {
            perFrame = true;
            continue;
        }
        // Every argument besides --per-frame must be one of the value options; a bare file name
        // gets its own message, since this command takes no positional files.
        if (std::find(std::begin(kDirectValueOptions), std::end(kDirectValueOptions), args[i]) ==
            std::end(kDirectValueOptions)) {
            if (arg.size() > 1 && arg[0] == '-') return usageError(err, "unknown option " + arg);
            return usageError(err, "direct takes its files as options (--set F, --cast F, ...), not " +
                                       arg);
        }
        if (i + 1 == args.size()) return usageError(err, arg + " needs a value");
        // emplace fails when the option is already in the map, so "--set a --set b" is rejected
        // rather than one value winning.
        if (!values.emplace(args[i], args[i + 1]).second) {
            return usageError(err, arg + " is given twice");
        }
        ++i;
    }
    // A file option with nothing but blanks counts as not given.
    auto given = [&values](std::string_view option) {
        auto it = values.find(option);
        return it == values.end() ? std::string_view() : withoutTrailingBlanks(it->second);
    };
    auto readFrame = [&values](std::string_view option, int& frame) {
        auto it = values.find(option);
        // A frame option that is not given leaves the DirectJob's default in place and counts as
        // success.
        if (it == values.end()) return true;
        std::string_view v = it->second;
        // from_chars takes no leading '+', so one is dropped when a digit follows: "+12" gives 12,
        // while "+" alone or "" fail the final checks.
        if (v.size() > 1 && v[0] == '+' && v[1] >= '0' && v[1] <= '9') v.remove_prefix(1);
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), frame);
        return ec == std::errc() && end == v.data() + v.size() && !v.empty();
    };

    DirectJob job;
    job.set = given("--set");
    job.cast = given("--cast");
    job.skeleton = given("--skeleton");
    job.motion = given("--motion");
    job.background = given("--background");
    job.perFrame = perFrame;
    // On failure values["--from"] is sure to exist, since readFrame only fails for an option it
    // found.
    if (!readFrame("--from", job.firstFrame)) {
        return usageError(err, "--from takes a frame number (a decimal integer), not '" +
                                   std::string(values["--from"]) + "'");
    }
    if (!readFrame("--to", job.lastFrame)) {
        return usageError(err, "--to takes a frame number (a decimal integer), not '" +
                                   std::string(values["--to"]) + "'");
    }
    // From and to are compared after both are read, so "--from 5 --to 3" is caught even when the
    // defaults were not touched.
    if (job.firstFrame > job.lastFrame) {
        return usageError(err, "--from " + std::to_string(job.firstFrame) + " is after --to " +
                                   std::to_string(job.lastFrame) + ": no frame would be directed");
    }
    if (job.set.empty() && job.cast.empty()) {
        return usageError(err, "direct needs --set F or --cast F");
    }
    // Output names are taken as given.
    const std::string out(values["--out"]);
    const std::string saveCtl(values["--save-ctl"]);
    // Both given or neither given makes the two emptiness tests equal, and both are refused.
    if (out.empty() == saveCtl.empty()) {
        return usageError(err, "direct needs one of --out F.ri4 and --save-ctl F.ctl");
    }
    // What the job leaves out, as the Direct dialog does, said aloud.
    if (!job.skeleton.empty() && job.cast.empty()) {
        std::fputs("vorn8b: --skeleton is ignored without --cast\n", err);
    }
    if (!job.motion.empty() && (job.skeleton.empty() || job.cast.empty())) {
        std::fputs("vorn8b: --motion is ignored without --cast and --skeleton\n", err);
    }
    // The motion file takes effect only with both a cast and a skeleton, matching the warnings
    // just above.
    const bool moving = !job.motion.empty() && !job.skeleton.empty() && !job.cast.empty();
    // Without a motion the frames end only at --to, so an open end with --out directs nothing;
    // this is a warning only, and the job still runs.
    if (!out.empty() && !moving && job.lastFrame == FrameRange::kOpenEnd) {
        std::fputs("vorn8b: no frame will be directed: without a motion file the frames end at "
                   "--to N\n",
                   err);
    }

    BatchContext ctx;
    ctx.log.setEcho(err);
    ctx.stopSignal = err.stop;
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return kJobFailed;
    setUpBatchProgram(ctx);
    transferDirectJob(ctx, job);
    // --save-ctl only writes the command file; --out directs the job into the named file.
    const bool ok = out.empty() ? saveDirectJob(ctx, saveCtl) : runDirectJob(ctx, out);
    return ok ? kSuccess : kJobFailed;
}

// The program's own commands: a row each, in the order of the usage text.
struct ProgramCommand {
    // The first command-line word that selects the row.
    std::string_view word;
    const char* help;  // its lines of the usage text
    // Capture-less lambdas in the table convert to this pointer type.
    int (*run)(const std::vector<std::string_view>& args, const CommandOutput& err);
};

// clang-format off
constexpr ProgramCommand kCommands[] = {
    {"run", kRunHelp, runCommand},
    {"render", kRenderHelp, renderCommand},
    {"rib2rib", kRibToRibHelp, ribToRibCommand},
    {"direct", kDirectHelp, directCommand},
    {"avi", kAviHelp, aviCommand},
    {"rib23dmf", kTdmfCommandHelp, [](const std::vector<std::string_view>& a, const CommandOutput& e) { return tdmfCommand(a, e); }},
    {"rib2sg", kStyleGuideCommandHelp, [](const std::vector<std::string_view>& a, const CommandOutput& e) { return styleGuideCommand(a, e); }},
    {"rib2seg", kSegCommandHelp, [](const std::vector<std::string_view>& a, const CommandOutput& e) { return segCommand(a, e); }},
    {"gui", kGuiHelp, [](const std::vector<std::string_view>& a, const CommandOutput& e) { return guiCommand(a, e); }},
};
// clang-format on

// The usage text: the program's own commands, then a line block per
// converter of the table that has a command word.
void printUsage(std::FILE* stream) {
    // A context is built only so that setUpBatchProgram fills the converter table; it is not
    // started.
    BatchContext ctx;
    setUpBatchProgram(ctx);
    std::fputs(kUsageHead, stream);
    for (const ProgramCommand& row : kCommands) std::fputs(row.help, stream);
    for (const ConverterEntry& row : ctx.converters.rows()) {
        // The converter help is a string_view, so it is written by length rather than with fputs.
        if (!row.command.empty()) std::fwrite(row.help.data(), 1, row.help.size(), stream);
    }
    std::fputs(kUsageTail, stream);
}

}  // namespace

int runBatchCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // The program name is skipped; the views point into argv.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        // No arguments at all print the usage on the error stream and end with status 2, while an
        // asked-for help goes to standard output with status 0.
        printUsage(err);
        return kBadUsage;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        printUsage(out);
        return kSuccess;
    }
    std::string_view command = args[0];
    args.erase(args.begin());
    // A help flag anywhere after the command word wins over running it, even when it stands where
    // an option's value would go.
    for (std::string_view arg : args) {
        if (arg == "-h" || arg == "--help") {
            printUsage(out);
            return kSuccess;
        }
    }
    // The program's own commands are matched before the converter table, so a converter word equal
    // to one of them is never reached this way.
    for (const ProgramCommand& row : kCommands) {
        if (row.word == command) return row.run(args, err);
    }
    {
        // A context is set up just to query the converter table, and it is discarded at the end of
        // this block.
        BatchContext table;
        setUpBatchProgram(table);
        // Here any converter with this command word is run, whereas batchCommandKnown also
        // requires the converter to have a run function.
        if (table.converters.byCommand(command) != nullptr) return converterCommand(args, err, command);
    }
    return usageError(err, "unknown command " + std::string(command));
}

int runBatchCommand(const std::vector<std::string>& args, const CommandOutput& err) {
    if (args.empty()) return usageError(err, "no command");
    // The views point into args, which lives until the handler returns.
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    for (const ProgramCommand& row : kCommands) {
        if (row.word == args[0]) return row.run(rest, err);
    }
    // Own commands were tried first, so batchCommandKnown decides here only whether a converter of
    // the table matches.
    if (batchCommandKnown(args[0])) return converterCommand(rest, err, args[0]);
    return usageError(err, "unknown command " + args[0]);
}

bool batchCommandKnown(std::string_view word) {
    for (const ProgramCommand& row : kCommands) {
        if (row.word == word) return true;
    }
    BatchContext table;
    setUpBatchProgram(table);
    const ConverterEntry* converter = table.converters.byCommand(word);
    // A table entry counts only when it has a run function.
    return converter != nullptr && converter->run != nullptr;
}

// The program's own words come first, in table order, then every converter command word, in the
// table's order.
std::vector<std::string_view> batchCommandWords() {
    std::vector<std::string_view> words;
    for (const ProgramCommand& row : kCommands) words.push_back(row.word);
    BatchContext table;
    setUpBatchProgram(table);
    for (const ConverterEntry& row : table.converters.rows()) {
        if (!row.command.empty()) words.push_back(row.command);
    }
    return words;
}

}  // namespace vorn
