// Rotate, Scale, Translate, ConcatTransform, Transform, Identity,
// TransformBegin, TransformEnd and CoordinateSystem, and the matrix state they
// share with the attribute and world blocks.
#include "core/batch_context.h"
#include "core/rib/number_format.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/statement_handlers.h"
#include "core/statement_table.h"
#include "core/transforms.h"

namespace vorn {
namespace {

// Handlers write nothing of the transforms while emitTransforms is off.
class EchoGuard {
public:
    // Saves ctx.echo and clears it only while emitTransforms is off, so the handler still reads
    // and applies its statement while the writers that test echo stay quiet. The destructor puts
    // the saved value back on every return path, including the early returns after a parse error.
    explicit EchoGuard(BatchContext& ctx) : ctx_(ctx), saved_(ctx.echo) {
        if (!ctx.transforms.emitTransforms) ctx.echo = false;
    }
    ~EchoGuard() { ctx_.echo = saved_; }
    EchoGuard(const EchoGuard&) = delete;
    EchoGuard& operator=(const EchoGuard&) = delete;

private:
    BatchContext& ctx_;
    bool saved_;
};

// The form every transform takes while transforms are not applied.
void passThrough(BatchContext& ctx, const StatementEntry& entry) {
    // Used when applyTransforms is off: the keyword goes out in its canonical spelling and
    // passParameters copies the arguments with the table's values-per-line layout, leaving the CTM
    // untouched.
    writeKeyword(ctx, entry.rib);
    ctx.valuesPerLine = entry.valuesPerLine;
    passParameters(ctx);
}

// Reads "[", sixteen numbers and "]". Reports a missing or broken matrix in
// the statement's name and returns false; a broken one is consumed.
bool readMatrix(BatchContext& ctx, std::string_view name, Mat4& m) {
    // A first token other than "[" is put back so the next statement starts with it; at end of
    // input there is nothing to put back.
    RibLexer& lexer = ctx.lexer;
    Token open = lexer.nextToken();
    if (!open.is(TokenKind::OpenBracket)) {
        if (open) lexer.ungetToken();
        ctx.log.printf("%.*s has no matrix!", static_cast<int>(name.size()), name.data());
        return false;
    }
    // `read` counts every value up to "]", but only the first sixteen are stored. A matrix of
    // twelve or seventeen values reaches "]" with read != 16 and is reported as broken after being
    // consumed. Elements not read keep what the caller put in m.
    int read = 0;
    for (;;) {
        Token t = lexer.nextToken();
        if (!t) break;
        if (t.is(TokenKind::CloseBracket)) {
            if (read == 16) return true;
            break;
        }
        // A bracket or a word that cannot be a parameter ends the matrix early and is put back for
        // the statement loop.
        if (t.isBracket() || !isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        if (read < 16) scanFloat(t.text(), m[static_cast<std::size_t>(read)]);
        ++read;
    }
    ctx.log.printf("%.*s has broken matrix!", static_cast<int>(name.size()), name.data());
    return false;
}

// Does nothing while echo is off; otherwise writes the keyword at the current indent followed by
// the bracketed block.
void writeMatrixStatement(BatchContext& ctx, std::string_view keyword, const Mat4& m) {
    if (!ctx.echo) return;
    ctx.writer.writeIndent(ctx.indentLevel);
    ctx.writer.writeText(keyword);
    writeMatrixBlock(ctx, m);
}

}  // namespace

// Also clears leftHandReported, so "Original world was left-hand" is logged at most once between
// resets, and drops every open FrameBegin record.
void resetTransforms(BatchContext& ctx) {
    TransformState& t = ctx.transforms;
    t.emitTransforms = true;
    t.depth = 0;
    t.currentMatrix = identityMatrix();
    t.cameraMatrix = identityMatrix();
    t.leftHandedWorld = false;
    t.feetWorld = false;
    t.leftHandReported = false;
    t.writtenCameraDiffers = false;
    t.frames.clear();
}

bool transformStackFull(const BatchContext& ctx) {
    return ctx.transforms.depth >= TransformState::kStackDepth;
}

bool pushTransform(BatchContext& ctx) {
    TransformState& t = ctx.transforms;
    if (t.depth >= TransformState::kStackDepth) {
        ctx.log.append("Transform stack overflow");
        return false;
    }
    // The flag of the new entry is cleared before the push. beginPart sets it afterwards for
    // TransformBegin and AttributeBegin, so an entry pushed by WorldBegin never closes a part.
    // depth is raised after the store, so it counts the filled entries, 0 to kStackDepth.
    t.partPushed[static_cast<std::size_t>(t.depth)] = false;
    t.stack[static_cast<std::size_t>(t.depth++)] = t.currentMatrix;
    return true;
}

void beginPart(BatchContext& ctx) {
    TransformState& t = ctx.transforms;
    // The top entry is the one just pushed by the calling block. Without applyTransforms nothing
    // is pushed and the consumer is told of every part.
    if (ctx.applyTransforms && t.depth > 0) t.partPushed[static_cast<std::size_t>(t.depth - 1)] = true;
    ctx.consumer().partBegin(ctx);
}

void endPart(BatchContext& ctx) {
    const TransformState& t = ctx.transforms;
    // With applyTransforms, partEnd is passed on only when the top entry was marked by beginPart;
    // without it, every end is passed on.
    if (ctx.applyTransforms &&
        (t.depth <= 0 || !t.partPushed[static_cast<std::size_t>(t.depth - 1)])) {
        return;
    }
    ctx.consumer().partEnd(ctx);
}

bool popTransform(BatchContext& ctx) {
    TransformState& t = ctx.transforms;
    if (t.depth <= 0) {
        ctx.log.append("Transform stack underflow");
        return false;
    }
    // The pre-decrement reads the entry just below the old depth, the one the matching push
    // stored.
    t.currentMatrix = t.stack[static_cast<std::size_t>(--t.depth)];
    return true;
}

void writeMatrixBlock(BatchContext& ctx, const Mat4& m) {
    RibWriter& w = ctx.writer;
    w.writeText(" [\n");
    // Row k of the matrix is elements 4k to 4k+3; each row goes out on its own line, one indent
    // level deeper than the closing "]".
    for (int row = 0; row < 4; ++row) {
        w.writeIndent(ctx.indentLevel + 1);
        const float* r = &m[static_cast<std::size_t>(row * 4)];
        // "%f " four times: the leading blank of the first value is dropped.
        char text[64];
        for (int k = 0; k < 4; ++k) {
            // formatFixed6 fills text and returns its length; each value is followed by a blank,
            // the last one included.
            w.writeText(std::string_view(text, formatFixed6(text, r[k])));
            w.writeChar(' ');
        }
        w.writeNewline();
    }
    w.writeIndent(ctx.indentLevel);
    w.writeText("]\n");
}

bool worldTransformsBeforeLine(BatchContext& ctx) {
    TransformState& t = ctx.transforms;
    // Both world flags are cleared first, so they describe only the world being begun.
    t.leftHandedWorld = false;
    t.feetWorld = false;
    ctx.currentAttributeName = ctx.heap->wellKnown().world;
    // The full-stack test comes before any line is written or the matrix is touched, so a refused
    // WorldBegin writes nothing and leaves the CTM as it was.
    if (ctx.applyTransforms && transformStackFull(ctx)) {
        ctx.log.append("Transform stack overflow");
        return false;
    }
    // The camera as it stands is what WorldEnd restores, so that every world
    // of a file is placed as it would be if it were the only one.
    if (ctx.applyTransforms) pushTransform(ctx);
    // Lines are written only when echo is on and transforms are emitted; the matrix changes below
    // happen regardless of both.
    const bool writes = ctx.echo && t.emitTransforms;
    if (ctx.flags.inches2feet) {
        t.feetWorld = true;
        if (writes) {
            ctx.writer.writeIndent(ctx.indentLevel);
            ctx.writer.writeText("Scale 12 12 12\n");
        }
        if (ctx.applyTransforms) {
            // Indices 0–2, 4–6 and 8–10 are the upper-left 3×3 block; column 3 and the translation
            // row 12–14 are not scaled. So a camera translated by (1, 2, 3) keeps that translation
            // while its axes grow twelvefold.
            for (int i = 0; i < 11; ++i) {
                if (i % 4 != 3) t.currentMatrix[static_cast<std::size_t>(i)] *= 12.0f;
            }
        }
    }
    if (!ctx.applyTransforms) return true;
    // A positive determinant of the upper 3×3 block is taken as a left-handed world. The camera
    // then gets a z flip premultiplied and the world starts from the flip itself, which
    // worldTransformsAfterLine mirrors in the written file with a second "Scale 1 1 -1" after the
    // WorldBegin line.
    if (upperDeterminant(t.currentMatrix) > 0) {
        if (!t.leftHandReported) ctx.log.append("Original world was left-hand");
        t.leftHandReported = true;
        t.cameraMatrix = matMul(scaleMatrix(1, 1, -1), t.currentMatrix);
        t.currentMatrix = scaleMatrix(1, 1, -1);
        t.leftHandedWorld = true;
        if (writes) {
            ctx.writer.writeIndent(ctx.indentLevel);
            ctx.writer.writeText("Scale 1 1 -1\n");
        }
    } else {
        // Otherwise the whole CTM becomes the camera and the world starts from identity.
        t.cameraMatrix = t.currentMatrix;
        t.currentMatrix = identityMatrix();
    }
    return true;
}

// The pop brings back the camera CTM pushed by worldTransformsBeforeLine. writtenCameraDiffers is
// set only if Scale lines were actually written for this world, so settleWrittenCamera has
// something to undo.
bool worldTransformsEnd(BatchContext& ctx) {
    TransformState& t = ctx.transforms;
    if (ctx.applyTransforms && !popTransform(ctx)) return false;
    t.writtenCameraDiffers = ctx.echo && t.emitTransforms && (t.leftHandedWorld || t.feetWorld);
    return true;
}

void settleWrittenCamera(BatchContext& ctx, bool frameEnd) {
    TransformState& t = ctx.transforms;
    if (!t.writtenCameraDiffers) return;
    // The flag is cleared before any early return, so the undo is tried for one statement only;
    // while echo is off nothing is written for it.
    t.writtenCameraDiffers = false;
    // A FrameEnd that restores the camera needs no undo.
    if (frameEnd && !t.frames.empty() && t.frames.back() == TransformState::Frame::SavedTransform) return;
    if (!ctx.echo) return;
    // Each line is the inverse of one written before WorldBegin: the z flip is its own inverse,
    // and 0.083333 stands for 1/12, undoing "Scale 12 12 12".
    if (t.leftHandedWorld) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("Scale 1 1 -1\n");
    }
    if (t.feetWorld) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("Scale 0.083333 0.083333 0.083333\n");
    }
}

