#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/atom_heap.h"
#include "core/output_mode.h"
#include "core/rib_lexer.h"
#include "core/rib_writer.h"
#include "platform/message_log.h"
#include "platform/stream_file.h"

namespace vorn {

class BatchContext;
class Profile;

// Capacities read from the profile at start-up; a profile value replaces the
// built-in one only when it is larger.
struct Capacities {
    long vertices = 8000;  // "NUMVERTS_MAX"
    long edges = 8000;     // "NUMEDGES_MAX"
    long faces = 8000;     // "NUMFACES_MAX"
    long atomChunks = 20;  // "ATOMHEAP_CHUNKS"
};

// The file-name registers. Each holds a name of up to
// StreamFile::kMaxNameLength bytes.
struct FileNames {
    std::string currentRibName;  // the RIB file a job starts from
    std::string inputName;       // the file being read now
    std::string outputName;      // the file being written now
    std::string textureName;     // texfile / pspfile
    std::string foreignInput;    // DXF or 3DMF input
    std::string figureName;
    std::string atlName;         // atlfile
    std::string backgroundName;  // picture drawn behind rendered frames
    std::string outputDir;       // input path up to its last separator
    std::string outputBaseName;
};

// A numbered series of one-frame RIB files joined into one (ribfiles).
struct SeriesJoin {
    int first = 0;
    int last = 0;      // > 0 while a series is being joined
    int position = 0;  // of the file being read, counted from 1
    bool active() const { return last > 0; }
};

// The three capture slots filled by the pass-through while an Attribute
// statement is read.
struct IdentifierCapture {
    std::array<std::string, 3> slots;
    std::string extra;  // the replaced text of a token beyond the third
    int count = 0;      // tokens captured, the slots holding the first three
};

// The consumer of an output mode. The interpreter calls it at fixed points of
// the statement loop; a mode without a consumer does nothing there.
class ModeConsumer {
public:
    virtual ~ModeConsumer() = default;
    // After the optional version statement, before the first statement.
    virtual void header(BatchContext&) {}
};

// All state of the batch program: one object, handed by reference to every
// handler, so that every job and every test starts from a known state.
class BatchContext {
public:
    BatchContext();
    ~BatchContext();
    BatchContext(const BatchContext&) = delete;
    BatchContext& operator=(const BatchContext&) = delete;

    // Reads the capacities from `profile` (none: built-in values), then
    // allocates the stores. A failure is shown as a message box "Error!" that
    // names the store; the program must not go on.
    bool startUp(Profile* profile);

    // Modal message boxes; headless they print "Caption: text" to stderr.
    std::function<void(std::string_view caption, std::string_view text)> messageBox;

    MessageLog log;
    Capacities capacities;
    FileNames names;
    std::unique_ptr<AtomHeap> heap;

    StreamFile input{&log};
    StreamFile output{&log};
    StreamFile temp{&log};
    RibLexer lexer{LexerDialect::Batch};
    RibWriter writer;

    // Interpreter state.
    OutputMode outputMode = OutputMode::RibToRib;
    bool echo = false;
    int indentLevel = 0;
    int valuesPerLine = 5;
    bool stopRequested = false;
    bool applyTransforms = true;
    bool captureIdentifier = false;
    IdentifierCapture capture;
    Atom currentAttributeName = 0;
    int identifierState = 2;  // 0/1: swv-dialect file before its world
    bool swvInput = false;    // informat ".swv.rib"
    SeriesJoin series;
    int frameNumber = 0;  // last FrameBegin number read
    int unexpectedTokens = 0;

    std::array<ModeConsumer*, kOutputModeCount> consumers{};

private:
    bool startingUp_ = false;
};

}  // namespace vorn
