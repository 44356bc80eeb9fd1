// Attribute and world blocks, object names, shading, camera and option
// statements.
#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/rib/text_util.h"
#include "core/rib/number_format.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/rib_to_rib.h"
#include "core/shading_copy.h"
#include "core/statement_args.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"
#include "core/transforms.h"

namespace vorn {
namespace {


// Used by every statement this mode neither reads nor rewrites: the keyword goes out as it came,
// followed by its parameters passed through unchanged.
void writeBack(BatchContext& ctx, const StatementEntry& entry) {
    writeKeyword(ctx, entry.rib);
    passParameters(ctx);
}

// The block stack: AttributeBegin pushes the empty-name atom, an identifier
// replaces it with the atom of its kind word, WorldBegin pushes World.
bool pushBlock(BatchContext& ctx, Atom atom) {
    // The depth is checked before the write, so on overflow the stack and its depth are left as
    // they were and the caller only gets false with a logged message.
    AttributeState& a = ctx.attributes;
    if (a.blockDepth >= AttributeState::kBlockDepth) {
        ctx.log.append("Block stack overflow");
        return false;
    }
    a.blocks[static_cast<std::size_t>(a.blockDepth++)] = atom;
    return true;
}

// On an empty stack the depth stays 0 and the global atom comes back, which endBlock() treats as a
// plain attribute block, so the consumer is not told of any block end.
Atom popBlock(BatchContext& ctx) {
    AttributeState& a = ctx.attributes;
    if (a.blockDepth <= 0) {
        ctx.log.append("--attidp which is already 0");
        return ctx.heap->wellKnown().global;
    }
    return a.blocks[static_cast<std::size_t>(--a.blockDepth)];
}

// Pops the block stack and tells the mode when an object block ends.
void endBlock(BatchContext& ctx) {
    // Only world, name and shadinggroup entries end an object block; the global atom pushed by
    // AttributeBegin ends silently.
    Atom kind = popBlock(ctx);
    const WellKnownAtoms& known = ctx.heap->wellKnown();
    if (kind == known.world || kind == known.name || kind == known.shadingGroup) {
        ctx.consumer().blockEnd(ctx, kind);
    }
}

// Saves a full copy of the current shading; callers check the shading depth first (fullStackFor()
// or beginWorld()), as no bound is checked here.
void pushShading(BatchContext& ctx) {
    AttributeState& a = ctx.attributes;
    a.shadingStack[static_cast<std::size_t>(a.shadingDepth++)] = ctx.shading;
}

// The consumer hears of the restore only when the texture atom actually differs, so leaving a
// block that kept its parent's texture costs nothing.
void popShading(BatchContext& ctx) {
    AttributeState& a = ctx.attributes;
    Atom leaving = ctx.shading.texture;
    ctx.shading = a.shadingStack[static_cast<std::size_t>(--a.shadingDepth)];
    if (ctx.shading.texture != leaving) ctx.consumer().textureChanged(ctx);
}

// The texture of the enclosing block, to tell whether a Surface changed it.
Atom enclosingTexture(const BatchContext& ctx) {
    // At depth 0 there is no enclosing block and 0 (no texture) is the answer.
    const AttributeState& a = ctx.attributes;
    return a.shadingDepth > 0 ? a.shadingStack[static_cast<std::size_t>(a.shadingDepth - 1)].texture
                              : 0;
}

// Writes the defshd lines of the object's useshd entry.
void insertShadingLines(BatchContext& ctx) {
    // Nothing is written without a current object or with echo off; the lines of the object's
    // useshd set come out in the order defineShadingLine() appended them, each on its own line at
    // the current indent.
    AtomHeap& heap = *ctx.heap;
    Atom object = ctx.currentAttributeName;
    if (object == 0 || !ctx.echo) return;
    Atom set = heap.assocget(object, keys::kUseShading);
    if (set == 0) return;
    for (ListCell c = heap.firstCell(set, keys::kShadingLines); c != 0; c = heap.nextCell(c)) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText(heap.name(heap.cellItem(c)));
        ctx.writer.writeNewline();
    }
}

// Opens the world: the camera/world split, the mode's hook, the WorldBegin
// line, and for swv-dialect files the world as the object _World.
bool beginWorld(BatchContext& ctx) {
    // The order matters: the camera/world transform split happens before the consumer's hook, and
    // the line-after and to-feet steps follow the WorldBegin line and the indent increase. Any
    // false return makes the caller set stopRequested.
    if (!worldTransformsBeforeLine(ctx)) return false;
    if (!ctx.consumer().worldBegin(ctx)) return false;
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("WorldBegin\n");
    }
    ++ctx.indentLevel;
    worldTransformsAfterLine(ctx);
    if (ctx.flags.swvInput && ctx.policy.normalisesRib) {
        writeCameraSpaceLights(ctx);
        // The rest of the file is placed by its own statements only.
        if (!ctx.flags.xform2concat) ctx.applyTransforms = false;
    }
    worldTransformsToFeet(ctx);
    // Recorded before the world's own entry is pushed, so WorldEnd truncating the block stack to
    // this depth removes the world entry and anything left open inside it.
    ctx.attributes.worldBlockDepth = ctx.attributes.blockDepth;
    if (ctx.attributes.attributeBlocks) pushBlock(ctx, ctx.heap->wellKnown().world);
    ctx.attributes.inWorld = true;
    // For swv input an implicit AttributeBegin opens the world as the object _World, with the same
    // pushes AttributeBegin makes (transform, name, shading) so its AttributeEnd can pop them in
    // step.
    if (ctx.flags.swvInput) {
        AttributeState& a = ctx.attributes;
        if (a.nameDepth >= AttributeState::kNameDepth ||
            a.shadingDepth >= AttributeState::kShadingDepth ||
            (ctx.applyTransforms && !pushTransform(ctx))) {
            return false;
        }
        if (ctx.echo) {
            ctx.writer.writeIndent(ctx.indentLevel);
            ctx.writer.writeText("AttributeBegin\n");
        }
        // The name in force before the world is kept so the matching AttributeEnd restores it.
        a.names[static_cast<std::size_t>(a.nameDepth++)] = ctx.currentAttributeName;
        pushShading(ctx);
        ++ctx.indentLevel;
        if (ctx.echo) {
            ctx.writer.writeIndent(ctx.indentLevel);
            ctx.writer.writeText("Attribute \"identifier\" \"name\" \"_World\"\n");
        }
        ctx.currentAttributeName = ctx.heap->wellKnown().underWorld;
    }
    return true;
}

