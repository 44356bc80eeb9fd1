#include "core/rib_to_rib.h"

#include "core/batch_context.h"
#include "core/rib_interpreter.h"
#include "core/transforms.h"

namespace vorn {
namespace {

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::string ribToRibOutputName(std::string_view input) {
    std::string name(input);
    for (std::string_view ext : {".rib", ".ri2", ".ri4"}) {
        if (endsWithIgnoringCase(name, ext)) {
            name.resize(name.size() - ext.size());
            break;
        }
    }
    return name + ".ri1";
}

void writeCameraSpaceLights(BatchContext& ctx) {
    StreamFile& temp = ctx.temp;
    if (!temp.isOpen() || !ctx.echo) return;
    RibWriter& w = ctx.writer;
    w.writeIndent(ctx.indentLevel);
    w.writeText("TransformBegin\n");
    w.writeIndent(ctx.indentLevel);
    w.writeText("ConcatTransform");
    writeMatrixBlock(ctx, matInverse(ctx.transforms.cameraMatrix));
    if (temp.seek(0, StreamFile::Origin::Start)) {
        bool lineStart = true;
        for (std::string_view chunk = temp.peek(); !chunk.empty(); chunk = temp.peek()) {
            for (std::size_t i = 0; i < chunk.size();) {
                if (lineStart) w.writeIndent(ctx.indentLevel);
                std::size_t end = chunk.find('\n', i);
                std::size_t stop = end == std::string_view::npos ? chunk.size() : end + 1;
                w.writeText(chunk.substr(i, stop - i));
                lineStart = end != std::string_view::npos;
                i = stop;
            }
            temp.consume(chunk.size());
        }
        if (!lineStart) w.writeNewline();
    }
    w.writeIndent(ctx.indentLevel);
    w.writeText("TransformEnd\n");
}

bool convertRibToRib(BatchContext& ctx) {
    ctx.names.inputName = ctx.names.currentRibName;
    ctx.names.outputName = ribToRibOutputName(ctx.names.currentRibName);

    // The input is opened before the output is created, so that a missing
    // input never truncates the result of an earlier conversion.
    ctx.input.setDirection(StreamFile::Direction::Read);
    if (!ctx.input.setName(ctx.names.inputName)) return false;
    if (!ctx.input.open()) {
        ctx.log.printf("Cannot open %s", ctx.names.inputName.c_str());
        return false;
    }
    ctx.output.setDirection(StreamFile::Direction::Write);
    if (!ctx.output.setName(ctx.names.outputName)) {
        ctx.input.close();
        return false;
    }
    if (!ctx.output.open()) {
        ctx.log.printf("Cannot open %s", ctx.names.outputName.c_str());
        ctx.input.close();
        return false;
    }
    ctx.writer.setOutput(&ctx.output);
    ctx.lexer.setInput(&ctx.input);

    resetLexer(ctx);
    resetTransforms(ctx);
    ctx.attributes.attributeBlocks = false;
    resetAttributeBlocks(ctx);
    ctx.applyTransforms = true;
    interpret(ctx, OutputMode::RibToRib);

    ctx.input.close();
    bool written = !ctx.writer.failed();
    if (!ctx.output.close()) written = false;
    if (!written) {
        ctx.log.printf("Cannot write %s", ctx.names.outputName.c_str());
        return false;
    }
    // A statement that met a fatal limit stopped the loop: the output is
    // incomplete, so the conversion has failed.
    if (ctx.stopRequested) return false;
    ctx.names.currentRibName = ctx.names.outputName;
    return true;
}

}  // namespace vorn
