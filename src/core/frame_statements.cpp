// Display, Format, FrameBegin, FrameEnd, light and LightSource. In mode 0 each
// is written back with its parameters; the modes that act on frames and lights
// plug in here.
#include "core/batch_context.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/rib_to_rib.h"
#include "core/statement_args.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"
#include "core/transforms.h"

namespace vorn {
namespace {

void writeBack(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText(entry.rib);
    }
    passParameters(ctx);
}

}  // namespace

void displayStatement(BatchContext& ctx, const StatementEntry& entry) {
    Token name = ctx.lexer.nextToken();
    if (name) ctx.lexer.ungetToken();
    if (name.is(TokenKind::String)) {
        std::string_view text = name.text();
        std::string file(text.substr(1, text.size() >= 2 && text.back() == '"' ? text.size() - 2 : text.size() - 1));
        ctx.consumer().display(ctx, file);
    }
    writeBack(ctx, entry);
}

void formatStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (!ctx.echo) {
        float v[3] = {0, 0, 0};
        if (readNumbers(ctx.lexer, v, 3, Brackets::None) < 2) return reportTooFewParameters(ctx, entry.rib);
        ctx.consumer().format(ctx, truncateToInt(v[0]), truncateToInt(v[1]));
        bool saved = ctx.echo;
        ctx.echo = false;
        passParameters(ctx);
        ctx.echo = saved;
        return;
    }
    writeBack(ctx, entry);
}

void lightStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (divertsLights(ctx)) return divertLight(ctx, entry.rib);
    writeBack(ctx, entry);
}

void lightSourceStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (divertsLights(ctx)) return divertLight(ctx, entry.rib);
    if (ctx.echo) return writeBack(ctx, entry);
    // Read for the modes that light their scenes.
    LightDescription light;
    Token shader = ctx.lexer.nextToken();
    if (!shader.is(TokenKind::String)) {
        if (shader) ctx.lexer.ungetToken();
        return;
    }
    light.shader.assign(shader.text());
    readParameterList(ctx.lexer, [&](std::string_view name) {
        if (name == "intensity") return readNumericValue(ctx.lexer, &light.intensity, 1) >= 0;
        if (name != "lightcolor" && name != "from" && name != "to") return false;
        std::array<float, 3>& target = name == "lightcolor" ? light.color : name == "from" ? light.from : light.to;
        float v[3] = {target[0], target[1], target[2]};
        int n = readNumericValue(ctx.lexer, v, 3);
        target = {v[0], v[1], v[2]};
        return n >= 0;
    });
    ctx.consumer().lightSource(ctx, light);
}

void frameBeginStatement(BatchContext& ctx, const StatementEntry&) {
    Token number = ctx.lexer.nextToken();
    if (number && isParameterToken(number) && !number.isBracket()) {
        scanInt(number.text(), ctx.frameNumber);
    } else if (number) {
        ctx.lexer.ungetToken();
    }
    // A frame keeps its transformations to itself, as RenderMan's frames do:
    // without this, the camera of every frame would add to the one before.
    // Frames nest no deeper than the transform stack; a refused one is
    // dropped with its FrameEnd, so indentation follows only open frames.
    std::vector<TransformState::Frame>& frames = ctx.transforms.frames;
    if (frames.size() >= static_cast<std::size_t>(TransformState::kStackDepth) ||
        (ctx.applyTransforms && transformStackFull(ctx))) {
        ctx.log.append("Transform stack overflow");
        frames.push_back(TransformState::Frame::Refused);
        return skipParameters(ctx);
    }
    if (ctx.policy.reportsFrames) ctx.log.printf("Frame %d", ctx.frameNumber);
    ctx.consumer().frameBegin(ctx);
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writef("FrameBegin %d\n", ctx.frameNumber);
    }
    ++ctx.indentLevel;
    const bool saved = ctx.applyTransforms && pushTransform(ctx);
    frames.push_back(saved ? TransformState::Frame::SavedTransform : TransformState::Frame::Kept);
    passParameters(ctx);
}

void frameEndStatement(BatchContext& ctx, const StatementEntry& entry) {
    std::vector<TransformState::Frame>& frames = ctx.transforms.frames;
    if (frames.empty()) return writeBack(ctx, entry);  // no frame to close
    const TransformState::Frame frame = frames.back();
    frames.pop_back();
    if (frame == TransformState::Frame::Refused) return skipParameters(ctx);
    --ctx.indentLevel;
    if (frame == TransformState::Frame::SavedTransform) popTransform(ctx);
    writeBack(ctx, entry);
}

}  // namespace vorn