// The stack a new attribute block would overflow, or null.
const char* fullStackFor(const BatchContext& ctx) {
    // The checks run in this order, so when several stacks are full the transform stack is named
    // first; the transform stack counts only while transforms are applied, and the block stack
    // only while block tracking is on.
    const AttributeState& a = ctx.attributes;
    if (ctx.applyTransforms && transformStackFull(ctx)) return "Transform";
    if (a.nameDepth >= AttributeState::kNameDepth) return "Attribute";
    if (a.attributeBlocks && a.blockDepth >= AttributeState::kBlockDepth) return "Block";
    if (a.shadingDepth >= AttributeState::kShadingDepth) return "Shading";
    return nullptr;
}

// The block stack is not checked here; popBlock() reports and survives its own underflow.
const char* emptyStackFor(const BatchContext& ctx) {
    const AttributeState& a = ctx.attributes;
    if (ctx.applyTransforms && ctx.transforms.depth <= 0) return "Transform";
    if (a.nameDepth <= 0) return "Attribute";
    if (a.shadingDepth <= 0) return "Shading";
    return nullptr;
}

}  // namespace

// identifierState 0 waits for a swv file's camera identifier, 1 means the next AttributeBegin
// opens the world, and 2 is ordinary processing; non-swv files start at 2. worldBlockDepth -1
// means no world is open.
void resetAttributeBlocks(BatchContext& ctx) {
    AttributeState& a = ctx.attributes;
    a.nameDepth = 0;
    a.blockDepth = 0;
    a.worldBlockDepth = -1;
    a.shadingDepth = 0;
    a.inWorld = false;
    ctx.identifierState = ctx.flags.swvInput ? 0 : 2;
}

// Also empties the shading stack, so a new job starts with no saved block shading.
void resetShading(BatchContext& ctx) {
    ctx.shading = ShadingState{};
    ctx.fog = FogState{};  // no job inherits the fog of the one before
    ctx.attributes.shadingDepth = 0;
}