void worldTransformsAfterLine(BatchContext& ctx) {
    // Tests only echo and leftHandedWorld, and leftHandedWorld is set only with applyTransforms.
    if (ctx.transforms.leftHandedWorld && ctx.echo) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText("Scale 1 1 -1\n");
    }
}

void worldTransformsToFeet(BatchContext& ctx) {
    if (!ctx.flags.inches2feet) return;
    TransformState& t = ctx.transforms;
    // Divides the same nine elements of the world CTM, taken after the camera split, by 12, the
    // factor by which the camera was scaled before the WorldBegin line.
    if (ctx.echo && t.emitTransforms) {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writef("Scale %s %s %s\n", "0.083333", "0.083333", "0.083333");
    }
    if (ctx.applyTransforms) {
        for (int i = 0; i < 11; ++i) {
            if (i % 4 != 3) t.currentMatrix[static_cast<std::size_t>(i)] *= 1.0f / 12.0f;
        }
    }
}

void rotateStatement(BatchContext& ctx, const StatementEntry& entry) {
    EchoGuard guard(ctx);
    // Without applyTransforms the statement is copied as written; the guard still holds echo off
    // while emitTransforms is off.
    if (!ctx.applyTransforms) return passThrough(ctx, entry);
    float v[4] = {0, 0, 0, 0};
    // With fewer than four numbers the statement is reported, and neither the CTM nor the output
    // changes.
    if (readNumbers(ctx.lexer, v, 4, Brackets::None) < 4) return reportTooFewParameters(ctx, entry.rib);
    TransformState& t = ctx.transforms;
    // New transforms are premultiplied: with row vectors, a point passes through the rotation
    // before the older CTM. The values written are the parsed floats, not the input text.
    t.currentMatrix = matMul(rotationMatrix(v[0], v[1], v[2], v[3]), t.currentMatrix);
    if (ctx.echo) {
        writeKeyword(ctx, entry.rib);
        ctx.writer.writeFloats(v, 4);
    }
}

