#pragma once

namespace vorn {

class CommandTable;
class ConverterTable;

// Adds the director's commands to a command table: the cast description
// (cast, cmdfile, fig2cast, frames, framebase, fileperframe, xforminworld),
// animated values and expressions, shadow passes, and the geometry-set and
// metaball commands this build does not have yet.
void addDirectorCommands(CommandTable& table);

// Adds the director's output formats (metaballs, ".mtb") to a converter
// table.
void addDirectorFormats(ConverterTable& table);

}  // namespace vorn
