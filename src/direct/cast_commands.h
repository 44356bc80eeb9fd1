#pragma once

#include <string_view>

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

}  // namespace vorn
