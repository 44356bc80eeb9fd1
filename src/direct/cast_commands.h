#pragma once

#include <string_view>

#include "core/rib/atom_heap.h"

namespace vorn {

class BatchContext;

// The cast description's commands of a command file. Each reads its
// parameters through the lexer; an error is reported with the offending
// token and the rest of the command is skipped, keeping what was read before.

// cast "file" FORMAT [ block ] ...   members into the cast table
void castCommand(BatchContext& ctx, std::string_view command);
// cmdfile "motion" "NOMAP"|"particles"|"map" ...
void cmdFileCommand(BatchContext& ctx, std::string_view command);
// fig2cast N [ cast ... ] ...
void fig2castCommand(BatchContext& ctx, std::string_view command);
// frames FIRST LAST
void framesCommand(BatchContext& ctx, std::string_view command);
// framebase N
void frameBaseCommand(BatchContext& ctx, std::string_view command);
// fileperframe 0|1
void filePerFrameCommand(BatchContext& ctx, std::string_view command);
// xforminworld 0|1
void xformInWorldCommand(BatchContext& ctx, std::string_view command);

// The object named `root` (an atom name with its quotes, "\"_World\"") becomes
// a link root ("linkcrgroup"), as a cast member's link block makes it.
void makeLinkRoot(BatchContext& ctx, std::string_view root);

// The figure map as fig2cast fills it (the Direct job fills it the same way).
// Figure `number` (1..20) takes slot `number` with the atom "fig_N"; returns
// that atom.
Atom defineFigure(BatchContext& ctx, int number);
// Appends cast number `cast` (0..20) to the figure's list. Cast 0 selects the
// motion camera: figure slot 0 becomes "body_0".
void addFigureCast(BatchContext& ctx, Atom figure, int cast);

}  // namespace vorn
