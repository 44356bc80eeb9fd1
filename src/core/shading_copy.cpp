/*
 * Copies the shading of chosen objects from a source RIB into a scene in two passes of the
 * statement loop. In the first pass, ShadingSource writes to the temporary file. It records the
 * text of each wanted object's attribute block, together with the Declare/Option statements that
 * come before the first such block. It stores their byte offsets and a matrix in the atom heap,
 * under the object's atom or the global atom. In the second pass, ShadingScene writes the output.
 * Its header replays the declarations, and each object that names a captured source gets that
 * source's text, with a ConcatTransform inserted, while the object's own shading is skipped.
 * prepare resets the shared ctx.shadingCopy before each pass, while the offsets stay in the heap.
 */
#include "core/shading_copy.h"

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/statement_args.h"
#include "core/statement_table.h"
#include "core/rib/text_util.h"
#include "core/rib_interpreter.h"
#include "core/transforms.h"

namespace vorn {
namespace {

// This is the same name the RIB-to-RIB light file uses, opened through the same ctx.temp.
constexpr const char* kTemporaryName = "~VORN8B1.TMP";

// Copies bytes [start, end) of the temporary file to the output, line by
// line at the current indentation. After the first line that starts with
// TransformBegin, `afterTransformBegin` is called (once).
template <typename F>
void copyRecordedText(BatchContext& ctx, std::uint32_t start, std::uint32_t end,
                      F&& afterTransformBegin) {
    StreamFile& temp = ctx.temp;
    // An empty or reversed range, or a failed seek, writes nothing and never calls
    // afterTransformBegin.
    if (end <= start || !temp.seek(start, StreamFile::Origin::Start)) return;
    std::string line;
    // `left` lets the copy stop exactly at `end` even in the middle of a chunk. For example, start
    // 100 and end 150 with a 512-byte chunk trim the chunk to 50 bytes.
    std::uint32_t left = end - start;
    bool inserted = false;
    auto flushLine = [&] {
        ctx.writer.writeIndent(ctx.indentLevel);
        ctx.writer.writeText(line);
        // rfind with position 0 is a prefix test. It works because capture recorded the lines at
        // indentation 0, so TransformBegin starts the line.
        if (!inserted && line.rfind("TransformBegin", 0) == 0) {
            inserted = true;
            afterTransformBegin();
        }
        line.clear();
    };
    while (left > 0) {
        std::string_view chunk = temp.peek();
        if (chunk.empty()) break;
        if (chunk.size() > left) chunk = chunk.substr(0, left);
        for (char c : chunk) {
            if (c == '\r') continue;  // the writer adds CR again
            line += c;
            if (c == '\n') flushLine();
        }
        temp.consume(chunk.size());
        left -= static_cast<std::uint32_t>(chunk.size());
    }
    // A final line with no newline is completed before it is written, so the callback check still
    // applies to it.
    if (!line.empty()) {
        line += '\n';
        flushLine();
    }
}

// The collecting pass: the text of every wanted object block, and the
// declarations before the first of them, go to the temporary file.
class ShadingSource final : public ModeConsumer {
public:
    void identifier(BatchContext& ctx) override {
        AtomHeap& heap = *ctx.heap;
        ShadingCopyState& s = ctx.shadingCopy;
        Atom object = ctx.currentAttributeName;
        // Returns when there is no current name, when a block is already being captured (names
        // nested in it are not captured on their own), or when the object is not marked as wanted.
        if (object == 0 || s.capturing || heap.assocget(object, keys::kCopyShadeWanted) == 0) return;
        s.capturing = true;
        // Only the AttributeEnd at this same depth ends the capture.
        s.captureDepth = ctx.attributes.nameDepth;
        s.capturedObject = object;
        s.ctmRecorded = false;
        s.blockCaptured = true;
        s.savedIndent = ctx.indentLevel;
        // Recording at indentation 0 lets copyRecordedText re-indent each line to wherever it is
        // replayed.
        ctx.indentLevel = 0;
        ctx.echo = true;
        heap.assocset(object, keys::kCopyShadeStart, static_cast<std::uint32_t>(ctx.temp.tell()));
        // The block-start matrix is stored first. transformBegin replaces it at the block's first
        // TransformBegin, if the block has one.
        heap.assocsetMatrix(object, keys::kCopyShadeMatrix, ctx.transforms.currentMatrix.data());
    }

