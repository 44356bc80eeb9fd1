/*
 * Shared driver for RIB-reading converters. runRibConverter opens the input, installs the consumer
 * for the mode and runs the interpreter from a reset state. convertRibFile adds the writer's final
 * close. Two helpers derive output names and split polygons into triangles.
 */
#include "convert/converter_driver.h"

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"

namespace vorn {

bool runRibConverter(BatchContext& ctx, OutputMode mode, ModeConsumer& consumer,
                     const std::string& outputName) {
    const std::string input = ctx.names.currentRibName;
    ctx.input.close();
    if (!openInputFile(ctx, input)) return false;
    const std::size_t slash = input.find_last_of("/\\");
    // The output directory keeps its trailing separator: "scenes/a.rib" gives "scenes/", and a
    // bare name gives an empty directory.
    ctx.names.outputDir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
    ctx.names.outputName = outputName;

    // This object lives until the function returns, so the consumer stays installed for the whole
    // statement loop.
    ConsumerInstallation installed(ctx, mode, consumer);
    ctx.errorFlag = false;
    resetLexer(ctx);
    resetTransforms(ctx);
    ctx.attributes.attributeBlocks = true;
    resetAttributeBlocks(ctx);
    resetShading(ctx);
    ctx.applyTransforms = true;
    interpret(ctx, mode);
    ctx.input.close();
    // A stop request counts as failure even when no error was raised.
    return !ctx.errorFlag && !ctx.stopRequested;
}

bool convertRibFile(BatchContext& ctx, OutputMode mode, FileWriterConsumer& writer,
                    const std::string& outputName) {
    const bool ok = runRibConverter(ctx, mode, writer, outputName);
    // finish runs even when the loop failed, so a file still open after an error gets closed.
    writer.finish();
    return ok && !writer.failed();
}

std::string converterOutputName(std::string_view input, std::string_view extension) {
    return replaceExtension(input, {".rib", ".ri4", ".ri3", ".ri2", ".ri1"}, extension);
}

void forEachFanTriangle(const PolygonStore& store, const Mat4& m,
                        const std::function<void(const Vec3&, const Vec3&, const Vec3&)>& triangle) {
    std::size_t first = 0;
    for (std::int32_t count : store.faceCounts) {
        const std::size_t n = static_cast<std::size_t>(count);
        auto point = [&](std::size_t k) {
            return transformPoint(store.vertices[static_cast<std::size_t>(store.indices[first + k])],
                                  m);
        };
        // A face with fewer than 3 corners gives no triangle, but its indices are still skipped. A
        // pentagon gives (0,1,2), (0,2,3) and (0,3,4).
        if (n >= 3) {
            const Vec3 origin = point(0);
            Vec3 previous = point(1);
            for (std::size_t k = 2; k < n; ++k) {
                const Vec3 current = point(k);
                triangle(origin, previous, current);
                previous = current;
            }
        }
        first += n;
    }
}

}  // namespace vorn
