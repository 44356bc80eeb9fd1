#include "direct/shadow_passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/batch_context.h"
#include "direct/cast_table.h"
#include "core/geometry/matrix.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/statement_table.h"
#include "core/rib/text_util.h"
#include "core/transforms.h"

namespace vorn {
namespace {

std::string printed(const char* fmt, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// Shadow-casting lights per frame that get a depth pass: every pass reads
// and writes the whole scene again, so with a pass per light a scene of many
// lights would write a copy of itself per light.
constexpr int kMaxShadowLights = 16;

// The consumer of both passes: mode 9 writes the scene with shadow-casting
// lights (and records each light's camera per frame), mode 10 writes the
// depth pass of one light.
class ShadowPass final : public ModeConsumer {
  public:
    explicit ShadowPass(BatchContext& ctx) : ctx_(ctx) {}

    int lightCount() const { return lightCount_; }

    void startPass(int passIndex) {
        pass_ = passIndex;
        firstFrameDone_ = false;
        frameSeen_ = false;
        currentFrame_ = static_cast<int>(
            std::max<long long>(static_cast<long long>(castOf(ctx_).frames.frameBase) - 1, INT32_MIN));
        lightIndex_ = 0;
        formatSeen_ = false;
        cursor_ = 0;
        suppressed_ = 0;
        ctx_.frameNumber = currentFrame_;
        if (pass_ == 0) {
            sceneHasFrames_ = false;
            lightCount_ = 0;
            lightsBeforeFrames_ = -1;
            cameras_.clear();
        }
    }

    // Both passes write the scene's statements as they stand, identifiers
    // included; a depth pass writes no shading and no camera of the scene's,
    // and leaves out the objects excluded from shadows.
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.reportsFrames = true;
        p.writesIdentifiers = true;
        p.keepsPolygonsAsWritten = true;
        if (pass_ > 0) {
            p.writesCameraAndShading = false;
            p.dropsShadowExcluded = true;
        }
        return p;
    }
    void header(BatchContext& ctx) override;
    bool worldBegin(BatchContext& ctx) override;
    // An object left out at the world's own level ends with the world.
    bool worldEnd(BatchContext& ctx) override {
        if (suppressed_ != 0) {
            suppressed_ = 0;
            ctx.echo = true;
        }
        return true;
    }
    bool statement(BatchContext& ctx, const StatementEntry& entry) override;
    void objectNamed(BatchContext& ctx) override;
    void blockEnd(BatchContext& ctx, Atom kind) override;

  private:
    bool lightsPass() const { return pass_ == 0; }
    void line(const std::string& text) {
        if (!ctx_.echo) return;
        ctx_.writer.writeIndent(ctx_.indentLevel);
        ctx_.writer.writeText(text);
    }
    void word(std::string_view text) {
        if (!ctx_.echo) return;
        ctx_.writer.writeChar(' ');
        ctx_.writer.writeText(text);
    }
    void rewriteLight(BatchContext& ctx);
    void formatStatement(BatchContext& ctx);

    BatchContext& ctx_;
    int pass_ = 0;
    int lightCount_ = 0;          // shadow-casting lights before the first FrameEnd
    int lightsBeforeFrames_ = -1; // the count at the first FrameBegin
    int lightIndex_ = 0;          // the current shadow-casting light
    bool tooManyReported_ = false;
    bool sceneHasFrames_ = false;
    bool firstFrameDone_ = false;
    bool frameSeen_ = false;
    bool formatSeen_ = false;
    int currentFrame_ = 0;
    // Per light (index 0 for light 1), per frame: the lines that place the
    // light's camera.
    std::vector<std::vector<std::string>> cameras_;
    std::size_t cursor_ = 0;  // the next frame's entry in this pass
    Atom suppressed_ = 0;     // an object left out of the depth pass
};

void ShadowPass::header(BatchContext&) {
    line("Declare \"shadowname\" \"uniform string\"\n");
    if (!lightsPass() && !sceneHasFrames_) {
        line("Display \"shadow_" + std::to_string(pass_) + "\" \"shadow\" \"z\"\n");
    }
}

// The depth pass's camera: the light's camera lines of this frame, a square
// picture and an orthographic window.
bool ShadowPass::worldBegin(BatchContext& ctx) {
    if (lightsPass()) return true;
    ctx.transforms.emitTransforms = true;
    const std::size_t light = static_cast<std::size_t>(pass_ - 1);
    if (light < cameras_.size() && cursor_ < cameras_[light].size()) {
        const std::string& lines = cameras_[light][cursor_++];
        std::size_t start = 0;
        while (start < lines.size()) {
            std::size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size() - 1;
            line(lines.substr(start, end + 1 - start));
            start = end + 1;
        }
    }
    if (!formatSeen_) line("Format 512 512 1.0\n");
    const double h = ctx.shadow.halfWidth;
    line(printed("ScreenWindow -%f %f -%f %f\n", h, h, h, h));
    return true;
}

bool ShadowPass::statement(BatchContext& ctx, const StatementEntry& entry) {
    const std::string_view keyword = entry.keyword;
    if (keyword == "framebegin") {
        entry.handler(ctx, entry);
        currentFrame_ = ctx.frameNumber;
        frameSeen_ = true;
        if (lightsPass()) {
            sceneHasFrames_ = true;
            if (lightsBeforeFrames_ < 0) lightsBeforeFrames_ = lightCount_;
            lightIndex_ = lightsBeforeFrames_;
        } else {
            char name[64];
            std::snprintf(name, sizeof name, "\"shadow_%d.%03d\"", pass_, currentFrame_);
            line("Display " + std::string(name) + " \"shadow\" \"z\"\n");
        }
        return true;
    }
    if (keyword == "frameend") {
        entry.handler(ctx, entry);
        if (lightsPass()) {
            firstFrameDone_ = true;
        } else {
            ctx.transforms.emitTransforms = false;  // the next frame's camera is the light's
        }
        return true;
    }
    if (keyword == "lightsource") {
        if (lightsPass()) {
            rewriteLight(ctx);
        } else {
            skipParameters(ctx);
        }
        return true;
    }
    if (lightsPass()) return false;
    if (keyword == "display") {
        skipParameters(ctx);
        return true;
    }
    if (keyword == "format") {
        formatStatement(ctx);
        return true;
    }
    return false;
}

// A square picture of the smallest power of two (at least 2) that holds the
// scene's larger side.
void ShadowPass::formatStatement(BatchContext& ctx) {
    float v[3] = {0, 0, 1};
    readNumbers(ctx.lexer, v, 3, Brackets::None);
    skipParameters(ctx);
    const float larger = std::fmax(v[0], v[1]);
    long side = 2;
    while (side < larger && side < (1L << 30)) side *= 2;
    line(printed("Format %.0f %.0f %f\n", static_cast<double>(side), static_cast<double>(side), 1.0));
    formatSeen_ = true;
}

void ShadowPass::objectNamed(BatchContext& ctx) {
    if (lightsPass() || suppressed_ != 0) return;
    const Atom object = ctx.currentAttributeName;
    if (object != 0 && ctx.heap->assocget(object, keys::kShadowExcluded) != 0) {
        suppressed_ = object;
        ctx.echo = false;
    }
}

void ShadowPass::blockEnd(BatchContext& ctx, Atom) {
    if (suppressed_ != 0 && ctx.currentAttributeName == suppressed_) {
        suppressed_ = 0;
        ctx.echo = true;
    }
}

// LightSource in the lights pass. Ambient lights keep their shader with the
// intensity and colour formatted; distant lights become "shadowdistant"
// lights naming their maps and, inside the world, record the camera that
// looks along them.
void ShadowPass::rewriteLight(BatchContext& ctx) {
    RibLexer& lexer = ctx.lexer;
    Token shader = lexer.nextToken();
    line("LightSource");
    if (!shader.is(TokenKind::String)) {
        if (shader) lexer.ungetToken();
        passParameters(ctx);
        return;
    }
    const std::string name(shader.text());
    const bool ambient = name == "\"ambientlight\"";
    bool casting =
        name == "\"distantlight\"" || name == "\"sp_dist\"" || name == "\"pointnofalloff\"";
    if (casting && lightIndex_ >= kMaxShadowLights) {
        // Beyond the limit a light stays as it is, without a map.
        if (!tooManyReported_) {
            ctx.log.printf("Only the first %d shadow-casting lights of a frame get shadow maps",
                           kMaxShadowLights);
            tooManyReported_ = true;
        }
        casting = false;
    }
    if (!ambient && !casting) {
        word(name);
        passParameters(ctx);
        return;
    }
    if (casting) {
        if (!firstFrameDone_) ++lightCount_;
        ++lightIndex_;
        word("\"shadowdistant\"");
    } else {
        word(name);
    }
    float intensity = 1;
    float colour[3] = {1, 1, 1};
    float from[3] = {0, 0, 0};
    float to[3] = {0, 0, 1};
    for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
        if (t.is(TokenKind::Word) && t.text()[0] >= 'a' && t.text()[0] <= 'z') {
            lexer.ungetToken();
            break;
        }
        const std::string_view text = t.text();
        if (text == "\"intensity\"") {
            readNumbers(ctx.lexer, &intensity, 1, Brackets::Optional);
            word(printed("\"intensity\" [ %f ]", intensity));
        } else if (text == "\"lightcolor\"") {
            readNumbers(ctx.lexer, colour, 3, Brackets::Optional);
            word(printed("\"lightcolor\" [ %f %f %f ]", colour[0], colour[1], colour[2]));
        } else if (casting && (text == "\"from\"" || text == "\"to\"")) {
            float* target = text == "\"from\"" ? from : to;
            readNumbers(ctx.lexer, target, 3, Brackets::Optional);
            word(printed(text == "\"from\"" ? "\"from\" [ %f %f %f ]" : "\"to\" [ %f %f %f ]",
                        target[0], target[1], target[2]));
        } else if (casting && text == "\"shadowname\"") {
            Token value = lexer.nextToken();  // dropped with its value
            if (value.is(TokenKind::OpenBracket)) {
                while ((value = lexer.nextToken()) && !value.is(TokenKind::CloseBracket)) {
                }
            } else if (value && !isParameterToken(value)) {
                lexer.ungetToken();  // no value: the next statement
            }
        } else {
            word(text);
        }
    }
    if (!casting) {
        if (ctx.echo) ctx.writer.writeNewline();
        return;
    }
    if (name == "\"pointnofalloff\"") to[0] = to[1] = to[2] = 0;
    char map[64];
    if (frameSeen_) {
        std::snprintf(map, sizeof map, "\"shadow_%d.%03d\"", lightIndex_, currentFrame_);
    } else {
        std::snprintf(map, sizeof map, "\"shadow_%d\"", lightIndex_);
    }
    word(std::string("\"shadowname\" ") + map);
    if (ctx.echo) ctx.writer.writeNewline();