// State 1 turns the first AttributeBegin into the world's start; beginWorld() writes its own
// AttributeBegin line, so this one's parameters are skipped. In state 0 the block is dropped
// entirely.
void attributeBeginStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.identifierState == 1) {
        // A swv-dialect file begins its world with its first block.
        ctx.identifierState = 2;
        skipParameters(ctx);
        if (!beginWorld(ctx)) ctx.stopRequested = true;
        return;
    }
    if (ctx.identifierState == 0) return skipParameters(ctx);
    // The overflow check comes before any push, so either every stack grows by one or none does,
    // keeping their depths in step for AttributeEnd.
    if (const char* full = fullStackFor(ctx)) {
        ctx.log.printf("%s stack overflow", full);
        return skipParameters(ctx);
    }
    writeKeyword(ctx, entry.rib);
    if (ctx.applyTransforms) pushTransform(ctx);
    passParameters(ctx);
    AttributeState& a = ctx.attributes;
    a.names[static_cast<std::size_t>(a.nameDepth++)] = ctx.currentAttributeName;
    // The global atom marks a plain block; a later identifier in this block replaces it with its
    // kind.
    if (a.attributeBlocks) pushBlock(ctx, ctx.heap->wellKnown().global);
    pushShading(ctx);
    ++ctx.indentLevel;
    beginPart(ctx);
}

// Undoes AttributeBegin in reverse: part and consumer first, then block, transform, indent, name
// and shading. The indent drops before the line is written so AttributeEnd lines up with its
// AttributeBegin.
void attributeEndStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (const char* empty = emptyStackFor(ctx)) {
        ctx.log.printf("%s stack underflow", empty);
        return skipParameters(ctx);
    }
    AttributeState& a = ctx.attributes;
    endPart(ctx);
    ctx.consumer().attributeEnd(ctx);
    if (a.attributeBlocks) endBlock(ctx);
    if (ctx.applyTransforms) popTransform(ctx);
    --ctx.indentLevel;
    writeKeyword(ctx, entry.rib);
    passParameters(ctx);
    ctx.currentAttributeName = a.names[static_cast<std::size_t>(--a.nameDepth)];
    // Shading is restored last, so a textureChanged() notification sees the name and transform of
    // the enclosing block.
    popShading(ctx);
}

// Only an Attribute whose first token is "identifier" is handled here; the token is peeked and put
// back, and every other attribute is written back unchanged.
void attributeStatement(BatchContext& ctx, const StatementEntry& entry) {
    Token first = ctx.lexer.nextToken();
    if (first) ctx.lexer.ungetToken();
    if (!first.is(TokenKind::String) || first.text() != "\"identifier\"") return writeBack(ctx, entry);

    // The parameters are captured with echo off so the line can be rewritten, or dropped, from the
    // captured tokens afterwards.
    bool saved = ctx.echo;
    ctx.echo = false;
    ctx.captureIdentifier = true;
    if (ctx.identifierState == 0) {
        // The camera's identifier in a swv-dialect file is dropped.
        passParameters(ctx);
        ctx.captureIdentifier = false;
        ctx.echo = saved;
        ctx.identifierState = 1;
        return;
    }
    AttributeState& a = ctx.attributes;
    // The block's current entry (global from AttributeBegin or an earlier identifier's kind) is
    // popped so the pushed kind below replaces it rather than stacking on top.
    if (a.attributeBlocks) endBlock(ctx);
    passParameters(ctx);
    ctx.captureIdentifier = false;
    ctx.echo = saved;

    const IdentifierCapture& captured = ctx.capture;
    // With block tracking on, identifiers are written only when the policy asks; an object marked
    // shadow-excluded is dropped as well when the policy drops such objects.
    bool writes = !a.attributeBlocks || ctx.policy.writesIdentifiers;
    if (ctx.policy.dropsShadowExcluded && ctx.currentAttributeName != 0 &&
        ctx.heap->assocget(ctx.currentAttributeName, keys::kShadowExcluded) != 0) {
        writes = false;
    }
    if (ctx.echo && writes) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("Attribute");
        for (const std::string& token : captured.tokens) {
            ctx.writer.writeChar(' ');
            ctx.writer.writeText(token);
        }
        ctx.writer.writeNewline();
    }
    // slot(1) is the kind word with its quotes, such as "\"name\"", interned as the block's kind
    // so endBlock() can tell object blocks apart.
    if (a.attributeBlocks) pushBlock(ctx, ctx.heap->intern(captured.slot(1)));
    if (captured.slot(1) == "\"name\"" || captured.slot(1) == "\"shadinggroup\"") {
        ctx.consumer().objectNamed(ctx);
    }
    // The shading lines of the object's useshd set follow its identifier line, before the
    // consumer's identifier hook runs.
    if (ctx.policy.normalisesRib) insertShadingLines(ctx);
    ctx.consumer().identifier(ctx);
}

