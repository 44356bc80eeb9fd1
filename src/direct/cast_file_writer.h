#pragma once

#include <string>

namespace vorn {

class BatchContext;

// Writes the cast description in castOf(ctx) as a command file ("Save CTL
// File"): the cast, cmdfile and fig2cast commands, the background, the frame
// range and fileperframe, CR LF line ends. Reading the file back with the
// command-file reader gives the same description, except what the format
// cannot say: the root of a member linked to a named root is written as
// "_World", and particle members get "..." where their parameters go.
// False when the file cannot be created ("Cannot open %s").
bool writeCastFile(BatchContext& ctx, const std::string& name);

}  // namespace vorn
