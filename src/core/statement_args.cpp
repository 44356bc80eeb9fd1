/*
 * Holds the small helpers the statement handlers share: writing a keyword only while echoing,
 * dropping a statement's parameters, opening an input file and attaching it to the lexer, and
 * reporting too few parameters to the message log.
 */
#include "core/statement_args.h"

#include "core/batch_context.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"

namespace vorn {


void writeKeyword(BatchContext& ctx, std::string_view keyword) {
    if (!ctx.echo) return;
    ctx.writer.writeIndent(ctx.indentLevel);
    ctx.writer.writeText(keyword);
}

void skipParameters(BatchContext& ctx) {
    bool saved = ctx.echo;
    // Echo is turned off only around passParameters, so the tokens are consumed without being
    // written, and the caller's echo setting is restored.
    ctx.echo = false;
    passParameters(ctx);
    ctx.echo = saved;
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