void worldBeginStatement(BatchContext& ctx, const StatementEntry&) {
    // The parameters are always consumed; in a swv file the world already began with its first
    // AttributeBegin, so this WorldBegin is ignored.
    skipParameters(ctx);
    if (ctx.flags.swvInput) return;  // the world began with the first block
    if (!beginWorld(ctx)) ctx.stopRequested = true;
}

void worldEndStatement(BatchContext& ctx, const StatementEntry& entry) {
    // When the world transforms cannot be closed the statement is skipped whole, leaving the world
    // state and block stack untouched.
    if (!worldTransformsEnd(ctx)) return skipParameters(ctx);
    AttributeState& a = ctx.attributes;
    // The world's entry on the block stack, and any block left open inside
    // the world, end with it.
    if (a.worldBlockDepth >= 0 && a.blockDepth > a.worldBlockDepth) a.blockDepth = a.worldBlockDepth;
    a.worldBlockDepth = -1;
    a.inWorld = false;
    // A failing consumer stops the batch, but the WorldEnd line is still written so the output
    // stays balanced.
    if (!ctx.consumer().worldEnd(ctx)) ctx.stopRequested = true;
    --ctx.indentLevel;
    writeKeyword(ctx, entry.rib);
    passParameters(ctx);
}

void colorStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.consumer().skipsShading(ctx)) return skipParameters(ctx);
    float v[3] = {0, 0, 0};
    // Three numbers, bracketed or not, are needed; with fewer nothing is stored or written.
    if (readNumbers(ctx.lexer, v, 3, Brackets::Optional) < 3) return reportTooFewParameters(ctx, entry.rib);
    // Stored even when not echoing, since the consumer reads the colour from the shading state.
    ctx.shading.color = {v[0], v[1], v[2]};
    if (ctx.echo && ctx.policy.writesCameraAndShading) {
        writeKeyword(ctx, entry.rib);
        // "[" then "%f " three times and "]".
        char text[64];
        ctx.writer.writeText(" [");
        for (float value : v) {
            // Each component is written in fixed six-decimal form with a trailing space, so 0.5
            // becomes "0.500000 ".
            ctx.writer.writeText(std::string_view(text, formatFixed6(text, value)));
            ctx.writer.writeChar(' ');
        }
        ctx.writer.writeText("]\n");
    }
}

void passThroughAttribute(BatchContext& ctx, const StatementEntry& entry) { writeBack(ctx, entry); }

void opacityStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.consumer().skipsShading(ctx)) return skipParameters(ctx);
    writeBack(ctx, entry);
}

void declarationStatement(BatchContext& ctx, const StatementEntry& entry) {
    // The consumer gets the first chance; only a declaration it does not take is written back.
    if (!ctx.consumer().declaration(ctx, entry)) writeBack(ctx, entry);
}

void sidesStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.consumer().skipsShading(ctx)) return skipParameters(ctx);
    // In swv input the value is read and thrown away and "Sides 2" is written in its place.
    if (!ctx.flags.swvInput) return writeBack(ctx, entry);
    skipParameters(ctx);
    if (ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("Sides 2\n");
    }
}

void surfaceStatement(BatchContext& ctx, const StatementEntry& entry) {
    // Precedence: skipped shading, then reading the surface, then dropping it when camera and
    // shading lines are not written, else written back.
    if (ctx.consumer().skipsShading(ctx)) return skipParameters(ctx);
    if (ctx.policy.readsSurfaces) return readSurface(ctx);
    if (!ctx.policy.writesCameraAndShading) return skipParameters(ctx);
    writeBack(ctx, entry);
}