void scaleStatement(BatchContext& ctx, const StatementEntry& entry) {
    EchoGuard guard(ctx);
    if (!ctx.applyTransforms) return passThrough(ctx, entry);
    float v[3] = {0, 0, 0};
    if (readNumbers(ctx.lexer, v, 3, Brackets::None) < 3) return reportTooFewParameters(ctx, entry.rib);
    Mat4& m = ctx.transforms.currentMatrix;
    // Multiplying row r by v[r] equals premultiplying by the diagonal scale matrix without a full
    // product; for example, Scale 2 1 1 doubles elements 0–3 only.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) m[static_cast<std::size_t>(row * 4 + col)] *= v[row];
    }
    if (ctx.echo) {
        writeKeyword(ctx, entry.rib);
        ctx.writer.writeFloats(v, 3);
    }
}

void translateStatement(BatchContext& ctx, const StatementEntry& entry) {
    EchoGuard guard(ctx);
    if (!ctx.applyTransforms) return passThrough(ctx, entry);
    float v[3] = {0, 0, 0};
    if (readNumbers(ctx.lexer, v, 3, Brackets::None) < 3) return reportTooFewParameters(ctx, entry.rib);
    Mat4& m = ctx.transforms.currentMatrix;
    for (int col = 0; col < 4; ++col) {
        std::size_t c = static_cast<std::size_t>(col);
        // Adds v0·row0 + v1·row1 + v2·row2 to the translation row, which is premultiplication by a
        // translation; from identity, Translate 1 2 3 sets elements 12–14 to 1, 2 and 3.
        m[12 + c] += v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c];
    }
    if (ctx.echo) {
        writeKeyword(ctx, entry.rib);
        ctx.writer.writeFloats(v, 3);
    }
}

