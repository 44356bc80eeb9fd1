#pragma once

#include <string_view>

namespace vorn {

class BatchContext;

// The commands that record key frames and expressions on objects' atoms for
// the director. Objects and expressions are named as the command gives them
// (quotes kept when quoted).

// animxform object "xL"|"xR"|"xS"|"Lx"|"Rx"|"Sx" [ frame values ... ] ["motionblur"]
void animXformCommand(BatchContext& ctx, std::string_view command);
// animattr object "diffusecolor"|... [ frame values ... ] ["motionblur"]
void animAttrCommand(BatchContext& ctx, std::string_view command);
// animcamera object
void animCameraCommand(BatchContext& ctx, std::string_view command);
// expression name N [ "line" ... ]
void expressionCommand(BatchContext& ctx, std::string_view command);
// useexpression object expression [ variant ... ]
void useExpressionCommand(BatchContext& ctx, std::string_view command);
// animexpression object expression [ frame variant ... ]
void animExpressionCommand(BatchContext& ctx, std::string_view command);

}  // namespace vorn