void textureCoordinatesStatement(BatchContext& ctx, const StatementEntry& entry) {
    if (ctx.policy.readsTextureCoordinates) {
        // The current corners prefill the buffer, but on a short read the statement is reported
        // and nothing is stored, so the corners never change partially.
        float v[8];
        for (int i = 0; i < 8; ++i) v[i] = ctx.shading.corners[static_cast<std::size_t>(i)];
        if (readNumbers(ctx.lexer, v, 8, Brackets::Optional) < 8) return reportTooFewParameters(ctx, entry.rib);
        for (int i = 0; i < 8; ++i) ctx.shading.corners[static_cast<std::size_t>(i)] = v[i];
        return;
    }
    writeBack(ctx, entry);
}

void atmosphereStatement(BatchContext& ctx, const StatementEntry& entry) {
    Token shader = ctx.lexer.nextToken();
    if (shader) ctx.lexer.ungetToken();
    // Only a "fog" atmosphere under a fog-reading policy is consumed; any other shader, or any
    // shader under another policy, is written back with its parameters.
    if (!ctx.policy.readsFog || shader.text() != "\"fog\"") return writeBack(ctx, entry);
    // The peeked shader token is consumed now that it is known to be fog.
    ctx.lexer.nextToken();
    ctx.fog.on = true;
    // Each fog statement resets the distance to 1 before its parameters; the background colour
    // keeps its earlier components when fewer than three values are given.
    ctx.fog.distance = 1;
    readParameterList(ctx.lexer, [&](std::string_view name) {
        if (name == "background") {
            float c[3] = {ctx.fog.color[0], ctx.fog.color[1], ctx.fog.color[2]};
            int n = readNumericValue(ctx.lexer, c, 3);
            ctx.fog.color = {c[0], c[1], c[2]};
            // A read that succeeds counts as handled even when it yields fewer than three values.
            return n >= 0;
        }
        if (name == "distance") return readNumericValue(ctx.lexer, &ctx.fog.distance, 1) >= 0;
        return false;
    });
}

void makeTextureStatement(BatchContext& ctx, const StatementEntry& entry) {
    // A normalising policy passes MakeTexture through; otherwise it is read into the texture table
    // and not written.
    if (ctx.policy.normalisesRib) return writeBack(ctx, entry);
    std::string fields[4];
    int read = 0;
    // Up to four leading strings are read: picture, texture, s wrap and t wrap; the first
    // non-string token is put back and the rest of the statement skipped.
    for (; read < 4; ++read) {
        Token t = ctx.lexer.nextToken();
        if (!t.is(TokenKind::String)) {
            if (t) ctx.lexer.ungetToken();
            break;
        }
        fields[read].assign(t.text());
    }
    skipParameters(ctx);
    if (read < 2) return reportTooFewParameters(ctx, entry.rib);
    // Only the picture and texture names lose their quotes; the wrap modes are stored as they
    // came.
    defineTexture(ctx, withoutQuotes(fields[0]), withoutQuotes(fields[1]), fields[2], fields[3],
                  ctx.policy.listsTexturesForFrames);
}

void projectionStatement(BatchContext& ctx, const StatementEntry& entry) {
    bool writes = ctx.echo && ctx.policy.writesCameraAndShading;
    if (writes) writeKeyword(ctx, entry.rib);
    bool inside = false;
    bool fovNext = false;
    // Tokens are copied verbatim; the loop ends at the first non-parameter token outside brackets,
    // which is put back for the next statement.
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        if (!inside && !isParameterToken(t)) {
            ctx.lexer.ungetToken();
            break;
        }
        if (t.is(TokenKind::OpenBracket)) {
            inside = true;
        } else if (t.is(TokenKind::CloseBracket)) {
            inside = false;
        } else if (fovNext && !t.isBracket()) {
            scanFloat(t.text(), ctx.camera.fieldOfView);
            fovNext = false;
        } else if (!inside) {
            // A string outside brackets naming fov makes the next non-bracket token the field of
            // view: "perspective" "fov" [45] sets fieldOfView to 45.
            fovNext = t.is(TokenKind::String) && parameterName(t.text()) == "fov";
        }
        if (writes) {
            ctx.writer.writeChar(' ');
            ctx.writer.writeText(t.text());
        }
    }
    if (writes) ctx.writer.writeNewline();
    // The consumer hears of the projection even when nothing is written.
    ctx.consumer().projectionChanged(ctx);
}