void concatTransformStatement(BatchContext& ctx, const StatementEntry& entry) {
    EchoGuard guard(ctx);
    if (!ctx.applyTransforms) return passThrough(ctx, entry);
    Mat4 m = identityMatrix();
    // readMatrix has already logged a failed read; the CTM stays and nothing is written.
    if (!readMatrix(ctx, entry.rib, m)) return;
    ctx.transforms.currentMatrix = matMul(m, ctx.transforms.currentMatrix);
    writeMatrixStatement(ctx, entry.rib, m);
}

void transformStatement(BatchContext& ctx, const StatementEntry& entry) {
    EchoGuard guard(ctx);
    if (!ctx.applyTransforms) return passThrough(ctx, entry);
    Mat4 m = identityMatrix();
    if (!readMatrix(ctx, entry.rib, m)) return;
    Mat4 before = ctx.transforms.currentMatrix;
    ctx.transforms.currentMatrix = m;
    if (ctx.flags.xform2concat) {
        // Transform replaces the CTM. As a ConcatTransform, the written file needs the matrix
        // that, premultiplied onto the old CTM, yields m: (m·before⁻¹)·before = m.
        writeMatrixStatement(ctx, "ConcatTransform", matMul(m, matInverse(before)));
    } else {
        writeMatrixStatement(ctx, entry.rib, m);
    }
}

void identityStatement(BatchContext& ctx, const StatementEntry& entry) {
    EchoGuard guard(ctx);
    if (!ctx.applyTransforms) return passThrough(ctx, entry);
    Mat4 before = ctx.transforms.currentMatrix;
    ctx.transforms.currentMatrix = identityMatrix();
    if (ctx.flags.xform2concat) {
        // Likewise before⁻¹·before gives identity. Any parameters after the keyword are passed on
        // whichever form was written.
        writeMatrixStatement(ctx, "ConcatTransform", matInverse(before));
    } else if (ctx.echo) {
        writeKeyword(ctx, entry.rib);
        ctx.writer.writeText("\n");
    }
    passParameters(ctx);
}

void transformBeginStatement(BatchContext& ctx, const StatementEntry& entry) {
    // The consumer hears of the block before the push, even when the push is then refused.
    ctx.consumer().transformBegin(ctx);
    if (ctx.applyTransforms && !pushTransform(ctx)) {
        // On a refused push, already logged as overflow, the parameters are consumed with echo
        // off. The statement vanishes from the output, and the indent and part stay as they were.
        ctx.valuesPerLine = entry.valuesPerLine;
        bool saved = ctx.echo;
        ctx.echo = false;
        passParameters(ctx);
        ctx.echo = saved;
        return;
    }
    writeKeyword(ctx, entry.rib);
    passParameters(ctx);
    // The indent deepens first, and beginPart runs after the push so it marks the entry this block
    // pushed.
    ++ctx.indentLevel;
    beginPart(ctx);
}

void transformEndStatement(BatchContext& ctx, const StatementEntry& entry) {
    // endPart runs before the pop, while the top entry is still the one the matching
    // TransformBegin pushed and marked.
    endPart(ctx);
    // On underflow, logged by popTransform, the statement is dropped from the output with its
    // parameters.
    if (ctx.applyTransforms && !popTransform(ctx)) {
        bool saved = ctx.echo;
        ctx.echo = false;
        passParameters(ctx);
        ctx.echo = saved;
        return;
    }
    // The indent is restored before the keyword, so TransformEnd lines up with its TransformBegin.
    --ctx.indentLevel;
    writeKeyword(ctx, entry.rib);
    passParameters(ctx);
}

void coordinateSystemStatement(BatchContext& ctx, const StatementEntry& entry) {
    // Passed through unchanged; the matrix state is not touched.
    writeKeyword(ctx, entry.rib);
    passParameters(ctx);
}

}  // namespace vorn
