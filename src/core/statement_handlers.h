#pragma once

// The handlers the statement table points at, by the file that holds them.

namespace vorn {

class BatchContext;
struct StatementEntry;

// rib_interpreter.cpp: statements whose own handlers are not built yet are
// re-emitted unchanged in mode 0 and skipped in the other modes.
void passThroughStatement(BatchContext& ctx, const StatementEntry& entry);

// frame_statements.cpp: Display, Format, FrameBegin, FrameEnd, light and
// LightSource.
void displayStatement(BatchContext& ctx, const StatementEntry& entry);
void formatStatement(BatchContext& ctx, const StatementEntry& entry);
void frameBeginStatement(BatchContext& ctx, const StatementEntry& entry);
void frameEndStatement(BatchContext& ctx, const StatementEntry& entry);
void lightStatement(BatchContext& ctx, const StatementEntry& entry);
void lightSourceStatement(BatchContext& ctx, const StatementEntry& entry);

}  // namespace vorn