void clippingStatement(BatchContext& ctx, const StatementEntry& entry) {
    float v[2] = {0, 0};
    if (readNumbers(ctx.lexer, v, 2, Brackets::None) < 2) return reportTooFewParameters(ctx, entry.rib);
    // Only the far plane is kept; the near value is read but not stored.
    ctx.camera.farClipping = v[1];
    if (ctx.echo && ctx.policy.writesCameraAndShading) {
        writeKeyword(ctx, entry.rib);
        ctx.writer.writeFloats(v, 2);
    }
}

void screenWindowStatement(BatchContext& ctx, const StatementEntry& entry) {
    float v[4] = {0, 0, 0, 0};
    if (readNumbers(ctx.lexer, v, 4, Brackets::Optional) < 4) return reportTooFewParameters(ctx, entry.rib);
    CameraValues& c = ctx.camera;
    c.screenLeft = v[0];
    c.screenRight = v[1];
    c.screenBottom = v[2];
    c.screenTop = v[3];
    // A window without width has no aspect; the previous one stays.
    if (v[1] != v[0]) c.frameAspect = (v[3] - v[2]) / (v[1] - v[0]);
    // Unlike Color, Clipping and Projection, the window is written whenever echo is on, whatever
    // the policy.
    if (ctx.echo) {
        writeKeyword(ctx, entry.rib);
        ctx.writer.writeFloats(v, 4);
    }
}