    void attributeEnd(BatchContext& ctx) override {
        ShadingCopyState& s = ctx.shadingCopy;
        if (!s.capturing || ctx.attributes.nameDepth != s.captureDepth) return;
        ctx.heap->assocset(s.capturedObject, keys::kCopyShadeEnd, static_cast<std::uint32_t>(ctx.temp.tell()));
        s.capturing = false;
        // Between captured blocks echo is off, so the first pass writes nothing else to the
        // temporary file except declarations.
        ctx.echo = false;
        ctx.indentLevel = s.savedIndent;
    }

    void transformBegin(BatchContext& ctx) override {
        ShadingCopyState& s = ctx.shadingCopy;
        if (!s.capturing || s.ctmRecorded) return;
        // The copy places its transformed part in the frame that stood at the
        // first TransformBegin of the block.
        s.ctmRecorded = true;
        ctx.heap->assocsetMatrix(s.capturedObject, keys::kCopyShadeMatrix, ctx.transforms.currentMatrix.data());
    }

    // Declare and Option statements before the first captured block are
    // collected for the rewritten scene.
    bool declaration(BatchContext& ctx, const StatementEntry& entry) override {
        ShadingCopyState& s = ctx.shadingCopy;
        // After the first captured block, Declare and Option return false and are handled in the
        // usual way.
        if (s.blockCaptured) return false;
        AtomHeap& heap = *ctx.heap;
        Atom global = heap.wellKnown().global;
        // The start offset is set once and the end offset after every declaration, so one range
        // spans them all. The range is contiguous because nothing else is written between them.
        if (!s.declarations) {
            s.declarations = true;
            heap.assocset(global, keys::kCopyShadeStart, static_cast<std::uint32_t>(ctx.temp.tell()));
        }
        // Echo is forced on only to write this statement to the temporary file, and then restored.
        bool saved = ctx.echo;
        ctx.echo = true;
        writeKeyword(ctx, entry.rib);
        passParameters(ctx);
        ctx.echo = saved;
        heap.assocset(global, keys::kCopyShadeEnd, static_cast<std::uint32_t>(ctx.temp.tell()));
        return true;
    }
};

// The rewriting pass: the collected declarations after the version, and the
// collected text in place of each copied object's own shading.
class ShadingScene final : public ModeConsumer {
public:
    ConsumerPolicy policy(const BatchContext&) const override {
        ConsumerPolicy p;
        p.writesIdentifiers = true;
        return p;
    }

    void header(BatchContext& ctx) override {
        AtomHeap& heap = *ctx.heap;
        Atom global = heap.wellKnown().global;
        // The end offset is the test, because a start offset of 0 is valid while an end of 0 means
        // nothing was recorded.
        if (heap.assocget(global, keys::kCopyShadeEnd) == 0) return;
        copyRecordedText(ctx, heap.assocget(global, keys::kCopyShadeStart), heap.assocget(global, keys::kCopyShadeEnd),
                         [] {});
    }

    void identifier(BatchContext& ctx) override {
        AtomHeap& heap = *ctx.heap;
        Atom object = ctx.currentAttributeName;
        if (object == 0) return;
        Atom source = heap.assocget(object, keys::kCopyShadeSource);
        // Source 0 means the object is not a copy target. An end of 0 means the source block was
        // never captured.
        if (source == 0 || heap.assocget(source, keys::kCopyShadeEnd) == 0) return;
        Mat4 sourceCtm;
        heap.assocgetMatrix(source, keys::kCopyShadeMatrix, sourceCtm.data());
        // Combines the matrix recorded in the source with the inverse of the scene's current
        // matrix. The result is the operand of the inserted ConcatTransform.
        Mat4 relative = matMul(sourceCtm, matInverse(ctx.transforms.currentMatrix));
        copyRecordedText(ctx, heap.assocget(source, keys::kCopyShadeStart), heap.assocget(source, keys::kCopyShadeEnd),
                         [&] {
                             // The ConcatTransform goes one level deeper, right after the first
                             // TransformBegin line, so it sits inside that transform block.
                             ++ctx.indentLevel;
                             ctx.writer.writeIndent(ctx.indentLevel);
                             ctx.writer.writeText("ConcatTransform");
                             writeMatrixBlock(ctx, relative);
                             --ctx.indentLevel;
                         });
        // From here, skipsShading holds at this name depth and deeper.
        ctx.shadingCopy.skipDepth = ctx.attributes.nameDepth;
    }