    if (!ctx.attributes.inWorld || lightIndex_ < 1) return;
    const float dx = to[0] - from[0];
    const float dy = to[1] - from[1];
    const float dz = to[2] - from[2];
    std::string lines;
    if (dx == 0 && dy == 0) {
        if (dz < 0) lines += "Rotate 180 0 1 0\n";
        lines += printed("Translate 0 0 %f\n", dz);
    } else {
        const float angle = -std::atan2(std::sqrt(dx * dx + dy * dy), dz) * 180 / kPi;
        lines += printed("Rotate %f %f %f %f\n", angle, -dy, dx, 0.0);
        lines += printed("Translate %f %f %f\n", dx, dy, dz);
    }
    const std::size_t light = static_cast<std::size_t>(lightIndex_ - 1);
    if (cameras_.size() <= light) cameras_.resize(light + 1);
    cameras_[light].push_back(std::move(lines));
}

// NAME.ri5 for the scene's name.
std::string lightsPassName(const std::string& scene) {
    return replaceExtension(scene, {".rib", ".ri4", ".ri3", ".ri2", ".ri1"}, ".ri5");
}

}  // namespace

bool runShadowPasses(BatchContext& ctx) {
    const std::string scene = ctx.shadow.sceneName;
    StreamFile& in = ctx.input;
    in.close();
    if (!openInputFile(ctx, scene)) return false;
    const std::string main = lightsPassName(scene);
    const std::size_t slash = main.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : main.substr(0, slash + 1);

    ShadowPass pass(ctx);
    bool ok = true;
    for (int n = 0; ok && n <= pass.lightCount(); ++n) {
        const std::string output =
            n == 0 ? main : directory + "shadow_" + std::to_string(n) + ".rib";
        if (output == scene) {
            // Writing it would destroy the scene still being read.
            ctx.log.printf("Cannot open %s", output.c_str());
            ok = false;
            break;
        }
        ctx.output.close();
        ctx.output.setDirection(StreamFile::Direction::Write);
        if (!ctx.output.setName(output) || !ctx.output.open()) {
            ctx.log.printf("Cannot open %s", output.c_str());
            ok = false;
            break;
        }
        ctx.writer.setOutput(&ctx.output);
        if (n > 0) in.seek(0, StreamFile::Origin::Start);
        ctx.lexer.setInput(&in);
        resetLexer(ctx);
        resetTransforms(ctx);
        ctx.attributes.attributeBlocks = true;
        resetAttributeBlocks(ctx);
        ctx.applyTransforms = true;
        ctx.echo = true;
        pass.startPass(n);
        // The depth passes write the light's camera in place of the scene's.
        if (n > 0) ctx.transforms.emitTransforms = false;
        const OutputMode mode = n == 0 ? OutputMode::ShadowLights : OutputMode::ShadowMaps;
        ConsumerInstallation installed(ctx, mode, pass);
        interpret(ctx, mode);
        if (!ctx.output.close()) ok = false;
        if (ctx.stopRequested) ok = false;
    }
    in.close();
    ctx.transforms.emitTransforms = true;
    return ok;
}

}  // namespace vorn
