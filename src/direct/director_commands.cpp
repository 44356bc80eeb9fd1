/*
 * Registers the director's command names and handlers in a command table, along with the metaball
 * output format in a converter table. Three handlers are defined here, all for shadow passes:
 * `shadow` records a scene name, `delshadow` marks an object, and `screenwindow` sets the lights'
 * camera extent. Each handler reads its arguments from ctx.lexer.
 */
#include "direct/director_commands.h"

#include "core/attributes.h"
#include "core/batch_context.h"
#include "core/command_file.h"
#include "core/converter_table.h"
#include "core/rib/number_scan.h"
#include "core/rib_interpreter.h"
#include "direct/animation_commands.h"
#include "direct/cast_commands.h"
#include "direct/metaballs.h"
#include "direct/geometry_sets.h"

namespace vorn {
namespace {

void shadowCommand(BatchContext& ctx, std::string_view) {
    // The scene name comes from the command's file argument, and the pass is then flagged as
    // requested.
    ctx.shadow.sceneName = fileArgument(ctx);
    ctx.shadow.requested = true;
}

// delshadow OBJECT: the object casts no shadow.
void delshadowCommand(BatchContext& ctx, std::string_view command) {
    Token object = ctx.lexer.nextToken();
    if (!object || object.isBracket() || !isParameterToken(object)) {
        // A token that was read but rejected is put back, so the next command still sees it.
        if (object) ctx.lexer.ungetToken();
        ctx.log.printf("%.*s needs an object name", static_cast<int>(command.size()), command.data());
        return;
    }
    // intern makes the atom if it is new, so a name not seen before is accepted and marked.
    ctx.heap->assocset(ctx.heap->intern(object.text()), keys::kShadowExcluded, 1);
}

// screenwindow HALFWIDTH: the extent of the lights' cameras.
void screenwindowCommand(BatchContext& ctx, std::string_view) {
    Token t = ctx.lexer.nextToken();
    if (!t.is(TokenKind::Word) || !scanFloat(t.text(), ctx.shadow.halfWidth)) {
        // A missing word or one that does not scan leaves halfWidth as it was; unlike delshadow,
        // nothing is logged.
        if (t) ctx.lexer.ungetToken();
    }
}

}  // namespace

void addDirectorCommands(CommandTable& table) {
    table.add({
        {"cmdfile", cmdFileCommand},
        {"expression", expressionCommand},
        {"useexpression", useExpressionCommand},
        {"animexpression", animExpressionCommand},
        {"fig2cast", fig2castCommand},
        {"cast", castCommand},
        {"fileperframe", filePerFrameCommand},
        {"frames", framesCommand},
        {"xforminworld", xformInWorldCommand},
        {"framebase", frameBaseCommand},
        {"animxform", animXformCommand},
        {"animattr", animAttrCommand},
        {"animcamera", animCameraCommand},
        {"linkmb", linkmbCommand},
        {"shadow", shadowCommand},
        {"delshadow", delshadowCommand},
        {"screenwindow", screenwindowCommand},
    });
    // The geometry-set commands are added after the director's own entries.
    addGeometrySetCommands(table);
}

void addDirectorFormats(ConverterTable& table) {
    // Metaball output has a step of its own, before the director's.
    table.add({.outformat = ".mtb", .step = "Metaball output", .run = convertToMetaballs, .outputStep = false});
}

}  // namespace vorn