    void attributeEnd(BatchContext& ctx) override {
        ShadingCopyState& s = ctx.shadingCopy;
        // An AttributeEnd at or above the skip depth clears it. A skipDepth of 0 means nothing is
        // skipped.
        if (s.skipDepth > 0 && ctx.attributes.nameDepth <= s.skipDepth) s.skipDepth = 0;
    }

    // While a copied object's block is open, its own shading is skipped.
    bool skipsShading(const BatchContext& ctx) const override {
        return ctx.shadingCopy.skipDepth > 0 && ctx.attributes.nameDepth >= ctx.shadingCopy.skipDepth;
    }
};

// Both passes start from the same state. Attribute blocks are on, unlike in RIB-to-RIB mode, and
// the copy state is reset, which also clears capture and skip state left over from the first pass.
void prepare(BatchContext& ctx) {
    resetLexer(ctx);
    resetTransforms(ctx);
    ctx.attributes.attributeBlocks = true;
    resetAttributeBlocks(ctx);
    ctx.applyTransforms = true;
    ctx.shadingCopy = ShadingCopyState{};
}

}  // namespace

std::string shadingCopyOutputName(std::string_view input) {
    return replaceExtension(input, {".rib", ".ri1", ".ri2"}, ".ri3");
}

bool runShadingCopy(BatchContext& ctx) {
    StreamFile& temp = ctx.temp;
    temp.setDirection(StreamFile::Direction::ReadWrite);
    temp.setName(kTemporaryName);
    // The temporary file is opened before any input, so this failure leaves nothing else to close.
    if (!temp.open()) {
        ctx.log.printf("Cannot open %s", kTemporaryName);
        return false;
    }

    // Collect the wanted blocks of the source.
    if (!openInputFile(ctx, ctx.names.textureName)) {
        temp.close();
        return false;
    }
    prepare(ctx);
    // The first pass writes into the temporary file, not the output.
    ctx.writer.setOutput(&temp);
    ShadingSource source;
    ShadingScene scene;
    // Both consumers are installed for their modes before either pass and stay until the function
    // returns.
    ConsumerInstallation sourcePass(ctx, OutputMode::ShadingSource, source);
    ConsumerInstallation scenePass(ctx, OutputMode::ShadingScene, scene);
    interpret(ctx, OutputMode::ShadingSource);
    ctx.input.close();
    // A failed flush skips the whole second pass.
    bool ok = temp.flush();

    // Rewrite the scene.
    std::string outputName = shadingCopyOutputName(ctx.names.currentRibName);
    if (ok && !openInputFile(ctx, ctx.names.currentRibName)) ok = false;
    if (ok) {
        ctx.names.outputName = outputName;
        ctx.output.setDirection(StreamFile::Direction::Write);
        if (!ctx.output.setName(outputName) || !ctx.output.open()) {
            ctx.log.printf("Cannot open %s", outputName.c_str());
            ctx.input.close();
            ok = false;
        }
    }
    if (ok) {
        prepare(ctx);
        ctx.writer.setOutput(&ctx.output);
        // Echo stays on for the whole scene pass, so every statement is written except the shading
        // that skipsShading drops.
        ctx.echo = true;
        interpret(ctx, OutputMode::ShadingScene);
        ctx.echo = false;
        ctx.input.close();
        bool written = !ctx.writer.failed();
        if (!ctx.output.close()) written = false;
        if (!written) {
            ctx.log.printf("Cannot write %s", outputName.c_str());
            ok = false;
        }
    }
    // On every path the temporary file is closed and the writer is pointed back at the output. It
    // may still point at the temporary file if the second pass did not run.
    temp.close();
    ctx.writer.setOutput(&ctx.output);
    if (ok) ctx.names.currentRibName = outputName;
    return ok;
}

}  // namespace vorn
