#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/geometry/matrix.h"
#include "core/batch_context.h"
#include "core/output_mode.h"

namespace vorn {


// The driver every RIB-reading converter shares: opens ctx.names.currentRibName
// ("Cannot open %s"), sets the output directory and ctx.names.outputName,
// resets the lexer, matrices, blocks and shading, and runs the statement loop
// in `mode` with `consumer` as the mode's consumer. False when the input
// cannot be opened or the loop stopped on an error.
bool runRibConverter(BatchContext& ctx, OutputMode mode, ModeConsumer& consumer,
                     const std::string& outputName);

// A consumer that writes a file of its own per World block: openFile() at
// WorldBegin (false stops the statement loop), closeFile() at WorldEnd and
// again after the loop (doing nothing when nothing is open).
class FileWriterConsumer : public ModeConsumer {
  public:
    bool worldBegin(BatchContext&) override { return openFile(); }
    bool worldEnd(BatchContext&) override {
        closeFile();
        return !failed_;
    }
    void finish() { closeFile(); }
    // Writing a file went wrong.
    bool failed() const { return failed_; }

  protected:
    virtual bool openFile() = 0;
    virtual void closeFile() = 0;

    bool failed_ = false;
};

// runRibConverter() with a file writer, finished afterwards: true when both
// the statement loop and the writing succeeded.
bool convertRibFile(BatchContext& ctx, OutputMode mode, FileWriterConsumer& writer,
                    const std::string& outputName);

// `input` with ".rib" or ".ri1" to ".ri4" (any case) replaced by
// `extension`, or with `extension` appended.
std::string converterOutputName(std::string_view input, std::string_view extension);

// Every polygon of the store as a fan of triangles around its first corner,
// each corner carried by `m`; polygons of fewer than three corners give none.
void forEachFanTriangle(const PolygonStore& store, const Mat4& m,
                        const std::function<void(const Vec3&, const Vec3&, const Vec3&)>& triangle);

}  // namespace vorn
