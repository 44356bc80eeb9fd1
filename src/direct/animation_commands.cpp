/*
 * Parses the animation commands of the director's command file and stores their arguments as
 * properties of interned atoms in the atom heap, where the animation evaluators later read them.
 * Each command reads an object name, then a bracketed list. Key frames are appended as a frame
 * list plus one list per value component, with floats kept as bit patterns, and a trailing
 * "motionblur" sets the component's blur mark. expression, useexpression and animexpression record
 * an expression's lines and line count, an object's variant list, or frame-variant pairs. On a
 * malformed list the message is logged, and a word that cannot be a parameter is put back so the
 * command-file reader starts the next command with it.
 */
#include "direct/animation_commands.h"

#include <string>
#include <vector>

#include "direct/animation_keys.h"
#include "core/batch_context.h"
#include "direct/cast_table.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "core/statement_args.h"
#include "core/rib/text_util.h"

namespace vorn {
namespace {

// A token that cannot be a parameter (the next command's word) is left for
// the command-file reader.
void leaveForReader(BatchContext& ctx, const Token& t) {
    // Only a word that cannot be a parameter is put back; brackets and parameter tokens stay
    // consumed, and at end of input nothing is put back.
    if (t && !isParameterToken(t) && !t.isBracket()) ctx.lexer.ungetToken();
}

// The atom of the next token as given; 0 at the end of input.
Atom nameArgument(BatchContext& ctx) {
    Token t = ctx.lexer.nextToken();
    // A bracket or a command word is not a name: it gives 0, as end of input does, and a command
    // word is left for the reader.
    if (!t || t.isBracket() || !isParameterToken(t)) {
        leaveForReader(ctx, t);
        return 0;
    }
    return ctx.heap->intern(t.text());
}

// "[" is required: "%s expected in %s, but found %s" and the rest of the
// command skipped otherwise.
bool openBracket(BatchContext& ctx, const char* command) {
    Token t = ctx.lexer.nextToken();
    if (t.is(TokenKind::OpenBracket)) return true;
    // The found text is copied into a string because %s needs NUL-terminated text.
    const std::string found(t.text());
    ctx.log.printf("%s expected in %s, but found %s", "[", command, found.c_str());
    leaveForReader(ctx, t);
    // After the message, the rest of the command's parameters are skipped.
    skipParameters(ctx);
    return false;
}

// The numbers of one key frame inside the brackets. Returns the token that
// ended the reading early (the close bracket, or a word that cannot be a
// number), or an empty token when all `count` values were read.
Token readValues(BatchContext& ctx, float* values, int count) {
    for (int i = 0; i < count; ++i) {
        Token t = ctx.lexer.nextToken();
        if (!t || t.isBracket() || !isParameterToken(t)) return t;
        // Each value is zeroed before scanning, so it is 0 unless scanFloat stores one. Reading
        // stops at the first token that cannot be a value, without putting it back; the caller
        // decides.
        values[i] = 0;
        scanFloat(t.text(), values[i]);
    }
    return Token{};
}

// Key frames "[ frame v1 .. vn ... ]" of one component, then the optional
// "motionblur". `bracketCommand` and `numberCommand` name the command in the
// messages. A key frame cut short is reported and dropped.
void readKeyFrames(BatchContext& ctx, Atom object, const AnimatedChannelKeys& keys,
                   const char* bracketCommand, const char* numberCommand) {
    AtomHeap& heap = *ctx.heap;
    RibLexer& lexer = ctx.lexer;
    // A missing "[" has already been reported and the command skipped.
    if (!openBracket(ctx, bracketCommand)) return;
    for (;;) {
        Token t = lexer.nextToken();
        if (!t || t.is(TokenKind::CloseBracket)) break;
        if (t.isBracket() || !isParameterToken(t)) {
            const std::string found(t.text());
            ctx.log.printf("number expected in %s, but found %s", numberCommand, found.c_str());
            leaveForReader(ctx, t);
            return;
        }
        int frame = 0;
        // The first number of each key frame is its frame, read as an integer, and the next
        // valueCount numbers are its values. With three values, "[ 0 1 2 3 10 4 5 6 ]" gives
        // frames 0 and 10 and the component lists 1 4, 2 5 and 3 6.
        scanInt(t.text(), frame);
        float values[4] = {0, 0, 0, 0};
        Token early = readValues(ctx, values, keys.valueCount);
        if (early) {
            const std::string found(early.text());
            ctx.log.printf("number expected in %s, but found %s", numberCommand, found.c_str());
            // A key frame cut short by "]" is dropped and the list ends, so the motionblur check
            // still follows; a command word instead ends the whole command and is put back for the
            // reader.
            if (early.is(TokenKind::CloseBracket)) break;
            leaveForReader(ctx, early);
            return;
        }
        // A key frame is stored only once it is complete, frame first and then each component,
        // keeping the lists the same length.
        heap.assocappend(object, keys.frames, static_cast<std::uint32_t>(frame));
        for (int i = 0; i < keys.valueCount; ++i) {
            heap.assocappend(object, keys.firstValue + i, AtomHeap::fromFloat(values[i]));
        }
    }
    Token next = lexer.nextToken();
    // The marker must match the quoted string exactly, case included. It marks this object's
    // component as blurred and turns on the cast's motion blur; any other token is put back.
    if (next.is(TokenKind::String) && next.text() == "\"motionblur\"") {
        heap.assocset(object, keys.blurMark, 1);
        castOf(ctx).motionBlur = true;
    } else if (next) {
        lexer.ungetToken();
    }
}

template <std::size_t N>
const AnimatedChannelKeys* findKeys(const std::array<AnimatedChannelKeys, N>& table,
                                    std::string_view word) {
    // The comparison is exact and case-sensitive; the first matching entry wins, and null means
    // the word is unknown.
    for (const AnimatedChannelKeys& k : table) {
        if (k.word == word) return &k;
    }
    return nullptr;
}

// Integers up to the close bracket, appended to `key`.
void readIntegerList(BatchContext& ctx, Atom atom, PropertyKey key) {
    for (Token t = ctx.lexer.nextToken(); t && !t.is(TokenKind::CloseBracket);
         t = ctx.lexer.nextToken()) {
        // A command word ends the list early and is put back; the values read so far stay
        // appended.
        if (t.isBracket() || !isParameterToken(t)) {
            leaveForReader(ctx, t);
            return;
        }
        int value = 0;
        scanInt(t.text(), value);
        ctx.heap->assocappend(atom, key, static_cast<std::uint32_t>(value));
    }
}

}  // namespace

void animXformCommand(BatchContext& ctx, std::string_view) {
    const Atom object = nameArgument(ctx);
    // Nothing follows a missing name; nameArgument has already left any command word for the
    // reader.
    if (object == 0) return;
    Token type = ctx.lexer.nextToken();
    // The type token is consumed before the lookup. An unknown one is reported, put back only if
    // it is a command word, and the command's remaining parameters are skipped.
    const AnimatedChannelKeys* keys = findKeys(kTransformKeys, type.text());
    if (keys == nullptr) {
        const std::string word(type.text());
        ctx.log.printf("%s is not supported by animxform", word.c_str());
        leaveForReader(ctx, type);
        skipParameters(ctx);
        return;
    }
    readKeyFrames(ctx, object, *keys, "animxform", "animxform");
}

void animAttrCommand(BatchContext& ctx, std::string_view) {
    const Atom object = nameArgument(ctx);
    if (object == 0) return;
    Token word = ctx.lexer.nextToken();
    const AnimatedChannelKeys* keys = findKeys(kAttributeKeys, word.text());
    if (keys == nullptr) {
        const std::string text(word.text());
        ctx.log.printf("%s is not supported by animattr", text.c_str());
        leaveForReader(ctx, word);
        skipParameters(ctx);
        return;
    }
    // The colours go through the transforms' reader, and its messages.
    const bool colour = keys->valueCount == 3;
    readKeyFrames(ctx, object, *keys, colour ? "animxform" : "animattr",
                  colour ? "animxform" : "animattr");
}

void animCameraCommand(BatchContext& ctx, std::string_view) {
    // A missing name stores 0, which clears the animated camera; no object matches it then.
    castOf(ctx).animatedCamera = nameArgument(ctx);
}

void expressionCommand(BatchContext& ctx, std::string_view) {
    AtomHeap& heap = *ctx.heap;
    const Atom expression = nameArgument(ctx);
    if (expression == 0) return;
    int lines = 0;
    // The line count is optional and read only from a word token. Anything else is put back and
    // the count stays 0, which later makes the expression write nothing.
    Token count = ctx.lexer.nextToken();
    if (count.is(TokenKind::Word) && isParameterToken(count)) {
        scanInt(count.text(), lines);
    } else if (count) {
        ctx.lexer.ungetToken();
    }
    // The count is set anew each time, while the lines below are appended to those of earlier
    // expression commands with the same name.
    heap.assocset(expression, keys::kExpressionLineCount, static_cast<std::uint32_t>(lines));
    if (!openBracket(ctx, "expression")) return;
    for (Token t = ctx.lexer.nextToken(); t && !t.is(TokenKind::CloseBracket);
         t = ctx.lexer.nextToken()) {
        // Only quoted strings become lines, stored without their quotes; other parameter tokens
        // inside the brackets are passed over.
        if (t.is(TokenKind::String)) {
            heap.assocappend(expression, keys::kExpressionLines, heap.intern(withoutQuotes(t.text())));
        } else if (t.isBracket() || !isParameterToken(t)) {
            leaveForReader(ctx, t);
            return;
        }
    }
}

void useExpressionCommand(BatchContext& ctx, std::string_view) {
    const Atom object = nameArgument(ctx);
    // The expression name is read only after an object name; if either is missing, the command
    // ends.
    const Atom expression = object != 0 ? nameArgument(ctx) : 0;
    if (expression == 0) return;
    // The expression is recorded before the bracket is checked, so it stays set even when the
    // variant list is missing.
    ctx.heap->assocset(object, keys::kUseExpression, expression);
    if (!openBracket(ctx, "useexpression")) return;
    // Variants from a repeated command are appended to the earlier list.
    readIntegerList(ctx, object, keys::kUseVariants);
}

void animExpressionCommand(BatchContext& ctx, std::string_view) {
    AtomHeap& heap = *ctx.heap;
    const Atom object = nameArgument(ctx);
    const Atom expression = object != 0 ? nameArgument(ctx) : 0;
    if (expression == 0) return;
    heap.assocset(object, keys::kAnimExpression, expression);
    if (!openBracket(ctx, "animexpression")) return;
    for (Token t = ctx.lexer.nextToken(); t && !t.is(TokenKind::CloseBracket);
         t = ctx.lexer.nextToken()) {
        if (t.isBracket() || !isParameterToken(t)) {
            leaveForReader(ctx, t);
            return;
        }
        int frame = 0;
        scanInt(t.text(), frame);
        // Each entry is a frame and a variant. A missing variant is reported and ends the command:
        // a close bracket is consumed as the list's end, and a command word is put back.
        Token v = ctx.lexer.nextToken();
        if (!v || v.isBracket() || !isParameterToken(v)) {
            const std::string found(v.text());
            ctx.log.printf("%s expected in %s, but found %s", "number", "animexpression",
                           found.c_str());
            if (!v.is(TokenKind::CloseBracket)) leaveForReader(ctx, v);
            return;
        }
        int variant = 0;
        scanInt(v.text(), variant);
        // Frames and variants are appended in pairs, so both lists grow together in input order.
        heap.assocappend(object, keys::kAnimExpressionFrames, static_cast<std::uint32_t>(frame));
        heap.assocappend(object, keys::kAnimExpressionVariants, static_cast<std::uint32_t>(variant));
    }
}

}  // namespace vorn
