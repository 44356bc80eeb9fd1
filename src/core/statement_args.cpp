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

void reportTooFewParameters(BatchContext& ctx, std::string_view keyword) {
    ctx.log.printf("%.*s has too few parameters", static_cast<int>(keyword.size()), keyword.data());
}

}  // namespace vorn