namespace {

// The lighting coefficients and surface model a shader name sets, with the
// fur defaults of the fur shaders.
void applyShader(ShadingState& sh, std::string_view shader) {
    // The names are compared with their quotes, as the Surface token keeps them; "constant"
    // changes only the model and keeps the earlier coefficients, and an unknown or empty name
    // gives matte with 0, 0.8 and 0.2.
    auto lighting = [&](float ks, float kd, float ka, int model) {
        sh.ks = ks;
        sh.kd = kd;
        sh.ka = ka;
        sh.model = model;
    };
    auto fur = [&] {
        sh.furLength = 0.5f;
        sh.furWidth = 0.05f;
        sh.furAngle = 45;
        sh.furDensity = {60, 30};
    };
    if (shader == "\"constant\"") {
        sh.model = kModelConstant;
    } else if (shader == "\"plastic\"") {
        lighting(0.5f, 0.5f, 1, kModelPlastic);
    } else if (shader == "\"pict_map\"") {
        lighting(0, 1, 1, kModelTexture);
        // The picture-mapping flag is cleared by readSurface() before this runs, so only pict_map
        // leaves it set.
        sh.flags |= kShadingPictureMapping;
    } else if (shader == "\"texmap\"") {
        lighting(0, 1, 1, kModelTexture);
    } else if (shader == "\"paintedplastic\"") {
        lighting(0.5f, 0.5f, 1, kModelTexture);
    } else if (shader == "\"V8PlasticFur\"") {
        lighting(0.5f, 0.5f, 1, kModelPlasticFur);
        fur();
    } else if (shader == "\"V8PaintedPlasticFur\"") {
        lighting(0.5f, 0.5f, 1, kModelPaintedPlasticFur);
        fur();
    } else {
        lighting(0, 0.8f, 0.2f, kModelMatte);
    }
}

// The surface's parameters: coefficients, fur, the texture mapping and the
// texture's name (after any "|"), returned; others are skipped.
std::string readSurfaceParameters(RibLexer& lexer, ShadingState& sh) {
    // A later texture-name parameter replaces an earlier one; an empty string value leaves the
    // earlier name in place.
    std::string textureName;
    readParameterList(lexer, [&](std::string_view name) {
        float v[2] = {0, 0};
        if (name == "Ks" || name == "Kd" || name == "Ka" || name == "FurLength" ||
            name == "FurWidth" || name == "FurAngle") {
            float* target = name == "Ks"          ? &sh.ks
                            : name == "Kd"        ? &sh.kd
                            : name == "Ka"        ? &sh.ka
                            : name == "FurLength" ? &sh.furLength
                            : name == "FurWidth"  ? &sh.furWidth
                                                  : &sh.furAngle;
            return readNumericValue(lexer, target, 1) >= 0;
        }
        if (name == "FurDensity") {
            v[0] = sh.furDensity[0];
            int n = readNumericValue(lexer, v, 2);
            // One value sets both densities.
            sh.furDensity = {v[0], n >= 2 ? v[1] : v[0]};
            return n >= 0;
        }
        if (name == "maptype" || name == "Projection") {
            int n = readNumericValue(lexer, v, 1);
            // The mapping changes only when exactly one value was read; a read of no values is
            // accepted and ignored.
            if (n != 1) return n >= 0;
            int code = truncateToInt(v[0]);
            if (name == "maptype") {
                sh.mapping = code;
            } else {
                // Projection codes fold onto mappings: 3 and 7 give 2, 4 and 8 give 1, 10 gives 3,
                // anything else 0; maptype is taken as is.
                sh.mapping = (code == 3 || code == 7) ? 2 : (code == 4 || code == 8) ? 1 : code == 10 ? 3 : 0;
            }
            return true;
        }
        if (name == "ColorName" || name == "texname" || name == "texturename") {
            std::string value;
            if (!readStringValue(lexer, value)) return false;
            if (value.empty()) return true;
            std::string_view text = withoutQuotes(value);
            // Only the text after the last "|" is kept, so "lib|wood" names the texture wood.
            if (std::size_t bar = text.rfind('|'); bar != std::string_view::npos) text.remove_prefix(bar + 1);
            textureName.assign(text);
            return true;
        }
        return false;
    });
    return textureName;
}

// The picture file of a texture: the one MakeTexture gave it (with its wrap
// modes), else the texture's own name with ".tx", ".tex", ".pct" or ".pic"
// made ".bmp"; relative to the scene's folder.
std::string texturePictureFile(BatchContext& ctx, const std::string& textureName, Atom& sWrap, Atom& tWrap) {
    // The wrap atoms are set only when MakeTexture defined the texture; otherwise they keep what
    // the caller passed in.
    AtomHeap& heap = *ctx.heap;
    Atom texture = heap.find(textureName);
    Atom picture = texture != 0 ? heap.assocget(texture, keys::kTexturePicture) : 0;
    std::string file;
    if (picture != 0) {
        file.assign(heap.name(picture));
        sWrap = heap.assocget(texture, keys::kTextureSWrap);
        tWrap = heap.assocget(texture, keys::kTextureTWrap);
    } else {
        file = textureName;
        // The suffix test ignores case, so "wood.TEX" becomes "wood.bmp"; other names stay as they
        // are.
        if (endsWithIgnoringCase(file, ".tx")) {
            file.replace(file.size() - 3, 3, ".bmp");
        } else if (endsWithIgnoringCase(file, ".tex") || endsWithIgnoringCase(file, ".pct") ||
                   endsWithIgnoringCase(file, ".pic")) {
            file.replace(file.size() - 4, 4, ".bmp");
        }
    }
    // ctx.names.outputDir is prepended as it stands; no separator is added here.
    return ctx.names.outputDir + file;
}

// Has the consumer load the surface's picture, placed on the unit square for
// "pict_map", and sets the wrap modes. False when it cannot be loaded.
bool loadTexturePicture(BatchContext& ctx, Atom sWrap, Atom tWrap) {
    ShadingState& sh = ctx.shading;
    bool loaded;
    // The placement is multiplied onto the current matrix only for the duration of the load, then
    // the saved matrix is put back, so later geometry is unaffected.
    if (sh.flags & kShadingPictureMapping) {
        // The picture spans the unit square: y negated, moved by (-0.5, 0.5).
        Mat4 placement = identityMatrix();
        placement[5] = -1;
        placement[12] = -0.5f;
        placement[13] = 0.5f;
        Mat4 saved = ctx.transforms.currentMatrix;
        ctx.transforms.currentMatrix = matMul(placement, saved);
        loaded = ctx.consumer().loadSurfacePicture(ctx, ctx.surfaceTexture);
        ctx.transforms.currentMatrix = saved;
    } else {
        loaded = ctx.consumer().loadSurfacePicture(ctx, ctx.surfaceTexture);
    }
    const WellKnownAtoms& known = ctx.heap->wellKnown();
    // clamp gives 1, black gives 2, and anything else, including no wrap at all, gives 0; the
    // codes are set even when loading failed.
    auto wrapCode = [&](Atom wrap) { return wrap == known.clamp ? 1 : wrap == known.black ? 2 : 0; };
    sh.wrapS = wrapCode(sWrap);
    sh.wrapT = wrapCode(tWrap);
    return loaded;
}

}  // namespace

