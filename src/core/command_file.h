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

// The chain phase: runs the steps the settings call for, in their fixed
// order; false at the first step that fails.
bool runChain(BatchContext& ctx);

// A command of the command table, for tests and tools: true when `word` is
// one of the 33 commands (exact, case-sensitive comparison).
bool isCommand(std::string_view word);

}  // namespace vorn
