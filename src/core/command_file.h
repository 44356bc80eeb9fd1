#pragma once

#include <string>
#include <string_view>

namespace vorn {

class BatchContext;

// Clears every setting a job may have made: formats, conversion flags, the
// texture file, shading copy, shadows, render, the atom heap and the polygon
// store. Every job starts with it.
void globalReset(BatchContext& ctx);

// The directive phase: reads the command file and records its settings.
// False when the file cannot be opened.
bool readCommandFile(BatchContext& ctx, const std::string& name);

class CommandTable;

// Adds the commands of this layer to `table` (the batch context does at its
// start): file names, shading definitions and copies, MakeTexture, render,
// background.
void addCoreCommands(CommandTable& table);

// A command's file-name parameter: the next token without its quotes; empty
// at the end of the file or before a bracket.
std::string fileArgument(BatchContext& ctx);

// The handler of a command whose feature this build does not have: says so
// and skips the command's parameters.
void commandNotAvailable(BatchContext& ctx, std::string_view command);

}  // namespace vorn