void readSurface(BatchContext& ctx) {
    ShadingState& sh = ctx.shading;
    Token nameToken = ctx.lexer.nextToken();
    std::string shader;
    if (nameToken.is(TokenKind::String)) {
        shader.assign(nameToken.text());
    } else if (nameToken) {
        ctx.lexer.ungetToken();
    }
    // Texture, mapping (default 3) and the picture flag are reset before the shader and
    // parameters, so nothing carries over from an earlier Surface.
    ctx.surfaceTexture.clear();
    sh.mapping = 3;
    sh.flags &= ~kShadingPictureMapping;
    applyShader(sh, shader);

    Atom sWrap = 0;
    Atom tWrap = 0;
    const std::string textureName = readSurfaceParameters(ctx.lexer, sh);
    if (!textureName.empty()) ctx.surfaceTexture = texturePictureFile(ctx, textureName, sWrap, tWrap);
    // The texture atom is interned from the full picture path, so two texture names that resolve
    // to the same file count as the same texture.
    sh.texture = ctx.surfaceTexture.empty() ? 0 : ctx.heap->intern(ctx.surfaceTexture);
    // The comparison is against the enclosing block's texture, not the previous Surface in this
    // block.
    if (sh.texture != enclosingTexture(ctx)) ctx.consumer().textureChanged(ctx);

    if (sh.model != kModelTexture && sh.model != kModelPaintedPlasticFur) return;
    // Texture models are offset by the mapping, 0 to 3, so each mapping gets its own model number;
    // painted plastic fur keeps its model.
    if (sh.model == kModelTexture) sh.model += sh.mapping;
    // A textured shader with no texture name falls back to matte and loads nothing.
    if (ctx.surfaceTexture.empty()) {
        sh.model = kModelMatte;
        return;
    }
    // A picture that cannot be loaded stops the batch.
    if (!loadTexturePicture(ctx, sWrap, tWrap)) ctx.stopRequested = true;
}

void defineShadingLine(BatchContext& ctx, std::string_view setName, std::string_view line) {
    AtomHeap& heap = *ctx.heap;
    Atom set = heap.intern(setName);
    Atom text = heap.intern(withoutQuotes(line));
    // Lines are appended, so a set keeps every line in definition order, duplicates included, for
    // insertShadingLines() to write.
    if (set != 0 && text != 0) heap.assocappend(set, keys::kShadingLines, text);
}

void useShading(BatchContext& ctx, std::string_view object, std::string_view setName) {
    AtomHeap& heap = *ctx.heap;
    Atom o = heap.intern(object);
    Atom set = heap.intern(setName);
    // A later useshd for the same object replaces the set named earlier.
    if (o != 0) heap.assocset(o, keys::kUseShading, set);
}

void copyShading(BatchContext& ctx, std::string_view object, std::string_view source) {
    AtomHeap& heap = *ctx.heap;
    Atom o = heap.intern(object);
    // An empty source makes the object its own shading source.
    Atom s = source.empty() ? o : heap.intern(source);
    if (o == 0 || s == 0) return;
    heap.assocset(o, keys::kCopyShadeSource, s);
    // The source is marked as wanted so its shading is kept for the objects that copy it.
    heap.assocset(s, keys::kCopyShadeWanted, 1);
}

void defineTexture(BatchContext& ctx, std::string_view picture, std::string_view texture,
                   std::string_view sWrap, std::string_view tWrap, bool listOnWorld) {
    AtomHeap& heap = *ctx.heap;
    Atom t = heap.intern(texture);
    if (t == 0) return;
    // A later definition of the same texture replaces its picture and both wrap modes; an empty
    // wrap stores 0, which loadTexturePicture() turns into code 0.
    heap.assocset(t, keys::kTexturePicture, heap.intern(picture));
    heap.assocset(t, keys::kTextureSWrap, sWrap.empty() ? 0 : heap.intern(sWrap));
    heap.assocset(t, keys::kTextureTWrap, tWrap.empty() ? 0 : heap.intern(tWrap));
    if (listOnWorld) heap.assocappend(heap.wellKnown().world, keys::kWorldTextures, t);
}

}  // namespace vorn
