/*
 * Runs the rib23dmf command and provides the 3DMF writer's picture reader. The command parses two
 * flags and one file, starts and resets a batch context, puts the flags into the 3DMF settings and
 * runs the ".3dmf" converter. readTdmfPicture loads a picture and copies its samples into packed
 * red, green and blue bytes.
 */
#include "batch_app/tdmf_command.h"

#include "batch_app/batch_program.h"
#include "convert/tdmf_writer.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/converter_table.h"
#include "platform/message_log.h"
#include "platform/profile.h"
#include "render/picture.h"

namespace vorn {

int tdmfCommand(const std::vector<std::string_view>& args, std::FILE* err) {
    bool binary = false;
    bool textures = false;
    std::vector<std::string_view> files;
    for (std::string_view arg : args) {
        if (arg == "--binary") {
            binary = true;
        } else if (arg == "--textures") {
            textures = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Flags may be repeated without effect; any other argument that starts with a dash is
            // bad usage, while a lone "-" counts as a file.
            std::fprintf(err, "vorn8b: unknown option %.*s\nTry 'vorn8b --help' for more information.\n",
                         static_cast<int>(arg.size()), arg.data());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        std::fputs("vorn8b: rib23dmf needs exactly one FILE\nTry 'vorn8b --help' for more information.\n", err);
        return 2;
    }
    BatchContext ctx;
    ctx.log.setEcho(err);
    Profile profile(Profile::defaultPath());
    if (!ctx.startUp(&profile)) return 1;
    globalReset(ctx);
    setUpBatchProgram(ctx);
    TdmfSettings& settings = tdmfSettings(ctx);
    settings.binary = binary;
    settings.convertTextureMaps = textures;
    const ConverterEntry* converter = ctx.converters.byOutformat(".3dmf");
    if (converter == nullptr) return 1;
    ctx.names.currentRibName.assign(files[0]);
    ctx.log.append("Conversion started");
    const bool ok = runConverter(ctx, *converter);
    ctx.log.append(ok ? "Conversion complete" : "Conversion failed");
    return ok ? 0 : 1;
}

bool readTdmfPicture(const std::string& name, TdmfPicture& picture, MessageLog& log) {
    Picture source;
    if (!loadPicture(name, source, log)) return false;
    picture.width = source.width;
    picture.height = source.height;
    // The size is computed in size_t before multiplying, so a large width times height cannot
    // overflow int. Each pixel takes 3 bytes, filled row by row from y = 0.
    picture.rgb.resize(3 * static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
    std::size_t at = 0;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            // Channels 0 to 2 are written in that order; the cast keeps only the low byte of each
            // sample.
            for (int c = 0; c < 3; ++c) picture.rgb[at++] = static_cast<std::uint8_t>(samplePicture(source, x, y, c));
        }
    }
    // The source is released once it has been sampled; on a failed load, nothing is written to
    // picture.
    releasePicture(source);
    return true;
}

}  // namespace vorn
