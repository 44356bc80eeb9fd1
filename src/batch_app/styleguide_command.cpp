/*
 * Parses and runs the rib2sg and rib2seg commands. Each command reads at most one option with a
 * value and exactly one file, then starts a batch context from the default profile, resets it and
 * sets up the batch program. It stores the option in that converter's settings and runs the
 * converter registered for the output extension, logging when the conversion starts and how it
 * ended.
 */
#include "batch_app/styleguide_command.h"

#include <charconv>
#include <string>

#include "batch_app/batch_program.h"
#include "convert/obj_layout_writer.h"
#include "convert/styleguide_writer.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/converter_table.h"
#include "platform/profile.h"

namespace vorn {
namespace {

int usage(std::FILE* err, const std::string& message) {
    std::fprintf(err, "vorn8b: %s\nTry 'vorn8b --help' for more information.\n", message.c_str());
    return 2;
}

// Reads one option with a value and the one FILE; 2 on bad usage.
int readArguments(const std::vector<std::string_view>& args, std::string_view option, std::string_view command,
                  std::string& value, bool& given, std::string& file, std::FILE* err) {
    std::vector<std::string_view> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == option) {
            // An option given as the last argument has no value, so it is bad usage.
            if (i + 1 == args.size()) return usage(err, std::string(option) + " needs a value");
            if (given) return usage(err, std::string(option) + " is given twice");
            value.assign(args[++i]);
            given = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Any other argument that starts with a dash is refused, but a lone "-" is kept as a
            // file name.
            return usage(err, "unknown option " + std::string(arg));
        } else {
            files.push_back(arg);
        }
    }
    // No file, or two or more files, is refused, so "rib2sg a.rib b.rib" exits with 2.
    if (files.size() != 1) return usage(err, std::string(command) + " needs exactly one FILE");
    file.assign(files[0]);
    return 0;
}

int runOutput(BatchContext& ctx, std::string_view outformat, const std::string& file) {
    const ConverterEntry* converter = ctx.converters.byOutformat(outformat);
    // If the extension is not in the converter table, the job fails with 1 and nothing is logged.
    if (converter == nullptr) return 1;
    ctx.names.currentRibName = file;
    ctx.log.append("Conversion started");
    const bool ok = runConverter(ctx, *converter);
    ctx.log.append(ok ? "Conversion complete" : "Conversion failed");
    return ok ? 0 : 1;
}

}  // namespace

int styleGuideCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    std::string templateName;
    std::string file;
    bool given = false;
    if (int bad = readArguments(args, "--template", "rib2sg", templateName, given, file, err)) return bad;
    // An explicitly empty --template value is refused; without the option, the empty name is
    // stored as it is.
    if (given && templateName.empty()) return usage(err, "--template needs a file name");
    BatchContext ctx;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return 1;
    globalReset(ctx);
    setUpBatchProgram(ctx);
    styleGuideSettings(ctx).templateName = templateName;
    return runOutput(ctx, ".sg", file);
}

int segCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    std::string magnitudeText;
    std::string file;
    bool given = false;
    if (int bad = readArguments(args, "--magnitude", "rib2seg", magnitudeText, given, file, err)) return bad;
    float magnitude = SegSettings::kDefaultMagnitude;
    if (given) {
        const char* begin = magnitudeText.data();
        const char* end = begin + magnitudeText.size();
        auto [stop, ec] = std::from_chars(begin, end, magnitude);
        // from_chars must consume the whole text and the value must lie strictly between 0 and
        // 1000. "150" passes, while "0", "1000" and "12abc" exit with 2; NaN also fails the
        // comparison.
        if (ec != std::errc() || stop != end || !(magnitude > 0 && magnitude < 1000)) {
            return usage(err, "--magnitude takes a number over 0 and below 1000, not '" + magnitudeText + "'");
        }
    }
    BatchContext ctx;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return 1;
    globalReset(ctx);
    setUpBatchProgram(ctx);
    segSettings(ctx).magnitude = magnitude;
    return runOutput(ctx, ".seg", file);
}

}  // namespace vorn
