#include "core/statement_args.h"

#include "core/batch_context.h"
#include "core/number_scan.h"
#include "core/rib_interpreter.h"

namespace vorn {

int readNumbers(BatchContext& ctx, float* values, int count, Brackets brackets) {
    RibLexer& lexer = ctx.lexer;
    bool bracketed = false;
    if (brackets == Brackets::Optional) {
        Token open = lexer.nextToken();
        if (open.is(TokenKind::OpenBracket)) {
            bracketed = true;
        } else if (open) {
            lexer.ungetToken();
        }
    }
    int read = 0;
    while (read < count) {
        Token t = lexer.nextToken();
        if (!t) break;
        if (!t.is(TokenKind::Word) || !isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        scanFloat(t.text(), values[read]);
        ++read;
    }
    if (bracketed) {
        // Values beyond those wanted are skipped up to the closing bracket.
        for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
            if (t.is(TokenKind::CloseBracket)) break;
            if (t.isBracket() || !isParameterToken(t)) {
                lexer.ungetToken();
                break;
            }
        }
    }
    return read;
}

void writeKeyword(BatchContext& ctx, std::string_view keyword) {
    if (!ctx.echo) return;
    ctx.writer.writeIndent(ctx.indentLevel);
    ctx.writer.writeText(keyword);
}

void skipParameters(BatchContext& ctx) {
    bool saved = ctx.echo;
    ctx.echo = false;
    passParameters(ctx);
    ctx.echo = saved;
}

bool readFloatArray(BatchContext& ctx, std::vector<float>& out) {
    out.clear();
    Token open = ctx.lexer.nextToken();
    if (!open.is(TokenKind::OpenBracket)) {
        if (open) ctx.lexer.ungetToken();
        return false;
    }
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        if (t.is(TokenKind::CloseBracket)) return true;
        float v = 0;
        scanFloat(t.text(), v);
        out.push_back(v);
    }
    return false;
}

bool readIntArray(BatchContext& ctx, std::vector<std::int32_t>& out) {
    out.clear();
    Token open = ctx.lexer.nextToken();
    if (!open.is(TokenKind::OpenBracket)) {
        if (open) ctx.lexer.ungetToken();
        return false;
    }
    for (Token t = ctx.lexer.nextToken(); t; t = ctx.lexer.nextToken()) {
        if (t.is(TokenKind::CloseBracket)) return true;
        int v = 0;
        if (!scanInt(t.text(), v)) v = -1;  // not a number: an invalid entry
        out.push_back(v);
    }
    return false;
}

void skipParameterValue(BatchContext& ctx) {
    RibLexer& lexer = ctx.lexer;
    Token t = lexer.nextToken();
    if (!t) return;
    if (!isParameterToken(t)) {
        lexer.ungetToken();
        return;
    }
    if (!t.is(TokenKind::OpenBracket)) return;
    for (t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
        if (t.is(TokenKind::OpenBracket) || !isParameterToken(t)) {
            lexer.ungetToken();
            return;
        }
    }
}

int readNumericValue(BatchContext& ctx, float* values, int count) {
    Token t = ctx.lexer.nextToken();
    if (!t) return 0;
    ctx.lexer.ungetToken();
    if (t.is(TokenKind::OpenBracket)) return readNumbers(ctx, values, count, Brackets::Optional);
    int read = readNumbers(ctx, values, count, Brackets::None);
    return read > 0 ? read : -1;
}

bool readStringValue(BatchContext& ctx, std::string& value) {
    RibLexer& lexer = ctx.lexer;
    Token t = lexer.nextToken();
    if (!t) return true;
    if (t.is(TokenKind::String)) {
        value.assign(t.text());
        return true;
    }
    if (!t.is(TokenKind::OpenBracket)) {
        lexer.ungetToken();
        return false;
    }
    // An array: its first string is the value, the rest is skipped.
    bool found = false;
    for (t = lexer.nextToken(); t && !t.is(TokenKind::CloseBracket); t = lexer.nextToken()) {
        if (t.is(TokenKind::OpenBracket) || !isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        if (!found && t.is(TokenKind::String)) {
            value.assign(t.text());
            found = true;
        }
    }
    return true;
}

std::string_view parameterName(std::string_view token) {
    if (!token.empty() && token.front() == '"') token.remove_prefix(1);
    if (!token.empty() && token.back() == '"') token.remove_suffix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (std::size_t blank = token.find_last_of(" \t"); blank != std::string_view::npos) {
        token.remove_prefix(blank + 1);
    }
    return token;
}

void readParameterList(BatchContext& ctx, const std::function<bool(std::string_view name)>& readValue) {
    RibLexer& lexer = ctx.lexer;
    std::string name;
    for (Token t = lexer.nextToken(); t; t = lexer.nextToken()) {
        if (!isParameterToken(t)) {
            lexer.ungetToken();
            break;
        }
        if (!t.is(TokenKind::String)) {
            // A value without a name (a light's number, a stray array).
            lexer.ungetToken();
            skipParameterValue(ctx);
            continue;
        }
        // The token's text lasts only until the next token is read.
        name.assign(parameterName(t.text()));
        if (!readValue(name)) skipParameterValue(ctx);
    }
}

bool openInputFile(BatchContext& ctx, const std::string& name) {
    ctx.names.inputName = name;
    ctx.input.setDirection(StreamFile::Direction::Read);
    if (!ctx.input.setName(name)) return false;
    if (!ctx.input.open()) {
        ctx.log.printf("Cannot open %s", name.c_str());
        return false;
    }
    ctx.lexer.setInput(&ctx.input);
    return true;
}

void reportTooFewParameters(BatchContext& ctx, std::string_view keyword) {
    ctx.log.printf("%.*s has too few parameters", static_cast<int>(keyword.size()), keyword.data());
}

}  // namespace vorn
